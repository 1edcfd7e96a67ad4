// The search rules: the quick search's delay, generations and request ids, the ordering and
// default highlight, the arrow keys, the page request with its filters at local midnights
// (this suite runs in Europe/Berlin, so a DST day is met), and the page lane's checks.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { QUICK_DELAY_MS, quickQueryChanged, startQuickSearch } from '../../src/views/search/quickSearch.js';
import { nextHighlight, orderResults, quickRequest, searchPageRequest } from '../../src/views/search/searchModel.js';
import {
  SEARCH_INCOMPLETE,
  SEARCH_MISMATCH,
  fetchSearchPage,
  restartOnStaleCursor,
} from '../../src/views/search/searchPage.js';
import { createRequestIds } from '../../src/bridge.js';
import { chooser } from '../../src/text.js';
import { changes, reducedPage } from './pageFixture.js';

const item = (id, kind, name = id) => ({ id, kind, name });
const page = (items, fields = {}) => ({
  session: 's',
  permission_version: 2,
  revision: 1,
  items,
  has_more: false,
  ...fields,
});

describe('ordering and default highlight', () => {
  it('groups workspaces, files, links stably and preselects the best match where it lands', () => {
    const { results, defaultHighlight } = orderResults([
      item('A', 'file'),
      item('B', 'web'),
      item('C', 'workspace'),
      item('D', 'file'),
    ]);
    expect(results.map((r) => r.id)).toEqual(['C', 'A', 'D', 'B']);
    expect(defaultHighlight).toBe(1);
  });

  it.each([
    [[], -1],
    [[item('a', 'file', 'Report')], 0],
    [[item('a', 'file', 'Report'), item('b', 'web', 'report')], -1],
    // "é" precomposed and as e + combining acute: the same name after NFC.
    [[item('a', 'web', 'r\u00e9sum\u00e9'), item('b', 'workspace', 'Re\u0301sume\u0301')], -1],
    [[item('a', 'web', 'Report'), item('b', 'workspace', 'Reports')], 1],
  ])('%j preselects %i', (items, expected) => {
    expect(orderResults(items).defaultHighlight).toBe(expected);
  });

  it.each([
    // [key, highlighted, default, count, next]
    ['ArrowDown', -1, -1, 3, 0],
    ['ArrowUp', -1, -1, 3, 2],
    ['ArrowDown', -1, 2, 3, 0],
    ['ArrowDown', -1, 1, 3, 2],
    ['ArrowUp', 0, 2, 3, 2],
    ['ArrowUp', -1, 1, 3, 0],
    ['ArrowDown', 1, 0, 3, 2],
  ])('%s from highlight %i (default %i) of %i goes to %i', (key, highlighted, fallback, count, next) => {
    expect(nextHighlight(key, highlighted, fallback, count)).toBe(next);
  });
});

