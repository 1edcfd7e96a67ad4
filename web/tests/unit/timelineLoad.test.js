// The timeline load against scripted commands: the accept rule, the second attempt, appends,
// their fall-backs to the first page, and answers that arrive after a newer load started.
import { describe, expect, it } from 'vitest';
import { PAGINATION_UNAVAILABLE, RESOURCES_CHANGED, loadTimeline } from '../../src/views/timeline/loadTimeline.js';

const SESSION = 's1';
const overview = (fields = {}) => ({ session: SESSION, permission_version: 2, revision: 5, ...fields });
const entry = (id) => ({ activity: { id }, resource: null, effective_at: 1000 });
const cursor = (next_offset) => ({ version: 1, session: SESSION, permission_version: 2, revision: 5, next_offset });
const page = (ids, fields = {}) => ({
  session: SESSION,
  permission_version: 2,
  revision: 5,
  events: ids.map(entry),
  calendar: [{ at: 1, count: ids.length }],
  has_more: false,
  ...fields,
});

// Commands answered from two queues; each call's answer is taken when it is made. An answer
// is a value, {reject}, or {held: promise} to settle later.
function scripted({ overviews = [], timelines = [] }) {
  const calls = [];
  const answer = (queue, command, args) => {
    calls.push([command, args]);
    if (queue.length === 0) throw new Error(`unplanned ${command}`);
    const next = queue.shift();
    if (next && next.held) return next.held;
    if (next && 'reject' in next) return Promise.reject(next.reject);
    return Promise.resolve(next);
  };
  return {
    calls,
    commands: {
      overview: () => answer(overviews, 'overview', undefined),
      timeline: (request) => answer(timelines, 'timeline', request),
    },
  };
}

function deferred() {
  let resolve;
  const promise = new Promise((done) => (resolve = done));
  return { held: promise, resolve };
}

function view(commands, requestKey = 'k1') {
  const state = { cache: null, loading: true, error: null };
  const refs = { generation: { current: 0 }, loadInProgress: { current: false }, lastAccepted: { current: null } };
  const context = () => ({
    isDesktop: true,
    commands,
    baseRequest: { from: 0, to: 10, filter: 'all', offset: 0 },
    requestKey,
    refs,
    setCache: (value) => (state.cache = value),
    setLoading: (value) => (state.loading = value),
    setError: (value) => (state.error = value),
  });
  return { state, refs, load: (append) => loadTimeline(context(), append) };
}

const shownIds = (state) => state.cache?.page.events.map((e) => e.activity.id);

describe('the accept rule', () => {
  it.each([
    ['a newer revision is accepted', page(['a'], { revision: 6 }), 1],
    ['the same revision is accepted', page(['a']), 1],
    ['an older revision takes a second attempt', page(['a'], { revision: 4 }), 2],
    ['another session takes a second attempt', page(['a'], { session: 's2' }), 2],
    ['other permissions take a second attempt', page(['a'], { permission_version: 3 }), 2],
  ])('%s', async (_, first, attempts) => {
    const fake = scripted({ overviews: [overview(), overview()], timelines: [first, page(['b'])] });
    const { state, load } = view(fake.commands);
    await load(false);
    expect(fake.calls.map(([c]) => c)).toEqual(['overview', 'timeline', 'overview', 'timeline'].slice(0, attempts * 2));
    expect(shownIds(state)).toEqual(attempts === 1 ? ['a'] : ['b']);
    expect(state).toMatchObject({ loading: false, error: null });
  });

  it('two refused pages end in "Resources changed", with nothing shown', async () => {
    const stale = page(['a'], { revision: 4 });
    const fake = scripted({ overviews: [overview(), overview()], timelines: [stale, stale] });
    const { state, refs, load } = view(fake.commands);
    await load(false);
    expect(state.cache).toBeNull();
    expect(refs.lastAccepted.current).toBeNull();
    expect(state.error).toEqual({ cause: RESOURCES_CHANGED });
    expect(state.loading).toBe(false);
    expect(refs.loadInProgress.current).toBe(false);
  });

  it('a rejection is kept unchanged as the cause', async () => {
    const invalid = {
      code: 'invalid_input',
      message: '请选择有效的时间范围',
      message_en: 'Select a valid date range.',
    };
    const fake = scripted({ overviews: [overview()], timelines: [{ reject: invalid }] });
    const { state, load } = view(fake.commands);
    await load(false);
    expect(state.error).toEqual({ cause: invalid });
  });

  it('the first page goes out without a cursor key', async () => {
    const fake = scripted({ overviews: [overview()], timelines: [page(['a'])] });
    await view(fake.commands).load(false);
    expect(fake.calls[1][1]).toEqual({ from: 0, to: 10, filter: 'all', offset: 0 });
  });
});

