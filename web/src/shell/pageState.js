// The page's state and every change of it, free of React: one reducer with named actions, so
// each reset is written once, here. The App and the loaders dispatch what happened (a
// navigation, a press, a page that arrived, a failure); the list load, the quick search and
// the scroll follow the fields below.
//
// `loadKey` counts the list loads asked for. Every action that drops the shown list (a
// navigation, the search view, a refresh, a restart) bumps it, and the list load runs again
// on each change of it, whether or not any of its other inputs changed. `refreshCount` counts
// refreshes only: the quick search and the timeline reload on it, never on a navigation.
import { mergePage } from './listLoad.js';
import { rememberedWorkspaceGone } from './summary.js';

export const EMPTY_FILTERS = Object.freeze({ from: '', to: '', path: '' });
export const PAGE_SIZE = 100;

// One empty list for every reset of the quick results, so a reset of a list already empty
// changes no state.
const NO_RESULTS = Object.freeze([]);

// Another kind or another id is another form (the dialog starts from fresh state).
export const formKeyOf = (form) => (form ? `${form.kind}:${form.id ?? ''}` : '');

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
    highlighted: -1, // chosen by the keyboard or the pointer
    defaultHighlight: -1, // chosen by the default rule
    searching: false, // a quick search waits for its answer
    // a user action of runAction runs; the open form
    busy: false,
    form: null,
    // the settings view's typed exclusion path per managed location id
    exclusionDrafts: {},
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

  // What the overview-and-list load reports (also the overview poll's overview).
  loadStarted: (state) => assign(state, { loading: true }),
  overviewLoaded: (state, { overview }) => assign(state, { overview }),
  listLoaded: (state, { page, offset }) => ({ ...state, listPage: mergePage(state.listPage, page, offset) }),
  // Back to the first page: an appended page of another catalog state, or a stale search
  // cursor (whose toast replaces any error). The offset going back to 0 starts the load
  // again; no load key is counted.
  pagesOutOfStep: (state) => ({ ...state, listPage: null, selected: [], offset: 0 }),
  cursorStale: (state) => ({ ...state, listPage: null, selected: [], offset: 0, error: null }),
  loadSettled: (state) => assign(state, { loading: false }),

  // What the quick search reports: a run starts (with `searching` when a search will go out
  // for it) or a new text is typed, and nothing of the older results stays; its results.
  quickSearchStarted: (state, { searching }) =>
    assign(state, { quickResults: NO_RESULTS, highlighted: -1, defaultHighlight: -1, searching }),
  quickResultsArrived: (state, { results, defaultHighlight }) =>
    assign(state, { quickResults: results, defaultHighlight }),
  quickSearchSettled: (state) => assign(state, { searching: false }),
  highlightMoved: (state, { index }) => assign(state, { highlighted: index }),

  // A user action of runAction starts (the banner's older error goes), fails or ends.
  actionStarted: (state) => assign(state, { busy: true, error: null }),
  actionFailed: failed,
  actionSettled: (state) => assign(state, { busy: false }),
  // A failure of a load, or one that belongs to no user action (the back end's
  // "operation-error", a drop's own requests).
  loadFailed: failed,
  operationFailed: failed,
  errorDismissed: (state) => assign(state, { error: null }),

  // Opening, changing or closing the form: another form clears the error in the same update,
  // so a newly opened form never shows an older error, not even in its first drawing.
  formOpened: (state, { form }) => formChanged(state, form),
  formClosed: (state) => formChanged(state, null),

  // The settings view's exclusion fields: a typed text, and a saved one, which empties its
  // field unless the field changed while it was sent.
  exclusionTyped: (state, { rootId, text }) => ({
    ...state,
    exclusionDrafts: { ...state.exclusionDrafts, [rootId]: text },
  }),
  exclusionSaved: (state, { rootId, text }) =>
    (state.exclusionDrafts[rootId] ?? '') === text
      ? { ...state, exclusionDrafts: { ...state.exclusionDrafts, [rootId]: '' } }
      : state,
};

function failed(state, { cause }) {
  return { ...state, error: { cause } };
}

function formChanged(state, form) {
  return formKeyOf(form) === formKeyOf(state.form) ? assign(state, { form }) : { ...state, form, error: null };
}

export function pageReducer(state, action) {
  const step = Object.hasOwn(ACTIONS, action.type) ? ACTIONS[action.type] : null;
  if (!step) throw new Error(`unknown page action: ${action.type}`);
  return step(state, action);
}
