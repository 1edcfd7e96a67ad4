// The quick search of the dropdown: one request 40 ms after the last change of its inputs, on
// the lane "quick". Each run carries a generation and a request id; an answer is shown only
// while its run is the newest and it echoes the id sent, so a slow old answer never replaces
// a newer one. A superseded run clears its timer and cancels its request on the lane.
import { matchesStamp } from '../../shell/catalogState.js';
import { dropAnswers, echoes, nextGeneration } from '../../shell/generation.js';
import { orderResults, quickRequest } from './searchModel.js';

export const QUICK_DELAY_MS = 40;

// What a change of the inputs shows at once: no results or highlight of the older inputs, and
// `searching` when a search will run for these. `app`: { isDesktop, dispatch }; `inputs`:
// { query, searchOpen }. Returns whether a search will run.
export function clearQuickResults(app, inputs) {
  const runs = app.isDesktop && inputs.searchOpen && inputs.query.trim() !== '';
  app.dispatch({ type: 'quickSearchStarted', searching: runs });
  return runs;
}

// A new text in the field, shown in the same drawing as the text itself, before the run for it
// starts from its effect a drawing later: the search on its way, none of the older text's
// results, whose answers stop counting now. `app` as for clearQuickResults, and quickGeneration.
export function quickQueryChanged(app, query) {
  dropAnswers(app.quickGeneration);
  clearQuickResults(app, { query, searchOpen: true });
}

// `app`: { isDesktop, commands, nextRequestId, cancelSearchQuietly, quickGeneration,
// catalogStamp, refreshAll, dispatch }. `inputs`: { query, searchOpen, scope, workspaceId,
// addIntent }. Returns the function that supersedes the run.
export function startQuickSearch(app, inputs) {
  const run = nextGeneration(app.quickGeneration);
  const newest = run.current;
  let timer = null;
  let requestId = null;
  run.onSupersede(() => {
    clearTimeout(timer);
    if (requestId !== null) app.cancelSearchQuietly('quick', requestId);
  });
  if (!clearQuickResults(app, inputs)) return run.supersede;
  timer = setTimeout(async () => {
    timer = null;
    try {
      requestId = app.nextRequestId();
      const sent = requestId;
      const answer = await app.commands.search(quickRequest({ requestId: sent, ...inputs }));
      if (!newest() || !echoes(answer, sent)) return;
      if (!matchesStamp(answer.page, app.catalogStamp.current)) {
        app.refreshAll();
        return;
      }
      app.dispatch({ type: 'quickResultsArrived', ...orderResults(answer.page.items) });
    } catch (failure) {
      if (newest()) app.dispatch({ type: 'loadFailed', cause: failure });
    } finally {
      if (newest()) app.dispatch({ type: 'quickSearchSettled' });
    }
  }, QUICK_DELAY_MS);
  return run.supersede;
}
