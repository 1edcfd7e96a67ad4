// Page flows against the fake back end: the chrome with an overview, navigation, the
// one-action rule, errors and the language, the reload rules, the form frame, the preview.
import assert from 'node:assert/strict';
import { installFakeBridge } from './fake-bridge.mjs';
import { overview, SESSION, workspace } from './fixtures.mjs';
import { letTimePass, openTab, runFlows } from './harness.mjs';

const root = (n, active, location_status, scan_state) => ({
  id: `10000000-0000-4000-8000-00000000000${n}`,
  path: `/home/user/folder-${n}`,
  active,
  location_status,
  scan_state,
});

// Two active folders (one scanning, one unavailable: it counts but never scans), a revoked
// one, one granted file and five workspaces (the fifth takes the first tone again).
const busyCatalog = overview({
  roots: [
    root(1, true, 'available', 'running'),
    root(2, true, 'unavailable', 'running'),
    root(3, false, 'available', 'running'),
  ],
  file_grants: [{ id: 'f1', kind: 'file', name: 'a.txt', location: '/x/a.txt', status: 'available' }],
  workspaces: [
    workspace(1, '客户 A · 合作项目', 4),
    workspace(2, 'Thesis', 0),
    workspace(3, 'Taxes 2026', 12),
    workspace(4, 'Garden', 1),
    workspace(5, 'A very long workspace name that does not fit the sidebar at all', 2),
  ],
});

const loaded = (page) => page.waitForSelector('.catalog-status:not([aria-busy]), main.timeline-main');
const callsOf = (page, command) => page.evaluate((name) => window.__fake.commandsNamed(name), command);
const text = (page, selector) => page.locator(selector).first().innerText();
const button = (page, name) => page.getByRole('button', { name, exact: true });
// The heading's action; the empty list offers the same one.
const headingButton = (page, name) => page.locator('.page-title').getByRole('button', { name, exact: true });

