// The activity timeline's rules as plain functions: the month and its local day boundaries,
// the Monday-first month grid, the request and its key, the accept rules for answers, the day
// counts, the day groups, the recent resources, file categories and labels. No React, no
// commands: the view and the loader call these.
import { NO_TIME, dateKey, isValidTimestamp, localeOf, parseDateKey } from '../../dates.js';

// Building a locale formatter costs far more than using one, and a month of events formats
// thousands of times: one formatter per language and option set, made on first use.
const formatters = new Map();

function formatterFor(lang, options) {
  const key = `${lang}|${JSON.stringify(options)}`;
  let formatter = formatters.get(key);
  if (!formatter) {
    formatter = new Intl.DateTimeFormat(localeOf(lang), options);
    formatters.set(key, formatter);
  }
  return formatter;
}

// Formats a date the page computed itself (a month, a day of the grid), before 1970 included;
// "—" only for a date no formatter can take.
export function formatLocalDate(date, lang, options) {
  try {
    return formatterFor(lang, options).format(date);
  } catch {
    return NO_TIME;
  }
}

// Formats a back-end time; "—" for anything that is not a valid timestamp.
export function formatTimestamp(value, lang, options) {
  return isValidTimestamp(value) ? formatLocalDate(new Date(value), lang, options) : NO_TIME;
}

// Local midnight of the first day of the month holding `date`.
export function monthStart(date) {
  return new Date(date.getFullYear(), date.getMonth(), 1);
}

// The first day of the month `months` away from the month starting at `start`.
export function addMonths(start, months) {
  return new Date(start.getFullYear(), start.getMonth() + months, 1);
}

export function daysInMonth(start) {
  return new Date(start.getFullYear(), start.getMonth() + 1, 0).getDate();
}

// Local midnights of day 1 … n of the month, then of the next month's first day. Built from
// the calendar date every time: a day with a daylight-saving change is 23 or 25 hours long.
export function dayBoundaries(start) {
  const year = start.getFullYear();
  const month = start.getMonth();
  const days = daysInMonth(start);
  const boundaries = [];
  for (let day = 1; day <= days + 1; day += 1) boundaries.push(new Date(year, month, day).getTime());
  return boundaries;
}

// The cells of the month grid, Monday first: null for a blank, else the local date of the day.
export function monthCells(start) {
  const lead = (start.getDay() + 6) % 7;
  const days = daysInMonth(start);
  const total = Math.ceil((lead + days) / 7) * 7;
  const cells = [];
  for (let i = 0; i < total; i += 1) {
    const inMonth = i >= lead && i < lead + days;
    cells.push(inMonth ? new Date(start.getFullYear(), start.getMonth(), i - lead + 1) : null);
  }
  return cells;
}

// The day after a day key, as its local midnight.
function nextDay(key) {
  const day = parseDateKey(key);
  return new Date(day.getFullYear(), day.getMonth(), day.getDate() + 1);
}

// The request of the first page, keys in the order the back end reads them.
export function baseRequest({ shownMonth, selectedDay, activityFilter, timeBasis, workspaceFilter }) {
  const monthFrom = shownMonth.getTime();
  const monthTo = addMonths(shownMonth, 1).getTime();
  return {
    from: selectedDay ? parseDateKey(selectedDay).getTime() : monthFrom,
    to: selectedDay ? nextDay(selectedDay).getTime() : monthTo,
    month_from: monthFrom,
    month_to: monthTo,
    day_boundaries: dayBoundaries(shownMonth),
    filter: activityFilter,
    basis: timeBasis,
    workspace_id: workspaceFilter,
    offset: 0,
  };
}

// One text that changes with any change of the request or of either refresh counter.
export function requestKey(request, revision, refreshCount) {
  return JSON.stringify([request, revision, refreshCount]);
}

// The key of the local day of a back-end time, or "" for a time no date can hold.
export function dayKeyOf(time) {
  return isValidTimestamp(time) ? dateKey(new Date(time)) : '';
}

// Calendar points summed by the local day of their start.
export function countsByDay(points) {
  const counts = new Map();
  for (const point of points) {
    const key = dayKeyOf(point.at);
    counts.set(key, (counts.get(key) ?? 0) + point.count);
  }
  return counts;
}

