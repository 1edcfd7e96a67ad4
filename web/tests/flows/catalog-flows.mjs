// Page flows of the catalog views against the fake back end: resource rows and their actions,
// the virtual window and its scroll position, the empty states, the quick search (delay,
// ordering, highlight, request ids), the search view (filters at local midnights, paging with
// the cursor, a stale cursor), the add mode, the workspace cards and tray, and the pointer
// drag with the batch report. The flows run with TZ=Europe/Berlin; the scale walk is
// catalog-scale.mjs.
import assert from 'node:assert/strict';
import { installFakeBridge } from './fake-bridge.mjs';
import { installCatalogBackend } from './catalog-backend.mjs';
import { overview, WORK_FOLDER, workspace } from './fixtures.mjs';
import { drawnTexts, letTimePass, nextDrawing, openTab, outsideTexts, runFlows } from './harness.mjs';

const WORKSPACES = [
  workspace(1, '客户 A', 2),
  workspace(2, 'Thesis', 0),
  workspace(3, 'Taxes', 5),
  workspace(4, 'Garden', 1),
  workspace(5, 'Fifth', 0),
];
const W = WORKSPACES.map((w) => w.id);
export const catalog = (fields) => overview({ roots: [WORK_FOLDER], workspaces: WORKSPACES, ...fields });
const resource = (id, kind, name, location, fields = {}) => ({
  id,
  kind,
  name,
  location,
  status: 'available',
  modified_at: Date.UTC(2024, 2, 3, 11),
  size: 10,
  favorite: false,
  workspace_ids: [],
  ...fields,
});
const ROWS = [
  resource('f1', 'file', 'report.final.PDF', '/home/user/work/2024/report.final.PDF', {
    favorite: true,
    workspace_ids: [W[0]],
  }),
  resource('f2', 'file', 'gone.txt', '/home/user/work/gone.txt', { status: 'missing', modified_at: 0 }),
  resource('f3', 'file', 'secret.key', '/home/user/private/secret.key', { status: 'permission_denied' }),
  resource('f4', 'file', 'moved.docx', 'C:\\docs\\moved.docx', {
    status: 'identity_unconfirmed',
    workspace_ids: [W[0]],
  }),
  resource('l1', 'web', 'Example docs', 'https://example.com/docs/start'),
  resource('f5', 'file', 'Makefile', '/home/user/work/Makefile'),
];

// Names whose right-to-left override shows "invoicehs.pdf" and "wsexe.png" when nothing stops it.
const RLO = '\u202e';
const DISGUISED_FILE = `invoice${RLO}fdp.sh`;
const DISGUISED_WORKSPACE = `ws${RLO}gnp.exe`;
// A managed folder whose override, spilling over, makes "inside.txt" in it read "txt.edisni".
const OVERRIDDEN_FOLDER = `/home/user/managed/dir${RLO}fdp.exe`;

// The list after the answers in flight: the fake answers from timers, so letting a little of the
// page's time pass lets a reload that an action or event started begin before the busy mark is
// looked for.
export const settledList = async (page) => {
  await letTimePass(page, 30);
  await page.waitForSelector('.resources-section:not(:has([aria-busy]))');
};
const callsOf = (page, command) => page.evaluate((name) => window.__fake.commandsNamed(name), command);
const argsOf = async (page, command) => (await callsOf(page, command)).map((call) => call.args);
const texts = (locator) => locator.evaluateAll((nodes) => nodes.map((n) => n.innerText.trim()));
const button = (page, name) => page.getByRole('button', { name, exact: true });
const emit = (page, event) => page.evaluate((name) => window.__fake.emit(name, null), event);
const renderedRows = (page) =>
  page.$$eval('.resource-viewport .resource-row strong', (names) => names.map((n) => n.innerText));
const spacers = (page) =>
  page.$$eval('.resource-viewport > div[aria-hidden="true"]', (divs) =>
    divs.map((d) => d.getBoundingClientRect().height),
  );
const generated = (i) => `report-${i}.${['docx', 'xlsx', 'pdf', 'txt'][i % 4]}`;
// In the page: for each rendered row, its name, the icon set's class of its kind icon and
// whether its star is filled (null without a star), beside what its resource asks for.
const rowIcons = (page) =>
  page.$$eval('.resource-viewport .resource-row', (rows) =>
    rows.map((row) => {
      const star = row.querySelector('.row-actions svg.lucide-star');
      return {
        name: row.querySelector('strong').textContent,
        kind: [...row.querySelector('.resource-icon svg').classList].filter((c) => c !== 'lucide').sort(),
        star: star ? star.getAttribute('fill') === 'currentColor' : null,
        actions: [...row.querySelectorAll('.row-actions button')].map((b) =>
          b.querySelector('svg') ? [...b.querySelector('svg').classList].find((c) => c.startsWith('lucide-')) : null,
        ),
      };
    }),
  );
// What `rowIcons` reads for the row of `item`: the link icon for a link, the file icon for a
// file; a star unless the file is not authorized, filled when starred; then the actions the
// status allows, the relink button without an icon.
const ICON_OF_KIND = { web: ['lucide-link-2', 'lucide-link-horizontal'], file: ['lucide-file'] };
const expectedIcons = (item) => {
  const available = item.status === 'available';
  const actions = [];
  if (item.status !== 'permission_denied') actions.push('lucide-star');
  if (available) actions.push('lucide-external-link');
  if (available && item.kind === 'file') actions.push('lucide-folder-search');
  if (item.kind === 'file' && !available) actions.push(null);
  if (item.kind === 'web') actions.push('lucide-trash', 'lucide-pencil');
  return {
    name: item.status === 'permission_denied' ? '未授权的文件' : item.name,
    kind: ICON_OF_KIND[item.kind],
    star: item.status === 'permission_denied' ? null : item.favorite,
    actions,
  };
};
// Changes the search field as typing does, 10 ms apart, inside the page (a key press sent from
// outside takes longer than that); notes the time of the last change.
export const typeQuickly = (page, values, gap = 10) =>
  page.evaluate(
    async ([list, wait]) => {
      const input = document.querySelector('.search-field input');
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      input.focus();
      for (const [index, value] of list.entries()) {
        if (index > 0) await new Promise((resolve) => setTimeout(resolve, wait));
        setValue.call(input, value);
        input.dispatchEvent(new Event('input', { bubbles: true }));
      }
      window.__typedAt = performance.now();
    },
    [values, gap],
  );
const field = (page) => page.locator('.search-field input');

