// The command client against a recording bridge: the search session, cancels, request ids,
// operation ids, the keys sent, and the error text rule.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { errorText } from '../../src/text.js';

function recordingBridge() {
  const calls = [];
  const planned = new Map();
  return {
    calls,
    plan(command, ...answers) {
      planned.set(command, answers);
    },
    invoke(command, args) {
      calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
      const answers = planned.get(command) ?? [];
      const answer = answers.length > 1 ? answers.shift() : answers[0];
      if (answer && 'error' in answer) return Promise.reject(answer.error);
      return Promise.resolve(answer ? answer.value : null);
    },
    listen: () => () => {},
  };
}

let bridge;
let client;
beforeEach(async () => {
  bridge = recordingBridge();
  globalThis.window = { __HOLLYFERN__: bridge };
  vi.resetModules(); // a fresh module: empty session slot, counter at 0
  client = await import('../../src/bridge.js');
});
afterEach(() => {
  delete globalThis.window;
  vi.restoreAllMocks();
});

const named = (command) => bridge.calls.filter((call) => call.command === command);
const settle = (promise) =>
  promise.then(
    (value) => ({ value }),
    (error) => ({ error }),
  );

describe('search session', () => {
  it('is started once for two searches that start together, and both carry it', async () => {
    bridge.plan('begin_search_session', { value: 'session-1' });
    const request = (id) => ({ request_id: id, query: 'q', workspace_id: null, kind: 'all' });
    await Promise.all([
      client.commands.search(request(1)),
      client.commands.searchPage({ request: request(2), offset: 0, sort: 'relevance' }),
    ]);
    expect(named('begin_search_session')).toEqual([{ command: 'begin_search_session', args: {} }]);
    expect(named('search')[0].args).toEqual({ request: request(1), session: 'session-1' });
    expect(named('search_page')[0].args).toEqual({
      request: { request: request(2), offset: 0, sort: 'relevance' },
      session: 'session-1',
    });
  });

  it('fails every waiting search with its failure, and the next search starts a new one', async () => {
    const refused = { code: 'internal_error', message: '后台任务未能完成', message_en: 'x' };
    bridge.plan('begin_search_session', { error: refused }, { value: 'session-2' });
    const [first, second] = await Promise.all([
      settle(client.commands.search({ request_id: 1, query: 'a' })),
      settle(client.commands.search({ request_id: 2, query: 'b' })),
    ]);
    expect(first).toEqual({ error: refused });
    expect(second).toEqual({ error: refused });
    expect(named('search')).toEqual([]);
    await client.commands.search({ request_id: 3, query: 'c' });
    expect(named('begin_search_session')).toHaveLength(2);
    expect(named('search')[0].args.session).toBe('session-2');
    await client.commands.search({ request_id: 4, query: 'd' });
    expect(named('begin_search_session')).toHaveLength(2); // a good session is kept
  });

  it('a cancel before any session resolves false and sends nothing', async () => {
    expect(await client.commands.cancelSearch('quick', 1)).toBe(false);
    expect(bridge.calls).toEqual([]);
  });

  it('a cancel after a session sends lane, request id and session', async () => {
    bridge.plan('begin_search_session', { value: 's' });
    await client.commands.search({ request_id: 1, query: 'a' });
    await client.commands.cancelSearch('page', 7);
    expect(named('cancel_search')[0].args).toEqual({ lane: 'page', requestId: 7, session: 's' });
  });

  it.each([
    ['an already cancelled search stays silent', { code: 'search_cancelled', message: 'x' }, 0],
    ['any other failure is a console warning', { code: 'internal_error', message: 'x' }, 1],
    ['a plain-text rejection is a console warning', 'not allowed', 1],
  ])('cancelSearchQuietly: %s', async (_, failure, warnings) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    bridge.plan('begin_search_session', { value: 's' });
    bridge.plan('cancel_search', { error: failure });
    await client.commands.search({ request_id: 1, query: 'a' });
    expect(client.cancelSearchQuietly('quick', 1)).toBeUndefined();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(warn).toHaveBeenCalledTimes(warnings);
    if (warnings) expect(warn).toHaveBeenCalledWith('搜索取消失败', failure);
  });
});