const flows = [
  {
    name: 'the page starts in Chinese with the overview, and the language button switches every text',
    scenario: { overview: busyCatalog },
    async run(page) {
      await loaded(page);
      // One load at the start; the running scans may add overview polls after it.
      assert.deepEqual((await callsOf(page, 'overview')).slice(0, 1), [{ command: 'overview', args: {} }]);
      assert.deepEqual(await callsOf(page, 'resources'), [
        { command: 'resources', args: { query: { workspace_id: null, kind: 'all', mode: 'modified', offset: 0 } } },
      ]);
      assert.equal(await text(page, '.catalog-status'), '正在索引 · 已管理 2 个目录 · 1 个单独授权文件\n管理范围');
      assert.equal(await page.locator('.status-dot.scanning').count(), 1);
      assert.equal(await text(page, 'h1'), '个人工作台');
      assert.equal(await text(page, '.breadcrumb strong'), '概览');
      const links = await page.$$eval('.workspace-links button', (buttons) =>
        buttons.map((b) => [b.dataset.workspaceId.slice(-1), b.querySelector('.dot').className, b.innerText]),
      );
      assert.deepEqual(
        links.map(([id, dot]) => [id, dot]),
        [
          ['1', 'dot tone-0'],
          ['2', 'dot tone-1'],
          ['3', 'dot tone-2'],
          ['4', 'dot tone-3'],
          ['5', 'dot tone-0'],
        ],
      );
      assert.equal(links[0][2], '客户 A · 合作项目\n4');
      assert.equal(await page.locator('.nav-item[aria-label="工作区"] small').innerText(), '5');
      // The long name is cut with an ellipsis inside the sidebar, not wrapped.
      const cut = await page.$eval('.workspace-links button:last-child span', (s) => s.scrollWidth > s.clientWidth);
      assert.ok(cut);

      // The running scans keep the overview poll going: every other call counts.
      const sentBesidesPoll = () =>
        page.evaluate(() => window.__fake.calls.filter((c) => c.command !== 'overview').length);
      const sent = await sentBesidesPoll();
      await button(page, 'EN').click();
      assert.equal(await text(page, 'h1'), 'Personal workbench');
      assert.equal(
        await text(page, '.catalog-status'),
        'Indexing · Managing 2 folders · 1 individually authorized file\nManage locations',
      );
      assert.equal(await text(page, '.brand-caption'), 'Your personal workbench');
      assert.equal(await text(page, '.sidebar-section span'), 'MY WORKSPACES');
      assert.equal(await page.getByRole('navigation').getAttribute('aria-label'), 'Main navigation');
      assert.equal(await text(page, '.language-button'), '中文');
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh-CN');
      assert.equal(await page.title(), 'Hollyfern · 个人工作台');
      assert.equal(await sentBesidesPoll(), sent, 'a language switch sends nothing');
      await button(page, '中文').click();
      assert.equal(await text(page, 'h1'), '个人工作台');
    },
  },
  {
    name: 'navigation reaches every view, marks the active item and reloads for the view',
    scenario: { overview: busyCatalog },
    async run(page) {
      await loaded(page);
      const views = [
        // [press, heading (null: none), breadcrumb, active navigation item, status line shown]
        ['工作区', '每件工作，都有自己的位置。', '工作区', '工作区', false],
        ['动态', null, '动态', '动态', false],
        ['所有文件', '所有文件', '所有文件', '所有文件', true],
        ['收藏', '收藏', '收藏', '收藏', true],
        ['管理位置与设置', '由你决定管理范围。', '设置', '管理位置与设置', false],
        ['个人工作台', '个人工作台', '概览', '个人工作台', true],
      ];
      for (const [press, heading, crumb, active, status] of views) {
        await page.locator(`.nav-item[aria-label="${press}"]`).click();
        assert.equal(await page.locator('h1').count(), heading === null ? 0 : 1, press);
        if (heading !== null) assert.equal(await text(page, 'h1'), heading, press);
        assert.equal(await text(page, '.breadcrumb strong'), crumb, press);
        const marked = await page.$$eval('.nav-item.active', (items) => items.map((i) => i.getAttribute('aria-label')));
        assert.deepEqual(marked, [active], press);
        assert.equal(await page.locator(`.nav-item[aria-current="page"]`).getAttribute('aria-label'), active);
        assert.equal(await page.locator('.catalog-status').count(), status ? 1 : 0, press);
        assert.equal(await page.locator('main > footer').count(), 1, press);
      }
      assert.equal(await page.locator('main.timeline-main').count(), 0);
      assert.equal(await page.locator('.page-title .actions').count(), 1);

      await page.locator('.nav-item[aria-label="收藏"]').click();
      await page.waitForFunction(() => window.__fake.commandsNamed('resources').at(-1).args.query.mode === 'favorites');
      await page.locator('.nav-item[aria-label="动态"]').click();
      assert.equal(await page.locator('main.timeline-main').count(), 1);

      const id = busyCatalog.workspaces[2].id;
      await page.locator(`.workspace-links button[data-workspace-id="${id}"]`).click();
      assert.equal(await text(page, 'h1'), 'Taxes 2026');
      assert.equal(await text(page, '.eyebrow'), '我的工作区');
      assert.equal(await text(page, '.breadcrumb strong'), 'Taxes 2026');
      assert.equal(await page.locator('main').getAttribute('data-workspace-id'), id);
      assert.equal(await page.locator('.workspace-links button.current').getAttribute('data-workspace-id'), id);
      assert.deepEqual(
        await page.$$eval('.nav-item.active', (items) => items.map((i) => i.getAttribute('aria-label'))),
        ['工作区'],
      );
      await page.waitForFunction(
        (wanted) => window.__fake.commandsNamed('resources').at(-1).args.query.workspace_id === wanted,
        id,
      );

      await page.locator('.nav-item[aria-label="管理位置与设置"]').click();
      assert.equal(await page.locator('.page-title .actions').count(), 0);
      await page.locator('.brand').click();
      assert.equal(await text(page, 'h1'), '个人工作台');
    },
  },
  {
    name: 'two presses in the same moment start one action; a cancelled picker refreshes without a toast',
    scenario: { hold: ['pick_root'] },
    async run(page) {
      await loaded(page);
      assert.equal(await text(page, '.catalog-status'), '尚未添加管理位置\n管理范围');
      assert.equal(await page.locator('.sidebar-empty').innerText(), '按正在处理的事情组织资料');
      // No location yet: "New workspace" steps back and "Add location" is the primary action.
      assert.equal(
        await page.locator('.page-title').getByRole('button', { name: '新建工作区' }).getAttribute('class'),
        'button',
      );
      assert.equal(await headingButton(page, '添加管理位置').getAttribute('class'), 'button primary');
      await page.evaluate(() => {
        const add = [...document.querySelectorAll('.page-title button')].find((b) => b.innerText === '添加管理位置');
        add.click();
        add.click();
      });
      assert.deepEqual(await callsOf(page, 'pick_root'), [
        { command: 'pick_root', args: { language: 'zh', suggestion: null } },
      ]);
      assert.ok(await button(page, '添加网页').isDisabled());
      assert.ok(await page.locator('.sidebar-section .icon-button').isEnabled(), 'the sidebar button is not an action');
      const overviews = (await callsOf(page, 'overview')).length;
      await page.evaluate(() => window.__fake.release('pick_root', { value: null }));
      await page.waitForFunction((n) => window.__fake.commandsNamed('overview').length === n + 1, overviews);
      await loaded(page);
      assert.equal(await page.locator('.toast').count(), 0);
      assert.equal(await page.locator('.error-banner').count(), 0);
      assert.ok(await button(page, '添加网页').isEnabled());
      assert.equal((await callsOf(page, 'pick_root')).length, 1);
    },
  },
  {
    name: 'a failure shows in the current language, switches with it and is cleared by dismiss and navigation',
    scenario: {
      answers: {
        pick_root: [
          { error: { code: 'conflict', message: '工作区已不存在', message_en: 'The workspace no longer exists.' } },
          { error: '命令“pick_root”缺少参数“language” / The command "pick_root" lacks "language".' },
          { error: { code: 'internal_error', message: '后台任务未能完成', message_en: '' } },
        ],
      },
    },
    async run(page) {
      await loaded(page);
      const overviews = (await callsOf(page, 'overview')).length;
      const add = headingButton(page, '添加管理位置');
      await add.click();
      const banner = page.getByRole('alert');
      assert.equal(await banner.innerText(), '工作区已不存在');
      assert.equal((await callsOf(page, 'overview')).length, overviews, 'a failed action does not refresh');
      await button(page, 'EN').click();
      assert.equal(await banner.innerText(), 'The workspace no longer exists.');
      await page.getByRole('button', { name: 'Dismiss' }).click();
      assert.equal(await page.locator('.error-banner').count(), 0);

      await headingButton(page, 'Add location').click();
      assert.equal(
        await banner.innerText(),
        '命令“pick_root”缺少参数“language” / The command "pick_root" lacks "language".',
      );
      assert.equal((await callsOf(page, 'pick_root')).at(-1).args.language, 'en');
      await headingButton(page, 'Add location').click();
      assert.equal(await banner.innerText(), '后台任务未能完成', 'English falls back to the Chinese message');

      // A background failure arrives as an event; navigation clears it.
      await page.evaluate(() =>
        window.__fake.emit('operation-error', {
          code: 'watcher_unavailable',
          message: '无法监视文件夹',
          message_en: 'Folders cannot be watched.',
        }),
      );
      assert.equal(await banner.innerText(), 'Folders cannot be watched.');
      await page.locator('.nav-item[aria-label="All files"]').click();
      assert.equal(await page.locator('.error-banner').count(), 0);
    },
  },
  {
    name: 'catalog-changed during a load reloads from offset 0 and drops the older answers',
    // No scan runs, so no overview poll mixes into the held overviews counted here.
    scenario: {
      overview: { ...busyCatalog, roots: busyCatalog.roots.map((r) => ({ ...r, scan_state: 'completed' })) },
    },
    async run(page) {
      await loaded(page);
      await page.evaluate(() => window.__fake.holding.add('overview'));
      // The event empties the page and sends the reload's overview request within its own
      // task, before anything else the page has queued (a drawing of the emptied page) runs.
      const atOnce = await page.evaluate(() => {
        const before = window.__fake.commandsNamed('overview').length;
        window.__fake.emit('catalog-changed', null);
        return {
          overviewsSent: window.__fake.commandsNamed('overview').length - before,
          emptied: document.querySelector('.catalog-status[aria-busy="true"]') !== null,
        };
      });
      assert.deepEqual(atOnce, { overviewsSent: 1, emptied: true });
      // While the overview is away the chrome shows its loading texts.
      assert.equal(await text(page, '.catalog-status'), '正在读取资料\n管理范围');
      assert.equal(await page.locator('.catalog-status[aria-busy="true"]').count(), 1);
      assert.equal(await page.locator('.workspace-links button').count(), 0);
      assert.equal(await page.locator('.nav-item[aria-label="工作区"] small').innerText(), '0');
      await page.evaluate(() => window.__fake.emit('catalog-changed', null));
      await page.waitForFunction(() => window.__fake.pendingNamed('overview') === 2);

      const newest = overview({ workspaces: [workspace(7, 'Newest', 1)] });
      const older = overview({ workspaces: [workspace(8, 'Older', 1), workspace(9, 'Oldest', 1)] });
      const resourcesBefore = (await callsOf(page, 'resources')).length;
      // The newer load's answer comes first, the superseded load's answer after it.
      await page.evaluate((value) => window.__fake.release('overview', { value }, 'newest'), newest);
      await loaded(page);
      await page.evaluate((value) => window.__fake.release('overview', { value }), older);
      await page.waitForFunction(() => window.__fake.pendingNamed('overview') === 0);
      await letTimePass(page, 50);
      assert.deepEqual(await page.$$eval('.workspace-links button span', (spans) => spans.map((s) => s.innerText)), [
        'Newest',
      ]);
      const resources = (await callsOf(page, 'resources')).slice(resourcesBefore);
      assert.equal(resources.length, 1, 'one list load for the newest generation');
      assert.equal(resources[0].args.query.offset, 0);
    },
  },
  {
    name: 'a page from another catalog state than its overview reloads everything instead of showing it',
    scenario: {
      answers: {
        resources: [
          { value: { session: 'another-session', permission_version: 1, revision: 1, items: [], has_more: false } },
          { value: { session: SESSION, permission_version: 1, revision: 1, items: [], has_more: false } },
        ],
      },
    },
    async run(page) {
      await page.waitForFunction(() => window.__fake.commandsNamed('resources').length === 2);
      await loaded(page);
      assert.equal((await callsOf(page, 'overview')).length, 2);
      assert.equal(await page.locator('.error-banner').count(), 0);
    },
  },
  {
    name: 'opening a form clears a shown error; its frame closes with Escape',
    scenario: { answers: { pick_root: { error: { code: 'conflict', message: '冲突', message_en: 'Conflict' } } } },
    async run(page) {
      await loaded(page);
      await headingButton(page, '添加管理位置').click();
      assert.equal(await page.getByRole('alert').innerText(), '冲突');
      // Not even for one render: an alert that shows and goes again is still announced.
      await page.evaluate(() => {
        window.__formAlerts = 0;
        new MutationObserver((records) => {
          for (const record of records)
            for (const node of record.addedNodes)
              if (node.nodeType === 1 && (node.matches('.form-error') || node.querySelector('.form-error')))
                window.__formAlerts += 1;
        }).observe(document.body, { childList: true, subtree: true });
      });
      await page.locator('.sidebar-section .icon-button').click();
      assert.ok(await page.locator('dialog.modal').evaluate((d) => d.open));
      assert.equal(await page.locator('.error-banner').count(), 0);
      assert.equal(await page.evaluate(() => window.__formAlerts), 0, 'the new form never showed the older error');
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('dialog.modal').count(), 0);
    },
  },
  {
    name: 'the layout follows its breakpoints, and reduced motion stops the animations',
    scenario: { overview: busyCatalog },
    async run(page, problems, url) {
      await loaded(page);
      // The top bar blurs what scrolls under it, in the standard property and in the prefixed
      // one of older WebKit: the built style sheet keeps both.
      assert.equal(await page.locator('.topbar').evaluate((bar) => getComputedStyle(bar).backdropFilter), 'blur(12px)');
      const sheet = await (await fetch(new URL('/assets/index.css', url))).text();
      const topbar = sheet.match(/(?:^|\})\.topbar\{([^}]*)\}/)[1].split(';');
      assert.ok(topbar.includes('backdrop-filter:blur(12px)'), topbar.join(';'));
      assert.ok(topbar.includes('-webkit-backdrop-filter:blur(12px)'), topbar.join(';'));
      const measure = () =>
        page.evaluate(() => {
          const style = (selector) => getComputedStyle(document.querySelector(selector));
          return {
            sidebar: document.querySelector('.sidebar').getBoundingClientRect().width,
            breadcrumb: style('.breadcrumb').display,
            label: style('.nav-label').display,
            mainPadding: style('main').padding,
            search: document.querySelector('.search-area').getBoundingClientRect().width,
            h1: style('h1').fontSize,
          };
        });
      const widths = [
        [1280, { sidebar: 224, breadcrumb: 'flex', label: 'block', h1: '28px' }],
        [1100, { sidebar: 196, breadcrumb: 'flex', label: 'block', h1: '25px' }],
        [900, { sidebar: 196, breadcrumb: 'none', label: 'block', h1: '25px' }],
        [760, { sidebar: 68, breadcrumb: 'none', label: 'none', h1: '25px' }],
      ];
      try {
        for (const [width, expected] of widths) {
          await page.setViewportSize({ width, height: 840 });
          const { mainPadding, search, ...seen } = await measure();
          assert.deepEqual(seen, expected, `at ${width} px`);
          assert.equal(mainPadding, '32px 36px 36px', `main keeps its padding at ${width} px`);
          // At 900 px the search area takes the top bar's width beside the language button.
          if (width === 900) assert.ok(search > 560, `search area ${search} px`);
          if (width === 1280) assert.equal(search, 460);
        }
        await page.emulateMedia({ reducedMotion: 'reduce' });
        await page.evaluate(() => window.__fake.holding.add('overview'));
        await page.evaluate(() => window.__fake.emit('catalog-changed', null));
        assert.equal(
          await page.locator('.spin').evaluate((icon) => getComputedStyle(icon).animationDuration),
          '1e-05s',
        );
      } finally {
        await page.setViewportSize({ width: 1280, height: 840 });
        await page.emulateMedia({ reducedMotion: null });
      }
    },
  },
  {
    name: 'the security policy of the document refuses an injected inline script',
    scenario: {},
    async run(page, problems) {
      await loaded(page);
      // An inline script runs as it is inserted, or never; the policy reports its refusal later.
      const ran = await page.evaluate(() => {
        const script = document.createElement('script');
        script.textContent = 'window.inlineRan = true;';
        document.head.append(script);
        return window.inlineRan === true;
      });
      assert.equal(ran, false);
      while (!problems.some((p) => p.includes('policy violation: script-src'))) await letTimePass(page, 10);
      problems.length = 0; // the violation was the point
    },
  },
];

