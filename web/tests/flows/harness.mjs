// What the page flows share: a loopback server for the built page that sends the app's
// security policy with the document, Debian's Chromium through playwright-core, and a small
// sequential runner that fails a flow on any page error or policy violation.
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

// The policy the app sends with /index.html (desktop/src/app_config.cpp), with the hash
// source of the served script added to script-src.
export function pagePolicy(script) {
  const hash = `'sha256-${createHash('sha256').update(script).digest('base64')}'`;
  return [
    "default-src 'self'",
    `script-src 'self' ${hash}`,
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' data:",
    "connect-src 'none'",
    "object-src 'none'",
    "frame-src 'none'",
    "base-uri 'self'",
  ].join('; ');
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

// Serves exactly the three page files; everything else is 404.
export async function servePage(pageDir) {
  const files = new Map();
  for (const path of ['/index.html', '/assets/index.js', '/assets/index.css'])
    files.set(path, readFileSync(join(pageDir, path)));
  const policy = pagePolicy(files.get('/assets/index.js'));
  const server = createServer((request, response) => {
    const path = request.url === '/' ? '/index.html' : request.url.split('?')[0];
    const body = files.get(path);
    if (!body) {
      response.writeHead(404).end();
      return;
    }
    const headers = {
      'Content-Type': TYPES[path.slice(path.lastIndexOf('.'))],
      'X-Content-Type-Options': 'nosniff',
      'Cache-Control': 'no-store',
    };
    if (path === '/index.html') headers['Content-Security-Policy'] = policy;
    response.writeHead(200, headers).end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/index.html`, close: () => server.close() };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.HOLLYFERN_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// Set by run.mjs for every suite: `throttle`, a factor by which Chromium slows the page's
// processor down (its developer protocol's CPU throttling), as a slow machine runs the page;
// `frameStops`, milliseconds of each second for which the browser's compositor, the process
// that makes the page's frames, is held stopped, as a loaded machine starves it while the page
// itself runs on (its timers fire, its scroll and its drawing wait); `only`, a part of a flow's
// name that picks the flows to run.
export const flowOptions = { throttle: 1, frameStops: 0, only: null };

async function throttled(context, page) {
  if (flowOptions.throttle <= 1) return;
  const session = await context.newCDPSession(page);
  await session.send('Emulation.setCPUThrottlingRate', { rate: flowOptions.throttle });
}

const parentOf = (pid) => {
  try {
    return Number(readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
  } catch {
    return 0;
  }
};
const isOurs = (pid) => {
  for (let at = parentOf(pid); at > 1; at = parentOf(at)) if (at === process.pid) return true;
  return false;
};
const commandOf = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8');
  } catch {
    return '';
  }
};

// Holds the compositor of the browser this process launched stopped for `stops` ms of every
// second until the returned function is called, which answers how many times it was held. The
// compositor is looked for at every stop: the browser starts it when it first needs it.
export function stopFrames(stops) {
  const compositors = () =>
    readdirSync('/proc')
      .filter((name) => /^\d+$/.test(name))
      .map(Number)
      .filter((pid) => commandOf(pid).includes('--type=gpu-process') && isOurs(pid));
  const signal = (pids, name) =>
    pids.forEach((pid) => {
      try {
        process.kill(pid, name);
      } catch {
        // Gone with its browser.
      }
    });
  let held = [];
  let times = 0;
  let timer = null;
  const stop = () => {
    held = compositors();
    signal(held, 'SIGSTOP');
    if (held.length > 0) times += 1;
    timer = setTimeout(go, stops);
  };
  const go = () => {
    signal(held, 'SIGCONT');
    held = [];
    timer = setTimeout(stop, 1000 - stops);
  };
  const goOn = () => {
    clearTimeout(timer);
    signal(held, 'SIGCONT');
    held = [];
    return times;
  };
  // A run that ends without its finally still leaves the compositor running.
  process.once('exit', goOn);
  stop();
  return goOn;
}

// One page for a whole suite, 1280 × 840 like the window (`contextOptions` may add, for
// example, a device scale factor). `init` runs before the page script
// of every document with the flow's scenario, which `visit` carries in the query string (the
// page reads no address). Page errors, console errors, failed page requests and policy
// violations are collected in `problems`.
export async function openTab(browser, url, init, contextOptions = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 840 }, ...contextOptions });
  const page = await context.newPage();
  await throttled(context, page);
  // The page's timers are the flows' clock's, running with real time until a flow moves it on.
  await page.clock.install();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    // A missing file shows as its response below, with the path.
    if (message.type() === 'error' && !message.text().startsWith('Failed to load resource'))
      problems.push(`console error: ${message.text()}`);
  });
  page.on('response', (response) => {
    const path = new URL(response.url()).pathname;
    if (response.status() >= 400 && path !== '/favicon.ico') problems.push(`${response.status()} for ${path}`);
  });
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) =>
      console.error(`policy violation: ${event.violatedDirective}`),
    );
  });
  if (init) await page.addInitScript(init);
  const visit = async (scenario) => {
    problems.length = 0;
    const query = scenario === undefined ? '' : `?scenario=${encodeURIComponent(JSON.stringify(scenario))}`;
    await page.goto(url + query);
  };
  return { page, context, problems, visit };
}

// Lets `milliseconds` of the page's time pass at once, then two turns of the page's queue of
// posted tasks, where React and the clock schedule their work: every timer due in that time has
// fired and what it and the answers before started has run, however slow the machine. For what
// must not happen: it had its chance.
export async function letTimePass(page, milliseconds) {
  await page.clock.runFor(milliseconds);
  await page.evaluate(async () => {
    const turn = () =>
      new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = resolve;
        channel.port2.postMessage(null);
      });
    await turn();
    await turn();
  });
}

// Waits for the browser's next update of the rendering of the page, in which it delivers what
// size observers see: the flows' clock makes animation frames out of timers, not out of these.
export const nextDrawing = (page) =>
  page.evaluate(
    () =>
      new Promise((resolve) => {
        const observer = new ResizeObserver(() => {
          observer.disconnect();
          resolve();
        });
        observer.observe(document.documentElement);
      }),
  );

// Runs the flows one after another and prints one line each plus a summary; returns the
// number of failures.
export async function runFlows(flows, run) {
  let failures = 0;
  const chosen = flows.filter((flow) => !flowOptions.only || flow.name.includes(flowOptions.only));
  for (const flow of chosen) {
    const started = Date.now();
    try {
      await run(flow);
      console.log(`ok   ${flow.name} (${Date.now() - started} ms)`);
    } catch (error) {
      failures += 1;
      console.log(`FAIL ${flow.name}\n${error.stack ?? error}`);
    }
  }
  console.log(`${chosen.length - failures} passed, ${failures} failed`);
  return failures;
}

// In the page: every text node inside the elements `selectors` match that holds `marker` (a
// character only the fixture's outside texts carry, such as U+202E), as { where: the selector,
// text: the longest of `outside` (the fixture's outside texts) that the node holds, isolated,
// orderKept }. `isolated`: that text is the whole content of an element with dir="auto" whose
// bidi level is isolated, as <bdi dir="auto"> is. `orderKept`: the first character that follows
// it on the same line is drawn to its right, so the controls inside it reorder nothing after it
// (null when nothing follows it on its line).
export function outsideTexts(page, selectors, marker, outside) {
  return page.evaluate(
    ([list, mark, texts]) => {
      const rectOf = (node, start, end) => {
        const range = document.createRange();
        range.setStart(node, start);
        range.setEnd(node, end);
        return range.getBoundingClientRect();
      };
      const blockOf = (node) => {
        let element = node.parentElement;
        while (element && getComputedStyle(element).display.startsWith('inline')) element = element.parentElement;
        return element ?? document.body;
      };
      // The node and offset of the first character after `end` in `node`'s block, or null.
      const nextCharacter = (node, end) => {
        const block = blockOf(node);
        const walker = document.createTreeWalker(block, NodeFilter.SHOW_TEXT);
        walker.currentNode = node;
        for (let at = node, from = end; at; at = walker.nextNode(), from = 0) {
          if (blockOf(at) !== block) return null;
          const offset = at.data.slice(from).search(/\S/);
          if (offset >= 0) return [at, from + offset];
        }
        return null;
      };
      const found = [];
      for (const where of list)
        for (const root of document.querySelectorAll(where)) {
          const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
          for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            if (!node.data.includes(mark)) continue;
            const text = texts.filter((t) => node.data.includes(t)).sort((a, b) => b.length - a.length)[0] ?? null;
            const holder = node.parentElement;
            const isolated =
              node.data === text &&
              holder.getAttribute('dir') === 'auto' &&
              getComputedStyle(holder).unicodeBidi === 'isolate' &&
              holder.textContent === text;
            let orderKept = null;
            const start = text === null ? -1 : node.data.indexOf(text);
            const next = start < 0 ? null : nextCharacter(node, start + text.length);
            if (next) {
              const own = rectOf(node, start, start + text.length);
              const after = rectOf(next[0], next[1], next[1] + 1);
              if (after.top < own.bottom && after.bottom > own.top) orderKept = after.left >= own.right - 0.5;
            }
            found.push({ where, text, isolated, orderKept });
          }
        }
      return found;
    },
    [selectors, marker, outside],
  );
}

// In the page: the text of each element `selector` matches as it is drawn, each character at
// the place its box stands, left to right (the elements hold one line each). Controls, which
// draw nothing, are left out: what is read is what a person sees.
export function drawnTexts(page, selector) {
  return page.$$eval(selector, (elements) =>
    elements.map((element) => {
      const placed = [];
      const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode())
        for (let at = 0; at < node.data.length; at += 1) {
          const range = document.createRange();
          range.setStart(node, at);
          range.setEnd(node, at + 1);
          const box = range.getBoundingClientRect();
          if (box.width > 0) placed.push([box.left + box.width / 2, node.data[at]]);
        }
      return placed
        .sort((a, b) => a[0] - b[0])
        .map(([, character]) => character)
        .join('');
    }),
  );
}
