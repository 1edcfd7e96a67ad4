// The timeline at scale, run by `make bench` (not by the tests: it is a measurement):
//   node tests/flows/run.mjs --page DIST --suite scale
// 10,000 activities over the year up to the end of October 2024 in the fake back end.
import assert from 'node:assert/strict';
import { catalog, openActivity, requestCount, runTimelineFlows, settled } from './timeline-flows.mjs';

// Every month walked to its end with "Load more", the long animation frames observed. Prints
// the figures; asserts the request counts only. TIMELINE_FRAMES=1 also prints the longest
// frames' scripts.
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
          window.__frames.push({ script, scripts: entry.scripts.map((s) => `${s.invoker}:${s.duration}`) });
        }
      }).observe({ type: 'long-animation-frame', buffered: false });
    });
    const figures = [];
    let cards = 0;
    for (let month = 0; month < 12; month += 1) {
      if (month > 0) await page.getByRole('button', { name: '上个月' }).click();
      await settled(page);
      const start = await requestCount(page);
      const more = page.locator('.timeline-load-more');
      while ((await more.count()) > 0) {
        await more.click();
        await settled(page);
      }
      const shown = await page.locator('.timeline-entry').count();
      const requests = (await requestCount(page)) - start + 1;
      assert.equal(requests, Math.ceil(shown / 100), 'one request per page of the month, none per render');
      figures.push([await page.locator('.timeline-month-navigation h2').innerText(), shown, requests]);
      cards += shown;
    }
    // The fake back end answers inside the page from timers: its own script is not the page's.
    const pageScript = (frame) =>
      frame.scripts
        .filter((s) => !s.startsWith('TimerHandler'))
        .reduce((sum, s) => sum + Number(s.split(':').at(-1)), 0);
    const paging = await page.evaluate(() => window.__frames.splice(0));
    // Re-rendering (language switch, hover) sends nothing.
    const sent = await requestCount(page);
    await page.getByRole('button', { name: 'EN', exact: true }).click();
    await page.mouse.move(700, 400);
    await settled(page);
    assert.equal(await requestCount(page), sent);
    const switching = await page.evaluate(() => window.__frames.splice(0));
    const max = (frames, f) => frames.reduce((m, frame) => Math.max(m, f(frame)), 0).toFixed(1);
    if (process.env.TIMELINE_FRAMES) console.log(paging.sort((a, b) => pageScript(b) - pageScript(a)).slice(0, 6));
    console.log(`     ${figures.map(([m, n, r]) => `${m} ${n}/${r}`).join(', ')} (cards/requests)`);
    console.log(
      `     paging ${cards} cards: ${paging.length} frames over 50 ms, longest page script in a frame ${max(paging, pageScript)} ms ` +
        `(the fake's own answers up to ${max(paging, (f) => f.script - pageScript(f))} ms); language switch over ${figures.at(-1)[1]} cards: ${max(switching, pageScript)} ms`,
    );
  },
};

export default function (options) {
  return runTimelineFlows([scale], options);
}