describe('requests', () => {
  const base = {
    requestId: 7,
    query: ' plan ',
    scope: 'current',
    workspaceId: 'w1',
    kind: 'file',
    offset: 0,
    sort: 'name',
    cursor: null,
  };
  const none = { from: '', to: '', path: '' };

  it('the quick lane asks for files among all files in add mode, else the scope decides', () => {
    expect(quickRequest({ ...base, addIntent: true })).toEqual({
      request_id: 7,
      query: ' plan ',
      workspace_id: null,
      kind: 'file',
    });
    expect(quickRequest({ ...base, addIntent: false })).toEqual({
      request_id: 7,
      query: ' plan ',
      workspace_id: 'w1',
      kind: 'all',
    });
    expect(quickRequest({ ...base, addIntent: false, scope: 'all' }).workspace_id).toBeNull();
  });

  it('leaves out what is absent and sends the cursor only past the first page', () => {
    const cursor = { next_offset: 100 };
    expect(searchPageRequest({ ...base, cursor, filters: none })).toEqual({
      request: { request_id: 7, query: ' plan ', workspace_id: 'w1', kind: 'file' },
      offset: 0,
      sort: 'name',
    });
    const later = searchPageRequest({ ...base, scope: 'all', offset: 100, cursor, filters: { ...none, path: '   ' } });
    expect(later.cursor).toBe(cursor);
    expect(later.request.workspace_id).toBeNull();
    expect(later.path_prefix).toBe('   ');
    expect(Object.keys(later)).toEqual(['request', 'offset', 'sort', 'cursor', 'path_prefix']);
  });

  it.each([
    // Berlin: 3 March is a 24-hour winter day, 31 March loses an hour, 27 October gains one.
    ['2024-03-03', '2024-03-03', Date.UTC(2024, 2, 2, 23), Date.UTC(2024, 2, 3, 23), 24],
    ['2024-03-31', '2024-03-31', Date.UTC(2024, 2, 30, 23), Date.UTC(2024, 2, 31, 22), 23],
    ['2024-10-27', '2024-10-27', Date.UTC(2024, 9, 26, 22), Date.UTC(2024, 9, 27, 23), 25],
    ['2024-03-30', '2024-04-01', Date.UTC(2024, 2, 29, 23), Date.UTC(2024, 3, 1, 22), 71],
  ])('from %s through %s sends the local midnights', (from, to, modifiedFrom, modifiedTo, hours) => {
    const request = searchPageRequest({ ...base, filters: { from, to, path: '' } });
    expect(request.modified_from).toBe(modifiedFrom);
    expect(request.modified_to).toBe(modifiedTo);
    expect((modifiedTo - modifiedFrom) / 3600000).toBe(hours);
  });
});

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

// The quick search's App: every search call waits on a deferred answer the test settles; the
// page state shows the results, and `log` holds each error shown and each refreshAll.
function quickApp() {
  const shown = reducedPage({}, (before, after) => app.log.push(...changes(before, after, ['error'])));
  const app = {
    isDesktop: true,
    sent: [],
    cancelled: [],
    log: [],
    quickGeneration: { current: 0 },
    catalogStamp: { current: { session: 's', version: 2 } },
    nextRequestId: createRequestIds(),
    commands: {
      search(request) {
        const answer = deferred();
        app.sent.push({ request, answer });
        return answer.promise;
      },
    },
    cancelSearchQuietly: (lane, id) => app.cancelled.push([lane, id]),
    refreshAll: () => app.log.push('refreshAll'),
    dispatch: shown.dispatch,
    get results() {
      return shown.state().quickResults;
    },
    get defaultHighlight() {
      return shown.state().defaultHighlight;
    },
    get searching() {
      return shown.state().searching;
    },
    get highlighted() {
      return shown.state().highlighted;
    },
    // The keyboard or the pointer moves the highlight.
    set highlighted(index) {
      shown.dispatch({ type: 'highlightMoved', index });
    },
  };
  return app;
}
const typing = (query, fields = {}) => ({
  query,
  searchOpen: true,
  scope: 'all',
  workspaceId: null,
  addIntent: false,
  ...fields,
});

