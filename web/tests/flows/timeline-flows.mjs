// Page flows of the activity timeline against the fake back end: the month and its calendar,
// paging with cursors, filters and the selected day, out-of-order answers, the deleted
// workspace filter, the quick panel and the layout. The scale walk is timeline-scale.mjs.
// The page's clock is fixed at 28 October 2024, 10:00 in Europe/Berlin (the day after the
// autumn change); the flows run with TZ=Europe/Berlin.
import assert from 'node:assert/strict';
import { installFakeBridge } from './fake-bridge.mjs';
import { overview, WORK_FOLDER, workspace } from './fixtures.mjs';
import { letTimePass, openTab, outsideTexts, runFlows } from './harness.mjs';
// How far beyond the viewport the day list draws its cards.
import { OVERSCAN } from '../../src/views/timeline/dayWindow.js';

export const NOW = new Date('2024-10-28T09:00:00Z');
const WORKSPACES = ['客户 A', 'Thesis', 'Taxes', 'Garden'].map((name, at) => workspace(at + 1, name, 1));
export const catalog = (fields) => overview({ roots: [WORK_FOLDER], workspaces: WORKSPACES, ...fields });

// Runs in the page after the fake bridge: answers `timeline` the way the back end does
// (filters, basis, workspace, range, 100 a page behind a keyset cursor, stale cursors, the
// calendar of the day boundaries) from activities described in the scenario: `list` given
// in full, or `generate` {count, from, to} spread evenly with a few kinds and workspaces.
export function installTimelineBackend() {
  const scenario = JSON.parse(new URLSearchParams(location.search).get('scenario') ?? 'null');
  const plan = scenario?.timeline;
  const fake = window.__fake;
  if (!plan || !fake) return;
  const kinds = ['file_modified', 'file_modified', 'file_discovered', 'opened', 'linked'];
  const workspaceIds = (fake.overview.workspaces ?? []).map((w) => w.id);
  let activities = plan.list ?? [];
  if (plan.generate) {
    const { count, from, to } = plan.generate;
    activities = Array.from({ length: count }, (_, i) => {
      const at = from + Math.floor(((to - from) * i) / count);
      const kind = kinds[i % kinds.length];
      const name = `report-${i}.${['docx', 'xlsx', 'pdf', 'txt'][i % 4]}`;
      return {
        id: `act-${String(i).padStart(6, '0')}`,
        kind,
        name: '',
        at,
        source: kind === 'linked' ? 'app' : 'filesystem',
        file_modified_at: kind === 'file_modified' ? at - 3600000 : null,
        resource: {
          id: `res-${i % 700}`,
          kind: 'file',
          name,
          status: 'available',
          workspace_ids: workspaceIds.slice(0, i % 4),
        },
      };
    });
  }
  const effective = (a, basis) =>
    basis === 'file_modified' && a.kind === 'file_modified' && a.file_modified_at > 0 ? a.file_modified_at : a.at;
  const kindMatches = {
    all: (k) => ['file_modified', 'file_discovered', 'opened'].includes(k),
    modified: (k) => k === 'file_modified',
    discovered: (k) => k === 'file_discovered',
    opened: (k) => k === 'opened',
    system: (k) => !['file_modified', 'file_discovered', 'opened'].includes(k),
  };
  const criteriaOf = (r) =>
    JSON.stringify([r.from, r.to, r.month_from, r.month_to, r.day_boundaries, r.filter, r.basis, r.workspace_id]);
  const stale = {
    error: {
      code: 'stale_cursor',
      message: '时间线或条件已变化，请从第一页重新加载',
      message_en: 'The timeline or conditions have changed. Reload from the first page.',
    },
  };
  window.__timelineRequests = [];
  fake.answers.timeline = ({ request }) => {
    window.__timelineRequests.push(request);
    const { session, permission_version, revision } = fake.overview;
    const cursor = request.cursor;
    if (cursor) {
      const fits =
        cursor.session === session &&
        cursor.permission_version === permission_version &&
        cursor.revision === revision &&
        cursor.next_offset === request.offset &&
        cursor.criteria === criteriaOf(request);
      if (!fits) return stale;
    } else if (request.offset !== 0) return stale;
    const matching = activities
      .filter((a) => kindMatches[request.filter](a.kind))
      .filter((a) => request.workspace_id === null || (a.resource?.workspace_ids ?? []).includes(request.workspace_id))
      .map((a) => ({ a, at: effective(a, request.basis) }));
    const listed = matching
      .filter(({ at }) => (request.from == null || at >= request.from) && (request.to == null || at < request.to))
      .filter(({ a, at }) => !cursor || at < cursor.before.at || (at === cursor.before.at && a.id < cursor.before.id))
      .sort((x, y) => y.at - x.at || (x.a.id < y.a.id ? 1 : -1));
    const shown = listed.slice(0, 100);
    const b = request.day_boundaries;
    const calendar = [];
    for (let k = 0; k + 1 < b.length; k += 1) {
      const count = matching.filter(({ at }) => at >= b[k] && at < b[k + 1]).length;
      if (count > 0) calendar.push({ at: b[k], count });
    }
    const events = shown.map(({ a, at }) => ({
      activity: {
        id: a.id,
        kind: a.kind,
        name: a.name,
        resource_id: a.resource?.id ?? null,
        at: a.at,
        source: a.source,
        file_modified_at: a.file_modified_at,
      },
      resource: a.resource ?? null,
      effective_at: at,
    }));
    const page = { session, permission_version, revision, events, calendar, has_more: listed.length > 100 };
    if (page.has_more) {
      const last = shown.at(-1);
      page.next_cursor = {
        version: 1,
        session,
        permission_version,
        revision,
        next_offset: request.offset + 100,
        criteria: criteriaOf(request),
        before: { at: last.at, id: last.a.id },
      };
    }
    window.__timelineAnswered = (request.offset === 0 ? 0 : window.__timelineAnswered) + events.length;
    return { value: page };
  };
}

