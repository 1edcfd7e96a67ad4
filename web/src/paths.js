// Where a shown location splits into its folder and its last component. Display only: the
// stored location stays as it is.

// A POSIX path (one that starts with '/') ends its folder at its last '/': a backslash there is
// an ordinary character of a name. Any other location, a Windows path, at its last slash or
// backslash. Without either, both parts are the whole location.
export function splitLocation(location) {
  const text = String(location ?? '');
  const slash = text.lastIndexOf('/');
  const cut = text.startsWith('/') ? slash : Math.max(slash, text.lastIndexOf('\\'));
  if (cut < 0) return { folder: text, name: text };
  return { folder: text.slice(0, cut), name: text.slice(cut + 1) };
}