describe('quick search', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('sends one request 40 ms after the last of quick changes, and no cancel for cleared timers', async () => {
    const app = quickApp();
    let supersede = startQuickSearch(app, typing('p'));
    for (const query of ['pl', 'pla']) {
      await vi.advanceTimersByTimeAsync(QUICK_DELAY_MS - 1);
      supersede();
      supersede = startQuickSearch(app, typing(query));
    }
    expect(app.searching).toBe(true);
    await vi.advanceTimersByTimeAsync(QUICK_DELAY_MS - 1);
    expect(app.sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(app.sent.map((s) => s.request)).toEqual([{ request_id: 1, query: 'pla', workspace_id: null, kind: 'all' }]);
    expect(app.cancelled).toEqual([]);
    app.sent[0].answer.resolve({ request_id: 1, page: page([item('A', 'file'), item('C', 'workspace')]) });
    await vi.advanceTimersByTimeAsync(0);
    expect(app.results.map((r) => r.id)).toEqual(['C', 'A']);
    expect(app.defaultHighlight).toBe(1);
    expect(app.searching).toBe(false);
  });

  it('drops a slow old answer after a newer search started, and cancels the old request', async () => {
    const app = quickApp();
    const first = startQuickSearch(app, typing('old'));
    await vi.advanceTimersByTimeAsync(QUICK_DELAY_MS);
    first();
    startQuickSearch(app, typing('new'));
    await vi.advanceTimersByTimeAsync(QUICK_DELAY_MS);
    expect(app.cancelled).toEqual([['quick', 1]]);
    app.sent[1].answer.resolve({ request_id: 2, page: page([item('N', 'file')]) });
    await vi.advanceTimersByTimeAsync(0);
    app.sent[0].answer.resolve({ request_id: 1, page: page([item('O', 'file')]) });
    app.sent[0].answer.promise.catch(() => {});
    await vi.advanceTimersByTimeAsync(0);
    expect(app.results.map((r) => r.id)).toEqual(['N']);
  });

  it("a new text shows the search on its way at once, and the older text's answer no longer counts", async () => {
    const app = quickApp();
    startQuickSearch(app, typing('plan'));
    await vi.advanceTimersByTimeAsync(QUICK_DELAY_MS);
    app.sent[0].answer.resolve({ request_id: 1, page: page([item('A', 'file'), item('B', 'web')]) });
    await vi.advanceTimersByTimeAsync(0);
    expect([app.results.length, app.defaultHighlight, app.searching]).toEqual([2, 0, false]);

    // The next key, before its run starts: nothing of "plan" stays, and its late answer is dropped.
    startQuickSearch(app, typing('plan b'));
    await vi.advanceTimersByTimeAsync(QUICK_DELAY_MS);
    app.highlighted = 1;
    quickQueryChanged(app, 'plan bo');
    expect([app.results, app.highlighted, app.defaultHighlight, app.searching]).toEqual([[], -1, -1, true]);
    app.sent[1].answer.resolve({ request_id: 2, page: page([item('B', 'web')]) });
    await vi.advanceTimersByTimeAsync(0);
    expect([app.results, app.searching]).toEqual([[], true]);

    // Emptied, the field waits for nothing.
    quickQueryChanged(app, '  ');
    expect(app.searching).toBe(false);
  });

  it('ignores an answer with another request id, and a failure of a superseded run', async () => {
    const app = quickApp();
    const run = startQuickSearch(app, typing('x'));
    await vi.advanceTimersByTimeAsync(QUICK_DELAY_MS);
    app.sent[0].answer.resolve({ request_id: 99, page: page([item('X', 'file')]) });
    await vi.advanceTimersByTimeAsync(0);
    expect(app.results).toEqual([]);
    expect(app.searching).toBe(false);

    run();
    startQuickSearch(app, typing('y'));
    await vi.advanceTimersByTimeAsync(QUICK_DELAY_MS);
    app.quickGeneration.current += 1; // Escape while the answer is on its way
    app.sent[1].answer.reject({ code: 'search_cancelled' });
    await vi.advanceTimersByTimeAsync(0);
    expect(app.log).toEqual([]);
  });

  it('reloads everything when the answer belongs to another catalog state, and shows a failure', async () => {
    const app = quickApp();
    startQuickSearch(app, typing('x'));
    await vi.advanceTimersByTimeAsync(QUICK_DELAY_MS);
    app.sent[0].answer.resolve({ request_id: 1, page: page([item('X', 'file')], { permission_version: 3 }) });
    await vi.advanceTimersByTimeAsync(0);
    expect(app.log).toEqual(['refreshAll']);
    expect(app.results).toEqual([]);

    const failing = quickApp();
    startQuickSearch(failing, typing('x'));
    await vi.advanceTimersByTimeAsync(QUICK_DELAY_MS);
    failing.sent[0].answer.reject({ code: 'invalid_input', message: 'm' });
    await vi.advanceTimersByTimeAsync(0);
    expect(failing.log).toEqual([['error', { cause: { code: 'invalid_input', message: 'm' } }]]);
    expect(failing.searching).toBe(false);
  });

  it('sends nothing for blanks, a closed dropdown or the browser preview', async () => {
    for (const [fields, desktop] of [
      [typing('   '), true],
      [typing('x', { searchOpen: false }), true],
      [typing('x'), false],
    ]) {
      const app = quickApp();
      app.isDesktop = desktop;
      startQuickSearch(app, fields);
      await vi.advanceTimersByTimeAsync(QUICK_DELAY_MS * 2);
      expect(app.sent).toEqual([]);
      expect(app.searching).toBe(false);
    }
  });

  it('treats exhausted request ids like a failed request and sends nothing', async () => {
    const app = quickApp();
    app.nextRequestId = createRequestIds(4294967295);
    startQuickSearch(app, typing('x'));
    await vi.advanceTimersByTimeAsync(QUICK_DELAY_MS);
    expect(app.sent).toEqual([]);
    expect(app.log[0][1].cause.message_en).toBe('Restart the app to renew search');
  });
});

