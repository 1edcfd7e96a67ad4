// Page flows of the form dialog, the native file drop with its import summary, and the
// settings view, against the fake back end, in both languages: validation and the title fetch
// with its late answers, drop targets found in page pixels at a device pixel ratio of 2, the
// token and sequence rules of a drop, the summary's authorize step, the scan status lines and
// the overview poll, exclusions, reorder, backup and restore.
import assert from 'node:assert/strict';
import { installFakeBridge } from './fake-bridge.mjs';
import { overview as emptyOverview, workspace } from './fixtures.mjs';
import { letTimePass, openTab, outsideTexts, runFlows } from './harness.mjs';

const WORKSPACES = [workspace(1, '客户 A', 2), workspace(2, 'Thesis', 0), workspace(3, 'Taxes', 5)];
const root = (n, fields) => ({
  id: `10000000-0000-4000-8000-00000000000${n}`,
  path: `/home/user/folder-${n}`,
  active: true,
  paused: false,
  scan_state: 'completed',
  scanned: 120,
  failures: 0,
  exclusions: [],
  location_status: 'available',
  ...fields,
});
const overview = (fields) => emptyOverview({ workspaces: WORKSPACES, ...fields });
const appError = (code, message, message_en) => ({ code, message, message_en });

const loaded = (page) =>
  page.waitForSelector('.catalog-status:not([aria-busy]), .settings .technical-note:not(:has-text("—"))');
const callsOf = (page, command) => page.evaluate((name) => window.__fake.commandsNamed(name), command);
const argsOf = async (page, command) => (await callsOf(page, command)).map((call) => call.args);
const button = (page, name) => page.getByRole('button', { name, exact: true });
const dialog = (page) => page.locator('dialog.modal');
const release = (page, command, answer, which) =>
  page.evaluate(([c, a, w]) => window.__fake.release(c, a, w), [command, answer, which]);
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
const settle = (page) => letTimePass(page, 30);
const toLanguage = async (page, lang) => {
  if (lang === 'en') await button(page, 'EN').click();
};
// Effects run after the input event: wait for a field to show a value, as long as the page
// takes to get there.
async function valueBecomes(field, value) {
  const input = await field.elementHandle();
  await input.evaluate(
    (element, wanted) =>
      new Promise((resolve) => {
        const check = () => (element.value === wanted ? resolve() : requestAnimationFrame(check));
        check();
      }),
    value,
  );
}
// Types `text` key by key, `gap` ms of the page's time apart, with the page's clock held in
// between: a machine that stalls between two keys makes no pause the page could take for the
// end of the typing. (The clock first moves on a second, to a time surely not past.)
async function typeAtPace(page, text, gap = 0) {
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  for (const [index, key] of [...text].entries()) {
    if (index > 0 && gap > 0) await page.clock.runFor(gap);
    await page.keyboard.type(key);
  }
  await page.clock.resume();
}
const mutations = async (page) => (await argsOf(page, 'mutate')).map((args) => args.request.mutation);

