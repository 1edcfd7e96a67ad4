// The overview-and-list load: generations, the catalog-state checks and appending pages.
import { describe, expect, it } from 'vitest';
import { fetchResourcePage, mergePage, startListLoad } from '../../src/shell/listLoad.js';
import { changes, reducedPage } from './pageFixture.js';

const state = (fields) => ({ session: 's', permission_version: 1, revision: 1, has_more: false, items: [], ...fields });
const items = (...ids) => ids.map((id) => ({ id }));

// The load's App: the page state of the last load settled, showing `shown` at `offset`; `log`
// holds what the load's reports changed of the watched fields, and each refreshAll.
function fakeApp({ overview = state({}), page = state({}), shown = null, offset = 0 } = {}) {
  const watched = ['loading', 'overview', 'selected', 'offset', 'error'];
  const shownPage = reducedPage({ listPage: shown, offset, loading: false }, (before, after) =>
    app.log.push(...changes(before, after, watched)),
  );
  const app = {
    loadGeneration: { current: 0 },
    listPageRef: { current: shown },
    catalogStamp: { current: null },
    get listPage() {
      return shownPage.state().listPage;
    },
    log: [],
    overviewAnswer: () => Promise.resolve(overview),
    commands: { overview: () => app.overviewAnswer() },
    fetchPage: () => Promise.resolve({ page }),
    dispatch: shownPage.dispatch,
    refreshAll: () => app.log.push(['refreshAll']),
  };
  return app;
}
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('list load', () => {
  it('stores the overview, its stamp and the first page', async () => {
    const app = fakeApp({
      overview: state({ session: 's', permission_version: 4 }),
      page: state({ permission_version: 4, items: items('a') }),
    });
    startListLoad(app, { offset: 0 });
    await settle();
    expect(app.catalogStamp.current).toEqual({ session: 's', version: 4 });
    expect(app.listPage.items).toEqual(items('a'));
    expect(app.log.at(-1)).toEqual(['loading', false]);
  });

  it('drops every answer of a superseded load, failures included', async () => {
    let fail;
    const app = fakeApp();
    app.overviewAnswer = () => new Promise((_, reject) => (fail = reject));
    const supersede = startListLoad(app, { offset: 0 });
    supersede();
    expect(app.loadGeneration.current).toBe(2);
    fail({ code: 'database_busy' });
    await settle();
    expect(app.log).toEqual([['loading', true]]);
  });

  it('reloads everything when the page belongs to another session or permission version', async () => {
    for (const page of [state({ session: 'other' }), state({ permission_version: 2 })]) {
      const app = fakeApp({ page });
      startListLoad(app, { offset: 0 });
      await settle();
      expect(app.log).toContainEqual(['refreshAll']);
      expect(app.listPage).toBeNull();
    }
  });

  it('restarts from the first page when the catalog changed under appended pages', async () => {
    const shown = state({ revision: 1, items: items('a', 'b') });
    const app = fakeApp({ shown, offset: 100, page: state({ revision: 2, items: items('c') }) });
    startListLoad(app, { offset: 100 });
    await settle();
    expect(app.listPage).toBeNull();
    expect(app.log).toContainEqual(['offset', 0]);
    expect(app.log).toContainEqual(['selected', []]);
    expect(app.log.some(([what]) => what === 'error')).toBe(false);
  });

  it('appends a next page of the same state without repeating items', async () => {
    const shown = state({ items: items('a', 'b'), has_more: true });
    const app = fakeApp({ shown, offset: 100, page: state({ items: items('b', 'c'), has_more: false }) });
    startListLoad(app, { offset: 100 });
    await settle();
    expect(app.listPage.items).toEqual(items('a', 'b', 'c'));
    expect(app.listPage.has_more).toBe(false);
  });

  it('shows a failure of the newest load as {cause}', async () => {
    const failure = { code: 'database_error', message: 'x' };
    const app = fakeApp();
    app.fetchPage = () => Promise.reject(failure);
    startListLoad(app, { offset: 0 });
    await settle();
    expect(app.log).toContainEqual(['error', { cause: failure }]);
    expect(app.log.at(-1)).toEqual(['loading', false]);
  });

  it("runs the view's keep step only for a page it stores, and its supersede steps always", async () => {
    const kept = [];
    const superseded = [];
    for (const page of [state({ session: 'other' }), state({ items: items('a') })]) {
      const app = fakeApp();
      app.fetchPage = (inputs, load) => {
        load.onSupersede(() => superseded.push(page.session));
        return Promise.resolve({ page, keep: () => kept.push(page.session) });
      };
      const supersede = startListLoad(app, { offset: 0 });
      await settle();
      supersede();
    }
    expect(kept).toEqual(['s']);
    expect(superseded).toEqual(['other', 's']);
  });

  it('a failing keep step fails the load; a failure the view handles itself shows no error', async () => {
    const failure = { message: 'incomplete' };
    const app = fakeApp();
    app.fetchPage = () =>
      Promise.resolve({
        page: state({}),
        keep: () => {
          throw failure;
        },
      });
    startListLoad(app, { offset: 0 });
    await settle();
    expect(app.log).toContainEqual(['error', { cause: failure }]);
    expect(app.listPage).toBeNull();

    const handled = fakeApp();
    handled.fetchPage = () => Promise.reject({ code: 'stale_cursor' });
    handled.handleFailure = (cause, inputs) => cause.code === 'stale_cursor' && inputs.offset > 0;
    startListLoad(handled, { offset: 100 });
    await settle();
    expect(handled.log.some(([what]) => what === 'error')).toBe(false);
    expect(handled.log.at(-1)).toEqual(['loading', false]);
  });

  it('mergePage replaces at offset 0 and when nothing is shown', () => {
    const page = state({ items: items('x') });
    expect(mergePage(state({ items: items('a') }), page, 0)).toBe(page);
    expect(mergePage(null, page, 200)).toBe(page);
  });

  it('asks for the workspace only in the workspace view and sends the mode unchanged', () => {
    const sent = [];
    const commands = { resources: (query) => sent.push(query) };
    fetchResourcePage(commands, { view: 'workspace', workspaceId: 'w', kind: 'web', mode: 'modified', offset: 0 });
    fetchResourcePage(commands, { view: 'files', workspaceId: 'w', kind: 'all', mode: 'files', offset: 100 });
    expect(sent).toEqual([
      { workspace_id: 'w', kind: 'web', mode: 'modified', offset: 0 },
      { workspace_id: null, kind: 'all', mode: 'files', offset: 100 },
    ]);
  });
});