describe('search page', () => {
  const inputs = {
    query: 'q',
    scope: 'all',
    workspaceId: null,
    kind: 'all',
    offset: 0,
    sort: 'relevance',
    searchFilters: { from: '', to: '', path: '' },
  };
  function pageApp(answer) {
    const app = {
      sent: [],
      cancelled: [],
      searchCursor: { current: null },
      nextRequestId: createRequestIds(40),
      cancelSearchQuietly: (lane, id) => app.cancelled.push([lane, id]),
      commands: { searchPage: async (request) => (app.sent.push(request), answer(request)) },
    };
    return app;
  }
  const supersede = () => {
    const steps = [];
    return { load: { onSupersede: (step) => steps.push(step) }, supersede: () => steps.forEach((step) => step()) };
  };

  it('keeps the cursor once accepted, and cancels its request when superseded', async () => {
    const cursor = { next_offset: 100 };
    const app = pageApp((r) => ({
      request_id: r.request.request_id,
      page: page([], { has_more: true }),
      next_cursor: cursor,
    }));
    const run = supersede();
    const fetched = await fetchSearchPage(app, inputs, run.load);
    expect(app.searchCursor.current).toBeNull();
    fetched.keep();
    expect(app.searchCursor.current).toBe(cursor);
    run.supersede();
    expect(app.cancelled).toEqual([['page', 41]]);
    // The next page sends the kept cursor back unchanged.
    await fetchSearchPage(app, { ...inputs, offset: 100 }, supersede().load);
    expect(app.sent[1].cursor).toBe(cursor);
  });

  it('fails on another request id and on more pages without a cursor', async () => {
    const wrong = pageApp(() => ({ request_id: 1, page: page([]) }));
    await expect(fetchSearchPage(wrong, inputs, supersede().load)).rejects.toBe(SEARCH_MISMATCH);
    const incomplete = pageApp((r) => ({ request_id: r.request.request_id, page: page([], { has_more: true }) }));
    const fetched = await fetchSearchPage(incomplete, inputs, supersede().load);
    let thrown;
    try {
      fetched.keep();
    } catch (failure) {
      thrown = failure;
    }
    expect(thrown).toBe(SEARCH_INCOMPLETE);
    expect(incomplete.searchCursor.current).toBeNull();
  });

  it('a stale cursor while loading more restarts from page 1 with a toast; other failures are not its own', () => {
    const log = [];
    // A search view at its second page, with an older error shown.
    const shown = reducedPage(
      { view: 'search', listPage: page([]), selected: ['a'], offset: 100, error: { cause: 'older' } },
      (before, after) => log.push(...changes(before, after, ['listPage', 'selected', 'offset', 'error'])),
    );
    const app = {
      searchCursor: { current: { next_offset: 100 } },
      dispatch: shown.dispatch,
      showToast: (v) => log.push(['toast', v]),
      t: chooser('en'),
    };
    const stale = { code: 'stale_cursor', message: 'x', message_en: 'x' };
    expect(restartOnStaleCursor(app, stale, { offset: 0 })).toBe(false);
    expect(restartOnStaleCursor(app, { code: 'database_busy' }, { offset: 100 })).toBe(false);
    expect(log).toEqual([]);
    expect(restartOnStaleCursor(app, stale, { offset: 100 })).toBe(true);
    expect(app.searchCursor.current).toBeNull();
    expect(log).toEqual([
      ['listPage', null],
      ['selected', []],
      ['offset', 0],
      ['error', null],
      ['toast', 'Resources changed. Reloading search results.'],
    ]);
  });
});