const flows = [
  {
    name: 'rows show badge, folder line, status and the actions their status allows, in both languages',
    scenario: {
      overview: catalog(),
      catalog: { items: ROWS },
      answers: { pick_relink: { value: false }, open_resource: { value: null } },
    },
    async run(page) {
      await settledList(page);
      const rows = page.locator('.resource-row');
      assert.equal(await rows.count(), 6);
      assert.deepEqual(await texts(page.locator('.table-heading span')), ['资料名称', '最近修改', '操作']);
      assert.deepEqual(await texts(page.locator('.resource-row .file-type')), [
        'PDF',
        'TXT',
        'KEY',
        'DOCX',
        'URL',
        'FILE',
      ]);
      assert.deepEqual(await texts(page.locator('.resource-row small')), [
        '/home/user/work/2024',
        '/home/user/work',
        '重新授权后可访问',
        'C:\\docs',
        'https://example.com/docs/start',
        '/home/user/work',
      ]);
      assert.deepEqual(await texts(page.locator('.resource-row .date')), [
        '2024/3/3',
        '—',
        '2024/3/3',
        '2024/3/3',
        '2024/3/3',
        '2024/3/3',
      ]);
      const missing = rows.nth(1);
      assert.equal(await missing.locator('em').innerText(), '原件不可用');
      assert.deepEqual(
        await missing
          .locator('.row-actions button')
          .evaluateAll((b) => b.map((x) => x.getAttribute('aria-label') ?? x.innerText)),
        ['收藏 gone.txt', '重新指向'],
      );
      const denied = rows.nth(2);
      assert.equal(await denied.locator('strong').innerText(), '未授权的文件');
      assert.equal(await denied.locator('em').innerText(), '未授权 · 关联已保留');
      assert.deepEqual(await texts(denied.locator('.row-actions button')), ['重新指向']);
      assert.equal(await rows.nth(3).locator('em').innerText(), '身份变化，请确认原件');
      assert.deepEqual(
        await rows
          .nth(0)
          .locator('.row-actions button')
          .evaluateAll((b) => b.map((x) => x.getAttribute('aria-label'))),
        ['取消收藏 report.final.PDF', '打开 report.final.PDF', '显示原始位置 report.final.PDF'],
      );
      assert.equal(await rows.nth(0).locator('.is-favorite').count(), 1);
      assert.deepEqual(
        await rows
          .nth(4)
          .locator('.row-actions button')
          .evaluateAll((b) => b.map((x) => x.getAttribute('aria-label'))),
        ['收藏 Example docs', '打开 Example docs', '删除网页 Example docs', '编辑网页 Example docs'],
      );
      assert.equal(await rows.nth(0).locator('.resource-name').getAttribute('title'), '双击打开原件');
      assert.equal(await missing.locator('.resource-name').getAttribute('title'), '原件不可用');
      assert.equal(await rows.nth(0).locator('small').getAttribute('title'), '/home/user/work/2024/report.final.PDF');

      // Actions: unfavorite, relink, a double click opens (not on the check box).
      await rows.nth(0).getByRole('button', { name: '取消收藏 report.final.PDF' }).click();
      await page.waitForFunction(() => window.__fake.commandsNamed('mutate').length === 1);
      assert.deepEqual((await argsOf(page, 'mutate'))[0].request.mutation, {
        type: 'favorite',
        id: 'f1',
        value: false,
      });
      await settledList(page);
      await page.locator('.resource-row').nth(1).getByRole('button', { name: '重新指向' }).click();
      await page.waitForFunction(() => window.__fake.commandsNamed('pick_relink').length === 1);
      assert.deepEqual((await argsOf(page, 'pick_relink'))[0], { id: 'f2', language: 'zh' });
      await settledList(page);
      await page.locator('.resource-row').nth(5).locator('.date').dblclick();
      await page.waitForFunction(() => window.__fake.commandsNamed('open_resource').length === 1);
      assert.deepEqual((await argsOf(page, 'open_resource'))[0], { id: 'f5' });
      await settledList(page);
      // (A real double click on the box would tick it first, and the selection bar that appears
      // moves the rows under the second click.)
      await page.locator('.resource-row').nth(5).locator('input').dispatchEvent('dblclick');
      await page.locator('.resource-row').nth(5).locator('.row-actions button').first().dispatchEvent('dblclick');
      await page.locator('.resource-row').nth(1).locator('.date').dblclick();
      await letTimePass(page, 50);
      assert.equal(
        (await callsOf(page, 'open_resource')).length,
        1,
        'no open from the check box or an unavailable row',
      );

      // The selection bar counts the ticked rows; the mode tabs keep the list until the new one comes.
      await page.locator('.resource-row').nth(0).getByRole('checkbox').check();
      await page.locator('.resource-row').nth(4).locator('.resource-name').click();
      assert.equal(await page.locator('.selection-bar span').innerText(), '2 项已选择');
      assert.equal(await page.locator('.resource-row.selected').count(), 2);
      await button(page, 'EN').click();
      assert.equal(await page.locator('.selection-bar span').innerText(), '2 selected');
      assert.deepEqual(await texts(page.locator('.table-heading span')), ['Resource', 'Modified', 'Actions']);
      assert.equal(await page.locator('.resource-row').nth(2).locator('strong').innerText(), 'Unauthorized file');
      assert.equal(await page.locator('.resource-row').nth(1).locator('em').innerText(), 'Original unavailable');
      assert.deepEqual(await texts(page.locator('.resource-row .date')), [
        '3/3/2024',
        '—',
        '3/3/2024',
        '3/3/2024',
        '3/3/2024',
        '3/3/2024',
      ]);
      await page.getByRole('button', { name: 'Clear selection' }).click();
      assert.equal(await page.locator('.selection-bar').count(), 0);
      await page.locator('.filter-tabs').getByRole('button', { name: 'Favorites' }).click();
      await page.waitForFunction(() => window.__fake.commandsNamed('resources').at(-1).args.query.mode === 'favorites');
      assert.equal(await page.locator('.filter-tabs .on').innerText(), 'Favorites');
    },
  },
  {
    name: 'names with a right-to-left override stand isolated in every catalog view; a backslash is part of a name',
    scenario: {
      overview: catalog({ workspaces: [workspace(1, DISGUISED_WORKSPACE, 2)] }),
      catalog: {
        items: [
          resource('n1', 'file', DISGUISED_FILE, `/home/user/work/odd/${DISGUISED_FILE}`, { workspace_ids: [W[0]] }),
          resource('n2', 'file', 'back\\slash.txt', '/home/user/work/odd/back\\slash.txt', { workspace_ids: [W[0]] }),
        ],
      },
    },
    async run(page) {
      const isolated = (where, text, orderKept = null) => ({ where, text, isolated: true, orderKept });
      const regions = (selectors) =>
        outsideTexts(page, selectors, RLO, [
          DISGUISED_FILE,
          DISGUISED_WORKSPACE,
          `/home/user/work/odd/${DISGUISED_FILE}`,
        ]);
      await settledList(page);
      // On POSIX a backslash is an ordinary character: both files are in the folder odd.
      assert.deepEqual(await texts(page.locator('.resource-row strong')), [DISGUISED_FILE, 'back\\slash.txt']);
      assert.deepEqual(await texts(page.locator('.resource-row small')), [
        '/home/user/work/odd',
        '/home/user/work/odd',
      ]);
      assert.deepEqual(await texts(page.locator('.resource-row .file-type')), ['SH', 'TXT']);
      assert.deepEqual(await regions(['.workspace-links', '.workspace-grid', '.resource-viewport']), [
        isolated('.workspace-links', DISGUISED_WORKSPACE),
        isolated('.workspace-grid', DISGUISED_WORKSPACE),
        isolated('.resource-viewport', DISGUISED_FILE),
      ]);

      await page.locator(`.workspace-links button[data-workspace-id="${W[0]}"]`).click();
      await settledList(page);
      assert.deepEqual(await regions(['.breadcrumb', '.page-title h1', '.workspace-drop-tray']), [
        isolated('.breadcrumb', DISGUISED_WORKSPACE),
        isolated('.page-title h1', DISGUISED_WORKSPACE),
        isolated('.workspace-drop-tray', DISGUISED_WORKSPACE),
      ]);

      // The dropdown in add mode names the workspace; its results show name and location.
      await page.locator('.workspace-toolbar').getByRole('button', { name: '添加文件' }).click();
      await typeQuickly(page, ['s']);
      await page.waitForSelector('.search-group');
      assert.deepEqual(await regions(['.search-scope', '.search-results']), [
        isolated('.search-scope', DISGUISED_WORKSPACE),
        isolated('.search-results', DISGUISED_FILE),
        isolated('.search-results', DISGUISED_FILE),
      ]);
      await page.keyboard.press('Escape');

      // The search view of this workspace: the return button and the scope line name it.
      await page.keyboard.press('Control+k');
      await page.locator('.search-scope').getByRole('button', { name: '当前工作区' }).click();
      await page.locator('.search-all-results').click();
      await settledList(page);
      assert.deepEqual(await regions(['.search-return-bar', '.search-page-scope', '.resource-viewport']), [
        isolated('.search-return-bar', DISGUISED_WORKSPACE),
        isolated('.search-page-scope', DISGUISED_WORKSPACE),
        isolated('.resource-viewport', DISGUISED_FILE),
      ]);
      assert.deepEqual(await texts(page.locator('.resource-row small')), [
        '/home/user/work/odd',
        '/home/user/work/odd',
      ]);

      // Inside a sentence the override stops at the name: the question reads on to its right.
      await page.locator('.search-return-bar button').click();
      await settledList(page);
      await page.locator('.workspace-toolbar').getByRole('button', { name: '删除工作区' }).click();
      assert.deepEqual(await regions(['dialog.modal']), [isolated('dialog.modal', DISGUISED_WORKSPACE, true)]);
    },
  },
  {
    name: 'a folder with a direction override reorders nothing after it: each component of a location is a run of its own',
    scenario: {
      overview: catalog(),
      catalog: {
        items: [
          resource('p1', 'file', 'inside.txt', `${OVERRIDDEN_FOLDER}/inside.txt`),
          resource('p2', 'file', 'deeper.txt', `${OVERRIDDEN_FOLDER}/sub/deeper.txt`),
          resource('p3', 'web', 'inside link', 'https://example.com/a/inside?x=1/2'),
        ],
      },
    },
    async run(page) {
      // The folder's own name shows as it is named, its override inside it; the components after
      // it read on to its right as they are written.
      const folder = '/home/user/managed/direxe.pdf';
      const folderLines = [folder, `${folder}/sub`, 'https://example.com/a/inside?x=1/2'];
      await settledList(page);
      assert.deepEqual(await drawnTexts(page, '.resource-row .resource-name small'), folderLines);
      // Each component its own isolated run; the separators between the runs, outside them.
      const runs = await page.$$eval('.resource-row .resource-name small > bdi', (paths) =>
        paths.map((path) => [
          path.getAttribute('dir'),
          [...path.childNodes].map((node) =>
            node.nodeType === Node.TEXT_NODE ? node.data : `${node.getAttribute('dir')}:${node.textContent}`,
          ),
        ]),
      );
      const components = ['auto:home', '/', 'auto:user', '/', 'auto:managed', '/', 'auto:dir\u202efdp.exe'];
      assert.deepEqual(runs, [
        ['ltr', ['/', ...components]],
        ['ltr', ['/', ...components, '/', 'auto:sub']],
        ['auto', ['https://example.com/a/inside?x=1/2']],
      ]);

      await field(page).fill('inside');
      await page.waitForSelector('.search-group');
      assert.deepEqual(await drawnTexts(page, '.search-result small'), [
        `${folder}/inside.txt`,
        'https://example.com/a/inside?x=1/2',
      ]);
      await page.locator('.search-all-results').click();
      await settledList(page);
      assert.deepEqual(await drawnTexts(page, '.resource-row .resource-name small'), [
        folder,
        'https://example.com/a/inside?x=1/2',
      ]);
    },
  },
  {
    name: 'a long list renders a window of 16 rows; load more keeps the scroll, a reload goes back to the top',
    scenario: { overview: catalog(), catalog: { generate: { count: 250 } } },
    async run(page) {
      await settledList(page);
      assert.equal((await renderedRows(page)).length, 100, 'one full page is rendered whole');
      assert.deepEqual(await spacers(page), []);
      assert.equal(await page.locator('.resource-viewport.virtual').count(), 0);
      await button(page, '加载更多').click();
      await page.waitForFunction(() => document.querySelector('.resource-viewport.virtual'));
      assert.deepEqual((await argsOf(page, 'resources')).at(-1).query, {
        workspace_id: null,
        kind: 'all',
        mode: 'modified',
        offset: 100,
      });
      let names = await renderedRows(page);
      assert.equal(names.length, 16);
      assert.equal(names[0], 'report-0.docx');
      const viewport = page.locator('.resource-viewport');
      assert.equal(await viewport.getAttribute('tabindex'), '0');
      assert.equal(await viewport.evaluate((v) => v.getBoundingClientRect().height), 504);
      assert.equal(
        await page
          .locator('.resource-row')
          .first()
          .evaluate((r) => r.getBoundingClientRect().height),
        84,
      );
      await viewport.evaluate((v) => (v.scrollTop = 840));
      await page.waitForFunction(
        () => document.querySelector('.resource-viewport .resource-row strong').innerText === 'report-6.pdf',
      );
      names = await renderedRows(page);
      assert.equal(names.length, 16);
      assert.deepEqual([names[0], names.at(-1)], [generated(6), generated(21)]);
      assert.deepEqual(await spacers(page), [504, 14952]);
      // The rows stand where the scroll bar says: the 10th row is at the viewport's top edge.
      const top = await page.evaluate(() => {
        const v = document.querySelector('.resource-viewport');
        const row = [...v.querySelectorAll('.resource-row')].find((r) => r.innerText.includes('report-10.pdf'));
        return row.getBoundingClientRect().top - v.getBoundingClientRect().top;
      });
      assert.equal(top, 0);

      // Loading more appends: the first item stays, so does the scroll position.
      await button(page, '加载更多').click();
      await page.waitForFunction(() => window.__fake.commandsNamed('resources').at(-1).args.query.offset === 200);
      await settledList(page);
      assert.equal(await viewport.evaluate((v) => v.scrollTop), 840);
      assert.deepEqual(await spacers(page), [504, (250 - 22) * 84]);
      assert.equal(await button(page, '加载更多').count(), 0);

      // Another mode whose first page starts with the same item: the list leaves virtual mode,
      // and when it grows again its window starts at the top, where the viewport is.
      await page.locator('.filter-tabs').getByRole('button', { name: '全部资料' }).click();
      await page.waitForFunction(() => window.__fake.commandsNamed('resources').at(-1).args.query.mode === 'files');
      await settledList(page);
      assert.equal((await renderedRows(page)).length, 100);
      await button(page, '加载更多').click();
      await page.waitForFunction(() => document.querySelector('.resource-viewport.virtual'));
      await settledList(page);
      assert.equal((await renderedRows(page))[0], generated(0));
      assert.deepEqual(await spacers(page), [0, 184 * 84]);

      // A reload (another change of the catalog) starts from the first page at the top.
      await emit(page, 'catalog-changed');
      await page.waitForFunction(() => window.__fake.commandsNamed('resources').at(-1).args.query.offset === 0);
      await settledList(page);
      assert.equal((await renderedRows(page)).length, 100);
      assert.equal(await page.locator('.resource-viewport').evaluate((v) => v.scrollTop), 0);
      await button(page, '加载更多').click();
      await page.waitForFunction(() => document.querySelector('.resource-viewport.virtual'));
      assert.equal(await page.locator('.resource-viewport').evaluate((v) => v.scrollTop), 0);
      assert.equal((await renderedRows(page))[0], 'report-0.docx');
    },
  },
  {
    name: 'each row shows the icons of its kind, status and mark, also a row of the long list refilled by a scroll',
    scenario: { overview: catalog(), catalog: { generate: { count: 250, varied: true } } },
    async run(page) {
      const items = await page.evaluate(() => window.__catalog.items);
      const shown = (from, to) => items.slice(from, to).map(expectedIcons);
      await settledList(page);
      assert.deepEqual(await rowIcons(page), shown(0, 100));
      await button(page, '加载更多').click();
      await page.waitForFunction(() => document.querySelector('.resource-viewport.virtual'));
      await settledList(page);
      assert.deepEqual(await rowIcons(page), shown(0, 16));
      // Scrolled, each slot of the window stands for another resource: some slots change their
      // kind, others their mark.
      for (const first of [1, 6, 113]) {
        await page.locator('.resource-viewport').evaluate((v, y) => (v.scrollTop = y), (first + 4) * 84);
        await page.waitForFunction(
          (name) => document.querySelector('.resource-viewport .resource-row strong').textContent === name,
          items[first].name,
        );
        assert.deepEqual(await rowIcons(page), shown(first, first + 16), `from row ${first}`);
      }
    },
  },
  {
    name: 'while a reload brings the list again the page keeps its height, unless it is scrolled past the emptied page',
    scenario: { overview: catalog(), catalog: { generate: { count: 100 } } },
    async run(page) {
      await settledList(page);
      const page_ = () =>
        page.evaluate(() => ({
          height: document.documentElement.scrollHeight,
          top: window.scrollY,
          empty: Boolean(document.querySelector('.empty-state[aria-busy]')),
        }));
      const reloadHeld = async () => {
        await page.evaluate(() => window.__fake.holding.add('resources'));
        await emit(page, 'catalog-changed');
        await page.waitForFunction(() => window.__fake.pendingNamed('resources') === 1);
        await page.waitForSelector('.empty-state[aria-busy]');
        return page_();
      };
      // The page keeps the height it was drawn at last: each state is read once drawn.
      const release = async () => {
        await page.evaluate(() => {
          window.__fake.holding.delete('resources');
          window.__fake.release('resources');
        });
        await settledList(page);
        await nextDrawing(page);
        return page_();
      };
      await nextDrawing(page);
      const full = (await page_()).height;
      assert.ok(full > 3 * 840, `a list of 100 rows is taller than the window (${full})`);

      // At the top the window shows what it showed with the collapsed page: the kept room lies
      // below the footer.
      assert.deepEqual(await reloadHeld(), { height: full, top: 0, empty: true });
      const footer = await page.locator('main > footer').evaluate((f) => f.getBoundingClientRect().bottom);
      assert.ok(footer < full / 4, `the footer ends the emptied page, above the kept room (${footer})`);
      assert.deepEqual(await release(), { height: full, top: 0, empty: false });

      // Scrolled past where the emptied page ends: it collapses, and the scroll moves up.
      await page.evaluate(() => window.scrollTo(0, 3000));
      const held = await reloadHeld();
      assert.ok(held.height < full && held.top < 3000, JSON.stringify(held));
      assert.ok(held.top <= Math.max(0, held.height - 840), JSON.stringify(held));
      assert.equal((await release()).height, full);
    },
  },
  {
    name: 'pressing the view already shown loads it again from its start, also while a reload is on its way',
    scenario: { overview: catalog(), catalog: { items: ROWS } },
    async run(page) {
      await settledList(page);
      const resourceCalls = async () => (await callsOf(page, 'resources')).length;
      // Each press sends one more overview and list request and shows the rows again.
      const again = async (label, press, rows) => {
        const before = await resourceCalls();
        await press();
        await page.waitForFunction((n) => window.__fake.commandsNamed('resources').length === n + 1, before);
        await settledList(page);
        assert.equal(await page.locator('.resource-row').count(), rows, label);
        assert.equal(await page.locator('.empty-state').count(), 0, label);
      };
      const nav = (label) => () => page.locator(`.nav-item[aria-label="${label}"]`).click();
      // The load starts from an effect a drawing after the press; the drawing in between
      // already shows it on its way, not the empty list's texts.
      const between = await page.evaluate(async () => {
        document.querySelector('.nav-item[aria-label="所有文件"]').click();
        await new Promise((resolve) => queueMicrotask(resolve));
        return [...document.querySelectorAll('.empty-state')].map((state) => [
          state.getAttribute('aria-busy'),
          state.querySelector('h3')?.textContent,
        ]);
      });
      assert.deepEqual(between, [['true', '正在读取资料']]);
      await settledList(page);
      const link = (selector) => () => page.locator(selector).click();
      await again('home, from its navigation item', nav('个人工作台'), 6);
      await again('home, from the brand', link('.brand'), 6);
      await again('all files', nav('所有文件'), 6);
      await again('all files again', nav('所有文件'), 6);
      await again('favorites', nav('收藏'), 1);
      await again('favorites again', nav('收藏'), 1);
      const sidebar = `.workspace-links button[data-workspace-id="${W[0]}"]`;
      await again('the workspace', link(sidebar), 2);
      await again('the workspace from the sidebar', link(sidebar), 2);
      await again(
        'the workspace from the drop tray',
        link(`.workspace-drop-tray button[data-workspace-id="${W[0]}"]`),
        2,
      );
      await again(
        'the workspace from its quick-search result',
        async () => {
          await field(page).fill('客户');
          await page.locator('#search-result-0').click();
        },
        2,
      );
      assert.equal(await field(page).inputValue(), '', 'the navigation emptied the field');

      // A reload on its way when the same view is pressed again: the press starts a load of
      // its own, and the page leaves its loading state once that load is answered. (While the
      // overview is away the sidebar lists no workspace: the navigation item is pressed.)
      await again('all files once more', nav('所有文件'), 6);
      await page.evaluate(() => window.__fake.holding.add('overview'));
      await emit(page, 'catalog-changed');
      await page.waitForFunction(() => window.__fake.pendingNamed('overview') === 1);
      assert.equal(await page.locator('.empty-state h3').innerText(), '正在读取资料');
      await nav('所有文件')();
      await page.waitForFunction(() => window.__fake.pendingNamed('overview') === 2);
      await page.evaluate(() => {
        window.__fake.holding.delete('overview');
        window.__fake.release('overview');
        window.__fake.release('overview');
      });
      await settledList(page);
      assert.equal(await page.locator('.resource-row').count(), 6);
      assert.equal(await page.locator('.workspace-links button').count(), WORKSPACES.length);
      assert.equal(await page.locator('.catalog-status').innerText(), '已管理 1 个目录\n管理范围');
    },
  },
  {
    name: 'in the search view a control that is already on, or View all results again, shows the results again',
    scenario: { overview: catalog(), catalog: { items: ROWS } },
    async run(page) {
      await settledList(page);
      const pageCalls = async () => (await callsOf(page, 'search_page')).length;
      const again = async (label, press, query, rows) => {
        const before = await pageCalls();
        await press();
        await page.waitForFunction((n) => window.__fake.commandsNamed('search_page').length > n, before);
        await settledList(page);
        assert.equal((await argsOf(page, 'search_page')).at(-1).request.request.query, query, label);
        assert.equal(await page.locator('.resource-row').count(), rows, label);
        assert.equal(await page.locator('.empty-state').count(), 0, label);
      };
      await field(page).fill('o');
      await page.locator('.search-all-results').click();
      await page.waitForSelector('.search-filter-bar');
      await settledList(page);
      const all = await page.locator('.resource-row').count();
      assert.ok(all > 1);
      const tabs = page.locator('.workspace-toolbar .filter-tabs');
      await again('the kind tab that is on', () => tabs.getByRole('button', { name: '全部' }).click(), 'o', all);
      await tabs.getByRole('button', { name: '文件' }).click();
      await settledList(page);
      const files = await page.locator('.resource-row').count();
      await again('another kind tab that is on', () => tabs.getByRole('button', { name: '文件' }).click(), 'o', files);
      await again(
        'the scope chip that is on',
        async () => {
          await field(page).focus();
          await page.locator('.search-scope .chip.on').click();
        },
        'o',
        files,
      );
      await again(
        'View all results after typing in the search view',
        async () => {
          await field(page).fill('report');
          await page.locator('.search-all-results').click();
        },
        'report',
        1,
      );
      assert.equal(await page.locator('.search-return-bar span').innerText(), '返回个人工作台');
    },
  },
  {
    name: 'the empty states: first use offers locations, favorites offer nothing, an empty link tab offers a link',
    scenario: {
      overview: catalog({ roots: [], workspaces: [] }),
      catalog: { items: [] },
      answers: { pick_root: { value: null } },
    },
    async run(page) {
      await settledList(page);
      const empty = page.locator('.empty-state');
      assert.equal(await empty.getAttribute('class'), 'empty-state first-use');
      assert.equal(await empty.locator('h3').innerText(), '文件原地不动，多一个更容易找的入口');
      assert.equal(await empty.locator('.actions button').innerText(), '添加管理位置');
      assert.deepEqual(await texts(empty.locator('.location-suggestions button')), ['桌面', '下载', '文档']);
      assert.deepEqual(await texts(empty.locator('.onboarding-notes span')), [
        '仅扫描所选位置',
        '支持文件与网页',
        '本地存储，无需登录',
      ]);
      await empty.getByRole('button', { name: '下载' }).click();
      await page.waitForFunction(() => window.__fake.commandsNamed('pick_root').length === 1);
      assert.deepEqual((await argsOf(page, 'pick_root'))[0], { language: 'zh', suggestion: 'downloads' });
      await settledList(page);
      await button(page, 'EN').click();
      assert.equal(await empty.locator('h3').innerText(), 'Your files stay in place. Finding them gets easier.');
      await empty.getByRole('button', { name: 'Add location' }).click();
      await page.waitForFunction(() => window.__fake.commandsNamed('pick_root').length === 2);
      assert.deepEqual((await argsOf(page, 'pick_root'))[1], { language: 'en', suggestion: null });
      await settledList(page);
      await button(page, '中文').click();

      // With a location: favorites say so and offer no button.
      await page.evaluate(
        (overview) => (window.__fake.overview = overview),
        catalog({ workspaces: [workspace(1, '空的')] }),
      );
      await emit(page, 'catalog-changed');
      await page.locator('.nav-item[aria-label="收藏"]').click();
      await settledList(page);
      assert.equal(await empty.locator('h3').innerText(), '还没有收藏的资料');
      assert.equal(await empty.locator('button').count(), 0);
      assert.equal(await empty.getAttribute('class'), 'empty-state');

      await page.locator('.workspace-links button').first().click();
      await settledList(page);
      assert.deepEqual(await texts(empty.locator('.actions button')), ['添加文件', '添加网页']);
      await page.locator('.workspace-toolbar .filter-tabs').getByRole('button', { name: '网页' }).click();
      await page.waitForFunction(() => window.__fake.commandsNamed('resources').at(-1).args.query.kind === 'web');
      await settledList(page);
      assert.equal(await empty.locator('h3').innerText(), '此分类下暂无资料');
      assert.equal(await empty.locator('p').innerText(), '添加与这件工作有关的网页。');
      assert.deepEqual(await texts(empty.locator('.actions button')), ['添加网页']);
    },
  },
  {
    name: 'typing quickly sends one quick search 40 ms after the last key; results are grouped with the best match highlighted',
    scenario: {
      overview: catalog(),
      catalog: {
        items: [
          resource('A', 'file', 'plan-a.docx', '/w/plan-a.docx'),
          resource('B', 'web', 'plan b', 'https://example.com/plan'),
        ],
      },
      answers: { open_resource: { value: null } },
    },
    async run(page) {
      await settledList(page);
      // The back end's order here: the file, the link, then the workspace (named to match).
      await page.evaluate(() => {
        const answer = window.__fake.answers.search;
        window.__fake.answers.search = (args) => {
          const result = answer(args);
          window.__searchedAt = performance.now();
          return result;
        };
      });
      await page.evaluate(
        (overview) => (window.__fake.overview = overview),
        catalog({ workspaces: [workspace(1, 'plan C')] }),
      );
      await emit(page, 'catalog-changed');
      await settledList(page);
      await field(page).click();
      assert.equal(await page.locator('.search-panel .search-empty strong').innerText(), '输入名称或路径');
      await typeQuickly(page, ['p', 'pl', 'pla']);
      await page.waitForFunction(() => window.__fake.commandsNamed('search').length === 1);
      await page.waitForSelector('.search-group');
      await letTimePass(page, 100);
      const searches = await argsOf(page, 'search');
      assert.equal(searches.length, 1);
      assert.deepEqual(searches[0].request, { request_id: 1, query: 'pla', workspace_id: null, kind: 'all' });
      assert.equal(searches[0].session, 'b1e2c3d4-0000-4000-8000-00000000beef');
      assert.ok(
        (await page.evaluate(() => window.__searchedAt - window.__typedAt)) >= 35,
        'sent 40 ms after the last key',
      );
      assert.equal((await callsOf(page, 'cancel_search')).length, 0, 'no cancel for cleared timers');
      assert.equal((await callsOf(page, 'begin_search_session')).length, 1);

      assert.deepEqual(await texts(page.locator('.search-group-heading')), ['工作区\n1', '文件\n1', '网页\n1']);
      assert.deepEqual(await texts(page.locator('.search-result strong')), ['plan C', 'plan-a.docx', 'plan b']);
      assert.equal(await page.locator('.search-result.highlighted strong').innerText(), 'plan-a.docx');
      assert.equal(await field(page).getAttribute('aria-activedescendant'), 'search-result-1');
      assert.equal(await page.locator('#search-result-0 small').innerText(), '工作区');
      assert.deepEqual(await texts(page.locator('.search-group-jumps button')), ['工作区\n1', '文件\n1', '网页\n1']);
      assert.equal(
        await page.locator('.search-group-jumps button').first().getAttribute('aria-label'),
        '跳到工作区结果',
      );
      // Arrows move on from the default highlight and wrap.
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      assert.equal(await page.locator('.search-result.highlighted strong').innerText(), 'plan C');
      await page.keyboard.press('ArrowUp');
      assert.equal(await page.locator('.search-result.highlighted strong').innerText(), 'plan b');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => window.__fake.commandsNamed('open_resource').length === 1);
      assert.deepEqual((await argsOf(page, 'open_resource'))[0], { id: 'A' });
      assert.equal(await page.locator('.search-panel').count(), 0, 'opening closes the dropdown');

      await button(page, 'EN').click();
      await field(page).click();
      await page.waitForSelector('.search-group');
      assert.deepEqual(await texts(page.locator('.search-group-heading')), ['Workspaces\n1', 'Files\n1', 'Links\n1']);
      assert.equal(
        await page.locator('.search-group-jumps button').nth(2).getAttribute('aria-label'),
        'Jump to Links results',
      );
      assert.equal(await page.locator('.search-all-results').innerText(), 'View all results');
      assert.equal(await page.locator('.search-scope span').innerText(), 'Search scope');
      assert.equal(await page.locator('.search-footer span').last().innerText(), 'Authorized scope');
    },
  },
  {
    name: 'from the drawing right after a key the dropdown shows the search on its way, not "no match" or older results',
    scenario: {
      overview: catalog({ workspaces: [] }),
      catalog: {
        items: [
          resource('A', 'file', 'plan-a.docx', '/w/plan-a.docx'),
          resource('B', 'web', 'plan b', 'https://example.com/plan'),
        ],
      },
    },
    async run(page) {
      await settledList(page);
      await field(page).click();
      // One change of the field, then the drawing right after it: the quick search itself starts
      // from an effect, and its answer comes at the earliest 40 ms later.
      const afterKey = (value) =>
        page.evaluate(async (text) => {
          const input = document.querySelector('.search-field input');
          Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, text);
          input.dispatchEvent(new Event('input', { bubbles: true }));
          await new Promise((resolve) => queueMicrotask(resolve));
          const results = document.querySelector('.search-results');
          return {
            busy: results.getAttribute('aria-busy'),
            status: results.querySelector('[role="status"]')?.innerText ?? null,
            noMatch: results.querySelector('.search-empty strong')?.innerText ?? null,
            results: results.querySelectorAll('.search-result').length,
            jumps: document.querySelectorAll('.search-group-jumps').length,
          };
        }, value);
      const onItsWay = (status) => ({ busy: 'true', status, noMatch: null, results: 0, jumps: 0 });
      // The first key after the empty field.
      assert.deepEqual(await afterKey('p'), onItsWay('正在搜索…'));
      await page.waitForSelector('.search-group');
      assert.equal(await page.locator('.search-result').count(), 2);
      // A key while the results of the text before it are shown: they go at once.
      assert.deepEqual(await afterKey('pl'), onItsWay('正在搜索…'));
      await page.waitForSelector('.search-group');
      await button(page, 'EN').click();
      assert.deepEqual(await afterKey('plan b'), onItsWay('Searching…'));
      await page.waitForSelector('.search-group');
      assert.deepEqual(await texts(page.locator('.search-result strong')), ['plan b']);
      // Erasing the text shows the prompt at once, not the results.
      assert.deepEqual(await afterKey(''), {
        busy: null,
        status: null,
        noMatch: 'Search by name or path',
        results: 0,
        jumps: 0,
      });
    },
  },
  {
    name: 'an ambiguous best match highlights nothing; answers after Escape or with another request id are dropped',
    scenario: {
      overview: catalog({ workspaces: [] }),
      catalog: {
        items: [
          resource('R1', 'file', 'Report', '/w/Report'),
          resource('R2', 'web', 'report', 'https://example.com/r'),
        ],
      },
      answers: { open_resource: { value: null } },
    },
    async run(page) {
      await settledList(page);
      await field(page).fill('report');
      await page.waitForSelector('.search-group');
      assert.equal(await page.locator('.search-result.highlighted').count(), 0);
      assert.equal(await field(page).getAttribute('aria-activedescendant'), null);
      await page.keyboard.press('Enter');
      await letTimePass(page, 50);
      assert.equal((await callsOf(page, 'open_resource')).length, 0, 'Enter does nothing');
      await page.keyboard.press('ArrowUp');
      assert.equal(await page.locator('.search-result.highlighted strong').innerText(), 'report');
      await page.keyboard.press('ArrowDown');
      assert.equal(await page.locator('.search-result.highlighted strong').innerText(), 'Report');

      // A slow answer that comes after Escape is dropped.
      await page.evaluate(() => window.__fake.holding.add('search'));
      await field(page).fill('repo');
      await page.waitForFunction(() => window.__fake.pendingNamed('search') === 1);
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('.search-panel').count(), 0);
      await page.evaluate(() => window.__fake.release('search'));
      await letTimePass(page, 50);
      assert.equal(await page.locator('.search-panel').count(), 0);
      assert.equal(await page.locator('.error-banner').count(), 0);

      // An answer echoing another request id is ignored in the dropdown.
      await page.keyboard.press('Control+k');
      await page.waitForFunction(() => window.__fake.pendingNamed('search') === 1);
      const sent = (await argsOf(page, 'search')).at(-1).request;
      await page.evaluate(
        (id) =>
          window.__fake.release('search', {
            value: {
              request_id: id + 1000,
              page: {
                session: window.__fake.overview.session,
                permission_version: 3,
                revision: 7,
                items: [
                  {
                    id: 'X',
                    kind: 'file',
                    name: 'intruder',
                    location: '/x',
                    status: 'available',
                    modified_at: 0,
                    size: 0,
                    favorite: false,
                    workspace_ids: [],
                  },
                ],
                has_more: false,
              },
            },
          }),
        sent.request_id,
      );
      await page.waitForFunction(() => !document.querySelector('.search-results[aria-busy]'));
      assert.equal(await page.locator('.search-result').count(), 0);
      assert.equal(await page.locator('.search-empty strong').innerText(), '没有匹配资料');
      // The next search (typing) is answered normally; the superseded one was cancelled.
      await page.evaluate(() => window.__fake.holding.delete('search'));
      await field(page).fill('Repor');
      await page.waitForSelector('.search-group');
      assert.deepEqual(await texts(page.locator('.search-result strong')), ['Report', 'report']);
      assert.ok(
        (await argsOf(page, 'cancel_search')).some((c) => c.lane === 'quick' && c.requestId === sent.request_id),
      );
      // A press outside the search area closes the dropdown.
      await page.locator('h1').click();
      assert.equal(await page.locator('.search-panel').count(), 0);
      // Command-K opens it again with the text selected.
      await page.keyboard.press('Control+k');
      assert.equal(await page.locator('.search-panel').count(), 1);
      assert.equal(await field(page).evaluate((input) => [input.selectionStart, input.selectionEnd].join()), '0,5');
    },
  },
  {
    name: 'the search view pages with its cursor, converts the filters at local midnights, restarts on a stale cursor',
    scenario: { overview: catalog(), catalog: { generate: { count: 230 } } },
    async run(page) {
      await settledList(page);
      await page.locator('.nav-item[aria-label="所有文件"]').click();
      await settledList(page);
      await field(page).fill('report');
      await page.waitForSelector('.search-all-results');
      await page.locator('.search-all-results').click();
      await page.waitForSelector('.search-filter-bar');
      await settledList(page);
      assert.equal(await page.locator('h1').innerText(), '搜索结果：report');
      assert.equal(await page.locator('.search-return-bar span').innerText(), '返回所有文件');
      assert.equal(await page.locator('.search-page-scope').innerText(), '全部资料');
      let request = (await argsOf(page, 'search_page')).at(-1).request;
      assert.deepEqual(request, {
        request: { request_id: request.request.request_id, query: 'report', workspace_id: null, kind: 'all' },
        offset: 0,
        sort: 'relevance',
      });
      assert.equal((await renderedRows(page)).length, 100);

      // Dates through the spring change (31 March has 23 hours in Berlin), and a path as typed.
      await page.locator('.search-filter-bar input[type="date"]').first().fill('2024-03-03');
      await page.locator('.search-filter-bar input[type="date"]').nth(1).fill('2024-03-31');
      await page.locator('.path-filter input').fill('  ');
      await settledList(page);
      request = (await argsOf(page, 'search_page')).at(-1).request;
      assert.equal(request.modified_from, Date.UTC(2024, 2, 2, 23));
      assert.equal(request.modified_to, Date.UTC(2024, 2, 31, 22));
      assert.equal(request.path_prefix, '  ');
      assert.equal(
        await page.locator('.search-filter-bar input[type="date"]').first().getAttribute('max'),
        '2024-03-31',
      );
      await page.locator('.search-filter-bar').getByRole('button', { name: '清除筛选' }).click();
      await settledList(page);
      request = (await argsOf(page, 'search_page')).at(-1).request;
      assert.deepEqual(Object.keys(request), ['request', 'offset', 'sort']);
      assert.ok(await page.locator('.search-filter-bar .text-button').isDisabled());
      await page.locator('.workspace-toolbar select').selectOption('name');
      await settledList(page);
      assert.equal((await argsOf(page, 'search_page')).at(-1).request.sort, 'name');

      // Load more sends the kept cursor with its offset.
      await button(page, '加载更多').click();
      await page.waitForFunction(() => window.__fake.commandsNamed('search_page').at(-1).args.request.offset === 100);
      await settledList(page);
      request = (await argsOf(page, 'search_page')).at(-1).request;
      assert.equal(request.cursor.next_offset, 100);
      assert.equal(await page.locator('.resource-viewport.virtual').count(), 1);

      // The catalog moves on: the cursor is stale, the view goes back to page 1 with a toast.
      await page.evaluate(() => (window.__fake.overview = { ...window.__fake.overview, revision: 8 }));
      const before = (await callsOf(page, 'search_page')).length;
      await button(page, '加载更多').click();
      await page.waitForSelector('.toast');
      assert.equal(await page.locator('.toast').innerText(), '资料已更新，正在重新加载搜索结果');
      await settledList(page);
      const offsets = (await argsOf(page, 'search_page')).slice(before).map((c) => c.request.offset);
      assert.deepEqual(offsets, [200, 0]);
      assert.equal(await page.locator('.error-banner').count(), 0);
      assert.equal((await renderedRows(page)).length, 100);
      const cancelled = (await argsOf(page, 'cancel_search')).filter((c) => c.lane === 'page');
      assert.ok(cancelled.length >= 3, 'superseded page requests are cancelled on their lane');

      // The kind tab, and the return button back to the remembered view.
      await page.locator('.search-filter-bar').waitFor();
      await page.locator('.workspace-toolbar .filter-tabs').getByRole('button', { name: '工作区' }).click();
      await settledList(page);
      assert.equal((await argsOf(page, 'search_page')).at(-1).request.request.kind, 'workspace');
      assert.equal(await page.locator('.empty-state h3').innerText(), '没有匹配的资料');
      await button(page, 'EN').click();
      assert.equal(await page.locator('.search-return-bar span').innerText(), 'Back to all files');
      assert.equal(await page.locator('.empty-state h3').innerText(), 'No matching resources');
      await page.locator('.search-return-bar button').click();
      assert.equal(await page.locator('h1').innerText(), 'All files');
    },
  },
  {
    name: 'a search page with another request id, or more pages without a cursor, fails with its own text',
    scenario: { overview: catalog(), catalog: { generate: { count: 10 } } },
    async run(page) {
      await settledList(page);
      await page.evaluate(() => {
        const answer = window.__fake.answers.search_page;
        window.__fake.answers.search_page = (args) => {
          const result = answer(args);
          if (window.__break === 'id') result.value.request_id += 1;
          if (window.__break === 'cursor') result.value.page.has_more = true;
          return result;
        };
        window.__break = 'id';
      });
      await field(page).fill('report');
      await page.locator('.search-all-results').click();
      await page.getByRole('alert').waitFor();
      assert.equal(await page.getByRole('alert').innerText(), '搜索响应标识不匹配，请重试');
      await button(page, 'EN').click();
      assert.equal(await page.getByRole('alert').innerText(), 'Search response mismatch. Please retry.');
      await page.evaluate(() => (window.__break = 'cursor'));
      await field(page).fill('report-1');
      await page.waitForFunction(
        () =>
          document.querySelector('[role="alert"] span')?.innerText === 'Search pagination is incomplete. Please retry.',
      );
      // Clearing the field sends the empty text; the back end's refusal shows as it comes.
      await page.evaluate(() => {
        window.__break = null;
        window.__fake.answers.search_page = () => ({
          error: {
            code: 'invalid_input',
            message: '请输入 1–256 字搜索内容',
            message_en: 'Enter between 1 and 256 characters to search.',
          },
        });
      });
      await field(page).fill('');
      await page.waitForFunction(
        () =>
          document.querySelector('[role="alert"] span')?.innerText === 'Enter between 1 and 256 characters to search.',
      );
      assert.equal((await argsOf(page, 'search_page')).at(-1).request.request.query, '');
      await settledList(page);
      assert.equal(await page.locator('.empty-state h3').innerText(), 'No matching resources');
    },
  },
  {
    name: 'add mode searches files only and links the chosen one to the open workspace, staying open',
    scenario: {
      overview: catalog(),
      catalog: {
        items: [
          resource('A', 'file', 'alpha.txt', '/w/alpha.txt'),
          resource('B', 'web', 'alpha link', 'https://example.com/a'),
        ],
      },
    },
    async run(page) {
      await settledList(page);
      await page.locator(`.workspace-links button[data-workspace-id="${W[1]}"]`).click();
      await settledList(page);
      await page.locator('.workspace-toolbar').getByRole('button', { name: '添加文件' }).click();
      assert.equal(await page.locator('.search-panel').count(), 1);
      assert.ok(await field(page).evaluate((input) => input === document.activeElement));
      assert.equal(await page.locator('.search-scope span').innerText(), '添加到：Thesis');
      assert.deepEqual(await texts(page.locator('.search-scope .chip')), ['全部已授权文件']);
      await page.keyboard.type('alpha');
      await page.waitForSelector('.search-group');
      // (Keys sent from outside may come more than 40 ms apart: each pause may send a search.)
      const { request_id: sentId, ...sent } = (await argsOf(page, 'search')).at(-1).request;
      assert.deepEqual(sent, { query: 'alpha', workspace_id: null, kind: 'file' });
      assert.ok(sentId >= 1);
      assert.deepEqual(await texts(page.locator('.search-result strong')), ['alpha.txt']);
      assert.equal(await page.locator('.search-result-action').innerText(), '加入');
      assert.equal(await page.locator('.search-all-results').count(), 0);
      const searched = (await callsOf(page, 'search')).length;
      await page.keyboard.press('Enter');
      await page.waitForSelector('.toast');
      assert.equal(await page.locator('.toast').innerText(), '已加入工作区');
      assert.deepEqual((await argsOf(page, 'mutate'))[0].request.mutation, {
        type: 'link',
        workspace_id: W[1],
        resource_ids: ['A'],
      });
      // The refresh after the action searches the same text again.
      await page.waitForFunction((n) => window.__fake.commandsNamed('search').length === n + 1, searched);
      assert.equal((await argsOf(page, 'search')).at(-1).request.query, 'alpha');
      await page.waitForSelector('.search-group');
      assert.equal(await page.locator('.search-scope span').innerText(), '添加到：Thesis', 'still in add mode');
      // Outside add mode the scope row offers the open workspace.
      await page.keyboard.press('Escape');
      await page.keyboard.press('Control+k');
      assert.deepEqual(await texts(page.locator('.search-scope .chip')), ['全部资料', '当前工作区']);
      await page.locator('.search-scope .chip').nth(1).click();
      await page.waitForFunction(() => window.__fake.commandsNamed('search').at(-1).args.request.workspace_id !== null);
      assert.equal((await argsOf(page, 'search')).at(-1).request.workspace_id, W[1]);
    },
  },
  {
    name: 'workspace cards, the create card and the drop tray follow the overview',
    scenario: { overview: catalog(), catalog: { items: ROWS } },
    async run(page) {
      await settledList(page);
      const cards = () =>
        page.$$eval('.workspace-grid .workspace-card', (c) =>
          c.map((x) => [x.className, x.dataset.workspaceId ?? null]),
        );
      assert.deepEqual(await cards(), [
        ['workspace-card tone-0', W[0]],
        ['workspace-card tone-1', W[1]],
        ['workspace-card tone-2', W[2]],
      ]);
      assert.equal(await page.locator('.workspace-section').getAttribute('aria-label'), '我的工作区');
      assert.equal(await page.locator('.workspace-card p').first().innerText(), '2 份资料');
      assert.equal(await page.locator('.workspace-drop-tray').count(), 0, 'no tray on home');
      await page.locator('.workspace-section .text-button').click();
      assert.equal(await page.locator('h1').innerText(), '每件工作，都有自己的位置。');
      assert.deepEqual(await cards(), [
        ['workspace-card tone-0', W[0]],
        ['workspace-card tone-1', W[1]],
        ['workspace-card tone-2', W[2]],
        ['workspace-card tone-3', W[3]],
        ['workspace-card tone-0', W[4]],
        ['workspace-card create-card', null],
      ]);
      assert.equal(await page.locator('.section-heading span').innerText(), '5 个工作区');
      const tone = await page.locator('.workspace-card.tone-3 .card-icon').evaluate((i) => getComputedStyle(i).color);
      assert.equal(tone, 'rgb(189, 152, 101)');
      await page.locator('.create-card').click();
      assert.ok(await page.locator('dialog.modal').evaluate((d) => d.open));
      await page.keyboard.press('Escape');
      await page.locator('.nav-item[aria-label="所有文件"]').click();
      await settledList(page);
      assert.deepEqual(await texts(page.locator('.workspace-drop-tray button')), [
        '客户 A\n2',
        'Thesis\n0',
        'Taxes\n5',
        'Garden\n1',
        'Fifth\n0',
      ]);
      assert.equal(await page.locator('.workspace-drop-tray > span').innerText(), '拖放加入工作区');
      await page.locator('.workspace-drop-tray button').nth(2).click();
      assert.equal(await page.locator('h1').innerText(), 'Taxes');
      assert.equal(await page.locator('.workspace-drop-tray button').count(), 5, 'the open workspace too');
      assert.deepEqual(await texts(page.locator('.workspace-toolbar .filter-tabs button')), ['全部', '文件', '网页']);
      await button(page, 'EN').click();
      assert.deepEqual(await texts(page.locator('.workspace-toolbar .actions button')), [
        'Rename',
        'Delete workspace',
        'Add files',
        'Choose local files',
      ]);
      assert.equal(await page.locator('.workspace-drop-tray > span').innerText(), 'Drop to add to a workspace');
    },
  },
  {
    name: 'a pointer drag starts at 7 px, marks the workspace under the pointer, links on release and swallows the click',
    scenario: { overview: catalog(), catalog: { items: ROWS } },
    async run(page) {
      await page.locator('.nav-item[aria-label="所有文件"]').click();
      await settledList(page);
      const name = page.locator('.resource-row').nth(0).locator('.resource-name');
      const box = await name.boundingBox();
      const x = box.x + 20;
      const y = box.y + box.height / 2;
      // 6 px: no drag; the release is the row's own click, which selects it.
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + 6, y);
      assert.equal(await page.locator('.drag-preview').count(), 0);
      await page.mouse.up();
      assert.equal(await page.locator('.resource-row.selected').count(), 1);
      await page.getByRole('button', { name: '取消选择' }).click();

      // 7 px starts it; the tray button under the pointer is marked.
      const tray = page.locator('.workspace-drop-tray button').nth(1);
      const target = await tray.boundingBox();
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + 7, y);
      assert.equal(await page.locator('.drag-preview').innerText(), '1 份资料 · 拖到工作区加入');
      const preview = await page.locator('.drag-preview').boundingBox();
      assert.deepEqual([preview.x, preview.y], [x + 7 + 14, y + 14]);
      await page.mouse.move(target.x + 10, target.y + 10, { steps: 3 });
      assert.equal(await page.locator('.drop-target').getAttribute('data-workspace-id'), W[1]);
      assert.equal(await page.locator('.drop-target').count(), 1);
      // Escape ends it: nothing linked, nothing marked.
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('.drag-preview').count(), 0);
      assert.equal(await page.locator('.drop-target').count(), 0);
      await page.mouse.up();
      assert.equal((await callsOf(page, 'mutate')).length, 0);

      // Dragged onto a workspace card-like target and released: one link, saved.
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(target.x + 10, target.y + 10, { steps: 4 });
      await page.mouse.up();
      await page.waitForSelector('.toast');
      assert.equal(await page.locator('.toast').innerText(), '已保存');
      assert.deepEqual((await argsOf(page, 'mutate'))[0].request.mutation, {
        type: 'link',
        workspace_id: W[1],
        resource_ids: ['f1'],
      });
      assert.equal(await page.locator('h1').innerText(), '所有文件', 'the click on the tray button was swallowed');
      await settledList(page);

      // A drag that ends on its own row does not toggle it.
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + 30, y, { steps: 3 });
      await page.mouse.move(x, y, { steps: 3 });
      await page.mouse.up();
      assert.equal(await page.locator('.resource-row.selected').count(), 0);
      // The secondary button, a check box or a row action start nothing.
      await page.mouse.down({ button: 'right' });
      await page.mouse.move(x + 40, y);
      assert.equal(await page.locator('.drag-preview').count(), 0);
      await page.mouse.up({ button: 'right' });
      const star = await page.locator('.resource-row').nth(0).locator('.row-actions button').first().boundingBox();
      await page.mouse.move(star.x + 5, star.y + 5);
      await page.mouse.down();
      await page.mouse.move(star.x + 40, star.y + 40);
      assert.equal(await page.locator('.drag-preview').count(), 0);
      await page.mouse.up();
    },
  },
  {
    name: 'dragging a selection links one id at a time onto the main column and reports the failure by name',
    scenario: { overview: catalog(), catalog: { items: ROWS, failLink: ['f3'] } },
    async run(page) {
      await page.locator(`.workspace-links button[data-workspace-id="${W[0]}"]`).click();
      await page.evaluate(() => window.__fake.commandsNamed('resources'));
      await page.evaluate(
        (all) =>
          (window.__catalog.items = all.map((r) => ({
            ...r,
            workspace_ids: [window.__fake.overview.workspaces[0].id],
          }))),
        ROWS,
      );
      await emit(page, 'catalog-changed');
      await settledList(page);
      for (const index of [4, 2, 0]) await page.locator('.resource-row').nth(index).getByRole('checkbox').check();
      const from = await page.locator('.resource-row').nth(2).locator('.date').boundingBox();
      // Onto the sidebar link of another workspace.
      const link = await page.locator(`.workspace-links button[data-workspace-id="${W[3]}"]`).boundingBox();
      await page.mouse.move(from.x + 5, from.y + 5);
      await page.mouse.down();
      await page.mouse.move(from.x + 20, from.y + 20);
      assert.equal(await page.locator('.drag-preview').innerText(), '3 份资料 · 拖到工作区加入');
      await page.mouse.move(link.x + 20, link.y + 10, { steps: 4 });
      assert.equal(await page.locator('.drop-target').getAttribute('data-workspace-id'), W[3]);
      await page.mouse.up();
      await page.waitForSelector('.batch-report');
      const mutations = (await argsOf(page, 'mutate')).map((m) => m.request.mutation);
      assert.deepEqual(
        mutations,
        ['l1', 'f3', 'f1'].map((id) => ({ type: 'link', workspace_id: W[3], resource_ids: [id] })),
      );
      assert.equal(await page.locator('.batch-report strong').innerText(), '2 项成功 · 1 项失败');
      // The permission-denied row has no name to show.
      assert.equal(await page.locator('.batch-report li').innerText(), '不可用资料 · 资料已不存在');
      await button(page, 'EN').click();
      assert.equal(
        await page.locator('.batch-report li').innerText(),
        'Unavailable resource · The resource no longer exists.',
      );
      await button(page, 'Done').click();

      // Released over the open workspace's main column, which stands for it too.
      await settledList(page);
      await page.locator('.resource-row').nth(1).getByRole('checkbox').check();
      const row = await page.locator('.resource-row').nth(1).locator('.date').boundingBox();
      await page.mouse.move(row.x + 5, row.y + 5);
      await page.mouse.down();
      await page.mouse.move(row.x + 5, row.y - 120, { steps: 4 });
      assert.equal(await page.locator('.drop-target').evaluate((e) => e.tagName), 'MAIN');
      await page.mouse.up();
      await page.waitForFunction(() => window.__fake.commandsNamed('mutate').length === 4);
      assert.deepEqual((await argsOf(page, 'mutate'))[3].request.mutation, {
        type: 'link',
        workspace_id: W[0],
        resource_ids: ['f2'],
      });
    },
  },
  {
    name: 'choosing local files sends the workspace and language; a cancelled picker shows nothing',
    scenario: { overview: catalog(), catalog: { items: [] }, answers: { pick_files: { value: null } } },
    async run(page) {
      await page.locator(`.workspace-links button[data-workspace-id="${W[2]}"]`).click();
      await settledList(page);
      await button(page, 'EN').click();
      await page.locator('.workspace-toolbar').getByRole('button', { name: 'Choose local files' }).click();
      await page.waitForFunction(() => window.__fake.commandsNamed('pick_files').length === 1);
      assert.deepEqual((await argsOf(page, 'pick_files'))[0], { workspaceId: W[2], language: 'en' });
      await settledList(page);
      assert.equal(await page.locator('.toast, .error-banner, .import-summary').count(), 0);
      await page.locator('.workspace-toolbar').getByRole('button', { name: 'Rename' }).click();
      assert.ok(await page.locator('dialog.modal').evaluate((d) => d.open));
    },
  },
];

// Runs `list` in one tab with the fake back end and its catalog.
// `init`, when given, runs before the page script too (the scale walk's timers).
export async function runCatalogFlows(list, { browser, url, only, init }) {
  const { page, context, problems, visit } = await openTab(browser, url, installFakeBridge);
  try {
    await page.addInitScript(installCatalogBackend);
    if (init) await page.addInitScript(init);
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
  return runCatalogFlows(flows, options);
}
