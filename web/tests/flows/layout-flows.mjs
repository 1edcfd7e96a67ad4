// Layout flows against the fake back end, at the size the window opens at and at its smallest,
// in both languages, each with the page's own fonts and with DejaVu Sans, the wide face the
// real window draws Latin text in on Debian (fontconfig's sans-serif; Chromium takes the CJK
// face of the zh-CN document instead): the calendar's month titles whole, timeline cards with
// their text beside the icon, drop-tray buttons that keep icon and count, and focus rings that
// no scrolling box clips.
import assert from 'node:assert/strict';
import { installFakeBridge } from './fake-bridge.mjs';
import { installTimelineBackend } from './timeline-flows.mjs';
import { overview as emptyOverview, WORK_FOLDER, workspace } from './fixtures.mjs';
import { openTab, runFlows } from './harness.mjs';

const WORKSPACES = [
  workspace(1, '客户 A', 3),
  workspace(2, 'A workspace with a name far too long for any button of the drop tray', 12),
  workspace(3, 'Taxes', 1),
];
const W = WORKSPACES.map((w) => w.id);
const overview = emptyOverview({ roots: [WORK_FOLDER], workspaces: WORKSPACES });
// 10 December 2024 in Europe/Berlin; the month arrows walk back through the whole year.
const NOW = new Date('2024-12-10T09:00:00Z');
const at = (hour) => Date.UTC(2024, 11, 10, hour - 1);
const file = (id, name, workspace_ids, status = 'available') => ({ id, kind: 'file', name, status, workspace_ids });
const EVENTS = [
  {
    id: 'a1',
    kind: 'file_modified',
    name: '',
    at: at(9),
    source: 'filesystem',
    file_modified_at: at(8),
    resource: file('f1', 'quarterly-report-for-the-board-with-every-appendix-and-the-final-figures-2024.docx', W),
  },
  {
    id: 'a2',
    kind: 'file_discovered',
    name: '',
    at: at(7),
    source: 'filesystem',
    file_modified_at: at(6),
    resource: file('f2', 'notes.txt', [W[1]], 'missing'),
  },
  { id: 'a3', kind: 'opened', name: '', at: at(6), source: 'app', resource: file('f3', 'plan.pdf', [W[0]]) },
];
const SIZES = [
  [1280, 840],
  [900, 640],
];
const FONTS = [null, 'DejaVu Sans'];

// In the page: the controls matching `selector` that are fully in view inside every scrolling
// box around them, yet whose focus ring (the outline drawn while focused from the keyboard)
// such a box cuts off; and how many were looked at.
function clippedRings(selector) {
  const boxes = (element) => {
    const found = [];
    for (let node = element.parentElement; node; node = node.parentElement) {
      const style = getComputedStyle(node);
      if (style.overflowX !== 'visible' || style.overflowY !== 'visible') {
        const r = node.getBoundingClientRect();
        const b = (side) => parseFloat(style[`border${side}Width`]);
        found.push({
          left: r.left + b('Left'),
          right: r.right - b('Right'),
          top: r.top + b('Top'),
          bottom: r.bottom - b('Bottom'),
        });
      }
    }
    return found;
  };
  const inside = (rect, box) =>
    rect.left >= box.left - 0.5 &&
    rect.right <= box.right + 0.5 &&
    rect.top >= box.top - 0.5 &&
    rect.bottom <= box.bottom + 0.5;
  const clipped = [];
  let checked = 0;
  for (const element of document.querySelectorAll(selector)) {
    const rect = element.getBoundingClientRect();
    const around = boxes(element);
    if (rect.width === 0 || !around.every((box) => inside(rect, box))) continue;
    element.focus();
    const style = getComputedStyle(element);
    if (style.outlineStyle === 'none') {
      clipped.push(`${element.innerText}: no focus ring`);
      continue;
    }
    const reach = parseFloat(style.outlineOffset) + parseFloat(style.outlineWidth);
    const ring = {
      left: rect.left - reach,
      right: rect.right + reach,
      top: rect.top - reach,
      bottom: rect.bottom + reach,
    };
    checked += 1;
    if (!around.every((box) => inside(ring, box))) clipped.push(element.innerText.replace(/\s+/g, ' '));
  }
  document.activeElement?.blur();
  return { clipped, checked };
}

