// Values the chrome derives from the last overview and from the current view: the managed
// locations summary, the status line, the page heading, the breadcrumb and the label of the
// search view's return button. Pure functions of their arguments.

// The overview's entry of the open workspace, if any.
export const currentWorkspaceOf = ({ overview, workspaceId }) =>
  overview?.workspaces.find((workspace) => workspace.id === workspaceId);

export function catalogSummary(overview) {
  const activeRoots = overview ? overview.roots.filter((root) => root.active) : [];
  const scanning = activeRoots.some((root) => root.location_status !== 'unavailable' && root.scan_state === 'running');
  const grantCount = overview ? overview.file_grants.length : 0;
  return {
    activeRoots,
    scanning,
    grantCount,
    hasLocations: activeRoots.length > 0 || grantCount > 0,
    overviewLoaded: overview !== null,
  };
}

const plural = (count, word) => `${count} ${word}${count === 1 ? '' : 's'}`;

export function managedSummary({ activeRoots, grantCount }, t) {
  const parts = [];
  if (activeRoots.length > 0) parts.push(t(`${activeRoots.length} 个目录`, plural(activeRoots.length, 'folder')));
  if (grantCount > 0) parts.push(t(`${grantCount} 个单独授权文件`, plural(grantCount, 'individually authorized file')));
  return t('已管理 ', 'Managing ') + parts.join(' · ');
}

export function statusText(summary, t) {
  if (!summary.overviewLoaded) return t('正在读取资料', 'Loading resources');
  if (summary.scanning) return t('正在索引 · ', 'Indexing · ') + managedSummary(summary, t);
  if (summary.hasLocations) return managedSummary(summary, t);
  return t('尚未添加管理位置', 'No managed locations yet');
}

export const MODES = ['modified', 'recent', 'favorites', 'files'];

export function modeLabels(t) {
  return {
    modified: t('最近修改', 'Recently modified'),
    recent: t('最近使用', 'Recently opened'),
    favorites: t('收藏', 'Favorites'),
    files: t('全部资料', 'All resources'),
  };
}

export function pageTitle({ view, mode, query, currentWorkspace }, t) {
  switch (view) {
    case 'search':
      return t('搜索结果：', 'Results: ') + query;
    case 'home':
      return t('个人工作台', 'Personal workbench');
    case 'files':
      return mode === 'favorites' ? t('收藏', 'Favorites') : t('所有文件', 'All files');
    case 'workspaces':
      return t('每件工作，都有自己的位置。', 'A place for every piece of work.');
    case 'workspace':
      return currentWorkspace ? currentWorkspace.name : t('工作区', 'Workspace');
    case 'settings':
      return t('由你决定管理范围。', 'You choose what belongs here.');
    default:
      return '';
  }
}

export function breadcrumbPlace({ view, mode, currentWorkspace }, t) {
  switch (view) {
    case 'workspace':
      return currentWorkspace ? currentWorkspace.name : '';
    case 'home':
      return t('概览', 'Overview');
    case 'files':
      return mode === 'favorites' ? t('收藏', 'Favorites') : t('所有文件', 'All files');
    case 'workspaces':
      return t('工作区', 'Workspaces');
    case 'activity':
      return t('动态', 'Activity');
    case 'search':
      return t('搜索结果', 'Search results');
    default:
      return t('设置', 'Settings');
  }
}

// Whether the workspace the search view was entered from is known to be gone: only once an
// overview is loaded and it no longer lists it.
export function rememberedWorkspaceGone(previousView, overview) {
  return (
    previousView?.view === 'workspace' &&
    overview !== null &&
    !overview.workspaces.some((workspace) => workspace.id === previousView.workspace)
  );
}

// The return button's text as its own words and, after them, the name of the workspace it
// goes back to (null when it names none), so the page can show that name isolated.
export function returnLabelParts(previousView, overview, t) {
  const workspace =
    previousView?.view === 'workspace' && !rememberedWorkspaceGone(previousView, overview)
      ? overview?.workspaces.find((w) => w.id === previousView.workspace)
      : undefined;
  if (workspace) return { words: t('返回：', 'Back to '), name: workspace.name };
  return { words: fixedReturnLabel(previousView, overview, t), name: null };
}

export function returnLabel(previousView, overview, t) {
  const { words, name } = returnLabelParts(previousView, overview, t);
  return words + (name ?? '');
}

function fixedReturnLabel(previousView, overview, t) {
  switch (previousView?.view) {
    case 'workspace':
      return rememberedWorkspaceGone(previousView, overview)
        ? t('返回工作区列表', 'Back to workspaces')
        : t('返回：', 'Back to ') + t('工作区', 'Workspace');
    case 'home':
      return t('返回个人工作台', 'Back to personal workbench');
    case 'files':
      return previousView.mode === 'favorites'
        ? t('返回收藏', 'Back to favorites')
        : t('返回所有文件', 'Back to all files');
    case 'activity':
      return t('返回动态', 'Back to activity');
    case 'settings':
      return t('返回设置', 'Back to settings');
    default:
      return t('返回工作区列表', 'Back to workspaces');
  }
}
