// The App's overview poll (settingsModel.js): while a scan runs, the overview is asked for
// again every 1200 ms, so scan states move on without user action.
import { useEffect } from 'react';
import { commands } from '../../bridge.js';
import { startOverviewPoll } from './settingsModel.js';

// `app`: the App's dispatch and page-wide actions; `loads`: the list load's counter and the
// catalog stamp; all of them stable.
export function useOverviewPoll(overview, { dispatch, refreshAll }, { loadGeneration, catalogStamp }) {
  useEffect(
    () => startOverviewPoll({ commands, loadGeneration, catalogStamp, dispatch, refreshAll }, overview),
    [overview, dispatch, refreshAll, loadGeneration, catalogStamp],
  );
}