const formFlows = [
  {
    name: 'a new workspace: the form checks its fields, keeps a rejected save open with the error, and closes on success',
    scenario: {
      overview: overview({}),
      answers: {
        mutate: [
          { error: appError('invalid_input', '名称须为 1–200 个字符', 'Use a name between 1 and 200 characters.') },
          { value: { id: '00000000-0000-4000-8000-000000000009', changed: true } },
        ],
      },
    },
    async run(page, lang) {
      await loaded(page);
      await toLanguage(page, lang);
      const t = (zh, en) => (lang === 'zh' ? zh : en);
      await page
        .locator('.page-title')
        .getByRole('button', { name: t('新建工作区', 'New workspace') })
        .click();
      assert.equal(await dialog(page).locator('#dialog-title').innerText(), t('新建工作区', 'New workspace'));
      const name = dialog(page).getByRole('textbox');
      assert.equal(
        await name.evaluate((input) => input === document.activeElement),
        true,
        'the name field has the focus',
      );
      assert.equal(await name.getAttribute('placeholder'), t('例如：客户 A · 合作项目', 'e.g. Client A · Project'));
      // An empty name never reaches the back end; more than 200 characters cannot be typed.
      await button(page, t('保存', 'Save')).click();
      assert.deepEqual(await callsOf(page, 'mutate'), []);
      await name.fill('x'.repeat(205));
      assert.equal((await name.inputValue()).length, 200);
      await name.fill('  ');
      await button(page, t('保存', 'Save')).click();
      await page.waitForSelector('.form-error');
      assert.equal(
        await dialog(page).getByRole('alert').innerText(),
        t('名称须为 1–200 个字符', 'Use a name between 1 and 200 characters.'),
      );
      assert.equal(
        await page.locator('.error-banner').innerText(),
        t('名称须为 1–200 个字符', 'Use a name between 1 and 200 characters.'),
      );
      await name.fill('Garden');
      await name.press('Enter');
      await dialog(page).waitFor({ state: 'detached' });
      assert.deepEqual(await mutations(page), [
        { type: 'create_workspace', name: '  ' },
        { type: 'create_workspace', name: 'Garden' },
      ]);
      assert.equal(await page.locator('.toast').innerText(), t('已保存', 'Saved'));
      assert.equal(await page.locator('.error-banner').count(), 0);
      // A workspace without resources stays on the current view.
      assert.equal(await page.locator('h1').innerText(), t('个人工作台', 'Personal workbench'));

      // Escape and the close button close it; a reopened form starts empty and without the error.
      await page.locator('.sidebar-section .icon-button').click();
      await page.keyboard.press('Escape');
      assert.equal(await dialog(page).count(), 0);
      await page.locator('.sidebar-section .icon-button').click();
      assert.equal(await dialog(page).getByRole('textbox').inputValue(), '');
      await button(page, t('关闭', 'Close')).click();
      assert.equal(await dialog(page).count(), 0);
    },
  },
  {
    name: 'a web link: the host name at once, the title 600 ms after the last keystroke, and late answers change nothing typed',
    scenario: {
      overview: overview({}),
      hold: ['fetch_web_metadata'],
      answers: { mutate: { value: { id: 'r1', changed: true } } },
    },
    async run(page, lang) {
      await loaded(page);
      await toLanguage(page, lang);
      const t = (zh, en) => (lang === 'zh' ? zh : en);
      await page
        .locator('.page-title')
        .getByRole('button', { name: t('添加网页', 'Add link') })
        .click();
      assert.equal(await dialog(page).locator('#dialog-title').innerText(), t('保存网页', 'Save web link'));
      const url = dialog(page).getByRole('textbox', { name: t('网址', 'URL') });
      const name = dialog(page).getByRole('textbox', { name: t('标题，可修改', 'Title, editable') });
      const feedback = dialog(page).locator('.metadata-feedback');
      assert.equal(
        await url.evaluate((input) => input === document.activeElement),
        true,
        'the URL field has the focus',
      );
      assert.equal(await dialog(page).locator('.metadata-toggle input').isChecked(), true);
      await typeAtPace(page, 'www.example.com/a', 40);
      await valueBecomes(name, 'example.com');
      assert.equal(
        await feedback.innerText(),
        t('正在获取标题… 可继续编辑或保存', 'Fetching title… You can keep editing or save.'),
      );
      await page.waitForFunction(() => window.__fake.pendingNamed('fetch_web_metadata') === 1);
      // One fetch for the whole word, with the address as it was when the wait began.
      assert.deepEqual(await argsOf(page, 'fetch_web_metadata'), [{ url: 'https://www.example.com/a' }]);
      await release(page, 'fetch_web_metadata', {
        value: { title: 'Example Domain', final_url: 'https://www.example.com/a' },
      });
      await valueBecomes(name, 'Example Domain');
      assert.equal(await feedback.innerText(), t('已获取网站标题', 'Page title retrieved'));

      // Leaving the field writes the scheme in. That only normalises the address, which stays
      // the same: the fetched title stays and nothing is fetched again.
      await name.focus();
      assert.equal(await url.inputValue(), 'https://www.example.com/a');
      await letTimePass(page, 700);
      assert.equal(await name.inputValue(), 'Example Domain');
      assert.equal(await feedback.innerText(), t('已获取网站标题', 'Page title retrieved'));
      assert.equal(await page.evaluate(() => window.__fake.pendingNamed('fetch_web_metadata')), 0);

      // A change of the address proposes the host name again and fetches again. Typing on
      // overtakes that fetch: its answer, when it comes, is dropped.
      await url.press('End');
      await typeAtPace(page, '/b');
      await valueBecomes(name, 'example.com');
      await page.waitForFunction(() => window.__fake.pendingNamed('fetch_web_metadata') === 1);
      await typeAtPace(page, '/c');
      await release(page, 'fetch_web_metadata', {
        error: appError('web_metadata_unavailable', '网页标题暂不可用', 'The page title is unavailable.'),
      });
      await settle(page);
      assert.equal(
        await feedback.innerText(),
        t('正在获取标题… 可继续编辑或保存', 'Fetching title… You can keep editing or save.'),
      );
      // The user names the link before the title comes: the title does not replace the name.
      await page.waitForFunction(() => window.__fake.pendingNamed('fetch_web_metadata') === 1);
      await name.fill('My reading list');
      await release(page, 'fetch_web_metadata', {
        value: { title: 'Example C', final_url: 'https://www.example.com/a/b/c' },
      });
      await page.waitForFunction(() =>
        /已获取|retrieved/.test(document.querySelector('.metadata-feedback')?.innerText),
      );
      assert.equal(await name.inputValue(), 'My reading list');
      // Nor does a later failure.
      await url.press('End');
      await typeAtPace(page, '/d');
      await page.waitForFunction(() => window.__fake.pendingNamed('fetch_web_metadata') === 1);
      await release(page, 'fetch_web_metadata', {
        error: appError('web_metadata_unavailable', '网页标题暂不可用', 'The page title is unavailable.'),
      });
      await page.waitForFunction(() =>
        /标题暂不可用|title is unavailable/.test(document.querySelector('.metadata-feedback')?.innerText),
      );
      assert.equal(await name.inputValue(), 'My reading list');
      await button(page, t('保存', 'Save')).click();
      await dialog(page).waitFor({ state: 'detached' });
      assert.deepEqual(
        (await argsOf(page, 'fetch_web_metadata')).map((a) => a.url),
        [
          'https://www.example.com/a',
          'https://www.example.com/a/b',
          'https://www.example.com/a/b/c',
          'https://www.example.com/a/b/c/d',
        ],
      );

      // An address typed without a scheme, its title fetched, then at once Tab and Enter: the
      // link is saved under the page's title, with the scheme written in.
      await page
        .locator('.page-title')
        .getByRole('button', { name: t('添加网页', 'Add link') })
        .click();
      await typeAtPace(page, 'example.org');
      await page.waitForFunction(() => window.__fake.pendingNamed('fetch_web_metadata') === 1);
      await release(page, 'fetch_web_metadata', { value: { title: 'Example Org', final_url: 'https://example.org/' } });
      await valueBecomes(name, 'Example Org');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      assert.equal(await name.evaluate((input) => input === document.activeElement), true, 'Tab reached the name');
      await page.keyboard.press('Enter');
      await dialog(page).waitFor({ state: 'detached' });
      assert.deepEqual(await mutations(page), [
        {
          type: 'save_web',
          id: null,
          name: 'My reading list',
          url: 'https://www.example.com/a/b/c/d',
          workspace_id: null,
        },
        { type: 'save_web', id: null, name: 'Example Org', url: 'https://example.org', workspace_id: null },
      ]);
    },
  },
  {
    name: 'a web link: a failed fetch keeps the host name; in a workspace view the link goes into it; a host and port is saved as typed',
    scenario: {
      overview: overview({}),
      answers: {
        fetch_web_metadata: [
          {
            error: appError(
              'web_metadata_unavailable',
              '仅自动获取公网网页标题，其他网址可手动填写',
              'Only public web page titles are fetched automatically. Enter other titles manually.',
            ),
          },
          { value: { title: null, final_url: 'https://docs.example.org/' } },
        ],
        mutate: { value: { id: 'r1', changed: true } },
      },
    },
    async run(page, lang) {
      await loaded(page);
      await toLanguage(page, lang);
      const t = (zh, en) => (lang === 'zh' ? zh : en);
      await page.locator(`.workspace-links button[data-workspace-id="${WORKSPACES[1].id}"]`).click();
      await page
        .locator('.page-title')
        .getByRole('button', { name: t('添加网页', 'Add link') })
        .click();
      const url = dialog(page).getByRole('textbox', { name: t('网址', 'URL') });
      const name = dialog(page).getByRole('textbox', { name: t('标题，可修改', 'Title, editable') });
      const feedback = dialog(page).locator('.metadata-feedback');
      // With the switch off first, so that only one fetch follows, however slow the machine.
      await dialog(page).locator('.metadata-toggle input').uncheck();
      await url.fill('  docs.example.org  ');
      await name.focus(); // leaving the field normalises the address
      assert.equal(await url.inputValue(), 'https://docs.example.org');
      await valueBecomes(name, 'docs.example.org');
      assert.equal(await feedback.count(), 0);
      await dialog(page).locator('.metadata-toggle input').check();
      await page.waitForFunction(
        () =>
          window.__fake.commandsNamed('fetch_web_metadata').length === 1 &&
          !/…/.test(document.querySelector('.metadata-feedback')?.innerText ?? '…'),
      );
      assert.equal(
        await feedback.innerText(),
        t(
          '仅自动获取公网网页标题，其他网址可手动填写',
          'Only public web page titles are fetched automatically. Enter other titles manually.',
        ),
      );
      assert.equal(await name.inputValue(), 'docs.example.org');
      // A page without a title.
      await url.fill('https://docs.example.org/');
      await page.waitForFunction(
        () =>
          window.__fake.commandsNamed('fetch_web_metadata').length === 2 &&
          !/…/.test(document.querySelector('.metadata-feedback')?.innerText ?? '…'),
      );
      assert.equal(
        await feedback.innerText(),
        t('网站未提供标题，可自行修改名称', 'No title provided. You can edit the name.'),
      );
      await button(page, t('保存', 'Save')).click();
      await dialog(page).waitFor({ state: 'detached' });

      // With the switch off nothing is fetched; a host and port counts as a scheme.
      await page
        .locator('.page-title')
        .getByRole('button', { name: t('添加网页', 'Add link') })
        .click();
      await dialog(page).locator('.metadata-toggle input').uncheck();
      await dialog(page)
        .getByRole('textbox', { name: t('网址', 'URL') })
        .fill('www.quiet.example');
      await valueBecomes(
        dialog(page).getByRole('textbox', { name: t('标题，可修改', 'Title, editable') }),
        'quiet.example',
      );
      assert.equal(await dialog(page).locator('.metadata-feedback').count(), 0);
      await dialog(page)
        .getByRole('textbox', { name: t('网址', 'URL') })
        .fill('localhost:8080');
      await dialog(page)
        .getByRole('textbox', { name: t('标题，可修改', 'Title, editable') })
        .fill('Dev server');
      await dialog(page).locator('.metadata-toggle input').check();
      await letTimePass(page, 700);
      assert.equal(await dialog(page).locator('.metadata-feedback').count(), 0);
      await button(page, t('保存', 'Save')).click();
      await dialog(page).waitFor({ state: 'detached' });
      assert.equal((await callsOf(page, 'fetch_web_metadata')).length, 2);
      assert.deepEqual(await mutations(page), [
        {
          type: 'save_web',
          id: null,
          name: 'docs.example.org',
          url: 'https://docs.example.org/',
          workspace_id: WORKSPACES[1].id,
        },
        { type: 'save_web', id: null, name: 'Dev server', url: 'localhost:8080', workspace_id: WORKSPACES[1].id },
      ]);
    },
  },
];