describe('appending', () => {
  async function shownFirstPage(timelines, overviews = []) {
    const fake = scripted({
      overviews: [overview(), ...overviews],
      timelines: [page(['a', 'b'], { has_more: true, next_cursor: cursor(100) }), ...timelines],
    });
    const shown = view(fake.commands);
    await shown.load(false);
    return { fake, ...shown };
  }

  it('sends the cursor and its offset, and joins the events; the rest comes from the new page', async () => {
    const { fake, state, load } = await shownFirstPage(
      [page(['c'], { calendar: [{ at: 2, count: 9 }] })],
      [overview()],
    );
    await load(true);
    expect(fake.calls[3][1]).toMatchObject({ offset: 100, cursor: cursor(100) });
    expect(shownIds(state)).toEqual(['a', 'b', 'c']);
    expect(state.cache.page).toMatchObject({ has_more: false, calendar: [{ at: 2, count: 9 }] });
    expect(state.cache.page.next_cursor).toBeUndefined();
  });

  it.each([
    ['a stale cursor', { reject: { code: 'stale_cursor', message: '时间线或条件已变化，请从第一页重新加载' } }],
    ['a next page of another revision', page(['x'], { revision: 6 })],
  ])('%s reloads page 1 and replaces the list, without an error', async (_, answer) => {
    const { fake, state, load } = await shownFirstPage(
      [answer, page(['n1', 'n2'], { revision: 6 })],
      [overview(), overview({ revision: 6 })],
    );
    await load(true);
    expect(fake.calls.at(-1)[1]).toEqual({ from: 0, to: 10, filter: 'all', offset: 0 });
    expect(shownIds(state)).toEqual(['n1', 'n2']);
    expect(state.error).toBeNull();
  });

  it('a page offering more without a cursor cannot go on', async () => {
    const fake = scripted({ overviews: [overview()], timelines: [page(['a'], { has_more: true })] });
    const { state, load } = view(fake.commands);
    await load(false);
    await load(true);
    expect(fake.calls).toHaveLength(2);
    expect(state.error).toEqual({ cause: PAGINATION_UNAVAILABLE });
    expect(state.cache).toBeNull();
  });

  it('another failure while appending clears the list and shows the error', async () => {
    const denied = { code: 'internal_error', message: '状态锁不可用', message_en: 'App state is unavailable.' };
    const { state, load } = await shownFirstPage([{ reject: denied }], [overview()]);
    await load(true);
    expect(state.cache).toBeNull();
    expect(state.error).toEqual({ cause: denied });
  });

  it('is ignored while a load runs', async () => {
    const held = deferred();
    const fake = scripted({ overviews: [held], timelines: [page(['a'])] });
    const { state, load } = view(fake.commands);
    const first = load(false);
    await load(true);
    expect(fake.calls).toHaveLength(1);
    held.resolve(overview());
    await first;
    expect(shownIds(state)).toEqual(['a']);
  });
});

describe('answers out of order', () => {
  it('a superseded load changes nothing, even when it answers last', async () => {
    const oldOverview = deferred();
    const fake = scripted({ overviews: [oldOverview, overview()], timelines: [page(['new'])] });
    const { state, load } = view(fake.commands);
    const older = load(false);
    const newer = load(false);
    await newer;
    expect(shownIds(state)).toEqual(['new']);
    oldOverview.resolve(overview());
    await older;
    // The older load stopped after its overview: no timeline call of its own.
    expect(fake.calls.filter(([c]) => c === 'timeline')).toHaveLength(1);
    expect(shownIds(state)).toEqual(['new']);
    expect(state).toMatchObject({ loading: false, error: null });
  });

  it('a superseded load that fails shows no error and leaves the newer load running', async () => {
    const oldTimeline = deferred();
    const newTimeline = deferred();
    const fake = scripted({ overviews: [overview(), overview()], timelines: [oldTimeline, newTimeline] });
    const { state, refs, load } = view(fake.commands);
    const older = load(false);
    await new Promise((r) => setTimeout(r, 0));
    const newer = load(false);
    await new Promise((r) => setTimeout(r, 0));
    oldTimeline.resolve(Promise.reject({ code: 'internal_error', message: 'x' }));
    await older;
    expect(state).toMatchObject({ error: null, loading: true });
    expect(refs.loadInProgress.current).toBe(true);
    newTimeline.resolve(page(['n']));
    await newer;
    expect(shownIds(state)).toEqual(['n']);
    expect(state.loading).toBe(false);
  });

  it('an append for a key that is no longer shown loads page 1 instead', async () => {
    const fake = scripted({
      overviews: [overview(), overview()],
      timelines: [page(['a'], { has_more: true, next_cursor: cursor(100) }), page(['z'])],
    });
    const first = view(fake.commands, 'k1');
    await first.load(false);
    await loadTimeline(
      {
        isDesktop: true,
        commands: fake.commands,
        baseRequest: { offset: 0 },
        requestKey: 'k2',
        refs: first.refs,
        setCache: (value) => (first.state.cache = value),
        setLoading: () => {},
        setError: () => {},
      },
      true,
    );
    expect(fake.calls.at(-1)[1]).toEqual({ offset: 0 });
    expect(first.state.cache).toEqual({ key: 'k2', page: page(['z']) });
  });
});

it('outside the desktop shell nothing is sent', async () => {
  const fake = scripted({});
  const refs = { generation: { current: 0 }, loadInProgress: { current: false }, lastAccepted: { current: null } };
  await loadTimeline({ isDesktop: false, commands: fake.commands, refs }, false);
  expect(fake.calls).toEqual([]);
  expect(refs.generation.current).toBe(0);
});