const layoutFlow = ([width, height], lang, font) => ({
  name: `${width} × ${height}, ${lang}, ${font ?? "the page's own fonts"}: month titles, cards, tray and focus rings`,
  async run(page) {
    const t = (zh, en) => (lang === 'zh' ? zh : en);
    await page.setViewportSize({ width, height });
    if (font) await page.addStyleTag({ content: `:root { font-family: "${font}", sans-serif; }` });
    await page.waitForSelector('.catalog-status:not([aria-busy])');
    if (lang === 'en') await page.locator('.language-button').click();

    // All files: the drop tray. Every button holds its folder icon, its name and its count
    // on one line, at most 220 px wide; a long name gives way with an ellipsis.
    await page.locator('.sidebar nav .nav-item').nth(3).click();
    await page.waitForSelector('.workspace-drop-tray button');
    const tray = await page.$$eval('.workspace-drop-tray button', (buttons) =>
      buttons.map((button) => {
        const box = button.getBoundingClientRect();
        const within = (element) => {
          const r = element.getBoundingClientRect();
          return (
            r.width > 0 && r.left >= box.left && r.right <= box.right && r.top >= box.top && r.bottom <= box.bottom
          );
        };
        const name = button.querySelector('span');
        return {
          width: box.width,
          icon: within(button.querySelector('svg')),
          count: within(button.querySelector('small')),
          lines: name.getClientRects().length,
          cut: name.scrollWidth > name.clientWidth,
          ellipsis: getComputedStyle(name).textOverflow,
        };
      }),
    );
    for (const button of tray) {
      assert.ok(button.width <= 220, `${button.width} px`);
      assert.deepEqual([button.icon, button.count, button.lines], [true, true, 1], JSON.stringify(button));
    }
    assert.deepEqual(
      tray.map((button) => button.cut),
      [false, true, false],
    );
    assert.equal(tray[1].ellipsis, 'ellipsis');

    // Focus rings, from the keyboard, whole: the sidebar's links and the tray's buttons sit in
    // scrolling boxes.
    await page.keyboard.press('Tab');
    const rings = await page.evaluate(clippedRings, '.sidebar button, .workspace-drop-tray button, main button');
    assert.deepEqual(rings.clipped, []);
    assert.ok(rings.checked >= WORKSPACES.length * 2, `${rings.checked} rings checked`);

    // The activity view. Cards at these widths wrap their actions under the text, indented
    // 44 px; the text stays beside the icon, however long.
    await page.locator('.sidebar nav .nav-item').nth(2).click();
    await page.waitForSelector('.timeline-view .timeline-refresh:enabled');
    const cards = await page.$$eval('.timeline-event-card', (list) =>
      list.map((card) => {
        const box = (selector) => card.querySelector(selector).getBoundingClientRect();
        const icon = box('.timeline-resource-icon');
        const copy = box('.timeline-event-copy');
        const actions = card.querySelector('.timeline-event-actions')?.getBoundingClientRect();
        return {
          beside: copy.left >= icon.right && copy.top < icon.bottom,
          under: actions ? actions.top >= copy.bottom && Math.round(actions.left - icon.left) === 44 : true,
        };
      }),
    );
    assert.equal(cards.length, EVENTS.length);
    for (const card of cards) assert.deepEqual(card, { beside: true, under: true });

    // Month and year in full, for every month of the year.
    const title = page.locator('.timeline-month-navigation h2');
    const cut = [];
    for (let month = 0; month < 12; month += 1) {
      if (month > 0) await page.getByRole('button', { name: t('上个月', 'Previous month') }).click();
      const shown = await title.evaluate((h2) => [h2.textContent, h2.scrollWidth > h2.clientWidth]);
      if (shown[1]) cut.push(shown[0]);
    }
    assert.deepEqual(cut, []);
    assert.equal(await title.innerText(), t('2024年1月', 'January 2024'));
  },
});

const flows = SIZES.flatMap((size) =>
  ['zh', 'en'].flatMap((lang) => FONTS.map((font) => layoutFlow(size, lang, font))),
);

export default async function ({ browser, url, only }) {
  const { page, context, problems, visit } = await openTab(browser, url, installFakeBridge);
  try {
    await page.addInitScript(installTimelineBackend);
    await page.clock.setFixedTime(NOW);
    return await runFlows(
      flows.filter((flow) => !only || flow.name.includes(only)),
      async (flow) => {
        await visit({ overview, timeline: { list: EVENTS } });
        await flow.run(page);
        assert.deepEqual(problems, [], 'the page reported problems');
      },
    );
  } finally {
    await page.setViewportSize({ width: 1280, height: 840 });
    await context.close();
  }
}
