// The page's reducer: what each action resets, what it keeps, which actions start a list
// load, and what each report of a load, the quick search or an action changes.
import { describe, expect, it } from 'vitest';
import { EMPTY_FILTERS, initialPageState, pageReducer } from '../../src/shell/pageState.js';

const overview = (...workspaceIds) => ({ workspaces: workspaceIds.map((id) => ({ id, name: id })) });
const shownPage = { items: [{ id: 'r1' }, { id: 'r2' }], has_more: true };

// A page well into its use: every field away from its start.
const busyState = (fields = {}) => ({
  ...initialPageState(),
  view: 'workspace',
  workspaceId: 'w1',
  previousView: { view: 'files', workspace: null, mode: 'recent', kind: 'all' },
  navigationCount: 4,
  overview: overview('w1', 'w2'),
  listPage: shownPage,
  offset: 200,
  selected: ['r1'],
  mode: 'favorites',
  kind: 'web',
  loading: false,
  error: { cause: 'x' },
  loadKey: 7,
  refreshCount: 3,
  query: 'plan',
  searchOpen: true,
  addIntent: true,
  scope: 'current',
  sort: 'name',
  searchFilters: { from: '2024-01-01', to: '', path: '/a/' },
  quickResults: [{ id: 'q1' }],
  ...fields,
});

const run = (state, ...actions) => actions.reduce(pageReducer, state);
// The fields whose value the action changed.
const changed = (before, after) =>
  Object.fromEntries(
    Object.keys(after)
      .filter((key) => !Object.is(before[key], after[key]))
      .map((key) => [key, after[key]]),
  );

const listDropped = { listPage: null, offset: 0, selected: [], loading: true, loadKey: 8 };
const searchReset = { searchOpen: false, addIntent: false, query: '', scope: 'all', searchFilters: EMPTY_FILTERS };

describe('the resets', () => {
  it.each([
    [
      'navigate',
      { type: 'navigate', view: 'files' },
      {
        ...listDropped,
        ...searchReset,
        view: 'files',
        workspaceId: null,
        mode: 'modified',
        kind: 'all',
        previousView: null,
        navigationCount: 5,
        error: null,
      },
    ],
    [
      'navigate to the view already shown',
      { type: 'navigate', view: 'workspace', workspaceId: 'w1' },
      {
        ...listDropped,
        ...searchReset,
        mode: 'modified',
        kind: 'all',
        previousView: null,
        navigationCount: 5,
        error: null,
      },
    ],
    [
      'navigate to favorites',
      { type: 'navigate', view: 'files', mode: 'favorites' },
      {
        ...listDropped,
        ...searchReset,
        view: 'files',
        workspaceId: null,
        kind: 'all',
        previousView: null,
        navigationCount: 5,
        error: null,
      },
    ],
    [
      'openSearch',
      { type: 'openSearch' },
      {
        ...listDropped,
        view: 'search',
        previousView: { view: 'workspace', workspace: 'w1', mode: 'favorites', kind: 'web' },
        navigationCount: 5,
        kind: 'all',
        searchOpen: false,
        addIntent: false,
      },
    ],
    ['refresh', { type: 'refresh' }, { ...listDropped, overview: null, quickResults: [], refreshCount: 4 }],
  ])('%s changes exactly these fields', (_, action, fields) => {
    const before = busyState();
    expect(changed(before, pageReducer(before, action))).toEqual(fields);
  });

  it('the search view opened from itself keeps the view it was entered from', () => {
    const entered = { view: 'home', workspace: null, mode: 'recent', kind: 'all' };
    const after = run(busyState({ view: 'search', previousView: entered }), { type: 'openSearch' });
    expect(after.previousView).toBe(entered);
    expect(after.loadKey).toBe(8);
  });

  it('every navigation and every restart asks for a new load, even when nothing else differs', () => {
    const home = initialPageState();
    const again = run(home, { type: 'navigate', view: 'home' }, { type: 'navigate', view: 'home' });
    expect(again.loadKey).toBe(2);
    const search = run(home, { type: 'typeQuery', text: 'a' }, { type: 'openSearch' }, { type: 'openSearch' });
    expect(search.loadKey).toBe(2);
    expect(run(search, { type: 'setKind', kind: 'all' }, { type: 'setScope', scope: 'all' }).loadKey).toBe(4);
  });
});

