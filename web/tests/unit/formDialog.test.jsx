// The form dialog as first rendered, for the kinds that open from the lists and the workspace
// toolbar: which workspaces a link or a move offers, and what a deletion says and asks.
import { describe, expect, it } from 'vitest';
import { renderToStaticMarkup } from 'react-dom/server';
import FormDialog from '../../src/views/form/FormDialog.jsx';
import { LanguageProvider } from '../../src/shell/language.jsx';

const workspaces = [
  { id: 'w1', name: '客户 A' },
  { id: 'w2', name: 'Thesis' },
  { id: 'w3', name: 'Taxes' },
];

const render = (form, { lang = 'zh', source = null, busy = false, error = null } = {}) =>
  renderToStaticMarkup(
    <LanguageProvider initial={lang}>
      <FormDialog
        form={form}
        busy={busy}
        error={error}
        workspaces={workspaces}
        source={source}
        onClose={() => {}}
        onSave={() => {}}
      />
    </LanguageProvider>,
  );

const options = (html) =>
  [...html.matchAll(/<option value="([^"]*)"[^>]*>([^<]*)<\/option>/g)].map((m) => [m[1], m[2]]);

describe('the form dialog', () => {
  it('offers every workspace to add to and every other one to move to, after an empty choice', () => {
    const link = render({ kind: 'link', resourceIds: ['r1', 'r2'] }, { source: 'w2' });
    expect(options(link)).toEqual([
      ['', '请选择'],
      ['w1', '客户 A'],
      ['w2', 'Thesis'],
      ['w3', 'Taxes'],
    ]);
    expect(link).toContain('<select required="">');
    const move = render({ kind: 'transfer', resourceIds: ['r1'] }, { lang: 'en', source: 'w2' });
    expect(options(move)).toEqual([
      ['', 'Select workspace'],
      ['w1', '客户 A'],
      ['w3', 'Taxes'],
    ]);
    expect(move).toContain('>Move references</h2>');
    expect(move).toContain('Only app references change. Original files stay in place.');
  });

  it.each([
    ['zh', 'delete', '删除「Taxes」？仅移除这个工作区与其中的关联，原件及其他工作区保留。', '删除工作区'],
    [
      'en',
      'delete',
      'Delete “Taxes”? Only this workspace and its references are removed. Originals and other workspaces remain.',
      'Delete workspace',
    ],
    ['zh', 'deleteweb', '删除「Taxes」？将移除此网页在所有工作区、收藏和动态中的记录。', '删除网页'],
    [
      'en',
      'deleteweb',
      'Delete “Taxes”? This removes the link from all workspaces, favorites and activity.',
      'Delete link',
    ],
  ])('in %s, %s asks before it removes, with a destructive button and no field', (lang, kind, question, label) => {
    const html = render({ kind, id: 'x', name: 'Taxes' }, { lang });
    // The name stands isolated inside the question.
    expect(html).toContain(`<p class="muted">${question.replace('Taxes', '<bdi dir="auto">Taxes</bdi>')}</p>`);
    expect(html).toMatch(new RegExp(`<button type="submit" class="button destructive">.*${label}</button>`));
    expect(html).not.toContain('<input');
  });

  it('renames with the stored name, names a selection, and shows a rejected save inside', () => {
    const rename = render(
      { kind: 'rename', id: 'w1', name: '客户 A' },
      {
        error: {
          cause: { code: 'conflict', message: '工作区已不存在', message_en: 'The workspace no longer exists.' },
        },
        lang: 'en',
      },
    );
    expect(rename).toContain('>Rename workspace</h2>');
    expect(rename).toContain('value="客户 A"');
    expect(rename).toContain('<p role="alert" class="form-error">The workspace no longer exists.</p>');
    const create = render({ kind: 'workspace', resourceIds: ['r1', 'r2', 'r3'] }, { busy: true });
    expect(create).toContain('>新建工作区并加入</h2>');
    expect(create).toContain('将 3 项资料加入新工作区');
    expect(create).toMatch(/<button type="submit" class="button primary" disabled="">.*class="[^"]*spin/);
  });

  it('edits a link with the stored name and address and the title fetch switched off', () => {
    const html = render({ kind: 'web', id: 'r1', name: 'Reading list', url: 'https://example.com/list' });
    expect(html).toContain('value="https://example.com/list"');
    expect(html).toContain('value="Reading list"');
    expect(html).toMatch(/<input type="checkbox"\/>/);
    expect(html).not.toContain('metadata-feedback');
  });
});