// Fixture targets placed so that a point left in physical pixels (twice the page point) lands
// on the other one: the near card holds a label, the far one sits where the doubled point is.
async function addFixtureTargets(page) {
  await page.evaluate(() => {
    const target = (id, left, top) => {
      const element = document.createElement('div');
      element.dataset.workspaceId = id;
      element.className = 'fixture-target';
      element.style.cssText = `position: fixed; left: ${left}px; top: ${top}px; width: 120px; height: 60px; z-index: 50; background: #fff;`;
      element.innerHTML = '<span style="display: block; padding: 20px;">label</span>';
      document.body.append(element);
    };
    target('fixture-near', 500, 300);
    target('fixture-far', 1060, 630);
  });
}
const highlighted = (page) =>
  page.$$eval('.native-drop-target', (elements) => elements.map((e) => e.dataset.workspaceId ?? e.tagName));
// The near card's label centre (560, 330) in physical pixels at a ratio of 2.
const NEAR = { x: 1120, y: 660 };

// Names whose right-to-left override shows "invoicehs.pdf" and "wsexe.png" when nothing stops it.
const DISGUISED = 'invoice\u202efdp.sh';
const DISGUISED_WORKSPACE = 'ws\u202egnp.exe';
const item = (path, status, message = '', message_en = '') => ({
  path,
  status,
  resource_id: null,
  message,
  message_en,
});

