// The timeline load: the first page or the next one after the shown page, each checked
// against an overview fetched just before it. Only the newest load (by `generation`, the rule
// of shell/generation.js) may change state; every await is followed by that check.
import { nextGeneration } from '../../shell/generation.js';
import { notOlderThan, sameCatalogState } from '../../shell/catalogState.js';

export const STALE_TIMELINE_REQUEST = {
  code: 'internal_error',
  message: 'stale_timeline_request',
  message_en: 'stale_timeline_request',
};

export const RESOURCES_CHANGED = {
  message: '资料状态已更新，请刷新后重试',
  message_en: 'Resources changed. Refresh and try again.',
};

export const PAGINATION_UNAVAILABLE = {
  message: '时间线分页信息无效，请刷新后重试',
  message_en: 'Timeline pagination is unavailable. Refresh and try again.',
};

const ATTEMPTS = 2;

// One page at `offset` (with `cursor` when not null), accepted only when it belongs to the
// catalog state of the overview read just before it; a second attempt, then a failure.
async function fetchCheckedPage(load, offset, cursor) {
  const { commands, baseRequest } = load.context;
  for (let attempt = 0; attempt < ATTEMPTS; attempt += 1) {
    const overview = await commands.overview();
    if (!load.current()) throw STALE_TIMELINE_REQUEST;
    const request = cursor ? { ...baseRequest, offset, cursor } : { ...baseRequest, offset };
    const page = await commands.timeline(request);
    if (!load.current()) throw STALE_TIMELINE_REQUEST;
    if (notOlderThan(page, overview)) return page;
  }
  throw RESOURCES_CHANGED;
}

// The page to show: the next page joined to `previous` while appending, else a first page.
// A stale cursor or a next page of another catalog state starts over from the first page.
async function fetchShownPage(load, previous) {
  if (!previous) return fetchCheckedPage(load, 0, null);
  const cursor = previous.next_cursor;
  if (!cursor) throw PAGINATION_UNAVAILABLE;
  let page;
  try {
    page = await fetchCheckedPage(load, cursor.next_offset, cursor);
  } catch (failure) {
    if (failure === null || typeof failure !== 'object' || failure.code !== 'stale_cursor') throw failure;
    return fetchCheckedPage(load, 0, null);
  }
  if (!sameCatalogState(previous, page)) return fetchCheckedPage(load, 0, null);
  return { ...page, events: [...previous.events, ...page.events] };
}

// `context`: { isDesktop, commands, baseRequest, requestKey, refs: { generation,
// loadInProgress, lastAccepted }, setCache, setLoading, setError }.
export async function loadTimeline(context, append) {
  const { refs } = context;
  if (!context.isDesktop) return;
  if (append && refs.loadInProgress.current) return;
  const load = { context, current: nextGeneration(refs.generation).current };
  const last = refs.lastAccepted.current;
  const previous = append && last && last.key === context.requestKey ? last.page : null;

  refs.loadInProgress.current = true;
  context.setLoading(true);
  context.setError(null);
  if (!append) {
    context.setCache(null);
    refs.lastAccepted.current = null;
  }
  try {
    const page = await fetchShownPage(load, previous);
    if (!load.current()) return;
    const accepted = { key: context.requestKey, page };
    refs.lastAccepted.current = accepted;
    context.setCache(accepted);
  } catch (failure) {
    if (!load.current()) return;
    refs.lastAccepted.current = null;
    context.setCache(null);
    context.setError({ cause: failure });
  } finally {
    if (load.current()) {
      refs.loadInProgress.current = false;
      context.setLoading(false);
    }
  }
}
