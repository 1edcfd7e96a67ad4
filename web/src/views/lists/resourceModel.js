// What a resource row shows, derived from the Resource alone, the virtual window over a long
// list, the ids a pointer drag carries, and the texts of the empty list. Pure functions; the
// components only lay them out.
import { isValidTimestamp, localeOf } from '../../dates.js';
import { splitLocation } from '../../paths.js';

// Lists longer than one full page (100) render a window of rows of this fixed height.
export const VIRTUAL_AFTER = 100;
export const ROW_HEIGHT = 84;
export const ROWS_ABOVE = 4;
export const RENDERED_ROWS = 16;

export const isAvailable = (resource) => resource.status === 'available';

export function displayName(resource, t) {
  return resource.status === 'permission_denied' ? t('未授权的文件', 'Unauthorized file') : resource.name;
}

// "URL" for a link; else the text after the name's last full stop (at most 8 characters,
// upper case), "FILE" without one. Reads the stored name, never the display name.
export function typeBadge(resource) {
  if (resource.kind === 'web') return 'URL';
  const dot = resource.name.lastIndexOf('.');
  if (dot < 0) return 'FILE';
  return resource.name
    .slice(dot + 1)
    .slice(0, 8)
    .toUpperCase();
}

// A link's URL; for everything else the location without its last path component.
export function folderLine(resource) {
  if (resource.kind === 'web') return resource.location;
  return splitLocation(resource.location).folder;
}

// The note of a resource that is not available; null for an available one.
export function statusText(resource, t) {
  switch (resource.status) {
    case 'available':
      return null;
    case 'permission_denied':
      return t('未授权 · 关联已保留', 'Not authorized · reference retained');
    case 'identity_unconfirmed':
      return t('身份变化，请确认原件', 'Identity changed · confirm original');
    default:
      return t('原件不可用', 'Original unavailable');
  }
}

const shortDates = new Map();

// The local day of `modified_at` as the locale's short numeric date; "—" for 0 (and for any
// value no date can hold). One formatter per language: rows are rendered while scrolling.
export function dateText(modifiedAt, lang) {
  if (!isValidTimestamp(modifiedAt)) return '—';
  const locale = localeOf(lang);
  if (!shortDates.has(locale))
    shortDates.set(locale, new Intl.DateTimeFormat(locale, { year: 'numeric', month: 'numeric', day: 'numeric' }));
  return shortDates.get(locale).format(new Date(modifiedAt));
}

// The rows to render for `count` items scrolled `scrollTop` pixels: four above the top visible
// row, sixteen in all, and the heights of the spacers that stand for the rest. Outside virtual
// mode every row and no spacer.
export function virtualWindow(count, scrollTop) {
  if (count <= VIRTUAL_AFTER) return { virtual: false, first: 0, end: count, above: 0, below: 0 };
  const first = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - ROWS_ABOVE);
  const end = Math.min(count, first + RENDERED_ROWS);
  return { virtual: true, first, end, above: first * ROW_HEIGHT, below: (count - end) * ROW_HEIGHT };
}

// A drag from a selected row carries the whole selection in its order; from any other row,
// that row alone.
export function dragIds(id, selected) {
  return selected.includes(id) ? [...selected] : [id];
}

// Heading, body and the actions of the empty list; first match wins in each.
export function emptyStateContent({ loading, view, mode, kind, hasLocations }, t) {
  let heading;
  let body;
  if (loading) {
    heading = t('正在读取资料', 'Loading resources');
    body = t('正在读取已授权的资料。', 'Reading authorized resources.');
  } else if (view === 'search') {
    heading = t('没有匹配的资料', 'No matching resources');
    body = t('换个关键词，或调整搜索范围和资料类型。', 'Try another keyword, scope or resource type.');
  } else if (view === 'workspace') {
    heading =
      kind !== 'all'
        ? t('此分类下暂无资料', 'No resources in this category')
        : t('这个工作区还没有资料', 'No resources here yet');
    body =
      kind === 'web'
        ? t('添加与这件工作有关的网页。', 'Save a link related to this project.')
        : t(
            '从已授权位置查找文件，或添加与这件工作有关的网页。',
            'Find files in managed locations, or save a link for this project.',
          );
  } else if (mode === 'favorites') {
    heading = t('还没有收藏的资料', 'No favorites yet');
    body = t('点击资料旁的星标，把常用资料留在这里。', 'Star a resource to keep it close at hand.');
  } else if (mode === 'recent') {
    heading = t('还没有打开记录', 'No opened resources yet');
    body = t('通过 Hollyfern 打开的资料会显示在这里。', 'Resources opened through Hollyfern appear here.');
  } else if (hasLocations) {
    heading = t('这里暂时没有资料', 'No resources yet');
    body = t(
      '扫描期间资料会逐步出现，也可以添加其他管理位置。',
      'Resources appear as scanning progresses. You can also add another location.',
    );
  } else {
    heading = t('文件原地不动，多一个更容易找的入口', 'Your files stay in place. Finding them gets easier.');
    body = t(
      '选择一个现有文件夹，即可查找资料，无需先整理或移动文件。',
      'Choose an existing folder to find resources. No organizing or moving required.',
    );
  }
  const settled = !loading && view !== 'search';
  const actions = [];
  if (settled && view === 'workspace') {
    if (kind !== 'web') actions.push('add');
    if (kind !== 'file') actions.push('web');
  } else if (settled && (!hasLocations || (mode !== 'favorites' && mode !== 'recent'))) {
    actions.push('location');
  }
  return {
    heading,
    body,
    actions,
    firstUse: !hasLocations && view !== 'workspace',
    suggestions: !loading && !hasLocations && view !== 'workspace' && view !== 'search',
    notes: !loading && !hasLocations && view !== 'workspace',
  };
}
