// What the settings view shows of the overview and what its buttons send, free of React: the
// status line of a managed location, the note on a granted file, the workspace reorder, and
// the overview poll that keeps scan states current while a scan runs.
import { matchesStamp } from '../../shell/catalogState.js';
import { unchangedSince } from '../../shell/generation.js';

export function scanStateLabel(state, t) {
  switch (state) {
    case 'idle':
      return t('等待扫描', 'Ready to scan');
    case 'running':
      return t('正在扫描', 'Scanning');
    case 'completed':
      return t('已完成扫描', 'Scan complete');
    case 'partial_failure':
      return t('部分位置不可访问', 'Some items unavailable');
    case 'cancelled':
      return t('已停止', 'Stopped');
    case 'paused':
      return t('已暂停', 'Paused');
    default:
      return t('状态待核对', 'Status pending');
  }
}

// The first rule that applies wins: revoked, then the two location states that need the
// folder chosen again, then paused, then the scan state with its counts.
export function rootStatusText(root, t) {
  if (!root.active) return t('已撤销授权，关联保留', 'Authorization revoked; references retained');
  if (root.location_status === 'legacy')
    return t('请重新选择管理位置以启用目录定位', 'Select this managed location again to enable folder tracking.');
  if (root.location_status === 'unavailable')
    return t('目录暂不可用，请重新选择管理位置', 'Folder unavailable. Select the managed location again.');
  if (root.paused) return t('已暂停扫描，已有授权保留', 'Scanning paused; authorization retained');
  let text = `${scanStateLabel(root.scan_state, t)} · ${root.scanned} ${t('个文件', 'files')}`;
  if (root.failures !== 0) text += ` · ${root.failures} ${t('项不可访问', 'unavailable')}`;
  return text;
}

// The second line of a granted file that is not available; null when it is.
export function grantStatusText(status, t) {
  if (status === 'available') return null;
  return status === 'identity_unconfirmed'
    ? t('身份待确认', 'Identity unconfirmed')
    : t('原件暂不可用', 'Original unavailable');
}

// Every workspace id in the new order, the one at `index` swapped with its neighbour above
// (`step` −1) or below (+1); null when the move would leave the list.
export function reorderedIds(workspaces, index, step) {
  const other = index + step;
  if (index < 0 || index >= workspaces.length || other < 0 || other >= workspaces.length) return null;
  const ids = workspaces.map((workspace) => workspace.id);
  [ids[index], ids[other]] = [ids[other], ids[index]];
  return ids;
}

export const POLL_MS = 1200;

// A revoked location's running scan counts too.
export const scanRunning = (overview) => Boolean(overview?.roots.some((root) => root.scan_state === 'running'));

// Polls the overview every 1200 ms while `overview` shows a running scan. `app` gives
// `commands`, `loadGeneration`, `catalogStamp`, `dispatch` and `refreshAll`. An answer counts
// only while no newer load has started; one of another catalog state than the last list load
// reloads everything instead. Returns the function that stops the timer (answers on their way
// are still judged by themselves).
export function startOverviewPoll(app, overview) {
  if (!scanRunning(overview)) return () => {};
  const timer = setInterval(() => {
    const counts = unchangedSince(app.loadGeneration);
    app.commands.overview().then(
      (next) => {
        if (!counts()) return;
        if (matchesStamp(next, app.catalogStamp.current)) app.dispatch({ type: 'overviewLoaded', overview: next });
        else app.refreshAll();
      },
      (cause) => {
        if (counts()) app.dispatch({ type: 'loadFailed', cause });
      },
    );
  }, POLL_MS);
  return () => clearInterval(timer);
}
