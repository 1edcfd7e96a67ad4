// The rules of the two search faces, free of React: the requests of the quick lane and the page
// lane, the filters' local midnights, the display order of quick results with the default
// highlight, and the arrow keys.
import { parseDateKey } from '../../dates.js';

export const KIND_ORDER = ['workspace', 'file', 'web'];

export function kindLabel(kind, t) {
  switch (kind) {
    case 'workspace':
      return t('工作区', 'Workspaces');
    case 'web':
      return t('网页', 'Links');
    default:
      return t('文件', 'Files');
  }
}

// The quick lane's request: files only among all authorized files in add mode; the open
// workspace only when the scope is "current". The query goes as typed.
export function quickRequest({ requestId, query, addIntent, scope, workspaceId }) {
  return {
    request_id: requestId,
    query,
    workspace_id: !addIntent && scope === 'current' ? workspaceId : null,
    kind: addIntent ? 'file' : 'all',
  };
}

// The local midnight that starts the day after a day key: the "through" day is included,
// whatever its length.
export function dayAfter(key) {
  const start = parseDateKey(key);
  return new Date(start.getFullYear(), start.getMonth(), start.getDate() + 1).getTime();
}

// The page lane's request; keys without a value are left out.
export function searchPageRequest({ requestId, query, scope, workspaceId, kind, offset, sort, cursor, filters }) {
  const request = {
    request: { request_id: requestId, query, workspace_id: scope === 'current' ? workspaceId : null, kind },
    offset,
    sort,
  };
  if (offset > 0 && cursor) request.cursor = cursor;
  if (filters.from) request.modified_from = parseDateKey(filters.from).getTime();
  if (filters.to) request.modified_to = dayAfter(filters.to);
  if (filters.path !== '') request.path_prefix = filters.path;
  return request;
}

const sameName = (a, b) => a.normalize('NFC').toLowerCase() === b.normalize('NFC').toLowerCase();

// Results grouped by kind (workspaces, files, links; stable within a kind) and the index of the
// back end's best match in that order, or -1 when there is none or the first two are named
// alike (an ambiguous best match preselects nothing).
export function orderResults(items) {
  const rank = (item) => {
    const index = KIND_ORDER.indexOf(item.kind);
    return index < 0 ? KIND_ORDER.length : index;
  };
  const results = items
    .map((item, index) => ({ item, index }))
    .sort((a, b) => rank(a.item) - rank(b.item) || a.index - b.index)
    .map(({ item }) => item);
  if (items.length === 0) return { results, defaultHighlight: -1 };
  if (items.length >= 2 && sameName(items[0].name, items[1].name)) return { results, defaultHighlight: -1 };
  return { results, defaultHighlight: results.indexOf(items[0]) };
}

// The highlight after an arrow key among `count` results; wraps at both ends and moves on from
// the default highlight.
export function nextHighlight(key, highlighted, defaultHighlight, count) {
  const down = key === 'ArrowDown';
  if (highlighted < 0 && defaultHighlight < 0) return down ? 0 : count - 1;
  const start = highlighted >= 0 ? highlighted : defaultHighlight;
  return down ? (start + 1) % count : (start - 1 + count) % count;
}

// The groups of the dropdown in display order, each with the index of its first result.
export function resultGroups(results) {
  const groups = [];
  results.forEach((result, index) => {
    const { kind } = result;
    const last = groups.at(-1);
    if (last && last.kind === kind) last.items.push({ result, index });
    else groups.push({ kind, first: index, items: [{ result, index }] });
  });
  return groups;
}