const preview = {
  name: 'in a plain browser the page is a disabled preview and never shows the loaded state',
  async run(page) {
    await page.waitForSelector('.native-required');
    assert.equal(await text(page, '.native-required strong'), '当前为桌面界面预览');
    assert.equal(await text(page, '.catalog-status'), '正在读取资料\n管理范围');
    assert.equal(await page.locator('.catalog-status[aria-busy="true"]').count(), 1);
    assert.equal(await page.locator('.workspace-links > *').count(), 0);
    for (const name of ['添加网页', '新建工作区'])
      assert.ok(await page.locator('.page-title').getByRole('button', { name }).isDisabled(), name);
    assert.ok(await page.locator('.sidebar-section .icon-button').isDisabled());
    assert.ok(await page.getByRole('combobox').or(page.locator('.search-field input')).first().isDisabled());
    await page.locator('.nav-item[aria-label="工作区"]').click();
    assert.equal(await text(page, 'h1'), '每件工作，都有自己的位置。');
  },
};

export default async function ({ browser, url }) {
  const { page, context, problems, visit } = await openTab(browser, url, installFakeBridge);
  try {
    return await runFlows([...flows, preview], async (flow) => {
      await visit(flow === preview ? undefined : flow.scenario);
      await flow.run(page, problems, url);
      assert.deepEqual(problems, [], 'the page reported problems');
    });
  } finally {
    await context.close();
  }
}
