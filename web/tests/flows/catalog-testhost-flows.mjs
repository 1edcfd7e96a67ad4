// The catalog views against the real back end behind hollyfern-testhost: a folder chosen in
// the (scripted) folder dialog is scanned, its files are listed and found by both search
// lanes, and a file dragged onto a workspace is linked to it.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { drawnTexts, letTimePass } from './harness.mjs';
import { runAgainstTesthost } from './testhost-flows.mjs';

const settled = async (page) => {
  await letTimePass(page, 50);
  await page.waitForSelector('.catalog-status:not([aria-busy]), .search-filter-bar, .workspace-toolbar');
  await page.waitForSelector('.resources-section:not(:has([aria-busy]))');
};
const texts = (locator) => locator.evaluateAll((nodes) => nodes.map((n) => n.innerText.trim()));

const flows = [
  {
    name: 'a chosen folder is scanned and listed, its files are found by search, and a drag links one to a workspace',
    async run(page, host) {
      const folder = mkdtempSync(join(tmpdir(), 'hollyfern-catalog-'));
      try {
        mkdirSync(join(folder, 'drafts'));
        writeFileSync(join(folder, 'plan-alpha.txt'), 'alpha');
        writeFileSync(join(folder, 'drafts', 'plan-beta.final.md'), 'beta');
        writeFileSync(join(folder, 'Makefile'), 'all:');
        // A folder whose direction override would make "inside.txt" in it read "txt.edisni".
        mkdirSync(join(folder, 'dir\u202efdp.exe'));
        writeFileSync(join(folder, 'dir\u202efdp.exe', 'inside.txt'), 'inside');
        await settled(page);
        assert.equal(await page.locator('.empty-state h3').innerText(), '文件原地不动，多一个更容易找的入口');
        const queued = await host.hostLine('dialogs', { answers: [{ paths: [folder] }] });
        assert.equal(queued.ok, true, JSON.stringify(queued));
        await page.locator('.empty-state .actions').getByRole('button', { name: '添加管理位置' }).click();
        await page.waitForFunction(() => document.querySelectorAll('.resource-row').length === 4);
        await settled(page);
        assert.equal(await page.locator('.error-banner').count(), 0);
        const rows = await page.$$eval('.resource-row', (list) =>
          list.map((row) => [
            row.querySelector('strong').innerText,
            row.querySelector('small').innerText,
            row.querySelector('.file-type').innerText,
          ]),
        );
        rows.sort((a, b) => (a[0] < b[0] ? -1 : 1));
        assert.deepEqual(rows, [
          ['Makefile', folder, 'FILE'],
          ['inside.txt', join(folder, 'dir\u202efdp.exe'), 'TXT'],
          ['plan-alpha.txt', folder, 'TXT'],
          ['plan-beta.final.md', join(folder, 'drafts'), 'MD'],
        ]);

        // The override stays in its folder's name: the file name after it reads as it is written.
        await page.locator('.search-field input').fill('inside');
        await page.waitForSelector('.search-group');
        assert.deepEqual(await drawnTexts(page, '.search-result small'), [`${folder}/direxe.pdf/inside.txt`]);
        await page.keyboard.press('Escape');

        // The quick search finds both plans; the search view lists them from the page lane.
        await page.locator('.search-field input').fill('plan');
        await page.waitForSelector('.search-group');
        assert.deepEqual((await texts(page.locator('.search-result strong'))).sort(), [
          'plan-alpha.txt',
          'plan-beta.final.md',
        ]);
        assert.equal(await page.locator('.search-result.highlighted').count(), 1);
        await page.locator('.search-all-results').click();
        await settled(page);
        assert.equal(await page.locator('.error-banner').count(), 0);
        assert.deepEqual((await texts(page.locator('.resource-row strong'))).sort(), [
          'plan-alpha.txt',
          'plan-beta.final.md',
        ]);
        await page.locator('.workspace-toolbar .filter-tabs').getByRole('button', { name: '工作区' }).click();
        await settled(page);
        assert.equal(await page.locator('.empty-state h3').innerText(), '没有匹配的资料');
        await page.locator('.search-return-bar button').click();
        await settled(page);

        // A workspace, made through the page's own bridge (the form dialog is another view's).
        const made = await page.evaluate(() =>
          window.__HOLLYFERN__.invoke('mutate', {
            request: { operation_id: crypto.randomUUID(), mutation: { type: 'create_workspace', name: '计划' } },
          }),
        );
        await page.waitForSelector(`.workspace-card[data-workspace-id="${made.id}"]`);
        await page.locator('.nav-item[aria-label="所有文件"]').click();
        await settled(page);
        const row = page.locator('.resource-row', { hasText: 'plan-alpha.txt' });
        const from = await row.locator('.resource-name').boundingBox();
        const target = await page.locator(`.workspace-drop-tray button[data-workspace-id="${made.id}"]`).boundingBox();
        await page.mouse.move(from.x + 10, from.y + 10);
        await page.mouse.down();
        await page.mouse.move(target.x + 10, target.y + 10, { steps: 5 });
        assert.equal(await page.locator('.drop-target').getAttribute('data-workspace-id'), made.id);
        await page.mouse.up();
        await page.waitForSelector('.toast');
        assert.equal(await page.locator('.toast').innerText(), '已保存');
        await page.waitForFunction(
          (id) =>
            document.querySelector(`.workspace-drop-tray button[data-workspace-id="${id}"] small`)?.innerText === '1',
          made.id,
        );
        assert.equal(await page.locator('h1').innerText(), '所有文件', 'the release did not press the tray button');
        await page.locator(`.workspace-drop-tray button[data-workspace-id="${made.id}"]`).click();
        await settled(page);
        assert.deepEqual(await texts(page.locator('.resource-row strong')), ['plan-alpha.txt']);
        assert.equal(await page.locator('.error-banner').count(), 0);
      } finally {
        rmSync(folder, { recursive: true, force: true });
      }
    },
  },
];

export default function (options) {
  return runAgainstTesthost(flows, options);
}