// Events grouped by the local day of their effective time, groups in the order of each day's
// first event, events in received order inside a group.
export function dayGroups(events) {
  const groups = new Map();
  for (const entry of events) {
    const key = dayKeyOf(entry.effective_at);
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(entry);
  }
  return [...groups].map(([key, entries]) => ({ key, entries }));
}

// The first five distinct resources of the events, in event order.
export function recentResources(events, limit = 5) {
  const seen = new Set();
  const taken = [];
  for (const entry of events) {
    if (taken.length >= limit) break;
    const resource = entry.resource;
    if (!resource || seen.has(resource.id)) continue;
    seen.add(resource.id);
    taken.push(resource);
  }
  return taken;
}

export function displayName(entry) {
  if (entry.activity.name !== '') return entry.activity.name;
  return entry.resource?.name ?? '';
}

// The workspaces of an event's resource, in the order of the overview's list.
export function entryWorkspaces(entry, workspaces) {
  const ids = entry.resource?.workspace_ids;
  if (!ids) return [];
  return workspaces.filter((workspace) => ids.includes(workspace.id));
}

// The text after the last dot of a name, or the whole name without a dot.
export function extensionOf(name) {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? name : name.slice(dot + 1);
}

const CATEGORIES = {
  document: ['doc', 'docx', 'wps', 'rtf', 'odt'],
  sheet: ['xls', 'xlsx', 'et', 'csv', 'ods'],
  pdf: ['pdf'],
  slides: ['ppt', 'pptx', 'dps', 'odp'],
};

export function fileCategory(resource) {
  if (resource.kind === 'web') return 'web';
  const extension = extensionOf(resource.name).toLowerCase();
  for (const [category, extensions] of Object.entries(CATEGORIES)) {
    if (extensions.includes(extension)) return category;
  }
  return 'file';
}

export const BADGES = { document: 'W', sheet: 'X', pdf: 'PDF', slides: 'P' };

// The upper-case extension shown under a plain file icon, or null when it is empty or longer
// than five characters.
export function extensionLabel(name) {
  const extension = extensionOf(name);
  return extension.length >= 1 && extension.length <= 5 ? extension.toUpperCase() : null;
}

export const FILTERS = ['all', 'modified', 'discovered', 'opened', 'system'];

export function filterLabel(value, t) {
  switch (value) {
    case 'all':
      return t('全部', 'All');
    case 'modified':
      return t('文件修改', 'Modified');
    case 'discovered':
      return t('首次发现', 'Discovered');
    case 'opened':
      return t('应用内打开', 'Opened');
    default:
      return t('应用操作', 'App actions');
  }
}

const KIND_LABELS = {
  file_modified: ['文件修改', 'File modified'],
  file_discovered: ['首次发现', 'First discovered'],
  opened: ['应用内打开', 'Opened in Hollyfern'],
  linked: ['加入工作区', 'Added to workspace'],
  unlinked: ['移除关联', 'Reference removed'],
  transferred: ['转移引用', 'Reference transferred'],
  workspace_created: ['创建工作区', 'Workspace created'],
  workspace_deleted: ['删除工作区', 'Workspace deleted'],
  workspace_renamed: ['工作区改名', 'Workspace renamed'],
  web_saved: ['保存网页', 'Link saved'],
  relinked: ['重新指向', 'Reference repaired'],
};

export function kindLabel(kind, t) {
  const pair = Object.hasOwn(KIND_LABELS, kind) ? KIND_LABELS[kind] : ['应用操作', 'App activity'];
  return t(...pair);
}

// "Today · 16 December", "Yesterday · …" or the date alone; "—" for a day no date can hold.
export function dayLabel(key, now, t, lang) {
  if (key === '') return NO_TIME;
  const today = dateKey(now);
  const yesterday = dateKey(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1));
  const prefix = key === today ? t('今天', 'Today') : key === yesterday ? t('昨天', 'Yesterday') : '';
  const date = formatLocalDate(parseDateKey(key), lang, { month: 'long', day: 'numeric' });
  return prefix ? `${prefix} · ${date}` : date;
}

// The machine-readable value of a time element, or undefined for a time no date can hold.
export function isoTime(time) {
  return isValidTimestamp(time) ? new Date(time).toISOString() : undefined;
}
