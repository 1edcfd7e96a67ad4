// The bridge script the shell injects (desktop/src/bridge_script.js), run against a stand-in
// window: the calls it posts, the answers it hands back, the event delivery and the sealed global.
import { readFileSync } from 'node:fs';
import { describe, expect, it, vi } from 'vitest';

const template = readFileSync(new URL('../../../desktop/src/bridge_script.js', import.meta.url), 'utf8');
const TOKEN = 'c0ffee';

// As bridge_script() fills it in: each placeholder becomes its value as a JSON string.
const script = Object.entries({
  HOLLYFERN_MESSAGE_HANDLER: 'hollyfern',
  HOLLYFERN_BRIDGE_TOKEN: TOKEN,
  HOLLYFERN_BRIDGE_GLOBAL: '__HOLLYFERN__',
  HOLLYFERN_EVENT_DELIVERY: '__hollyfernDeliver',
}).reduce((text, [name, value]) => text.replaceAll(name, JSON.stringify(value)), template);

// A window whose message handler answers each posted message with `answer(message)`.
function inject(answer = () => JSON.stringify({ ok: true, value: null }), handlers = null) {
  const posted = [];
  const console = { error: vi.fn() };
  const channel = {
    postMessage(text) {
      posted.push(JSON.parse(text));
      return Promise.resolve(answer(JSON.parse(text)));
    },
  };
  const window = { webkit: { messageHandlers: handlers ?? { hollyfern: channel } } };
  new Function('window', 'console', script)(window, console);
  return { window, posted, console, bridge: window.__HOLLYFERN__, deliver: window.__hollyfernDeliver };
}

describe('the bridge script', () => {
  it('defines nothing outside the shell', () => {
    const { window } = inject(undefined, { other: {} });
    expect(Object.getOwnPropertyNames(window)).toEqual(['webkit']);
  });

  it('posts each call with the token and an argument object, and answers with the value or the error unchanged', async () => {
    const failure = { code: 'conflict', message: '工作区已不存在' };
    const { bridge, posted } = inject(({ command }) =>
      JSON.stringify(command === 'mutate' ? { ok: false, error: failure } : { ok: true, value: { got: command } }),
    );
    await expect(bridge.invoke('overview')).resolves.toEqual({ got: 'overview' });
    await expect(bridge.invoke('mutate', { request: { id: 1 } })).rejects.toEqual(failure);
    expect(posted).toEqual([
      { token: TOKEN, command: 'overview', args: {} },
      { token: TOKEN, command: 'mutate', args: { request: { id: 1 } } },
    ]);
  });

  it('rejects arguments that cannot be sent without posting anything', async () => {
    const { bridge, posted } = inject();
    await expect(bridge.invoke('resources', { big: 1n })).rejects.toBeInstanceOf(TypeError);
    expect(posted).toEqual([]);
  });

  it('delivers each event to its listeners as {event, payload}; a failing listener does not stop the others', () => {
    const { bridge, deliver, console } = inject();
    const seen = [];
    bridge.listen('catalog-changed', () => {
      throw new Error('listener fault');
    });
    const stop = bridge.listen('catalog-changed', (message) => seen.push(['first', message]));
    // Removed by the one before it during a delivery: it still gets that event, no later one.
    let stopLast = null;
    bridge.listen('catalog-changed', () => stopLast());
    stopLast = bridge.listen('catalog-changed', (message) => seen.push(['last', message.payload]));
    bridge.listen('operation-error', (message) => seen.push(['error', message]));

    deliver('catalog-changed', '{"revision":3}');
    stop();
    deliver('catalog-changed', 'null');
    deliver('files-dropped', '{}'); // nobody listens
    expect(seen).toEqual([
      ['first', { event: 'catalog-changed', payload: { revision: 3 } }],
      ['last', { revision: 3 }],
    ]);
    expect(console.error).toHaveBeenCalledTimes(2);
    expect(() => bridge.listen('catalog-changed', 'not a function')).toThrow(TypeError);
  });

  it('seals the global: it cannot be replaced, listed or changed', () => {
    const { window, bridge } = inject();
    for (const name of ['__HOLLYFERN__', '__hollyfernDeliver']) {
      expect(Object.getOwnPropertyDescriptor(window, name)).toMatchObject({
        writable: false,
        enumerable: false,
        configurable: false,
      });
    }
    expect(Object.isFrozen(bridge)).toBe(true);
    expect(Object.keys(bridge).sort()).toEqual(['invoke', 'listen']);
  });
});
