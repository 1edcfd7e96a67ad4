// The form dialog, the native file drop and the settings view against the real back end behind
// hollyfern-testhost: its dialogs answered by host lines, its window drags delivered as drag
// lines in physical pixels.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { letTimePass } from './harness.mjs';
import { runAgainstTesthost } from './testhost-flows.mjs';

const loaded = (page) => page.waitForSelector('.catalog-status:not([aria-busy])');
const button = (page, name) => page.getByRole('button', { name, exact: true });
const toSettings = (page) => page.locator('.sidebar-bottom .nav-item').click();

// A folder of its own for one flow's files, removed afterwards.
async function withFolder(files, body) {
  const folder = mkdtempSync(join(tmpdir(), 'hollyfern-forms-'));
  try {
    for (const name of files) writeFileSync(join(folder, name), `content of ${name}\n`);
    return await body(folder);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

async function queueDialogs(host, answers) {
  const queued = await host.hostLine('dialogs', { answers });
  assert.equal(queued.ok, true, JSON.stringify(queued));
}

// Waits for what the test host has reported to meet `condition`, however long the host takes on
// a busy machine: a report that never comes is left to the suite's time-out.
async function until(condition) {
  while (!condition()) await new Promise((resolve) => setTimeout(resolve, 20));
}

// The dialogs the back end shows, as the host reports them, next to the relay to the page.
function watchDialogs(host) {
  const shown = [];
  const relay = host.onEvent;
  host.onEvent = (event, payload) => {
    if (event === 'host-dialog') shown.push(payload);
    relay(event, payload);
  };
  return shown;
}

// The page's calls with their answers (the relay calls `host.call` at each call).
function recordCalls(host) {
  const answered = [];
  const call = host.call;
  host.call = async (cmd, args) => {
    const answer = await call(cmd, args);
    answered.push({ cmd, args, answer });
    return answer;
  };
  return answered;
}

const flows = [
  {
    name: 'a workspace is created through the form dialog; a blank name is refused by the back end inside the form',
    async run(page) {
      await loaded(page);
      await page.locator('.page-title').getByRole('button', { name: '新建工作区' }).click();
      const name = page.locator('dialog.modal').getByRole('textbox');
      await name.fill('   ');
      await button(page, '保存').click();
      const refusal = page.locator('dialog.modal .form-error');
      await refusal.waitFor();
      assert.equal(await refusal.innerText(), '名称须为 1–200 个字符');
      await name.fill('客户 B · 年度审计');
      await button(page, '保存').click();
      await page.locator('dialog.modal').waitFor({ state: 'detached' });
      assert.equal(await page.locator('.toast').innerText(), '已保存');
      const link = page.locator('.workspace-links button');
      await link.first().waitFor();
      assert.equal(await link.first().locator('span').innerText(), '客户 B · 年度审计');
      assert.equal(await page.locator('.error-banner').count(), 0);
    },
  },
  {
    name: 'two files dropped onto a workspace: the summary asks for authorization, and the confirmed step adds both',
    async run(page, host) {
      const shown = watchDialogs(host);
      const answered = recordCalls(host);
      await loaded(page);
      const created = await host.call('mutate', {
        request: {
          operation_id: '6f5e4d3c-2b1a-4f0e-9d8c-7b6a5f4e3d2c',
          mutation: { type: 'create_workspace', name: 'Inbox' },
        },
      });
      assert.equal(created.ok, true, JSON.stringify(created));
      const link = page.locator(`.workspace-links button[data-workspace-id="${created.value.id}"]`);
      await link.waitFor();
      await withFolder(['minutes.txt', 'budget.csv'], async (folder) => {
        const paths = [join(folder, 'minutes.txt'), join(folder, 'budget.csv')];
        const box = await link.boundingBox();
        const ratio = await page.evaluate(() => window.devicePixelRatio);
        const point = {
          x: Math.round((box.x + box.width / 2) * ratio),
          y: Math.round((box.y + box.height / 2) * ratio),
        };
        await host.hostLine('drag', { event: 'enter', paths, ...point });
        await page.waitForSelector('.native-drop-target');
        assert.equal(await page.locator('.native-drop-target').getAttribute('data-workspace-id'), created.value.id);
        await host.hostLine('drag', { event: 'drop', paths, ...point });
        const summary = page.locator('.import-summary');
        await summary.waitFor();
        assert.equal(await page.locator('.native-drop-target').count(), 0);
        assert.equal(await summary.locator('p').innerText(), '0 项已加入 · 0 项已存在 · 2 项未授权 · 0 项失败');

        await queueDialogs(host, [{ confirm: true }]);
        await button(page, '仅授权未加入的文件').click();
        await page.waitForFunction(() =>
          document.querySelector('.import-summary p')?.innerText.startsWith('2 项已加入'),
        );
        assert.equal(await summary.locator('p').innerText(), '2 项已加入 · 0 项已存在 · 0 项未授权 · 0 项失败');
        assert.equal(shown.at(-1).kind, 'message');
        await page.waitForFunction(
          (id) => document.querySelector(`.workspace-links button[data-workspace-id="${id}"] small`)?.innerText === '2',
          created.value.id,
        );
        await button(page, '完成').click();
        assert.equal(await summary.count(), 0);
        // "Done" releases the drop's token (the back end had already let go of it, since
        // nothing of it was left waiting).
        await until(() => answered.some((call) => call.cmd === 'cancel_drop'));
        const released = answered.find((call) => call.cmd === 'cancel_drop');
        const imports = answered.filter((call) => call.cmd === 'import_drop');
        assert.equal(imports.length, 2);
        assert.deepEqual(
          imports.map((call) => [call.args.workspaceId, call.args.authorize]),
          [
            [created.value.id, false],
            [created.value.id, true],
          ],
        );
        assert.deepEqual([released.args.token, released.answer.ok], [imports[0].args.token, true]);
      });
      assert.equal(await page.locator('.error-banner').count(), 0);
    },
  },
  {
    name: 'a managed location added from the settings view through the folder dialog shows its scan, pause and exclusion',
    async run(page, host) {
      await loaded(page);
      await toSettings(page);
      await page.locator('.suggested-location-card').waitFor();
      await withFolder(['one.txt', 'two.txt'], async (folder) => {
        await queueDialogs(host, [{ paths: [folder] }]);
        await page.locator('.settings .section-heading').getByRole('button', { name: '添加管理位置' }).click();
        const card = page.locator('.settings > .location-card');
        await card.waitFor();
        assert.equal(await card.locator('strong').innerText(), folder);
        const line = card.locator('.location-copy small');
        await page.waitForFunction(
          () => document.querySelector('.settings .location-copy small')?.innerText === '已完成扫描 · 2 个文件',
        );
        assert.equal(await page.locator('.suggested-location-card').count(), 0);
        await card.getByRole('button', { name: '暂停扫描' }).click();
        await page.waitForFunction(
          () => document.querySelector('.settings .location-copy small')?.innerText === '已暂停扫描，已有授权保留',
        );
        await card.getByRole('button', { name: '继续扫描' }).click();
        await page.waitForFunction(() =>
          /^已完成扫描 · 2 个文件$/.test(document.querySelector('.settings .location-copy small')?.innerText),
        );
        await card.locator('.exclude-form input').fill('archive');
        await card.locator('.exclude-form input').press('Enter');
        await card.locator('.exclusion-chip').waitFor();
        assert.equal(await card.locator('.exclusion-chip').innerText(), 'archive');
        assert.equal(await card.locator('.exclude-form input').inputValue(), '');
        await button(page, 'EN').click();
        assert.match(await line.innerText(), /^Scan complete · 2 files$/);
        await card.getByRole('button', { name: 'Revoke' }).click();
        await page.waitForFunction(
          () =>
            document.querySelector('.settings .location-copy small')?.innerText ===
            'Authorization revoked; references retained',
        );
        assert.equal(await card.locator('.exclude-form').count(), 0);
      });
      assert.equal(await page.locator('.error-banner').count(), 0);
    },
  },
  {
    name: 'a backup is written to the chosen file; a restore asks first, and only a confirmed one brings the backup back',
    async run(page, host) {
      const shown = watchDialogs(host);
      await loaded(page);
      await toSettings(page);
      await withFolder([], async (folder) => {
        const copy = join(folder, 'hollyfern-backup.sqlite3');
        await queueDialogs(host, [{ paths: [copy] }]);
        await button(page, '备份数据').click();
        await page.waitForFunction(() => document.querySelector('.toast')?.innerText === '备份已保存');
        assert.ok(existsSync(copy));
        assert.equal(shown.at(-1).kind, 'save');
        assert.equal(shown.at(-1).proposed_name, 'hollyfern-backup.sqlite3');

        const later = await host.call('mutate', {
          request: {
            operation_id: '7a6f5e4d-3c2b-4a1f-8e9d-8c7b6a5f4e3d',
            mutation: { type: 'create_workspace', name: 'After the backup' },
          },
        });
        assert.equal(later.ok, true, JSON.stringify(later));
        await page.locator('.workspace-order > div').waitFor();

        // Declined: nothing changes, no toast of its own. The backup's toast goes first, once its
        // 3.5 s of the page's time have passed.
        await letTimePass(page, 3500);
        await page.waitForSelector('.toast', { state: 'detached' });
        await queueDialogs(host, [{ confirm: false }]);
        const before = shown.length;
        await button(page, '恢复备份').click();
        await until(() => shown.length > before);
        await page.waitForSelector('.settings .actions button:enabled');
        assert.deepEqual(
          shown.slice(before).map((dialog) => dialog.kind),
          ['message'],
        );
        assert.equal(await page.locator('.toast').count(), 0);
        assert.equal(await page.locator('.workspace-order > div span').innerText(), 'After the backup');

        await queueDialogs(host, [{ confirm: true }, { paths: [copy] }]);
        await button(page, '恢复备份').click();
        await page.waitForFunction(() => document.querySelector('.toast')?.innerText === '已恢复，请重新选择管理位置');
        await page.waitForSelector('.settings .technical-note:not(:has-text("—"))');
        await page.waitForFunction(() => document.querySelectorAll('.workspace-order > div').length === 0);
        assert.equal(await page.locator('.workspace-links button').count(), 0);
      });
      assert.equal(await page.locator('.error-banner').count(), 0);
    },
  },
];

export default function (options) {
  return runAgainstTesthost(flows, options);
}