const berlin = (day, hour, minute = 0, month = 10) =>
  new Date(Date.UTC(2024, month - 1, day, hour - (day >= 27 || month > 10 ? 1 : 2), minute)).getTime();
const act = (id, kind, at, resource, fields = {}) => ({
  id,
  kind,
  name: '',
  at,
  source: 'filesystem',
  file_modified_at: kind === 'file_modified' ? at - 600000 : null,
  resource,
  ...fields,
});
const file = (id, name, workspace_ids = [], status = 'available') => ({
  id,
  kind: 'file',
  name,
  status,
  workspace_ids,
});
const W = WORKSPACES.map((w) => w.id);
// Names whose right-to-left override shows "invoicehs.pdf" and "wsexe.png" when nothing stops it.
const DISGUISED_FILE = 'invoice\u202efdp.sh';
const DISGUISED_WORKSPACE = 'ws\u202egnp.exe';
const DISGUISED_SPACE = workspace(1, DISGUISED_WORKSPACE, 1);

// October 2024 with its 25-hour Sunday; September for the month arrows.
const octoberList = [
  act('a09', 'file_modified', berlin(28, 9, 30), file('f1', 'plan.docx', [W[0], W[1], W[2]])),
  act('a08', 'opened', berlin(28, 8), file('f2', 'budget.xlsx', [W[1]]), { source: 'app' }),
  act('a07', 'file_discovered', berlin(27, 2, 30), file('f3', 'scan.pdf')),
  act('a06', 'file_modified', berlin(27, 1), file('f1', 'plan.docx', [W[0], W[1], W[2]])),
  act('a05', 'file_modified', berlin(3, 12), file('f4', 'gone.txt', [], 'missing')),
  act('a04', 'workspace_created', berlin(2, 12), null, { name: '客户 A', source: 'app' }),
  act('a03', 'file_modified', berlin(20, 12, 0, 9), file('f5', 'september.odt')),
];

const rows = (scope, selector) => scope.locator(selector).evaluateAll((nodes) => nodes.map((n) => n.innerText.trim()));
const lastRequest = (page) => page.evaluate(() => window.__timelineRequests.at(-1));
export const requestCount = (page) => page.evaluate(() => window.__timelineRequests.length);
// The number of events the shown page holds, as every drawn card tells it.
export const heldEvents = async (page) =>
  Number(await page.locator('.timeline-entry').first().getAttribute('aria-setsize'));
