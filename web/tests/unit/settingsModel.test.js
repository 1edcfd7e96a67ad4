// The settings view's rules: the status line of a managed location in both languages, the
// note on a granted file, the workspace reorder, and the overview poll while a scan runs.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { chooser } from '../../src/text.js';
import {
  grantStatusText,
  reorderedIds,
  rootStatusText,
  startOverviewPoll,
} from '../../src/views/settings/settingsModel.js';
import { changes, reducedPage } from './pageFixture.js';

const root = (fields) => ({
  id: 'r1',
  path: '/home/user/work',
  active: true,
  paused: false,
  scan_state: 'completed',
  scanned: 120,
  failures: 0,
  exclusions: [],
  location_status: 'available',
  ...fields,
});

describe('rootStatusText', () => {
  it.each([
    [
      { active: false, location_status: 'legacy', paused: true },
      '已撤销授权，关联保留',
      'Authorization revoked; references retained',
    ],
    [
      { location_status: 'legacy', paused: true },
      '请重新选择管理位置以启用目录定位',
      'Select this managed location again to enable folder tracking.',
    ],
    [
      { location_status: 'unavailable', paused: true },
      '目录暂不可用，请重新选择管理位置',
      'Folder unavailable. Select the managed location again.',
    ],
    [{ paused: true, scan_state: 'running' }, '已暂停扫描，已有授权保留', 'Scanning paused; authorization retained'],
    [
      { scan_state: 'running', scanned: 42, failures: 3 },
      '正在扫描 · 42 个文件 · 3 项不可访问',
      'Scanning · 42 files · 3 unavailable',
    ],
    [{}, '已完成扫描 · 120 个文件', 'Scan complete · 120 files'],
    [{ scan_state: 'idle', scanned: 0 }, '等待扫描 · 0 个文件', 'Ready to scan · 0 files'],
    [
      { scan_state: 'partial_failure', failures: 1 },
      '部分位置不可访问 · 120 个文件 · 1 项不可访问',
      'Some items unavailable · 120 files · 1 unavailable',
    ],
    [{ scan_state: 'cancelled' }, '已停止 · 120 个文件', 'Stopped · 120 files'],
    [{ scan_state: 'paused' }, '已暂停 · 120 个文件', 'Paused · 120 files'],
    [{ scan_state: 'rescanning' }, '状态待核对 · 120 个文件', 'Status pending · 120 files'],
  ])('%j reads %j / %j', (fields, zh, en) => {
    expect(rootStatusText(root(fields), chooser('zh'))).toBe(zh);
    expect(rootStatusText(root(fields), chooser('en'))).toBe(en);
  });

  it('notes a granted file only when it is not available', () => {
    const t = chooser('en');
    expect(grantStatusText('available', t)).toBe(null);
    expect(grantStatusText('identity_unconfirmed', t)).toBe('Identity unconfirmed');
    expect(grantStatusText('missing', chooser('zh'))).toBe('原件暂不可用');
  });
});

describe('reorderedIds', () => {
  const workspaces = [{ id: 'a' }, { id: 'b' }, { id: 'c' }];
  it.each([
    [1, -1, ['b', 'a', 'c']],
    [1, 1, ['a', 'c', 'b']],
    [0, -1, null],
    [2, 1, null],
  ])('moving %i by %i sends %j', (index, step, ids) => {
    expect(reorderedIds(workspaces, index, step)).toEqual(ids);
  });
});

describe('the overview poll', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const overview = (scan_state, fields = {}) => ({
    session: 's1',
    permission_version: 4,
    roots: [root({ scan_state })],
    ...fields,
  });

  // The poll's App: `log` holds each overview polled, each overview shown (by its scan
  // state), each error shown and each refreshAll.
  function app(answers) {
    const log = [];
    const shown = reducedPage({}, (before, after) => {
      for (const [field, value] of changes(before, after, ['overview', 'error']))
        log.push(field === 'overview' ? ['shown', value.roots[0].scan_state] : ['error', value.cause]);
    });
    const parts = {
      loadGeneration: { current: 7 },
      catalogStamp: { current: { session: 's1', version: 4 } },
      commands: {
        overview: () => {
          log.push('overview');
          const answer = answers.shift();
          return typeof answer === 'function'
            ? answer()
            : answer && 'reject' in answer
              ? Promise.reject(answer.reject)
              : Promise.resolve(answer);
        },
      },
      dispatch: shown.dispatch,
      refreshAll: () => log.push('refreshAll'),
    };
    return { log, parts };
  }

  it('runs only while a scan runs, a revoked location included', async () => {
    const { log, parts } = app([]);
    startOverviewPoll(parts, overview('completed'));
    startOverviewPoll(parts, null);
    await vi.advanceTimersByTimeAsync(5000);
    expect(log).toEqual([]);

    const revoked = app([overview('completed')]);
    const stop = startOverviewPoll(revoked.parts, {
      ...overview('x'),
      roots: [root({ active: false, scan_state: 'running' })],
    });
    await vi.advanceTimersByTimeAsync(1199);
    expect(revoked.log).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(revoked.log).toEqual(['overview', ['shown', 'completed']]);
    stop();
    await vi.advanceTimersByTimeAsync(5000);
    expect(revoked.log).toHaveLength(2);
  });

  it('reloads everything for another catalog state, shows failures, and drops answers of an older load', async () => {
    let release;
    const held = new Promise((resolve) => (release = resolve));
    const failure = { code: 'database_busy', message: '忙', message_en: 'Busy' };
    const { log, parts } = app([
      overview('running', { session: 's2' }),
      overview('running', { permission_version: 5 }),
      { reject: failure },
      () => held,
    ]);
    const stop = startOverviewPoll(parts, overview('running'));
    await vi.advanceTimersByTimeAsync(1200 * 4);
    // A newer load started while the fourth poll was on its way.
    parts.loadGeneration.current += 1;
    release(overview('completed'));
    await vi.advanceTimersByTimeAsync(0);
    stop();
    expect(log).toEqual([
      'overview',
      'refreshAll',
      'overview',
      'refreshAll',
      'overview',
      ['error', failure],
      'overview',
    ]);
  });
});