describe('request ids', () => {
  it('count from 1', () => {
    expect([client.nextRequestId(), client.nextRequestId(), client.nextRequestId()]).toEqual([1, 2, 3]);
  });

  it('hand out 4294967295 and then fail for good with the page error', () => {
    const next = client.createRequestIds(4294967294);
    expect(next()).toBe(4294967295);
    const exhausted = { message: '搜索会话计数已满，请重启应用', message_en: 'Restart the app to renew search' };
    expect(() => next()).toThrow(expect.objectContaining(exhausted));
    expect(() => next()).toThrow(expect.objectContaining(exhausted));
  });
});

describe('mutate', () => {
  it('sends a new UUID v4 operation id on every call, a repeat after a failure included', async () => {
    bridge.plan('mutate', { error: { code: 'database_busy', message: 'x' } }, { value: { id: 'w', changed: true } });
    const mutation = { type: 'rename_workspace', id: 'w', name: 'New' };
    await settle(client.commands.mutate(mutation));
    await client.commands.mutate(mutation);
    await client.commands.mutate(mutation);
    const ids = named('mutate').map((call) => call.args.request.operation_id);
    expect(new Set(ids).size).toBe(3);
    for (const id of ids) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(named('mutate')[0].args.request.mutation).toEqual(mutation);
  });

  it('leaves absent optional keys out and sends null only where it is given', async () => {
    await client.commands.mutate({ type: 'create_workspace', name: 'A', resource_ids: undefined });
    await client.commands.mutate({
      type: 'save_web',
      id: null,
      name: 'n',
      url: 'https://a.example/',
      workspace_id: null,
    });
    await client.commands.pickRoot('en');
    const [create, save] = named('mutate').map((call) => call.args.request.mutation);
    expect(Object.keys(create)).toEqual(['type', 'name']);
    expect(save).toEqual({ type: 'save_web', id: null, name: 'n', url: 'https://a.example/', workspace_id: null });
    expect(named('pick_root')[0].args).toEqual({ language: 'en', suggestion: null });
  });
});

describe('errorText', () => {
  const conflict = { code: 'conflict', message: '工作区已不存在', message_en: 'The workspace no longer exists.' };
  it.each([
    ['a back-end error in Chinese', conflict, 'zh', '工作区已不存在'],
    ['a back-end error in English', conflict, 'en', 'The workspace no longer exists.'],
    ['English without message_en uses the Chinese message', { message: '中文', message_en: '' }, 'en', '中文'],
    ['Chinese never uses message_en', { message: '', message_en: 'English' }, 'zh', '操作失败，请重试'],
    ['Chinese with only message_en and no message key', { message_en: 'English' }, 'zh', '操作失败，请重试'],
    [
      'a page error object',
      { message: '搜索会话计数已满，请重启应用', message_en: 'Restart the app to renew search' },
      'en',
      'Restart the app to renew search',
    ],
    ['a plain string in Chinese', 'The command is not allowed', 'zh', 'The command is not allowed'],
    ['a plain string in English', '命令不允许', 'en', '命令不允许'],
    ['an empty string', '', 'en', 'Operation failed. Please try again.'],
    ['null', null, 'zh', '操作失败，请重试'],
    ['undefined', undefined, 'en', 'Operation failed. Please try again.'],
    ['a number', 42, 'en', 'Operation failed. Please try again.'],
    ['an object without texts', { code: 'internal_error' }, 'zh', '操作失败，请重试'],
    ['a non-text message', { message: 5, message_en: ['x'] }, 'en', 'Operation failed. Please try again.'],
    ['a script error shows its own message', new TypeError('x is undefined'), 'en', 'x is undefined'],
  ])('%s', (_, cause, lang, expected) => {
    expect(errorText(cause, lang)).toBe(expected);
  });
});

it('the page is a preview without the bridge', async () => {
  delete globalThis.window;
  vi.resetModules();
  const preview = await import('../../src/bridge.js');
  expect(preview.isDesktop).toBe(false);
  expect(client.isDesktop).toBe(true);
});