// Waits until the day list has followed the last scroll: no spacer that stands for cards not
// drawn comes nearer to the viewport than the page draws around it. The flows' clock makes the
// page's animation frames out of its timers, and the page follows a scroll only at its next
// real frame, which a loaded machine may hold back while many of those pass: the window is read
// when it is there, not after a number of frames. A few pixels are the day labels measured on
// one day and used for all.
export const followed = (page) =>
  page.waitForFunction(
    (overscan) => {
      const reach = overscan - 20;
      const spacers = document.querySelectorAll(
        '.timeline-days > div[aria-hidden="true"], .timeline-day-events > div[aria-hidden="true"]',
      );
      return [...spacers].every((spacer) => {
        const box = spacer.getBoundingClientRect();
        return box.height === 0 || box.bottom <= -reach || box.top >= innerHeight + reach;
      });
    },
    OVERSCAN,
    { polling: 'raf' },
  );
// The day list scrolled from its top to its end half a viewport at a time: the names of every
// card in the page's order (each card drawn at some point, none twice in another place), and
// the most cards drawn at once. Each step is read once the list has followed the scroll.
export async function walkCards(page) {
  const names = [];
  let most = 0;
  await page.evaluate(() => {
    const list = document.querySelector('.timeline-days');
    window.scrollTo(0, list.getBoundingClientRect().top + window.scrollY - 100);
  });
  for (let moved = true; moved;) {
    await followed(page);
    const cards = await page.evaluate(() =>
      [...document.querySelectorAll('.timeline-entry')].map((card) => [
        Number(card.getAttribute('aria-posinset')) - 1,
        card.querySelector('.timeline-event-title strong').textContent,
      ]),
    );
    most = Math.max(most, cards.length);
    for (const [at, name] of cards) {
      if (names[at] !== undefined && names[at] !== name) throw new Error(`card ${at + 1} changed`);
      names[at] = name;
    }
    moved = await page.evaluate(() => {
      const before = window.scrollY;
      window.scrollBy(0, innerHeight / 2);
      return window.scrollY !== before;
    });
  }
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.locator('.timeline-entry[aria-posinset="1"]').waitFor();
  return { names, most };
}
// The events of the shown range that the fake back end has answered so far (the day list draws
// only those in view).
export const loadedEvents = (page) => page.evaluate(() => window.__timelineAnswered);
export const settled = (page) => page.waitForSelector('.timeline-view .timeline-refresh:enabled');
export const openActivity = async (page) => {
  await page.locator('.nav-item[aria-label="动态"]').click();
  await settled(page);
};

