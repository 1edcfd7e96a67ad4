// The native file drop as the App keeps it: the checking and drag-over hints, the import
// summary (also the file picker's) and the intake (dropIntake.js), made once for the life of
// the page with its pending drop and sequence. Taken down, the page changes nothing for a late
// drop answer, and no highlight stays behind.
import { useCallback, useEffect, useRef, useState } from 'react';
import { commands } from '../../bridge.js';
import { useLanguage } from '../../shell/language.jsx';
import { useLatest } from '../../shell/useLatest.js';
import { HIGHLIGHT, clearHighlights, createDropIntake, workspaceTargetAt } from './dropIntake.js';

// `workspaceId`: the open workspace in the "workspace" view, else null.
export function useNativeDrop({ dispatch, refreshAll, runAction }, workspaceId) {
  const { lang } = useLanguage();
  const latest = useLatest({ lang, workspaceId });
  const [dragOver, setNativeDragOver] = useState(false);
  const [checking, setDropChecking] = useState(false);
  const [summary, setImportSummary] = useState(null);
  const mounted = useRef(true);
  const [intake] = useState(
    // eslint-disable-next-line react-hooks/refs -- the refs are read when a drop event arrives
    () =>
      createDropIntake({
        refs: { pendingDrop: { current: null }, dropSequence: { current: 0 }, live: mounted },
        setNativeDragOver,
        setDropChecking,
        setImportSummary,
        dispatch,
        targetAt: (payload) =>
          workspaceTargetAt(payload, {
            devicePixelRatio: window.devicePixelRatio,
            elementFromPoint: (x, y) => document.elementFromPoint(x, y),
          }),
        clearHighlights: () => clearHighlights(document),
        highlight: (element) => element.classList.add(HIGHLIGHT),
        currentWorkspaceId: () => latest.current.workspaceId,
        lang: () => latest.current.lang,
        commands,
        refreshAll,
        runAction,
      }),
  );
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      clearHighlights(document);
    };
  }, []);
  const stopChecking = useCallback(() => setDropChecking(false), []);
  return { intake, dragOver, checking, summary, showSummary: setImportSummary, stopChecking };
}
