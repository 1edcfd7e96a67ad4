// The activity timeline against the real back end behind hollyfern-testhost: the back end
// checks the page's month, day boundaries and cursors itself.
import assert from 'node:assert/strict';
import { runAgainstTesthost } from './testhost-flows.mjs';
import { heldEvents, walkCards } from './timeline-flows.mjs';

const COUNT = 104;

const flows = [
  {
    name: 'the timeline pages app actions of the real back end with its cursor, and counts them in the calendar',
    async run(page, host) {
      await page.waitForSelector('.catalog-status:not([aria-busy])');
      for (let i = 0; i < COUNT; i += 1) {
        const answer = await host.call('mutate', {
          request: {
            operation_id: `4d3c2b1a-0f9e-4d8c-8b7a-${String(i).padStart(12, '0')}`,
            mutation: { type: 'create_workspace', name: `工作区 ${i}` },
          },
        });
        assert.equal(answer.ok, true, JSON.stringify(answer));
      }
      await page.locator('.nav-item[aria-label="动态"]').click();
      const settled = () => page.waitForSelector('.timeline-view .timeline-refresh:enabled');
      await settled();
      // No location yet: the banner stands above the timeline. "All" is file activity only.
      assert.equal(
        await page.locator('.first-location-banner strong').innerText(),
        '从一个文件夹开始，找回工作的线索。',
      );
      assert.equal(await page.locator('.timeline-empty h3').innerText(), '这个月暂无活动记录');
      await page.getByRole('group', { name: '活动类型' }).getByRole('button', { name: '应用操作' }).click();
      await settled();
      assert.equal(await page.locator('.timeline-error').count(), 0);
      assert.equal(await heldEvents(page), 100);
      assert.equal(await page.locator('.timeline-calendar-note').innerText(), `本月 ${COUNT} 条记录`);
      assert.equal(await page.locator('.timeline-calendar-grid button[aria-current="date"] i').count(), 1);
      assert.match(await page.locator('.timeline-day-label').first().innerText(), /^今天 · /);
      await page.getByRole('button', { name: '加载更多活动' }).click();
      await settled();
      assert.equal(await page.locator('.timeline-error').count(), 0);
      const { names } = await walkCards(page);
      assert.equal(names.length, COUNT);
      assert.ok(!names.includes(undefined), 'every card was drawn on the way down');
      assert.equal(new Set(names).size, COUNT, 'the second page repeats nothing');
      assert.equal(await page.locator('.timeline-load-more').count(), 0);
      assert.equal(await page.locator('.timeline-event-kind').first().innerText(), '创建工作区');

      // A change elsewhere reloads the timeline from the first page.
      await host.call('mutate', {
        request: {
          operation_id: '5e4d3c2b-1a0f-4e9d-8c7b-6a5f4e3d2c1b',
          mutation: { type: 'create_workspace', name: 'Newest' },
        },
      });
      await page.waitForFunction(() => document.querySelector('.timeline-event-title strong')?.innerText === 'Newest');
      await settled();
      assert.equal(await heldEvents(page), 100);
    },
  },
];

export default function (options) {
  return runAgainstTesthost(flows, options);
}