const flows = [
  {
    name: 'the month loads with its calendar, day groups and quick panel; the language switch sends nothing',
    scenario: { overview: catalog(), timeline: { list: octoberList } },
    async run(page) {
      await openActivity(page);
      const request = await lastRequest(page);
      assert.equal(request.day_boundaries.length, 32);
      assert.equal(request.month_from, Date.UTC(2024, 8, 30, 22));
      assert.equal(request.month_to, Date.UTC(2024, 9, 31, 23));
      const hours = request.day_boundaries.slice(1).map((end, i) => (end - request.day_boundaries[i]) / 3600000);
      assert.deepEqual(
        hours.filter((h) => h !== 24),
        [25],
        'the 27th has 25 hours',
      );
      assert.equal(hours.indexOf(25), 26);
      assert.deepEqual(Object.keys(request), [
        'from',
        'to',
        'month_from',
        'month_to',
        'day_boundaries',
        'filter',
        'basis',
        'workspace_id',
        'offset',
      ]);
      assert.equal(await page.locator('.timeline-month-navigation h2').innerText(), '2024年10月');
      assert.equal(await page.locator('.timeline-calendar-note').innerText(), '本月 5 条记录');
      // Monday first: October 2024 starts on a Tuesday, one blank.
      assert.equal(await page.locator('.timeline-calendar-grid > span').count(), 4);
      assert.equal(await page.locator('.timeline-calendar-grid > button').count(), 31);
      const marked = await page.$$eval('.timeline-calendar-grid button:has(i)', (b) =>
        b.map((x) => [x.innerText, x.title, x.getAttribute('aria-label')]),
      );
      assert.deepEqual(marked, [
        ['3', '1 条记录', '2024年10月3日，1 条记录'],
        ['27', '2 条记录', '2024年10月27日，2 条记录'],
        ['28', '2 条记录', '2024年10月28日，2 条记录'],
      ]);
      assert.equal(await page.locator('.timeline-calendar-grid button[aria-current="date"]').innerText(), '28');
      // "all" lists file activity only: the opened file and the discovery, not the workspace.
      assert.deepEqual(await rows(page, '.timeline-day-label'), ['今天 · 10月28日', '昨天 · 10月27日', '10月3日']);
      assert.equal(await page.locator('.timeline-entry').count(), 5);
      const first = page.locator('.timeline-entry').first();
      assert.equal(
        await first.locator('time').getAttribute('datetime'),
        '2024-10-28T08:20:00.000Z',
        'the file time under the default basis',
      );
      assert.equal(await first.locator('time').innerText(), '09:20');
      assert.deepEqual(await rows(first, '.timeline-event-meta > *'), ['来自文件系统', '客户 A', 'Thesis', '+1']);
      assert.equal(await page.locator('.timeline-entry-discovered .timeline-event-kind').innerText(), '首次发现');
      // The quick panel: the four workspaces, then the first five distinct resources.
      assert.deepEqual(await rows(page, '.timeline-quick-workspace'), ['客户 A', 'Thesis', 'Taxes', 'Garden']);
      assert.deepEqual(await rows(page, '.timeline-quick-resource > span:nth-child(2)'), [
        'plan.docx',
        'budget.xlsx',
        'scan.pdf',
        'gone.txt',
      ]);
      assert.ok(await page.locator('.timeline-quick-resource').nth(3).isDisabled());

      const sent = await requestCount(page);
      await page.getByRole('button', { name: 'EN', exact: true }).click();
      assert.equal(await page.locator('.timeline-month-navigation h2').innerText(), 'October 2024');
      assert.deepEqual(await rows(page, '.timeline-day-label'), [
        'Today · October 28',
        'Yesterday · October 27',
        'October 3',
      ]);
      assert.equal(await page.locator('.timeline-calendar-note').innerText(), '5 activities this month');
      assert.equal(
        await page.locator('.timeline-calendar-grid button:has(i)').first().getAttribute('aria-label'),
        'October 3, 2024, 1 activities',
      );
      assert.equal(await page.getByRole('region', { name: 'File activity timeline' }).count(), 1);
      assert.equal(await requestCount(page), sent, 'a language switch reloads nothing');
    },
  },
  {
    name: 'filters, the basis and the workspace keep the day; the day, month arrows and Today move the range',
    scenario: { overview: catalog(), timeline: { list: octoberList } },
    async run(page) {
      await openActivity(page);
      await page.locator('.timeline-calendar-grid button', { hasText: /^27$/ }).click();
      await settled(page);
      let request = await lastRequest(page);
      assert.equal(request.from, Date.UTC(2024, 9, 26, 22));
      assert.equal(request.to, Date.UTC(2024, 9, 27, 23), 'the 25-hour day');
      assert.equal(request.day_boundaries.length, 32, 'the calendar still covers the month');
      assert.equal(await page.locator('.timeline-calendar-note').innerText(), '本月 5 条记录');
      assert.equal(await page.locator('.timeline-current-range').innerText(), '2024年10月27日周日');
      assert.equal(
        await page.locator('.timeline-calendar-grid button.is-selected').getAttribute('aria-pressed'),
        'true',
      );
      assert.equal(await page.locator('.timeline-calendar-top button.is-active').count(), 0);

      await page.getByRole('group', { name: '活动类型' }).getByRole('button', { name: '首次发现' }).click();
      await settled(page);
      request = await lastRequest(page);
      assert.equal(request.filter, 'discovered');
      assert.equal(request.from, Date.UTC(2024, 9, 26, 22), 'the day stays selected');
      assert.equal(await page.locator('.timeline-filter-list .is-active').innerText(), '首次发现');
      assert.deepEqual(await rows(page, '.timeline-event-title strong'), ['scan.pdf']);

      await page.locator('#timeline-time-basis').selectOption('observed');
      await settled(page);
      assert.equal((await lastRequest(page)).basis, 'observed');
      assert.match(await page.locator('.timeline-heading p').last().innerText(), /^按本应用发现与操作时间/);

      await page.getByRole('group', { name: '活动类型' }).getByRole('button', { name: '全部' }).click();
      await page.locator('#timeline-workspace-filter').selectOption(W[0]);
      await settled(page);
      assert.equal((await lastRequest(page)).workspace_id, W[0]);
      assert.equal(await page.locator('.timeline-range-chip').innerText(), '客户 A');
      assert.deepEqual(await rows(page, '.timeline-event-title strong'), ['plan.docx']);

      // Clicking the selected day again returns to the whole month.
      await page.locator('.timeline-calendar-grid button.is-selected').click();
      await settled(page);
      request = await lastRequest(page);
      assert.equal(request.from, request.month_from);
      assert.equal(await page.locator('.timeline-calendar-top button.is-active').innerText(), '整月');

      // An empty day offers the whole month.
      await page.locator('#timeline-workspace-filter').selectOption('');
      await page.locator('.timeline-calendar-grid button', { hasText: /^15$/ }).click();
      await settled(page);
      assert.equal(await page.locator('.timeline-empty h3').innerText(), '这一天暂无活动记录');
      await page.getByRole('button', { name: '查看整月' }).click();
      await settled(page);
      assert.equal(await page.locator('.timeline-calendar-grid .is-selected').count(), 0);

      await page.locator('.timeline-calendar-grid button', { hasText: /^3$/ }).click();
      await settled(page);
      // The month's load starts from an effect a drawing later; the drawing in between
      // already shows it loading, not the day's refresh button enabled or an empty month.
      const between = await page.evaluate(async () => {
        document.querySelector('.timeline-month-navigation button[aria-label="上个月"]').click();
        await new Promise((resolve) => queueMicrotask(resolve));
        return {
          refreshDisabled: document.querySelector('.timeline-refresh').disabled,
          body: document.querySelector('.timeline-empty h3')?.textContent ?? null,
        };
      });
      assert.deepEqual(between, { refreshDisabled: true, body: '正在读取活动' });
      await settled(page);
      assert.equal(await page.locator('.timeline-month-navigation h2').innerText(), '2024年9月');
      request = await lastRequest(page);
      assert.equal(request.from, request.month_from, 'the month arrows clear the day');
      assert.equal(request.day_boundaries.length, 31);
      assert.deepEqual(await rows(page, '.timeline-event-title strong'), ['september.odt']);
      await page.getByRole('button', { name: '今天' }).click();
      await settled(page);
      assert.equal(await page.locator('.timeline-month-navigation h2').innerText(), '2024年10月');
      assert.equal(await page.locator('.timeline-calendar-grid button.is-selected.is-today').innerText(), '28');
      assert.equal((await lastRequest(page)).from, Date.UTC(2024, 9, 27, 23));
    },
  },
  {
    name: 'load more appends with the cursor; a stale cursor reloads page 1 without an error',
    scenario: {
      overview: catalog(),
      timeline: { generate: { count: 250, from: Date.UTC(2024, 9, 1), to: Date.UTC(2024, 9, 26) } },
    },
    async run(page) {
      await openActivity(page);
      // The list draws the cards in view; each card says how many the page holds.
      const cards = () => heldEvents(page);
      // 250 generated, 200 of them file activity ("all").
      assert.equal(await cards(), 100);
      const more = page.getByRole('button', { name: '加载更多活动' });
      await more.click();
      await settled(page);
      assert.equal(await cards(), 200);
      let request = await lastRequest(page);
      assert.equal(request.offset, 100);
      assert.equal(request.cursor.next_offset, 100);
      assert.equal(await page.locator('.timeline-load-more').count(), 0, 'nothing more after 200');

      // A change elsewhere makes the shown cursor stale: the first page replaces the list.
      await page.locator('#timeline-time-basis').selectOption('observed');
      await settled(page);
      await page.evaluate(() => (window.__fake.overview = { ...window.__fake.overview, revision: 8 }));
      const before = await requestCount(page);
      await more.click();
      await settled(page);
      const sent = (await page.evaluate(() => window.__timelineRequests)).slice(before);
      assert.deepEqual(
        sent.map((r) => r.offset),
        [100, 0],
      );
      assert.equal(await cards(), 100);
      assert.equal(await page.locator('.timeline-error').count(), 0);
      request = await lastRequest(page);
      assert.equal('cursor' in request, false);
      await more.click();
      await settled(page);
      assert.equal(await cards(), 200);
    },
  },
  {
    name: 'a long month draws the cards around the viewport: every card on the way down, the keyboard walks on, the card in view stays put',
    scenario: {
      overview: catalog(),
      timeline: { generate: { count: 820, from: Date.UTC(2024, 9, 1), to: Date.UTC(2024, 9, 26) } },
    },
    async run(page) {
      await openActivity(page);
      const more = page.locator('.timeline-load-more');
      while ((await more.count()) > 0) {
        await more.click();
        await settled(page);
      }
      const held = await heldEvents(page);
      assert.equal(held, 656);

      // Scrolling up from the middle, where no card was drawn yet: the cards drawn above the
      // viewport are taller or shorter than estimated, and the card in view moves with the
      // scroll only.
      await page.evaluate(() => window.scrollTo(0, 45000));
      await followed(page);
      const firstInView = () =>
        page.evaluate(() => {
          const card = [...document.querySelectorAll('.timeline-entry')].find(
            (c) => c.getBoundingClientRect().top > 80,
          );
          return { at: card.getAttribute('aria-posinset'), top: card.getBoundingClientRect().top };
        });
      const topOf = (at) =>
        page.evaluate(
          (n) => document.querySelector(`.timeline-entry[aria-posinset="${n}"]`)?.getBoundingClientRect().top,
          at,
        );
      for (let step = 0; step < 12; step += 1) {
        const seen = await firstInView();
        await page.evaluate(() => window.scrollBy(0, -250));
        await followed(page);
        const now = await topOf(seen.at);
        assert.ok(Math.abs(now - (seen.top + 250)) <= 1, `card ${seen.at}: ${seen.top} + 250 became ${now}`);
      }
      // A scroll made once the page has heard of the one before but not yet drawn it, as a
      // busy machine lets happen: the drawing that follows keeps both.
      const seen = await firstInView();
      await page.evaluate(
        () =>
          new Promise((resolve) => {
            window.addEventListener(
              'scroll',
              () => {
                window.scrollBy(0, -100);
                resolve();
              },
              { once: true },
            );
            window.scrollBy(0, -250);
          }),
      );
      await followed(page);
      const now = await topOf(seen.at);
      assert.ok(Math.abs(now - (seen.top + 350)) <= 1, `card ${seen.at}: ${seen.top} + 350 became ${now}`);

      const { names, most } = await walkCards(page);
      assert.equal(names.length, held);
      assert.equal(names.filter((name) => name === undefined).length, 0, 'every card was drawn on the way down');
      assert.ok(most <= 40, `${most} cards drawn at once`);

      // Focus reaching the last card drawn draws the ones after it before anything else runs:
      // keys pressed faster than frames come still find the next card.
      const outran = await page.evaluate(() => {
        const missing = [];
        for (let step = 0; step < 12; step += 1) {
          const drawn = [...document.querySelectorAll('.timeline-entry')];
          const last = drawn.at(-1);
          const at = Number(last.getAttribute('aria-posinset'));
          [...last.querySelectorAll('button')].at(-1).focus();
          if (!document.querySelector(`.timeline-entry[aria-posinset="${at + 1}"]`)) missing.push(at + 1);
        }
        return missing;
      });
      assert.deepEqual(outran, [], 'cards missing after the focus reached the last one drawn');
      await page.evaluate(() => window.scrollTo(0, 0));
      await followed(page);

      // From the first card's first button, Tab moves through the cards in their order.
      await page.locator('.timeline-entry[aria-posinset="1"]').getByRole('button').first().focus();
      const reached = [];
      for (let press = 0; press < 60; press += 1) {
        await page.keyboard.press('Tab');
        reached.push(
          await page.evaluate(() =>
            Number(document.activeElement.closest('.timeline-entry')?.getAttribute('aria-posinset')),
          ),
        );
      }
      assert.ok(
        reached.every((at, index) => at >= (reached[index - 1] ?? 1)),
        reached.join(),
      );
      assert.ok(reached.at(-1) > 15, `the keyboard reached card ${reached.at(-1)}`);

      // Deep in the list, a language switch changes heights above the card in view: it stays.
      await page.evaluate(() => window.scrollTo(0, 40000));
      await followed(page);
      const inView = () =>
        page.evaluate(() => {
          const card = [...document.querySelectorAll('.timeline-entry')].find(
            (c) => c.getBoundingClientRect().top > 80,
          );
          return { at: card.getAttribute('aria-posinset'), top: Math.round(card.getBoundingClientRect().top) };
        });
      const before = await inView();
      await page.getByRole('button', { name: 'EN', exact: true }).click();
      await page.locator('.timeline-heading h2', { hasText: 'Activity timeline' }).waitFor();
      await followed(page);
      const shown = await page.evaluate(
        (at) => document.querySelector(`.timeline-entry[aria-posinset="${at}"]`)?.getBoundingClientRect().top,
        before.at,
      );
      assert.ok(Math.abs(shown - before.top) <= 1, `card ${before.at} moved from ${before.top} to ${shown}`);
    },
  },
  {
    name: 'an older answer that arrives last is dropped; a failure shows its text and Try again reloads',
    scenario: {
      overview: catalog(),
      timeline: { list: octoberList },
      answers: {},
    },
    async run(page) {
      await openActivity(page);
      await page.evaluate(() => window.__fake.holding.add('timeline'));
      const filters = page.getByRole('group', { name: '活动类型' });
      await filters.getByRole('button', { name: '应用内打开' }).click();
      await page.waitForFunction(() => window.__fake.pendingNamed('timeline') === 1);
      await filters.getByRole('button', { name: '应用操作' }).click();
      await page.waitForFunction(() => window.__fake.pendingNamed('timeline') === 2);
      assert.equal(await page.locator('.timeline-empty h3').innerText(), '正在读取活动');
      assert.equal(await page.locator('.timeline-calendar-note').innerText(), '正在读取活动日期…');
      await page.evaluate(() => window.__fake.release('timeline', undefined, 'newest'));
      await settled(page);
      await page.evaluate(() => window.__fake.release('timeline'));
      await letTimePass(page, 50);
      assert.deepEqual(await rows(page, '.timeline-event-title strong'), ['客户 A'], 'the "system" answer stays');
      assert.equal(await page.locator('.timeline-event-kind').innerText(), '创建工作区');

      await page.evaluate(() => {
        window.__fake.holding.delete('timeline');
        window.__savedTimeline = window.__fake.answers.timeline;
        window.__fake.answers.timeline = () => ({
          error: {
            code: 'invalid_input',
            message: '日历日期边界无效，请刷新后重试',
            message_en: 'The calendar date boundaries are invalid. Refresh and try again.',
          },
        });
      });
      await page.getByRole('button', { name: '刷新时间线' }).click();
      await page.getByRole('alert').waitFor();
      assert.equal(await page.locator('.timeline-error p').innerText(), '日历日期边界无效，请刷新后重试');
      assert.equal(await page.locator('.timeline-calendar-note').innerText(), '活动日期暂不可用');
      assert.equal(
        await page.locator('.timeline-quick-section .timeline-quick-empty').innerText(),
        '活动资料暂不可用。',
      );
      await page.getByRole('button', { name: 'EN', exact: true }).click();
      assert.equal(
        await page.locator('.timeline-error p').innerText(),
        'The calendar date boundaries are invalid. Refresh and try again.',
      );
      await page.evaluate(() => (window.__fake.answers.timeline = window.__savedTimeline));
      // The drawing right after Try again already shows the load, not the failure of the
      // request before with its buttons enabled.
      const between = await page.evaluate(async () => {
        document.querySelector('.timeline-error button').click();
        await new Promise((resolve) => queueMicrotask(resolve));
        return {
          refreshDisabled: document.querySelector('.timeline-refresh').disabled,
          failures: document.querySelectorAll('.timeline-error').length,
        };
      });
      assert.deepEqual(between, { refreshDisabled: true, failures: 0 });
      await settled(page);
      assert.equal(await page.locator('.timeline-error').count(), 0);
      assert.equal(await page.locator('.timeline-entry').count(), 1);
    },
  },
  {
    name: 'a workspace filter whose workspace is deleted resets once, and the quick panel navigates and opens',
    scenario: { overview: catalog(), timeline: { list: octoberList }, answers: { open_resource: { value: null } } },
    async run(page) {
      await openActivity(page);
      await page.locator('#timeline-workspace-filter').selectOption(W[1]);
      await settled(page);
      await page.evaluate((gone) => {
        window.__fake.overview = {
          ...window.__fake.overview,
          workspaces: window.__fake.overview.workspaces.filter((w) => w.id !== gone),
          revision: 8,
        };
        window.__fake.emit('catalog-changed', null);
      }, W[1]);
      await page.waitForFunction(() => document.querySelector('#timeline-workspace-filter').value === '');
      await settled(page);
      await letTimePass(page, 200);
      const before = await requestCount(page);
      await letTimePass(page, 300);
      assert.equal(await requestCount(page), before, 'no reload loop');
      assert.equal((await lastRequest(page)).workspace_id, null);
      assert.equal(await page.locator('.timeline-range-chip').count(), 0);
      assert.deepEqual(await rows(page, '.timeline-quick-workspace'), ['客户 A', 'Taxes', 'Garden']);

      await page.locator('.timeline-quick-resource').first().click();
      await page.waitForFunction(() => window.__fake.commandsNamed('open_resource').length === 1);
      assert.deepEqual(await page.evaluate(() => window.__fake.commandsNamed('open_resource')[0].args), { id: 'f1' });
      await settled(page);
      await page.locator(`.timeline-quick-workspace[data-workspace-id="${W[2]}"]`).click();
      assert.equal(await page.locator('h1').innerText(), 'Taxes');
      assert.equal(await page.locator('.timeline-view').count(), 0);
    },
  },
  {
    name: 'names with a right-to-left override stand isolated on the cards, in the range line and the quick panel',
    scenario: {
      overview: catalog({ workspaces: [DISGUISED_SPACE] }),
      timeline: {
        list: [act('d1', 'file_modified', berlin(28, 9), file('d1', DISGUISED_FILE, [DISGUISED_SPACE.id]))],
      },
    },
    async run(page) {
      await openActivity(page);
      await page.locator('#timeline-workspace-filter').selectOption(DISGUISED_SPACE.id);
      await settled(page);
      const isolated = (where, text) => ({ where, text, isolated: true, orderKept: null });
      assert.deepEqual(
        await outsideTexts(page, ['.timeline-current-range', '.timeline-days', '.timeline-quick-panel'], '\u202e', [
          DISGUISED_FILE,
          DISGUISED_WORKSPACE,
        ]),
        [
          isolated('.timeline-current-range', DISGUISED_WORKSPACE),
          isolated('.timeline-days', DISGUISED_FILE),
          isolated('.timeline-days', DISGUISED_WORKSPACE),
          isolated('.timeline-quick-panel', DISGUISED_WORKSPACE),
          isolated('.timeline-quick-panel', DISGUISED_FILE),
        ],
      );
    },
  },
  {
    name: 'the three columns follow the breakpoints; tones, the sticky calendar and the ellipsis',
    scenario: { overview: catalog(), timeline: { list: octoberList } },
    async run(page) {
      await openActivity(page);
      const measure = () =>
        page.evaluate(() => {
          const style = (s) => getComputedStyle(document.querySelector(s));
          const box = (s) => document.querySelector(s).getBoundingClientRect();
          return {
            columns: style('.timeline-view').gridTemplateColumns.split(' ').length,
            calendar: style('.timeline-calendar-panel').position,
            quickUnderCalendar: box('.timeline-quick-panel').top > box('.timeline-calendar-panel').bottom,
          };
        });
      try {
        assert.deepEqual(await measure(), { columns: 3, calendar: 'sticky', quickUnderCalendar: false });
        await page.setViewportSize({ width: 1100, height: 840 });
        assert.deepEqual(await measure(), { columns: 2, calendar: 'static', quickUnderCalendar: true });
      } finally {
        await page.setViewportSize({ width: 1280, height: 840 });
      }
      const tones = await page.$$eval('.timeline-folder-tone', (n) => n.map((x) => getComputedStyle(x).color));
      assert.deepEqual(tones, ['rgb(122, 172, 240)', 'rgb(170, 152, 233)', 'rgb(130, 199, 178)', 'rgb(224, 181, 124)']);
      assert.equal(
        await page.locator('.timeline-calendar-grid .is-today').evaluate((b) => getComputedStyle(b).color),
        'rgb(36, 99, 232)',
      );
      await page.evaluate(() => {
        const strong = document.querySelector('.timeline-event-title strong');
        strong.textContent = 'a very long name '.repeat(20);
      });
      const title = await page
        .locator('.timeline-event-title strong')
        .first()
        .evaluate((s) => [s.scrollWidth > s.clientWidth, s.getClientRects().length]);
      assert.deepEqual(title, [true, 1]);
    },
  },
];

// Runs `list` in one tab with the fake back end, its timeline and the page's clock fixed.
export async function runTimelineFlows(list, { browser, url, only }) {
  const { page, context, problems, visit } = await openTab(browser, url, installFakeBridge);
  try {
    await page.addInitScript(installTimelineBackend);
    await page.clock.setFixedTime(NOW);
    return await runFlows(
      list.filter((flow) => !only || flow.name.includes(only)),
      async (flow) => {
        await visit(flow.scenario);
        await flow.run(page, problems);
        assert.deepEqual(problems, [], 'the page reported problems');
      },
    );
  } finally {
    await context.close();
  }
}

export default function (options) {
  return runTimelineFlows(flows, options);
}
