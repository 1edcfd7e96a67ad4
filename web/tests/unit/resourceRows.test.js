// What a resource row shows, the virtual window over long lists, the ids a drag carries, and
// the empty list's texts and actions.
import { describe, expect, it } from 'vitest';
import {
  dateText,
  displayName,
  dragIds,
  emptyStateContent,
  folderLine,
  statusText,
  typeBadge,
  virtualWindow,
} from '../../src/views/lists/resourceModel.js';
import { chooser } from '../../src/text.js';

const zh = chooser('zh');
const en = chooser('en');
const file = (name, fields = {}) => ({
  id: name,
  kind: 'file',
  name,
  location: `/x/${name}`,
  status: 'available',
  ...fields,
});

describe('row values', () => {
  it.each([
    ['report.final.PDF', 'PDF'],
    ['archive.tar.gz', 'GZ'],
    ['.bashrc', 'BASHRC'],
    ['notes.markdown', 'MARKDOWN'],
    ['a.textbundle', 'TEXTBUND'],
    ['Makefile', 'FILE'],
    ['ends.', ''],
  ])('the badge of %s is %j', (name, badge) => {
    expect(typeBadge(file(name))).toBe(badge);
  });

  it('reads the stored name, not the display name, and every link is a URL', () => {
    expect(typeBadge(file('secret.key', { status: 'permission_denied' }))).toBe('KEY');
    expect(typeBadge({ kind: 'web', name: 'page.html', location: 'https://a.example/x.html' })).toBe('URL');
    expect(typeBadge({ kind: 'workspace', name: 'Taxes.2026', location: '' })).toBe('2026');
  });

  it.each([
    [{ kind: 'file', location: '/Users/a/b/c.txt' }, '/Users/a/b'],
    [{ kind: 'file', location: 'C:\\docs\\x.txt' }, 'C:\\docs'],
    [{ kind: 'file', location: 'mixed/dir\\x.txt' }, 'mixed/dir'],
    [{ kind: 'file', location: 'plain' }, 'plain'],
    [{ kind: 'file', location: '/top' }, ''],
    [{ kind: 'web', location: 'https://a.example/docs/page' }, 'https://a.example/docs/page'],
  ])('the folder line of %j is %j', (resource, line) => {
    expect(folderLine(resource)).toBe(line);
  });

  it('names and notes by status', () => {
    const denied = file('x.txt', { status: 'permission_denied' });
    expect(displayName(denied, zh)).toBe('未授权的文件');
    expect(displayName(denied, en)).toBe('Unauthorized file');
    expect(statusText(denied, en)).toBe('Not authorized · reference retained');
    expect(statusText(file('a', { status: 'identity_unconfirmed' }), zh)).toBe('身份变化，请确认原件');
    expect(statusText(file('a', { status: 'missing' }), en)).toBe('Original unavailable');
    expect(statusText(file('a'), en)).toBeNull();
  });

  it('shows a dash for a zero time and the local day otherwise', () => {
    expect(dateText(0, 'zh')).toBe('—');
    // 23:30 UTC on 31 December is already New Year's Day in Berlin.
    expect(dateText(Date.UTC(2024, 11, 31, 23, 30), 'en')).toBe('1/1/2025');
    expect(dateText(Date.UTC(2024, 11, 31, 23, 30), 'zh')).toBe('2025/1/1');
  });
});

describe('virtual window', () => {
  it('renders a full page of 100 whole, without spacers', () => {
    expect(virtualWindow(100, 5000)).toEqual({ virtual: false, first: 0, end: 100, above: 0, below: 0 });
  });

  it.each([
    // [items, scrollTop, first, end, above, below]
    [200, 0, 0, 16, 0, 184 * 84],
    [200, 840, 6, 22, 504, 14952],
    [200, 83, 0, 16, 0, 184 * 84],
    [101, 100 * 84, 96, 101, 96 * 84, 0],
    [100000, 84 * 99990, 99986, 100000, 99986 * 84, 0],
  ])('%i items at %i px render %i to %i', (count, top, first, end, above, below) => {
    const slice = virtualWindow(count, top);
    expect(slice).toEqual({ virtual: true, first, end, above, below });
    expect(slice.end - slice.first).toBeLessThanOrEqual(16);
    expect(slice.above + (slice.end - slice.first) * 84 + slice.below).toBe(count * 84);
  });
});

describe('drag ids', () => {
  it('a selected row carries the selection in its order, another row only itself', () => {
    expect(dragIds('b', ['c', 'b', 'a'])).toEqual(['c', 'b', 'a']);
    expect(dragIds('d', ['c', 'b'])).toEqual(['d']);
  });
});

describe('empty state', () => {
  const base = { loading: false, view: 'home', mode: 'modified', kind: 'all', hasLocations: true };
  it.each([
    [{ loading: true, view: 'search' }, '正在读取资料', []],
    [{ view: 'search', hasLocations: false }, '没有匹配的资料', []],
    [{ view: 'workspace', kind: 'web' }, '此分类下暂无资料', ['web']],
    [{ view: 'workspace', kind: 'file' }, '此分类下暂无资料', ['add']],
    [{ view: 'workspace' }, '这个工作区还没有资料', ['add', 'web']],
    [{ view: 'files', mode: 'favorites' }, '还没有收藏的资料', []],
    [{ view: 'files', mode: 'recent' }, '还没有打开记录', []],
    [{ view: 'files', mode: 'recent', hasLocations: false }, '还没有打开记录', ['location']],
    [{}, '这里暂时没有资料', ['location']],
    [{ hasLocations: false }, '文件原地不动，多一个更容易找的入口', ['location']],
  ])('%j heads %j with actions %j', (fields, heading, actions) => {
    const content = emptyStateContent({ ...base, ...fields }, zh);
    expect(content.heading).toBe(heading);
    expect(content.actions).toEqual(actions);
  });

  it('a workspace under the link tab asks for a link; first use offers suggestions and notes', () => {
    expect(emptyStateContent({ ...base, view: 'workspace', kind: 'web' }, zh).body).toBe('添加与这件工作有关的网页。');
    const first = emptyStateContent({ ...base, hasLocations: false }, en);
    expect(first).toMatchObject({ firstUse: true, suggestions: true, notes: true });
    expect(first.body).toBe('Choose an existing folder to find resources. No organizing or moving required.');
    // The search view keeps the notes but offers no location; a workspace neither.
    expect(emptyStateContent({ ...base, view: 'search', hasLocations: false }, zh)).toMatchObject({
      suggestions: false,
      notes: true,
      firstUse: true,
    });
    expect(emptyStateContent({ ...base, view: 'workspace', hasLocations: false }, zh)).toMatchObject({
      suggestions: false,
      notes: false,
      firstUse: false,
    });
    expect(emptyStateContent({ ...base, loading: true, hasLocations: false }, zh)).toMatchObject({
      suggestions: false,
      notes: false,
    });
  });
});
