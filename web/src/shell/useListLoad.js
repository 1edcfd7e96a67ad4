// The overview-and-list load of the App (listLoad.js): again on every change of its inputs and
// of the load key. The search view's pages take the search branch with its cursor, and its
// stale cursor restarts the view with a toast.
import { useEffect } from 'react';
import { cancelSearchQuietly, commands, isDesktop, nextRequestId } from '../bridge.js';
import { chooser } from '../text.js';
import { fetchSearchPage, restartOnStaleCursor } from '../views/search/searchPage.js';
import { useLanguage } from './language.jsx';
import { fetchResourcePage, startListLoad } from './listLoad.js';
import { useLatest } from './useLatest.js';

// `app`: the App's dispatch and page-wide actions; `loads`: the loaders' counters, the search
// cursor and the catalog stamp; all of them stable.
export function useListLoad(state, { dispatch, refreshAll, showToast }, loads) {
  const { lang } = useLanguage();
  const currentLang = useLatest(lang);
  const listPageRef = useLatest(state.listPage);
  const { loadGeneration, searchCursor, catalogStamp } = loads;
  const { view, workspaceId, kind, mode, offset, sort, scope, searchFilters, loadKey } = state;
  const query = view === 'search' ? state.query : '';
  useEffect(() => {
    if (!isDesktop) return undefined;
    return startListLoad(
      {
        commands,
        loadGeneration,
        listPageRef,
        catalogStamp,
        fetchPage: (inputs, load) =>
          inputs.view === 'search'
            ? fetchSearchPage({ commands, nextRequestId, cancelSearchQuietly, searchCursor }, inputs, load)
            : fetchResourcePage(commands, inputs),
        handleFailure: (failure, inputs) =>
          inputs.view === 'search' &&
          restartOnStaleCursor({ searchCursor, dispatch, showToast, t: chooser(currentLang.current) }, failure, inputs),
        dispatch,
        refreshAll,
      },
      { view, workspaceId, kind, mode, offset, sort, scope, searchFilters, query },
    );
  }, [
    view,
    workspaceId,
    kind,
    mode,
    offset,
    sort,
    scope,
    searchFilters,
    query,
    loadKey,
    dispatch,
    showToast,
    refreshAll,
    loadGeneration,
    searchCursor,
    catalogStamp,
    listPageRef,
    currentLang,
  ]);
}
