// The page's navigation, list and search state and every change of it, free of React: one
// reducer with named actions, so each reset is written once, here. The App dispatches; the
// list load, the quick search and the scroll follow the fields below.
//
// `loadKey` counts the list loads asked for. Every action that drops the shown list (a
// navigation, the search view, a refresh, a restart) bumps it, and the list load runs again
// on each change of it, whether or not any of its other inputs changed. `refreshCount` counts
// refreshes only: the quick search and the timeline reload on it, never on a navigation.
import { rememberedWorkspaceGone } from './summary.js';

export const EMPTY_FILTERS = Object.freeze({ from: '', to: '', path: '' });
export const PAGE_SIZE = 100;

// `desktop`: whether the page runs in the shell; the browser preview loads nothing.
export function initialPageState({ view = 'home', desktop = true } = {}) {
  return {
    // where the page is
    view,
    workspaceId: null,
    previousView: null, // { view, workspace, mode, kind } the search view returns to
    navigationCount: 0,
    // the list and the overview loaded with it
    overview: null,
    listPage: null,
    offset: 0,
    selected: [],
    mode: 'modified',
    kind: 'all',
    loading: desktop, // a list load is on its way
    desktop, // whether list loads run at all
    error: null,
    loadKey: 0,
    refreshCount: 0,
    // the search field, its dropdown and the search view's own controls
    query: '',
    searchOpen: false,
    addIntent: false,
    scope: 'all',
    sort: 'relevance',
    searchFilters: EMPTY_FILTERS,
    quickResults: [],
  };
}

// The shown list dropped and a new first page asked for. The load starts from an effect, a
// drawing later; the drawing in between already shows it on its way, not an empty list.
function restarted(state) {
  return { ...state, listPage: null, offset: 0, selected: [], loading: state.desktop, loadKey: state.loadKey + 1 };
}

// Another view, or the same one again, from its start: nothing of the list, the search field
// or the search view's filters carries over (the sort does).
function navigated(state, { view, workspaceId = null, mode = 'modified', kind = 'all' }) {
  return {
    ...restarted(state),
    view,
    workspaceId,
    mode,
    kind,
    previousView: null,
    navigationCount: state.navigationCount + 1,
    error: null,
    searchOpen: false,
    addIntent: false,
    query: '',
    scope: 'all',
    searchFilters: EMPTY_FILTERS,
  };
}

// Fields set; when each already holds its value the state stays as it is, so nothing
// renders for it (a press outside the search area closes the dropdown on every press).
function assign(state, fields) {
  return Object.entries(fields).every(([field, value]) => Object.is(state[field], value))
    ? state
    : { ...state, ...fields };
}

// A change the search view answers with its first page again; the other list views keep the
// shown page until the next one replaces it.
function listChanged(state, field, value) {
  const next = { ...state, [field]: value };
  return state.view === 'search' ? restarted(next) : { ...next, offset: 0, selected: [] };
}

const ACTIONS = {
  // { view, workspaceId?, mode?, kind? }
  navigate: (state, action) => navigated(state, action),
  // Back to where the search view was entered from; to the workspace list when that workspace
  // is gone.
  returnFromSearch(state) {
    const remembered = state.previousView;
    if (!remembered) return state;
    if (rememberedWorkspaceGone(remembered, state.overview)) return navigated(state, { view: 'workspaces' });
    return navigated(state, {
      view: remembered.view,
      workspaceId: remembered.workspace,
      mode: remembered.mode,
      kind: remembered.kind,
    });
  },
  // The search view for the typed text; the view it was entered from is remembered, unless
  // that was the search view itself.
  openSearch(state) {
    const previousView =
      state.view === 'search'
        ? state.previousView
        : { view: state.view, workspace: state.workspaceId, mode: state.mode, kind: state.kind };
    return {
      ...restarted(state),
      view: 'search',
      previousView,
      navigationCount: state.navigationCount + 1,
      kind: 'all',
      searchOpen: false,
      addIntent: false,
    };
  },
  // Everything loaded again: the overview, the list, the quick results and the timeline.
  refresh: (state) => ({ ...restarted(state), overview: null, quickResults: [], refreshCount: state.refreshCount + 1 }),
  restartList: (state) => restarted(state),

  // The search field and its dropdown.
  typeQuery: (state, { text }) => ({
    ...(state.view === 'search' ? restarted(state) : state),
    query: text,
    searchOpen: true,
  }),
  openQuickSearch: (state) => assign(state, { searchOpen: true }),
  // The search shortcut: the dropdown for searching, not for adding.
  focusSearch: (state) => assign(state, { searchOpen: true, addIntent: false }),
  dismissSearch: (state) => assign(state, { searchOpen: false, addIntent: false }),
  closeQuickResults: (state) => assign(state, { searchOpen: false }),
  // The dropdown for adding files to the open workspace, over all authorized files.
  startAddFiles: (state) => assign(state, { addIntent: true, scope: 'all', searchOpen: true }),
  setScope: (state, { scope }) => (state.view === 'search' ? restarted({ ...state, scope }) : assign(state, { scope })),

  // The list's own controls.
  setKind: (state, { kind }) => listChanged(state, 'kind', kind),
  setSort: (state, { sort }) => listChanged(state, 'sort', sort),
  setFilters: (state, { filters }) => listChanged(state, 'searchFilters', filters),
  setMode: (state, { mode }) => listChanged(state, 'mode', mode),
  // The next page: 100 further, or in the search view where the last answer's cursor points
  // (nothing without one).
  loadMore(state, { cursor = null }) {
    if (state.view !== 'search') return { ...state, offset: state.offset + PAGE_SIZE };
    return cursor ? { ...state, offset: cursor.next_offset } : state;
  },
  toggleSelected: (state, { id }) => ({
    ...state,
    selected: state.selected.includes(id) ? state.selected.filter((other) => other !== id) : [...state.selected, id],
  }),
  clearSelection: (state) => ({ ...state, selected: [] }),

  // What the loads report, one field each (the list load and the search page take setters).
  overviewLoaded: (state, { overview }) => assign(state, { overview }),
  // `update`: a page, null, or a function of the shown page.
  listPageSet: (state, { update }) =>
    assign(state, { listPage: typeof update === 'function' ? update(state.listPage) : update }),
  selectionSet: (state, { ids }) => assign(state, { selected: ids }),
  offsetSet: (state, { offset }) => assign(state, { offset }),
  loadingSet: (state, { loading }) => assign(state, { loading }),
  errorSet: (state, { error }) => assign(state, { error }),
  quickResultsSet: (state, { results }) => assign(state, { quickResults: results }),
};

export function pageReducer(state, action) {
  const step = Object.hasOwn(ACTIONS, action.type) ? ACTIONS[action.type] : null;
  if (!step) throw new Error(`unknown page action: ${action.type}`);
  return step(state, action);
}

// The setters the list load, the search page, the quick search and the overview poll take,
// each dispatching its action.
export function loadSetters(dispatch) {
  return {
    setCatalogOverview: (overview) => dispatch({ type: 'overviewLoaded', overview }),
    setListPage: (update) => dispatch({ type: 'listPageSet', update }),
    setSelected: (ids) => dispatch({ type: 'selectionSet', ids }),
    setOffset: (offset) => dispatch({ type: 'offsetSet', offset }),
    setLoading: (loading) => dispatch({ type: 'loadingSet', loading }),
    setError: (error) => dispatch({ type: 'errorSet', error }),
    setQuickResults: (results) => dispatch({ type: 'quickResultsSet', results }),
  };
}
