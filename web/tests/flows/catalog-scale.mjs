// The resource list and the quick search at scale, run by `make bench` (not by the tests: it
// is a measurement):
//   node tests/flows/run.mjs --page DIST --suite scale
// A list of 100,000 resources in the fake back end, scrolled end to end; ten characters typed
// quickly into the search field. Prints the figures; asserts the row and request counts only.
import assert from 'node:assert/strict';
import { catalog, runCatalogFlows, settledList, typeQuickly } from './catalog-flows.mjs';

const COUNT = 100000;
// The baseline in the same run: the same steps over a list of 1,000 (the first workspace's).
const BASELINE = 1000;

// Before the page script: every task the page's scheduler runs (React renders and commits in
// MessageChannel tasks) is timed, and so is every scroll event's handling, so a scroll step's
// script time can be read without the browser's own layout and paint.
function timeScriptWork() {
  window.__work = 0;
  const native = Object.getOwnPropertyDescriptor(MessagePort.prototype, 'onmessage');
  Object.defineProperty(MessagePort.prototype, 'onmessage', {
    configurable: true,
    get() {
      return native.get.call(this);
    },
    set(handler) {
      const timed = (event) => {
        const start = performance.now();
        try {
          handler.call(this, event);
        } finally {
          window.__work += performance.now() - start;
        }
      };
      native.set.call(this, typeof handler === 'function' ? timed : handler);
    },
  });
  let scrollStart = 0;
  window.addEventListener('scroll', () => (scrollStart = performance.now()), true);
  window.__afterScroll = () => (window.__work += performance.now() - scrollStart);
}

const scale = {
  name: `scale: ${COUNT.toLocaleString('en')} resources scrolled end to end; ten characters typed quickly`,
  scenario: { overview: catalog(), catalog: { generate: { count: COUNT, inFirstWorkspace: BASELINE }, onePage: true } },
  async run(page) {
    const shownAt = Date.now();
    await page.locator('.nav-item[aria-label="所有文件"]').click();
    await page.waitForSelector('.resource-viewport.virtual');
    await settledList(page);
    const firstRender = Date.now() - shownAt;
    // Walks the viewport from top to bottom in steps of `step` px; per step: the script time
    // (scroll handling and the renders it scheduled) and the rows in the document.
    const walk = (step, limit = Infinity) =>
      page.evaluate(
        async ([size, most]) => {
          const viewport = document.querySelector('.resource-viewport');
          viewport.addEventListener('scroll', () => window.__afterScroll());
          const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
          viewport.scrollTop = 0;
          await frame();
          const times = [];
          let rows = 0;
          let wrong = 0;
          const end = Math.min(viewport.scrollHeight - viewport.clientHeight, size * most);
          for (let top = size; top <= end + size; top += size) {
            window.__work = 0;
            viewport.scrollTop = Math.min(top, end);
            await frame();
            await frame();
            times.push(window.__work);
            const rendered = viewport.querySelectorAll('.resource-row');
            rows = Math.max(rows, rendered.length);
            // The row at the top edge is the one the scroll position names.
            const index = Math.floor(viewport.scrollTop / 84);
            const edge = viewport.getBoundingClientRect().top;
            const topRow = [...rendered].find((row) => row.getBoundingClientRect().top - edge > -83.5);
            if (!topRow || !topRow.innerText.includes(`report-${index}.`)) wrong += 1;
          }
          times.sort((a, b) => a - b);
          return {
            steps: times.length,
            rows,
            wrong,
            max: times.at(-1),
            p99: times[Math.floor(times.length * 0.99)],
            median: times[Math.floor(times.length / 2)],
            last: viewport.scrollTop,
          };
        },
        [step, limit],
      );
    const coarse = await walk(8400);
    const lastName = await page.locator('.resource-viewport .resource-row strong').last().innerText();
    assert.equal(
      lastName,
      `report-${COUNT - 1}.${['docx', 'xlsx', 'pdf', 'txt'][(COUNT - 1) % 4]}`,
      'the walk reached the end',
    );
    // Three rows a step, as a wheel turns, over the first 1,000 steps.
    const fine = await walk(84 * 3, 1000);
    for (const figures of [coarse, fine]) {
      assert.ok(figures.rows <= 16, `${figures.rows} rows rendered at once`);
      assert.equal(figures.wrong, 0, 'the top row matches the scroll position');
    }

    // The baseline: the same three-row steps over a short list, end to end.
    await page.locator('.workspace-drop-tray button').first().click();
    await page.waitForSelector('.resource-viewport.virtual');
    await settledList(page);
    const baseline = await walk(84 * 3);
    assert.ok(baseline.rows <= 16);
    assert.equal(baseline.wrong, 0);

    // Ten characters typed 10 ms apart: one quick search, 40 ms after the last.
    const before = await page.evaluate(() => window.__fake.commandsNamed('search').length);
    await typeQuickly(
      page,
      Array.from({ length: 10 }, (_, i) => 'report-123'.slice(0, i + 1)),
    );
    await page.waitForSelector('.search-group');
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 200)));
    const searches = (await page.evaluate(() => window.__fake.commandsNamed('search'))).slice(before);
    assert.equal(searches.length, 1, 'one quick search for ten quick characters');
    assert.equal(searches[0].args.request.query, 'report-123');

    const ms = (value) => `${value.toFixed(2)} ms`;
    console.log(
      `     first render of the ${COUNT.toLocaleString('en')}-row list: ${firstRender} ms (overview, page and render)`,
    );
    for (const [label, f] of [
      ['100-row steps', coarse],
      ['3-row steps', fine],
      [`baseline, ${BASELINE} rows, 3-row steps`, baseline],
    ])
      console.log(
        `     ${label}: ${f.steps} steps to ${f.last} px, at most ${f.rows} rows rendered; script per step median ${ms(f.median)}, 99th percentile ${ms(f.p99)}, max ${ms(f.max)}`,
      );
    console.log(`     ten characters typed 10 ms apart: ${searches.length} quick search`);
  },
};

export default function (options) {
  return runCatalogFlows([scale], { ...options, init: timeScriptWork });
}
