// What the chrome derives from the overview and the view.
import { describe, expect, it } from 'vitest';
import { chooser } from '../../src/text.js';
import {
  breadcrumbPlace,
  catalogSummary,
  modeLabels,
  pageTitle,
  returnLabel,
  statusText,
} from '../../src/shell/summary.js';

const zh = chooser('zh');
const en = chooser('en');
const root = (active, location_status, scan_state = 'idle') => ({ active, location_status, scan_state });
const overview = (roots, grants = 0, workspaces = []) => ({
  roots,
  file_grants: Array.from({ length: grants }, (_, i) => ({ id: `f${i}` })),
  workspaces,
});

describe('status line', () => {
  it.each([
    ['no overview yet', null, '正在读取资料', 'Loading resources'],
    ['nothing managed', overview([]), '尚未添加管理位置', 'No managed locations yet'],
    ['one folder', overview([root(true, 'available')]), '已管理 1 个目录', 'Managing 1 folder'],
    [
      'folders and files',
      overview([root(true, 'available'), root(true, 'legacy')], 3),
      '已管理 2 个目录 · 3 个单独授权文件',
      'Managing 2 folders · 3 individually authorized files',
    ],
    ['one file only', overview([], 1), '已管理 1 个单独授权文件', 'Managing 1 individually authorized file'],
    [
      'a revoked folder counts for nothing',
      overview([root(false, 'available', 'running')]),
      '尚未添加管理位置',
      'No managed locations yet',
    ],
    [
      'an unavailable folder counts but never scans',
      overview([root(true, 'unavailable', 'running')]),
      '已管理 1 个目录',
      'Managing 1 folder',
    ],
    [
      'a running scan of an available folder',
      overview([root(true, 'available', 'running'), root(true, 'available')]),
      '正在索引 · 已管理 2 个目录',
      'Indexing · Managing 2 folders',
    ],
  ])('%s', (_, catalog, chinese, english) => {
    const summary = catalogSummary(catalog);
    expect(statusText(summary, zh)).toBe(chinese);
    expect(statusText(summary, en)).toBe(english);
  });

  it('derives the flags', () => {
    expect(catalogSummary(null)).toEqual({
      activeRoots: [],
      scanning: false,
      grantCount: 0,
      hasLocations: false,
      overviewLoaded: false,
    });
    expect(catalogSummary(overview([root(true, 'unavailable', 'running')]))).toMatchObject({
      scanning: false,
      hasLocations: true,
    });
    expect(catalogSummary(overview([], 2))).toMatchObject({ grantCount: 2, hasLocations: true, activeRoots: [] });
  });
});

describe('headings and places', () => {
  const ws = { id: 'w1', name: '客户 A' };
  it.each([
    [{ view: 'home' }, '个人工作台', 'Personal workbench', '概览', 'Overview'],
    [{ view: 'files', mode: 'modified' }, '所有文件', 'All files', '所有文件', 'All files'],
    [{ view: 'files', mode: 'favorites' }, '收藏', 'Favorites', '收藏', 'Favorites'],
    [{ view: 'workspaces' }, '每件工作，都有自己的位置。', 'A place for every piece of work.', '工作区', 'Workspaces'],
    [{ view: 'workspace', currentWorkspace: ws }, '客户 A', '客户 A', '客户 A', '客户 A'],
    [{ view: 'workspace' }, '工作区', 'Workspace', '', ''],
    [{ view: 'search', query: 'tax' }, '搜索结果：tax', 'Results: tax', '搜索结果', 'Search results'],
    [{ view: 'settings' }, '由你决定管理范围。', 'You choose what belongs here.', '设置', 'Settings'],
    [{ view: 'activity' }, '', '', '动态', 'Activity'],
  ])('%o', (state, titleZh, titleEn, placeZh, placeEn) => {
    expect(pageTitle(state, zh)).toBe(titleZh);
    expect(pageTitle(state, en)).toBe(titleEn);
    expect(breadcrumbPlace(state, zh)).toBe(placeZh);
    expect(breadcrumbPlace(state, en)).toBe(placeEn);
  });

  it('names the list modes in tab order', () => {
    expect(Object.entries(modeLabels(en))).toEqual([
      ['modified', 'Recently modified'],
      ['recent', 'Recently opened'],
      ['favorites', 'Favorites'],
      ['files', 'All resources'],
    ]);
  });
});

describe('return label', () => {
  const catalog = overview([], 0, [{ id: 'w1', name: 'Thesis' }]);
  it.each([
    ['the workspace it came from', { view: 'workspace', workspace: 'w1' }, catalog, 'Back to Thesis', '返回：Thesis'],
    [
      'a workspace before the overview is back',
      { view: 'workspace', workspace: 'w9' },
      null,
      'Back to Workspace',
      '返回：工作区',
    ],
    ['a deleted workspace', { view: 'workspace', workspace: 'w9' }, catalog, 'Back to workspaces', '返回工作区列表'],
    ['home', { view: 'home' }, catalog, 'Back to personal workbench', '返回个人工作台'],
    ['favorites', { view: 'files', mode: 'favorites' }, catalog, 'Back to favorites', '返回收藏'],
    ['all files', { view: 'files', mode: 'recent' }, catalog, 'Back to all files', '返回所有文件'],
    ['activity', { view: 'activity' }, catalog, 'Back to activity', '返回动态'],
    ['settings', { view: 'settings' }, catalog, 'Back to settings', '返回设置'],
    ['the workspace list', { view: 'workspaces' }, catalog, 'Back to workspaces', '返回工作区列表'],
  ])('%s', (_, previous, catalogNow, english, chinese) => {
    expect(returnLabel(previous, catalogNow, en)).toBe(english);
    expect(returnLabel(previous, catalogNow, zh)).toBe(chinese);
  });
});