describe('returning from the search view', () => {
  const inSearch = (previousView, fields = {}) =>
    busyState({ view: 'search', previousView, kind: 'file', mode: 'modified', ...fields });

  it.each([
    [
      'a workspace that is still there',
      { view: 'workspace', workspace: 'w2', mode: 'modified', kind: 'web' },
      overview('w2'),
      ['workspace', 'w2', 'modified', 'web'],
    ],
    [
      'favorites',
      { view: 'files', workspace: null, mode: 'favorites', kind: 'all' },
      overview(),
      ['files', null, 'favorites', 'all'],
    ],
    [
      'a workspace that is gone',
      { view: 'workspace', workspace: 'w9', mode: 'recent', kind: 'web' },
      overview('w1'),
      ['workspaces', null, 'modified', 'all'],
    ],
    // Not loaded yet: not known to be gone.
    [
      'a workspace before the overview is loaded',
      { view: 'workspace', workspace: 'w9', mode: 'recent', kind: 'file' },
      null,
      ['workspace', 'w9', 'recent', 'file'],
    ],
  ])('to %s', (_, previousView, shownOverview, [view, workspaceId, mode, kind]) => {
    const after = pageReducer(inSearch(previousView, { overview: shownOverview }), { type: 'returnFromSearch' });
    expect([after.view, after.workspaceId, after.mode, after.kind]).toEqual([view, workspaceId, mode, kind]);
    expect(after).toMatchObject({
      ...listDropped,
      ...searchReset,
      previousView: null,
      navigationCount: 5,
      error: null,
    });
  });

  it('without a remembered view nothing changes', () => {
    const before = inSearch(null);
    expect(pageReducer(before, { type: 'returnFromSearch' })).toBe(before);
  });
});

describe('the list and search controls', () => {
  it.each([
    // [action, in the search view, elsewhere (the workspace view)]
    [
      { type: 'setKind', kind: 'file' },
      { ...listDropped, kind: 'file' },
      { offset: 0, selected: [], kind: 'file' },
    ],
    [
      { type: 'setMode', mode: 'recent' },
      { ...listDropped, mode: 'recent' },
      { offset: 0, selected: [], mode: 'recent' },
    ],
    [
      { type: 'setSort', sort: 'modified' },
      { ...listDropped, sort: 'modified' },
      { offset: 0, selected: [], sort: 'modified' },
    ],
    [
      { type: 'setFilters', filters: { from: '', to: '2024-02-01', path: '' } },
      { ...listDropped, searchFilters: { from: '', to: '2024-02-01', path: '' } },
      { offset: 0, selected: [], searchFilters: { from: '', to: '2024-02-01', path: '' } },
    ],
    [{ type: 'setScope', scope: 'all' }, { ...listDropped, scope: 'all' }, { scope: 'all' }],
    [{ type: 'typeQuery', text: 'plans' }, { ...listDropped, query: 'plans' }, { query: 'plans' }],
  ])('%j', (action, inSearch, elsewhere) => {
    const search = busyState({ view: 'search', searchOpen: false });
    expect(changed(search, pageReducer(search, action))).toEqual(
      action.type === 'typeQuery' ? { ...inSearch, searchOpen: true } : inSearch,
    );
    const workspace = busyState({ searchOpen: false });
    expect(changed(workspace, pageReducer(workspace, action))).toEqual(
      action.type === 'typeQuery' ? { ...elsewhere, searchOpen: true } : elsewhere,
    );
  });

  it.each([
    ['the workspace view', busyState(), null, 300],
    ['the search view, at the cursor', busyState({ view: 'search' }), { next_offset: 137 }, 137],
    ['the search view without a cursor', busyState({ view: 'search' }), null, 200],
  ])('loads more in %s', (_, before, cursor, offset) => {
    expect(pageReducer(before, { type: 'loadMore', cursor }).offset).toBe(offset);
    expect(pageReducer(before, { type: 'loadMore', cursor }).listPage).toBe(shownPage);
  });

  it('selects and deselects one row at a time, and clears', () => {
    const after = run(busyState(), { type: 'toggleSelected', id: 'r2' }, { type: 'toggleSelected', id: 'r1' });
    expect(after.selected).toEqual(['r2']);
    expect(run(after, { type: 'clearSelection' }).selected).toEqual([]);
  });

  it.each([
    ['focusSearch', { searchOpen: true, addIntent: false }],
    ['dismissSearch', { searchOpen: false, addIntent: false }],
    ['closeQuickResults', { searchOpen: false }],
    ['openQuickSearch', { searchOpen: true }],
    ['startAddFiles', { searchOpen: true, addIntent: true, scope: 'all' }],
  ])('%s opens or closes the dropdown and leaves the list alone', (type, fields) => {
    const before = busyState({ searchOpen: !fields.searchOpen, addIntent: !fields.addIntent });
    const after = pageReducer(before, { type });
    expect(after).toMatchObject(fields);
    expect(after.listPage).toBe(shownPage);
    expect(after.loadKey).toBe(before.loadKey);
  });

  it.each([
    'dismissSearch',
    'errorDismissed',
    'formClosed',
    'actionSettled',
    'loadSettled',
    'quickSearchSettled',
    // The quick search's effect reports each run, also when nothing was shown.
    ['quickSearchStarted', { searching: false }],
  ])('a press or a report that changes nothing keeps the same state, so nothing renders again: %j', (type) => {
    // A page at rest, after the first run of its quick search.
    const closed = pageReducer(
      { ...initialPageState(), loading: false },
      { type: 'quickSearchStarted', searching: false },
    );
    const [name, fields] = Array.isArray(type) ? type : [type, {}];
    expect(pageReducer(closed, { type: name, ...fields })).toBe(closed);
  });
});

