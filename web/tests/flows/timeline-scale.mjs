// The timeline at scale, run by `make bench` (not by the tests: it is a measurement):
//   node tests/flows/run.mjs --page DIST --suite scale
// 10,000 activities over the year up to the end of October 2024 in the fake back end.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { catalog, loadedEvents, openActivity, requestCount, runTimelineFlows, settled } from './timeline-flows.mjs';

// Every month walked to its end with "Load more", the long animation frames observed; with the
// whole month shown, a day chosen, the whole month again and the previous month, each change's
// frames counted up to the new range drawn (the goal: none over 50 ms). Prints the figures;
// asserts the request counts only. TIMELINE_FRAMES=1 also prints the longest frames' scripts.
const scale = {
  name: 'scale: 10,000 activities over a year page in month by month',
  scenario: {
    overview: catalog(),
    timeline: { generate: { count: 10000, from: Date.UTC(2023, 9, 31, 23), to: Date.UTC(2024, 9, 31, 23) } },
  },
  async run(page) {
    await openActivity(page);
    await page.evaluate(() => {
      window.__frames = [];
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) {
          const script = entry.scripts.reduce((sum, s) => sum + s.duration, 0);
          window.__frames.push({
            duration: entry.duration,
            script,
            scripts: entry.scripts.map((s) => `${s.invoker}:${s.duration}`),
          });
        }
      }).observe({ type: 'long-animation-frame', buffered: false });
    });
    const figures = [];
    let cards = 0;
    const loadWholeMonth = async () => {
      const more = page.locator('.timeline-load-more');
      while ((await more.count()) > 0) {
        await more.click();
        await settled(page);
      }
    };
    // The frames of one change of the range, made while the whole month is shown: from the
    // press until the new range is drawn, its first page included.
    // Long frames are those the browser reports (over 50 ms); the longest gap between two
    // animation frames bounds the longest frame below that too (it also holds time the page
    // did not spend, such as the click's own delivery).
    const changes = { month: [], day: [] };
    const gaps = { month: 0, day: 0 };
    const change = async (kind, press) => {
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 100)));
      await page.evaluate(() => {
        window.__frames.splice(0);
        window.__gap = 0;
        let last = performance.now();
        const tick = (now) => {
          window.__gap = Math.max(window.__gap, now - last);
          last = now;
          window.__ticking = requestAnimationFrame(tick);
        };
        window.__ticking = requestAnimationFrame(tick);
      });
      await press();
      await settled(page);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 100))));
      changes[kind].push(...(await page.evaluate(() => window.__frames.splice(0))));
      const gap = await page.evaluate(() => {
        cancelAnimationFrame(window.__ticking);
        return window.__gap;
      });
      gaps[kind] = Math.max(gaps[kind], gap);
    };
    for (let month = 0; month < 12; month += 1) {
      if (month > 0) await change('month', () => page.getByRole('button', { name: '上个月' }).click());
      await settled(page);
      const start = await requestCount(page);
      await loadWholeMonth();
      const shown = await loadedEvents(page);
      const requests = (await requestCount(page)) - start + 1;
      assert.equal(requests, Math.ceil(shown / 100), 'one request per page of the month, none per render');
      figures.push([await page.locator('.timeline-month-navigation h2').innerText(), shown, requests]);
      cards += shown;
      // A day out of the whole month, and the whole month again.
      await change('day', () => page.locator('.timeline-calendar-grid button:has(i)').nth(9).click());
      await change('day', () => page.getByRole('button', { name: '整月' }).click());
      await loadWholeMonth();
    }
    // The fake back end answers inside the page from timers: its own script is not the page's.
    const pageScript = (frame) =>
      frame.scripts
        .filter((s) => !s.startsWith('TimerHandler'))
        .reduce((sum, s) => sum + Number(s.split(':').at(-1)), 0);
    const paging = await page.evaluate(() => window.__frames.splice(0));
    const longest = (frames) => frames.reduce((m, frame) => Math.max(m, frame.duration), 0);
    // Re-rendering (language switch, hover) sends nothing.
    const sent = await requestCount(page);
    await page.getByRole('button', { name: 'EN', exact: true }).click();
    await page.mouse.move(700, 400);
    await settled(page);
    assert.equal(await requestCount(page), sent);
    const switching = await page.evaluate(() => window.__frames.splice(0));
    const max = (frames, f) => frames.reduce((m, frame) => Math.max(m, f(frame)), 0).toFixed(1);
    if (process.env.TIMELINE_FRAMES)
      for (const frames of [paging, changes.month, changes.day])
        console.log(frames.sort((a, b) => b.duration - a.duration).slice(0, 6));
    console.log(`     ${figures.map(([m, n, r]) => `${m} ${n}/${r}`).join(', ')} (cards/requests)`);
    const load = readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
    for (const [kind, frames] of Object.entries(changes))
      console.log(
        `     ${kind} changes over a whole month: ${frames.length} frames over 50 ms` +
          (frames.length
            ? ` (longest ${longest(frames).toFixed(0)} ms, page script ${max(frames, pageScript)} ms)`
            : '') +
          `, longest gap between two animation frames ${gaps[kind].toFixed(0)} ms (load average ${load})`,
      );
    console.log(
      `     paging ${cards} cards: ${paging.length} frames over 50 ms, longest page script in a frame ${max(paging, pageScript)} ms ` +
        `(the fake's own answers up to ${max(paging, (f) => f.script - pageScript(f))} ms); language switch over ${figures.at(-1)[1]} cards: ${max(switching, pageScript)} ms`,
    );
  },
};

export default function (options) {
  return runTimelineFlows([scale], options);
}