const dropFlows = [
  {
    name: 'files dragged over the window light up the workspace under the pointer in page pixels and import into it',
    scenario: {
      overview: overview({}),
      answers: {
        import_drop: [
          {
            value: {
              items: [
                item('/home/user/a.txt', 'added'),
                item('/home/user/b.txt', 'not_authorized'),
                item('/home/user/c.txt', 'already_present'),
                item(
                  '/srv/share\\scans/q1.pdf',
                  'failed',
                  '位置不可访问，请检查权限或磁盘连接',
                  'This location is unavailable. Check access permissions or the disk connection.',
                ),
              ],
            },
          },
          { value: { items: [item('/home/user/b.txt', 'added')] } },
        ],
        cancel_drop: { value: true },
      },
    },
    async run(page, lang) {
      await loaded(page);
      await toLanguage(page, lang);
      const t = (zh, en) => (lang === 'zh' ? zh : en);
      assert.equal(await page.evaluate(() => window.devicePixelRatio), 2);
      await addFixtureTargets(page);
      await emit(page, 'files-dragging', { count: 2, ...NEAR });
      assert.deepEqual(await highlighted(page), ['fixture-near']);
      assert.equal(
        await page.locator('.external-drag-hint').innerText(),
        t('松开添加文件 · 拖到工作区可直接关联', 'Drop to add files · Drop on a workspace to link them'),
      );
      // Over a sidebar link, then over no target at all.
      const link = await page.locator(`.workspace-links button[data-workspace-id="${WORKSPACES[2].id}"]`).boundingBox();
      await emit(page, 'files-dragging', { count: 2, x: (link.x + 20) * 2, y: (link.y + link.height / 2) * 2 });
      assert.deepEqual(await highlighted(page), [WORKSPACES[2].id]);
      await emit(page, 'files-dragging', { count: 2, x: 1400, y: 1400 });
      assert.deepEqual(await highlighted(page), []);
      await emit(page, 'files-dragging', { count: 2, ...NEAR });
      await emit(page, 'files-drag-left', null);
      assert.deepEqual(await highlighted(page), []);
      assert.equal(await page.locator('.external-drag-hint').count(), 0);

      await emit(page, 'files-drop-started', { count: 4, token: 'tok-1', ...NEAR });
      assert.equal(
        await page.locator('.external-drag-hint').innerText(),
        t('正在确认拖入的文件…', 'Checking dropped files…') + '\n' + t('取消拖入', 'Cancel drop'),
      );
      await emit(page, 'files-dropped', { count: 4, token: 'tok-0', x: 0, y: 0 });
      await settle(page);
      assert.deepEqual(await callsOf(page, 'import_drop'), []);
      await emit(page, 'files-dropped', { count: 4, token: 'tok-1', x: 0, y: 0 });
      const summary = page.locator('.import-summary');
      await summary.waitFor();
      assert.equal(await page.locator('.external-drag-hint').count(), 0);
      assert.deepEqual(await argsOf(page, 'import_drop'), [
        { token: 'tok-1', workspaceId: 'fixture-near', authorize: false, language: lang },
      ]);
      assert.equal(await summary.locator('strong').innerText(), t('文件添加结果', 'File import results'));
      assert.equal(
        await summary.locator('p').innerText(),
        t(
          '1 项已加入 · 1 项已存在 · 1 项未授权 · 1 项失败',
          '1 added · 1 already present · 1 need authorization · 1 failed',
        ),
      );
      assert.equal(
        await summary.locator('small').innerText(),
        t(
          'q1.pdf · 位置不可访问，请检查权限或磁盘连接',
          'q1.pdf · This location is unavailable. Check access permissions or the disk connection.',
        ),
      );
      // The import reloads the page.
      await page.waitForFunction(() => window.__fake.commandsNamed('overview').length >= 2);

      await button(page, t('仅授权未加入的文件', 'Authorize remaining files')).click();
      await page.waitForFunction(() => /2/.test(document.querySelector('.import-summary p').innerText.split('·')[0]));
      assert.deepEqual((await argsOf(page, 'import_drop'))[1], {
        token: 'tok-1',
        workspaceId: 'fixture-near',
        authorize: true,
        language: lang,
      });
      assert.equal(
        await summary.locator('p').innerText(),
        t(
          '2 项已加入 · 1 项已存在 · 0 项未授权 · 1 项失败',
          '2 added · 1 already present · 0 need authorization · 1 failed',
        ),
      );
      assert.equal(await button(page, t('仅授权未加入的文件', 'Authorize remaining files')).count(), 0);
      await button(page, t('完成', 'Done')).click();
      assert.equal(await summary.count(), 0);
      await page.waitForFunction(() => window.__fake.commandsNamed('cancel_drop').length === 1);
      assert.deepEqual(await argsOf(page, 'cancel_drop'), [{ token: 'tok-1' }]);
    },
  },
  {
    name: 'a drop outside every target goes to the open workspace or to none; a cancelled drop and an overtaken import show nothing',
    scenario: {
      overview: overview({}),
      hold: ['import_drop'],
      answers: { cancel_drop: { value: true } },
    },
    async run(page, lang) {
      await loaded(page);
      await toLanguage(page, lang);
      const t = (zh, en) => (lang === 'zh' ? zh : en);
      const drop = async (token, point = { x: 1400, y: 1200 }) => {
        await emit(page, 'files-drop-started', { count: 1, token, ...point });
        await emit(page, 'files-dropped', { count: 1, token, ...point });
      };
      // Home view, outside every target: no workspace.
      await drop('home');
      await page.waitForFunction(() => window.__fake.pendingNamed('import_drop') === 1);
      // A second drop while the first import is on its way: only the second one's summary shows.
      await page.locator(`.workspace-links button[data-workspace-id="${WORKSPACES[0].id}"]`).click();
      await drop('in-workspace');
      await page.waitForFunction(() => window.__fake.pendingNamed('import_drop') === 2);
      assert.deepEqual(
        (await argsOf(page, 'import_drop')).map((a) => [a.token, a.workspaceId]),
        [
          ['home', null],
          ['in-workspace', WORKSPACES[0].id],
        ],
      );
      await release(page, 'import_drop', { value: { items: [item('/n/second.txt', 'added')] } }, 'newest');
      await page.locator('.import-summary').waitFor();
      await release(page, 'import_drop', { value: { items: [item('/n/first.txt', 'failed', '旧', 'old')] } });
      await settle(page);
      assert.equal(
        await page.locator('.import-summary p').innerText(),
        t(
          '1 项已加入 · 0 项已存在 · 0 项未授权 · 0 项失败',
          '1 added · 0 already present · 0 need authorization · 0 failed',
        ),
      );

      // A new drop hides the old summary; cancelling it sends cancel_drop, and its files-dropped does nothing.
      await emit(page, 'files-drop-started', { count: 1, token: 'cancelled', x: 1400, y: 1200 });
      assert.equal(await page.locator('.import-summary').count(), 0);
      await button(page, t('取消拖入', 'Cancel drop')).click();
      assert.equal(await page.locator('.external-drag-hint').count(), 0);
      await emit(page, 'files-dropped', { count: 1, token: 'cancelled', x: 0, y: 0 });
      await settle(page);
      assert.deepEqual(await argsOf(page, 'cancel_drop'), [{ token: 'cancelled' }]);
      assert.equal((await callsOf(page, 'import_drop')).length, 2);

      // A failed capture arrives as operation-error: the checking hint goes, the banner shows it.
      await emit(page, 'files-drop-started', { count: 1, token: 'broken', x: 0, y: 0 });
      await emit(
        page,
        'operation-error',
        appError(
          'resource_unavailable',
          '位置不可访问，请检查权限或磁盘连接',
          'This location is unavailable. Check access permissions or the disk connection.',
        ),
      );
      assert.equal(await page.locator('.external-drag-hint').count(), 0);
      assert.equal(
        await page.locator('.error-banner').innerText(),
        t(
          '位置不可访问，请检查权限或磁盘连接',
          'This location is unavailable. Check access permissions or the disk connection.',
        ),
      );
    },
  },
  {
    name: 'a summary of five failures lists the first three by file name and counts all five',
    scenario: {
      overview: overview({}),
      answers: {
        import_drop: {
          value: {
            items: [1, 2, 3, 4, 5].map((n) =>
              item(`/data/scans/q${n}.pdf/`.slice(0, -1), 'failed', '不支持的文件类型', 'Unsupported file type.'),
            ),
          },
        },
      },
    },
    async run(page, lang) {
      await loaded(page);
      await toLanguage(page, lang);
      const t = (zh, en) => (lang === 'zh' ? zh : en);
      await emit(page, 'files-drop-started', { count: 5, token: 'five', x: 0, y: 0 });
      await emit(page, 'files-dropped', { count: 5, token: 'five', x: 0, y: 0 });
      await page.locator('.import-summary').waitFor();
      assert.equal(
        await page.locator('.import-summary p').innerText(),
        t(
          '0 项已加入 · 0 项已存在 · 0 项未授权 · 5 项失败',
          '0 added · 0 already present · 0 need authorization · 5 failed',
        ),
      );
      assert.deepEqual(
        await page.locator('.import-summary small').allInnerTexts(),
        [1, 2, 3].map((n) => `q${n}.pdf · ${t('不支持的文件类型', 'Unsupported file type.')}`),
      );
      assert.equal(await button(page, t('仅授权未加入的文件', 'Authorize remaining files')).count(), 0);
    },
  },
  {
    name: 'a failed file is listed by its own name: a backslash belongs to it, an override stops at it',
    scenario: {
      overview: overview({}),
      answers: {
        import_drop: {
          value: {
            items: ['/home/user/Documents/odd/back\\slash.txt', `/home/user/in/${DISGUISED}`].map((path) =>
              item(path, 'failed', '不支持的文件类型', 'Unsupported file type.'),
            ),
          },
        },
      },
    },
    async run(page, lang) {
      await loaded(page);
      await toLanguage(page, lang);
      const failure = lang === 'zh' ? '不支持的文件类型' : 'Unsupported file type.';
      await emit(page, 'files-drop-started', { count: 2, token: 'odd', x: 0, y: 0 });
      await emit(page, 'files-dropped', { count: 2, token: 'odd', x: 0, y: 0 });
      await page.locator('.import-summary').waitFor();
      assert.deepEqual(await page.locator('.import-summary small').allInnerTexts(), [
        `back\\slash.txt · ${failure}`,
        `${DISGUISED} · ${failure}`,
      ]);
      // " · " and the failure still read after the name, not reversed into it.
      assert.deepEqual(await outsideTexts(page, ['.import-summary'], '\u202e', [DISGUISED]), [
        { where: '.import-summary', text: DISGUISED, isolated: true, orderKept: true },
      ]);
    },
  },
];

