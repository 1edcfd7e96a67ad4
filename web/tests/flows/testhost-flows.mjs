// Page flows against the real back end: hollyfern-testhost on a fresh application-data folder,
// its JSON lines carried to and from a bridge installed in the page. The flow can also call the
// back end itself, as another part of the system would.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { openTab, runFlows } from './harness.mjs';

// One test host: calls are answered in order, events go to `onEvent`.
function startTesthost(path) {
  const home = mkdtempSync(join(tmpdir(), 'hollyfern-page-'));
  const child = spawn(path, [], {
    env: {
      ...process.env,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_CACHE_HOME: join(home, 'cache'),
    },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const waiting = new Map();
  let next = 0;
  const host = {
    onEvent: () => {},
    call(cmd, args) {
      return host.send({ cmd, args });
    },
    // A host line: drives the test host's own shell (scripted dialog answers, drags, opener).
    hostLine(name, args) {
      return host.send({ host: name, args });
    },
    send(line) {
      next += 1;
      const id = next;
      child.stdin.write(`${JSON.stringify({ id, ...line })}\n`);
      return new Promise((resolve) => waiting.set(id, resolve));
    },
    async stop() {
      child.stdin.end();
      await new Promise((resolve) => child.once('exit', resolve));
      rmSync(home, { recursive: true, force: true });
    },
  };
  createInterface({ input: child.stdout }).on('line', (line) => {
    const message = JSON.parse(line);
    if ('event' in message) host.onEvent(message.event, message.payload);
    else (waiting.get(message.id)?.(message), waiting.delete(message.id));
  });
  return host;
}

// In the page: the bridge forwards each call to the flow, and the flow delivers events.
function installRelayBridge() {
  const listeners = new Map();
  const invoke = (command, args) =>
    window.__relayCall(command, JSON.stringify(args ?? {})).then((answer) => {
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  const listen = (event, handler) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return () => listeners.get(event).delete(handler);
  };
  window.__relayEvent = (event, payload) => {
    for (const handler of [...(listeners.get(event) ?? [])]) handler({ event, payload });
  };
  Object.defineProperty(window, '__HOLLYFERN__', { value: Object.freeze({ invoke, listen }) });
}

const loaded = (page) => page.waitForSelector('.catalog-status:not([aria-busy])');

const flows = [
  {
    name: 'a fresh catalog renders, and a refused folder choice shows its error in both languages',
    async run(page, host) {
      await loaded(page);
      assert.equal(await page.locator('.catalog-status span').nth(1).innerText(), '尚未添加管理位置');
      assert.equal(await page.locator('.sidebar-empty').innerText(), '按正在处理的事情组织资料');
      // The folder dialog answers with an item that is no local folder.
      const queued = await host.hostLine('dialogs', { answers: [{ urls: ['https://example.com/folder'] }] });
      assert.equal(queued.ok, true, JSON.stringify(queued));
      await page.locator('.page-title').getByRole('button', { name: '添加管理位置' }).click();
      const banner = page.getByRole('alert');
      assert.equal(await banner.innerText(), '请选择本地目录');
      await page.getByRole('button', { name: 'EN', exact: true }).click();
      assert.equal(await banner.innerText(), 'Select a local folder.');
      await page.getByRole('button', { name: 'Dismiss' }).click();
      assert.equal(await page.locator('.error-banner').count(), 0);
    },
  },
  {
    name: 'a change made elsewhere reaches the page through catalog-changed, and its workspace opens',
    async run(page, host) {
      await loaded(page);
      const answer = await host.call('mutate', {
        request: {
          operation_id: '4d3c2b1a-0f9e-4d8c-8b7a-6f5e4d3c2b1a',
          mutation: { type: 'create_workspace', name: '客户 A · 合作项目' },
        },
      });
      assert.equal(answer.ok, true, JSON.stringify(answer));
      const link = page.locator('.workspace-links button');
      await link.first().waitFor();
      assert.equal(await link.count(), 1);
      assert.equal(await link.first().getAttribute('data-workspace-id'), answer.value.id);
      assert.equal(await page.locator('.nav-item[aria-label="工作区"] small').innerText(), '1');
      await link.first().click();
      assert.equal(await page.locator('h1').innerText(), '客户 A · 合作项目');
      assert.equal(await page.locator('.workspace-links button.current').count(), 1);
      // The workspace's own list load went through without an error.
      await page.waitForSelector('.resources-section:not(:has([aria-busy]))');
      assert.equal(await page.locator('.error-banner').count(), 0);
    },
  },
];

// Runs `list` with a fresh test host and a fresh tab for each flow.
export function runAgainstTesthost(list, { browser, url, testhost }) {
  return runFlows(list, async (flow) => {
    const host = startTesthost(testhost);
    const { page, context, problems, visit } = await openTab(browser, url, installRelayBridge);
    try {
      await page.exposeFunction('__relayCall', (command, args) => host.call(command, JSON.parse(args)));
      host.onEvent = (event, payload) => {
        page.evaluate(([name, body]) => window.__relayEvent?.(name, body), [event, payload]).catch(() => {});
      };
      await visit();
      await flow.run(page, host);
      assert.deepEqual(problems, [], 'the page reported problems');
    } finally {
      await context.close();
      await host.stop();
    }
  });
}

export default function (options) {
  return runAgainstTesthost(flows, options);
}
