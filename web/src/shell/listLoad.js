// The overview-and-list load: one run per change of its inputs. The overview it fetches
// serves the whole page; the page of resources is shown by the list views. Every answer is
// checked against the load's generation (shell/generation.js), so only the newest load
// touches the state.
import { sameAuthorizations, sameCatalogState, stampOf } from './catalogState.js';
import { nextGeneration } from './generation.js';

// The shown page after `page` arrived for `offset`: a first page replaces, a later one appends
// the items not shown yet.
export function mergePage(shown, page, offset) {
  if (offset === 0 || !shown) return page;
  const known = new Set(shown.items.map((item) => item.id));
  return { ...page, items: [...shown.items, ...page.items.filter((item) => !known.has(item.id))] };
}

// The page of a list view other than search: the workspace's resources in the workspace view,
// else the whole catalog's; `mode` is sent unchanged, "files" included.
export async function fetchResourcePage(commands, { view, workspaceId, kind, mode, offset }) {
  const page = await commands.resources({
    workspace_id: view === 'workspace' ? workspaceId : null,
    kind,
    mode,
    offset,
  });
  return { page };
}

// Runs one load. `app` gives the generation counter `loadGeneration`, `listPageRef` (the shown
// page), `catalogStamp`, `dispatch` (the page state's: the load reports what happened),
// `refreshAll` and `fetchPage(inputs, load)`, which resolves to { page, keep } (`keep`,
// optional, runs once the page passed the checks and may still fail the load) or null when
// the view shows none; `load.onSupersede` registers a step for when the load is superseded. `handleFailure` (optional) takes a
// failure of the newest load before the error banner does. Returns the function that
// supersedes this load.
export function startListLoad(app, inputs) {
  const load = nextGeneration(app.loadGeneration);
  const newest = load.current;
  const shownAtStart = app.listPageRef.current;
  app.dispatch({ type: 'loadStarted' });
  (async () => {
    try {
      const overview = await app.commands.overview();
      if (!newest()) return;
      app.catalogStamp.current = stampOf(overview);
      app.dispatch({ type: 'overviewLoaded', overview });
      const fetched = await app.fetchPage(inputs, load);
      if (!newest() || fetched === null) return;
      const { page } = fetched;
      // Another catalog, or other authorizations, than the overview just before.
      if (!sameAuthorizations(page, overview)) {
        app.refreshAll();
        return;
      }
      // Appending would mix catalog states.
      if (inputs.offset > 0 && shownAtStart && !sameCatalogState(page, shownAtStart)) {
        app.dispatch({ type: 'pagesOutOfStep' });
        return;
      }
      fetched.keep?.();
      app.dispatch({ type: 'listLoaded', page, offset: inputs.offset });
    } catch (failure) {
      if (!newest() || app.handleFailure?.(failure, inputs)) return;
      app.dispatch({ type: 'loadFailed', cause: failure });
    } finally {
      if (newest()) app.dispatch({ type: 'loadSettled' });
    }
  })();
  return load.supersede;
}