const statusCatalog = overview({
  roots: [
    root(1, { active: false, exclusions: ['old'] }),
    root(2, { location_status: 'legacy', paused: true }),
    root(3, { location_status: 'unavailable', paused: true }),
    root(4, { scan_state: 'partial_failure', scanned: 42, failures: 3 }),
    root(5, { exclusions: ['archive/private', 'tmp'] }),
    root(6, { scan_state: 'fresh' }),
  ],
  file_grants: [
    { id: 'g1', kind: 'file', name: 'a.txt', location: '/x/a.txt', status: 'available' },
    { id: 'g2', kind: 'file', name: 'b.txt', location: '/x/b.txt', status: 'identity_unconfirmed' },
    { id: 'g3', kind: 'file', name: 'c.txt', location: '/x/c.txt', status: 'missing' },
  ],
});

const toSettings = (page) => page.locator('.sidebar-bottom .nav-item').click();
const cards = (page) => page.locator('.settings > .location-card');

const settingsFlows = [
  {
    name: 'locations, exclusions, granted files and workspace names with an override stand isolated in settings',
    scenario: {
      overview: overview({
        roots: [root(1, { path: `/home/user/${DISGUISED}`, exclusions: [`old\u202erid`] })],
        file_grants: [{ id: 'g1', kind: 'file', name: DISGUISED, location: `/x/${DISGUISED}`, status: 'available' }],
        workspaces: [workspace(1, DISGUISED_WORKSPACE, 0), workspace(2, 'Thesis', 0)],
      }),
    },
    async run(page, lang) {
      await loaded(page);
      await toLanguage(page, lang);
      await toSettings(page);
      await page.locator('.settings .location-card').first().waitFor();
      const isolated = (text) => ({ where: '.settings', text, isolated: true, orderKept: null });
      assert.deepEqual(
        await outsideTexts(page, ['.settings'], '\u202e', [
          DISGUISED,
          DISGUISED_WORKSPACE,
          `/home/user/${DISGUISED}`,
          `/x/${DISGUISED}`,
          'old\u202erid',
        ]),
        // A location's components are runs of their own: the override is isolated in its own.
        [
          isolated(DISGUISED),
          isolated('old\u202erid'),
          isolated(DISGUISED),
          isolated(DISGUISED),
          isolated(DISGUISED_WORKSPACE),
        ],
      );
    },
  },
  {
    name: 'the settings view shows each location with its status line, buttons and exclusions, and the granted files',
    scenario: { overview: statusCatalog },
    async run(page, lang) {
      await loaded(page);
      await toLanguage(page, lang);
      const t = (zh, en) => (lang === 'zh' ? zh : en);
      await toSettings(page);
      await page.locator('.settings .location-card').first().waitFor();
      const lines = await cards(page).evaluateAll((all) =>
        all.slice(0, 6).map((card) => card.querySelector('small').innerText),
      );
      assert.deepEqual(lines, [
        t('已撤销授权，关联保留', 'Authorization revoked; references retained'),
        t('请重新选择管理位置以启用目录定位', 'Select this managed location again to enable folder tracking.'),
        t('目录暂不可用，请重新选择管理位置', 'Folder unavailable. Select the managed location again.'),
        t('部分位置不可访问 · 42 个文件 · 3 项不可访问', 'Some items unavailable · 42 files · 3 unavailable'),
        t('已完成扫描 · 120 个文件', 'Scan complete · 120 files'),
        t('状态待核对 · 120 个文件', 'Status pending · 120 files'),
      ]);
      // A revoked location: no buttons, no exclusion form, its chips disabled.
      const revoked = cards(page).nth(0);
      assert.equal(await revoked.locator('.actions button').count(), 0);
      assert.equal(await revoked.locator('.exclude-form').count(), 0);
      assert.equal(await revoked.locator('.exclusion-chip').isDisabled(), true);
      assert.equal(await cards(page).nth(1).locator('.actions button').first().innerText(), t('继续扫描', 'Resume'));
      const active = cards(page).nth(4);
      assert.deepEqual(await active.locator('.actions button').allInnerTexts(), [
        t('暂停扫描', 'Pause'),
        t('撤销授权', 'Revoke'),
      ]);
      assert.equal(
        await active.locator('.exclusions').evaluate((p) => p.firstChild.textContent),
        t('已排除：', 'Excluded: '),
      );
      assert.deepEqual(await active.locator('.exclusion-chip').allInnerTexts(), ['archive/private', 'tmp']);
      assert.equal(
        await active.locator('.exclusion-chip').first().getAttribute('title'),
        t('恢复索引此子目录', 'Include this subfolder'),
      );
      const field = active.getByRole('textbox', {
        name: t('排除子目录：', 'Exclude subfolder in ') + '/home/user/folder-5',
      });
      assert.equal(
        await field.getAttribute('placeholder'),
        t('排除相对子目录，例如 archive/private', 'Exclude subfolder, e.g. archive/private'),
      );
      // Granted files with their notes; no suggestions while something is managed.
      assert.equal(await page.locator('.suggested-location-card').count(), 0);
      const grants = page.locator('.settings > h2').first();
      assert.equal(await grants.innerText(), t('单独授权的文件', 'Individually authorized files'));
      assert.deepEqual(await page.locator('.settings > .location-card').nth(6).locator('small').allInnerTexts(), [
        '/x/a.txt',
      ]);
      assert.deepEqual(await page.locator('.settings > .location-card').nth(7).locator('small').allInnerTexts(), [
        '/x/b.txt',
        t('身份待确认', 'Identity unconfirmed'),
      ]);
      assert.deepEqual(await page.locator('.settings > .location-card').nth(8).locator('small').allInnerTexts(), [
        '/x/c.txt',
        t('原件暂不可用', 'Original unavailable'),
      ]);
      assert.equal(
        await page.locator('.technical-note').innerText(),
        `Hollyfern 0.1.0 · SQLite 3.40.1 · ${t('原生开发版本，保存追踪范围待验证', 'Native development build. Save-tracking support under validation.')}`,
      );
      // Path and status lines wrap anywhere rather than widen the card.
      assert.equal(
        await cards(page)
          .first()
          .locator('strong')
          .evaluate((s) => getComputedStyle(s).overflowWrap),
        'anywhere',
      );
    },
  },
  {
    name: 'settings buttons send their mutations; an exclusion field empties only when saved; reorder sends the whole list',
    scenario: {
      overview: statusCatalog,
      answers: {
        mutate: [
          { value: { id: null, changed: true } },
          { value: { id: null, changed: true } },
          { error: appError('invalid_input', '请输入相对子目录', 'Enter a relative subfolder.') },
          { value: { id: null, changed: true } },
        ],
        rescan: { value: null },
      },
    },
    async run(page, lang) {
      await loaded(page);
      await toLanguage(page, lang);
      const t = (zh, en) => (lang === 'zh' ? zh : en);
      await toSettings(page);
      const active = cards(page).nth(4);
      await active.waitFor();
      const field = () => cards(page).nth(4).locator('.exclude-form input');
      // Empty: the form's own check stops it.
      await cards(page)
        .nth(4)
        .getByRole('button', { name: t('排除子目录', 'Exclude folder') })
        .click();
      assert.deepEqual(await callsOf(page, 'mutate'), []);
      await field().fill(' drafts ');
      await field().press('Enter');
      await page.waitForFunction(() => window.__fake.commandsNamed('mutate').length === 1);
      await cards(page).nth(4).waitFor();
      await page.waitForFunction(
        () =>
          document.querySelectorAll('.settings > .location-card')[4]?.querySelector('.exclude-form input').value === '',
      );
      await field().fill('secret');
      await field().press('Enter');
      await page.waitForFunction(() => window.__fake.commandsNamed('mutate').length === 2);
      await page.waitForFunction(
        () =>
          document.querySelectorAll('.settings > .location-card')[4]?.querySelector('.exclude-form input').value === '',
      );
      await field().fill('../outside');
      await field().press('Enter');
      await page.locator('.error-banner').waitFor();
      assert.equal(
        await page.locator('.error-banner').innerText(),
        t('请输入相对子目录', 'Enter a relative subfolder.'),
      );
      assert.equal(await field().inputValue(), '../outside');
      // The draft survives a trip to another view.
      await page.locator('.brand').click();
      await toSettings(page);
      await cards(page).nth(4).waitFor();
      assert.equal(await field().inputValue(), '../outside');

      await cards(page).nth(4).locator('.exclusion-chip').first().click();
      await page.locator('.toast').waitFor();
      assert.equal(await page.locator('.toast').innerText(), t('已恢复此子目录的索引', 'Subfolder included'));
      await button(page, t('上移 ', 'Move up ') + 'Thesis').click();
      await page.waitForFunction(() => window.__fake.commandsNamed('mutate').length === 5);
      assert.equal(await button(page, t('上移 ', 'Move up ') + WORKSPACES[0].name).isDisabled(), true);
      assert.equal(await button(page, t('下移 ', 'Move down ') + 'Taxes').isDisabled(), true);
      await cards(page)
        .nth(4)
        .getByRole('button', { name: t('暂停扫描', 'Pause') })
        .click();
      await page.waitForFunction(() => window.__fake.commandsNamed('mutate').length === 6);
      await cards(page)
        .nth(1)
        .getByRole('button', { name: t('继续扫描', 'Resume') })
        .click();
      await page.waitForFunction(() => window.__fake.commandsNamed('mutate').length === 7);
      await cards(page)
        .nth(3)
        .getByRole('button', { name: t('撤销授权', 'Revoke') })
        .click();
      await page.waitForFunction(() => window.__fake.commandsNamed('mutate').length === 8);
      await page
        .locator('.settings > .location-card')
        .nth(7)
        .getByRole('button', { name: t('撤销授权', 'Revoke') })
        .click();
      await page.waitForFunction(() => window.__fake.commandsNamed('mutate').length === 9);
      await button(page, t('重新扫描', 'Rescan')).click();
      await page.waitForFunction(() => window.__fake.commandsNamed('rescan').length === 1);
      const root5 = statusCatalog.roots[4].id;
      assert.deepEqual(await mutations(page), [
        { type: 'exclude', root_id: root5, relative_path: ' drafts ' },
        { type: 'exclude', root_id: root5, relative_path: 'secret' },
        { type: 'exclude', root_id: root5, relative_path: '../outside' },
        { type: 'include', root_id: root5, relative_path: 'archive/private' },
        { type: 'reorder_workspaces', ids: [WORKSPACES[1].id, WORKSPACES[0].id, WORKSPACES[2].id] },
        { type: 'set_paused', id: root5, value: true },
        { type: 'set_paused', id: statusCatalog.roots[1].id, value: false },
        { type: 'revoke_root', id: statusCatalog.roots[3].id },
        { type: 'revoke_file', id: 'g2' },
      ]);
    },
  },
  {
    name: 'backup and restore show their toast only when the back end did the work; a failure shows in the banner',
    scenario: {
      overview: overview({}),
      answers: {
        backup: [{ value: false }, { value: true }],
        restore: [
          { value: false },
          { error: appError('unsupported_data_version', '备份版本不受支持', 'This backup version is not supported.') },
          { value: true },
        ],
        mutate: { value: { id: null, changed: true } },
      },
    },
    async run(page, lang) {
      await loaded(page);
      await toLanguage(page, lang);
      const t = (zh, en) => (lang === 'zh' ? zh : en);
      await toSettings(page);
      // Nothing managed yet: the suggestions card sends pick_root with its suggestion.
      await page
        .locator('.suggested-location-card')
        .getByRole('button', { name: t('下载', 'Downloads') })
        .click();
      await page.waitForFunction(() => window.__fake.commandsNamed('pick_root').length === 1);
      assert.deepEqual(await argsOf(page, 'pick_root'), [{ language: lang, suggestion: 'downloads' }]);
      const overviews = (await callsOf(page, 'overview')).length;
      await button(page, t('备份数据', 'Back up')).click();
      await page.waitForFunction((n) => window.__fake.commandsNamed('overview').length > n, overviews);
      await settle(page);
      assert.equal(await page.locator('.toast').count(), 0, 'a cancelled backup shows no toast');
      await button(page, t('备份数据', 'Back up')).click();
      await page.locator('.toast').waitFor();
      assert.equal(await page.locator('.toast').innerText(), t('备份已保存', 'Backup saved'));
      await button(page, t('恢复备份', 'Restore backup')).click();
      await page.waitForFunction(() => window.__fake.commandsNamed('restore').length === 1);
      await settle(page);
      assert.equal(await page.locator('.toast').innerText(), t('备份已保存', 'Backup saved'));
      await button(page, t('恢复备份', 'Restore backup')).click();
      await page.locator('.error-banner').waitFor();
      assert.equal(
        await page.locator('.error-banner').innerText(),
        t('备份版本不受支持', 'This backup version is not supported.'),
      );
      await button(page, t('恢复备份', 'Restore backup')).click();
      await page.waitForFunction(() => /恢复|Restored/.test(document.querySelector('.toast')?.innerText));
      assert.equal(
        await page.locator('.toast').innerText(),
        t('已恢复，请重新选择管理位置', 'Restored. Please reauthorize locations.'),
      );
      assert.equal(await page.locator('.error-banner').count(), 0);
      await button(page, t('重建搜索索引', 'Rebuild search index')).click();
      await page.waitForFunction(() => /索引|index/.test(document.querySelector('.toast')?.innerText));
      assert.equal(await page.locator('.toast').innerText(), t('搜索索引已重建', 'Search index rebuilt'));
      assert.deepEqual(await argsOf(page, 'backup'), [{ language: lang }, { language: lang }]);
      assert.deepEqual(await mutations(page), [{ type: 'rebuild_search' }]);
    },
  },
  {
    name: 'before the first overview the view shows its frame only, with a dash for the SQLite version',
    scenario: { hold: ['overview'] },
    async run(page, lang) {
      await page.waitForFunction(() => window.__fake.pendingNamed('overview') === 1);
      await toLanguage(page, lang);
      const t = (zh, en) => (lang === 'zh' ? zh : en);
      await toSettings(page);
      await page.waitForFunction(() => window.__fake.pendingNamed('overview') === 2);
      assert.deepEqual(await page.locator('.settings > h2, .settings .section-heading h2').allInnerTexts(), [
        t('管理位置', 'Managed locations'),
        t('工作区顺序', 'Workspace order'),
        t('本地数据', 'Local data'),
      ]);
      assert.equal(
        await page
          .locator('.settings .location-card, .settings .suggested-location-card, .workspace-order > div')
          .count(),
        0,
      );
      assert.match(await page.locator('.technical-note').innerText(), /^Hollyfern 0\.1\.0 · SQLite — · /);
      assert.equal(await page.locator('.settings .section-heading .button.primary').isEnabled(), true);
      await release(page, 'overview', undefined, 'newest');
      await page.waitForFunction(() => !/—/.test(document.querySelector('.technical-note').innerText));
      await release(page, 'overview');
    },
  },
  {
    name: 'while a scan runs the overview is polled, the status line moves on by itself, and the poll stops when no scan runs',
    scenario: {
      overview: overview({}),
      hold: ['overview'],
      answers: {
        overview: [
          { value: overview({ roots: [root(1, { scan_state: 'running', scanned: 5 })] }) },
          { value: overview({ roots: [root(1, { scan_state: 'running', scanned: 42, failures: 3 })] }) },
          { value: overview({ roots: [root(1, { scan_state: 'completed', scanned: 80 })] }) },
        ],
      },
    },
    async run(page, lang) {
      const t = (zh, en) => (lang === 'zh' ? zh : en);
      const line = page.locator('.settings .location-copy small');
      // Each overview is held until the line has shown the one before: every state is seen,
      // however slow the machine, whichever load or poll asks next.
      const answerNext = async () => {
        await page.waitForFunction(() => window.__fake.pendingNamed('overview') > 0);
        await release(page, 'overview');
      };
      const lineShows = (text) => line.filter({ hasText: new RegExp(`^${text}$`) }).waitFor();
      await answerNext();
      await toLanguage(page, lang);
      await toSettings(page);
      await lineShows(t('正在扫描 · 5 个文件', 'Scanning · 5 files'));
      await answerNext();
      await lineShows(t('正在扫描 · 42 个文件 · 3 项不可访问', 'Scanning · 42 files · 3 unavailable'));
      await answerNext();
      await lineShows(t('已完成扫描 · 80 个文件', 'Scan complete · 80 files'));
      assert.equal((await callsOf(page, 'overview')).length, 3);
      await letTimePass(page, 1500);
      assert.equal((await callsOf(page, 'overview')).length, 3, 'the poll stopped once no scan ran');
      assert.equal(await page.locator('.error-banner').count(), 0);
    },
  },
  {
    name: 'a poll answer from another session reloads everything instead of being shown',
    scenario: {
      overview: overview({}),
      answers: {
        overview: [
          { value: overview({ roots: [root(1, { scan_state: 'running', scanned: 5 })] }) },
          {
            value: overview({
              session: 'b5e5c9de-7b21-4f0e-9d8c-3e5b1a2c4d6f',
              roots: [root(1, { scan_state: 'running', scanned: 9 })],
            }),
          },
          { value: overview({ roots: [root(1, { scan_state: 'completed', scanned: 9 })] }) },
        ],
      },
    },
    async run(page, lang) {
      await toLanguage(page, lang);
      const t = (zh, en) => (lang === 'zh' ? zh : en);
      await loaded(page);
      const resources = (await callsOf(page, 'resources')).length;
      await page.waitForFunction((n) => window.__fake.commandsNamed('resources').length > n, resources);
      await page.waitForFunction(() => window.__fake.commandsNamed('overview').length === 3);
      await toSettings(page);
      await page.waitForFunction(() =>
        /完成|complete/.test(document.querySelector('.settings .location-copy small')?.innerText),
      );
      assert.equal(
        await page.locator('.settings .location-copy small').innerText(),
        t('已完成扫描 · 9 个文件', 'Scan complete · 9 files'),
      );
    },
  },
];

const flows = [...formFlows, ...dropFlows, ...settingsFlows];

export default async function ({ browser, url, only }) {
  // A ratio of 2, as on a high-density screen: the shell's drop positions are physical pixels.
  const {
    page,
    context: tab,
    problems,
    visit,
  } = await openTab(browser, url, installFakeBridge, { deviceScaleFactor: 2 });
  try {
    const runs = flows
      .filter((flow) => !only || flow.name.includes(only))
      .flatMap((flow) => ['zh', 'en'].map((lang) => ({ ...flow, lang, name: `${flow.name} [${lang}]` })));
    return await runFlows(runs, async (flow) => {
      await visit(flow.scenario);
      await flow.run(page, flow.lang);
      assert.deepEqual(problems, [], 'the page reported problems');
    });
  } finally {
    await tab.close();
  }
}