describe('what the loads, the quick search and the actions report', () => {
  const failure = { code: 'database_busy', message: '忙', message_en: 'Busy' };
  const nextPage = { items: [{ id: 'r2' }, { id: 'r3' }], has_more: false };
  const results = [{ id: 'q2' }, { id: 'q3' }];
  const renamed = (name) => ({ kind: 'rename', id: 'w1', name });

  it.each([
    // [report, the fields it changes, the state before it when not busyState()'s]
    [{ type: 'loadStarted' }, { loading: true }],
    [{ type: 'overviewLoaded', overview: overview('w3') }, { overview: overview('w3') }],
    [{ type: 'listLoaded', page: nextPage, offset: 0 }, { listPage: nextPage }],
    // A page further on appends the items not shown yet.
    [
      { type: 'listLoaded', page: nextPage, offset: 100 },
      { listPage: { ...nextPage, items: [{ id: 'r1' }, { id: 'r2' }, { id: 'r3' }] } },
    ],
    // A restart from inside a load changes no load key: the offset going back to 0 starts it.
    [{ type: 'pagesOutOfStep' }, { listPage: null, selected: [], offset: 0 }],
    [{ type: 'cursorStale' }, { listPage: null, selected: [], offset: 0, error: null }],
    [{ type: 'loadFailed', cause: failure }, { error: { cause: failure } }],
    [{ type: 'loadSettled' }, { loading: false }, { loading: true }],
    [
      { type: 'quickSearchStarted', searching: true },
      { quickResults: [], highlighted: -1, defaultHighlight: -1, searching: true },
      { highlighted: 1, defaultHighlight: 0 },
    ],
    [
      { type: 'quickResultsArrived', results, defaultHighlight: 1 },
      { quickResults: results, defaultHighlight: 1 },
    ],
    [{ type: 'quickSearchSettled' }, { searching: false }, { searching: true }],
    [{ type: 'highlightMoved', index: 2 }, { highlighted: 2 }],
    [{ type: 'actionStarted' }, { busy: true, error: null }],
    [{ type: 'actionFailed', cause: failure }, { error: { cause: failure } }],
    [{ type: 'actionSettled' }, { busy: false }, { busy: true }],
    [{ type: 'operationFailed', cause: failure }, { error: { cause: failure } }],
    [{ type: 'errorDismissed' }, { error: null }],
    // Another form clears the error in the same update; the same form (kind and id) keeps it.
    [
      { type: 'formOpened', form: { kind: 'web' } },
      { form: { kind: 'web' }, error: null },
    ],
    [{ type: 'formOpened', form: renamed('b') }, { form: renamed('b') }, { form: renamed('a') }],
    [{ type: 'formClosed' }, { form: null, error: null }, { form: renamed('a') }],
    [{ type: 'exclusionTyped', rootId: 'l2', text: 'b/' }, { exclusionDrafts: { l1: 'a/', l2: 'b/' } }],
    // A saved exclusion empties its field, unless the field changed while it was sent.
    [{ type: 'exclusionSaved', rootId: 'l1', text: 'a/' }, { exclusionDrafts: { l1: '' } }],
    [{ type: 'exclusionSaved', rootId: 'l1', text: 'a' }, {}],
  ])('%j changes exactly these fields', (action, fields, before = {}) => {
    const state = busyState({ exclusionDrafts: { l1: 'a/' }, ...before });
    expect(changed(state, pageReducer(state, action))).toEqual(fields);
  });

  it('starts on its view, loading only inside the desktop shell, and refuses an unknown action', () => {
    expect(initialPageState({ view: 'settings' })).toMatchObject({ view: 'settings', loading: true });
    expect(initialPageState({ desktop: false }).loading).toBe(false);
    // The browser preview loads nothing, so nothing it does marks a load on its way.
    expect(run(initialPageState({ desktop: false }), { type: 'navigate', view: 'files' }).loading).toBe(false);
    expect(() => pageReducer(initialPageState(), { type: 'toString' })).toThrow('unknown page action');
  });
});
