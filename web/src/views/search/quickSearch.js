// The quick search of the dropdown: one request 40 ms after the last change of its inputs, on
// the lane "quick". Each run carries a generation and a request id; an answer is shown only
// while its run is the newest and it echoes the id sent, so a slow old answer never replaces
// a newer one. A superseded run clears its timer and cancels its request on the lane.
import { orderResults, quickRequest } from './searchModel.js';

export const QUICK_DELAY_MS = 40;

// `app`: { isDesktop, commands, nextRequestId, cancelSearchQuietly, quickGeneration,
// catalogStamp, refreshAll, setQuickResults, setHighlighted, setDefaultHighlight, setSearching,
// setError }. `inputs`: { query, searchOpen, scope, workspaceId, addIntent }. Returns the
// function that supersedes the run.
export function startQuickSearch(app, inputs) {
  const generation = ++app.quickGeneration.current;
  const newest = () => generation === app.quickGeneration.current;
  let timer = null;
  let requestId = null;
  app.setQuickResults([]);
  app.setHighlighted(-1);
  app.setDefaultHighlight(-1);
  const supersede = () => {
    clearTimeout(timer);
    if (newest()) app.quickGeneration.current += 1;
    if (requestId !== null) app.cancelSearchQuietly('quick', requestId);
  };
  if (!app.isDesktop || !inputs.searchOpen || inputs.query.trim() === '') {
    app.setSearching(false);
    return supersede;
  }
  app.setSearching(true);
  timer = setTimeout(async () => {
    timer = null;
    try {
      requestId = app.nextRequestId();
      const sent = requestId;
      const answer = await app.commands.search(quickRequest({ requestId: sent, ...inputs }));
      if (!newest() || answer.request_id !== sent) return;
      const stamp = app.catalogStamp.current;
      if (answer.page.session !== stamp.session || answer.page.permission_version !== stamp.version) {
        app.refreshAll();
        return;
      }
      const { results, defaultHighlight } = orderResults(answer.page.items);
      app.setDefaultHighlight(defaultHighlight);
      app.setQuickResults(results);
    } catch (failure) {
      if (newest()) app.setError({ cause: failure });
    } finally {
      if (newest()) app.setSearching(false);
    }
  }, QUICK_DELAY_MS);
  return supersede;
}
