// The search view's page: the search branch of the overview-and-list load. The request goes
// on the lane "page" with a fresh request id, which the answer must echo; the answer's cursor
// is kept for "Load more"; a superseded load cancels its request; a stale cursor restarts the
// view from its first page.
import { echoes } from '../../shell/generation.js';
import { searchPageRequest } from './searchModel.js';

export const SEARCH_MISMATCH = {
  message: '搜索响应标识不匹配，请重试',
  message_en: 'Search response mismatch. Please retry.',
};

export const SEARCH_INCOMPLETE = {
  message: '搜索分页信息不完整，请重试',
  message_en: 'Search pagination is incomplete. Please retry.',
};

// `app`: { commands, nextRequestId, cancelSearchQuietly, searchCursor }; `load` lets the load
// run a step when it is superseded. Resolves to { page, keep }: `keep` stores the cursor once
// the page passed the list load's own checks.
export async function fetchSearchPage(app, inputs, load) {
  const requestId = app.nextRequestId();
  load.onSupersede(() => app.cancelSearchQuietly('page', requestId));
  const answer = await app.commands.searchPage(
    searchPageRequest({ requestId, ...inputs, cursor: app.searchCursor.current, filters: inputs.searchFilters }),
  );
  if (!echoes(answer, requestId)) throw SEARCH_MISMATCH;
  return {
    page: answer.page,
    keep() {
      if (answer.page.has_more && !answer.next_cursor) throw SEARCH_INCOMPLETE;
      app.searchCursor.current = answer.next_cursor ?? null;
    },
  };
}

// "stale_cursor" while loading more: back to the first page with a toast instead of an error.
// `app`: { searchCursor, dispatch, showToast, t }. Returns whether the failure was handled here.
export function restartOnStaleCursor(app, failure, inputs) {
  const stale = failure !== null && typeof failure === 'object' && failure.code === 'stale_cursor';
  if (!(inputs.offset > 0 && stale)) return false;
  app.searchCursor.current = null;
  app.dispatch({ type: 'cursorStale' });
  app.showToast(app.t('资料已更新，正在重新加载搜索结果', 'Resources changed. Reloading search results.'));
  return true;
}
