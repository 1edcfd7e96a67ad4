// The search view's page request with its checks. Comes with the search views; until then
// the search view loads the overview only and shows no page.
export async function fetchSearchPage() {
  return null;
}
