// The back end's six events, subscribed once for the life of the page and only inside the
// shell: "catalog-changed" reloads everything, "operation-error" shows its failure and ends
// the drop's checking hint, and the four drop events go to the drop intake. Once the page is
// taken down, an event still arriving changes nothing.
import { useEffect } from 'react';
import { flushSync } from 'react-dom';
import { isDesktop, subscribe } from '../bridge.js';

const DROP_EVENTS = ['files-dragging', 'files-drag-left', 'files-drop-started', 'files-dropped'];

// `drop`: the native drop's { intake, stopChecking }; every argument is stable.
export function useBackendEvents({ refreshAll, dispatch }, { intake, stopChecking }) {
  useEffect(() => {
    if (!isDesktop) return undefined;
    let live = true;
    const guard = (handler) => (payload) => {
      if (live) handler(payload);
    };
    const unsubscribe = [
      // The emptied page is rendered, and the reload sent, within the event's own task: left to
      // React's schedule, the effect that sends the overview request may wait for a drawing of
      // the emptied page, which costs tens of milliseconds on a machine without a GPU, while
      // the spinner is already shown.
      subscribe(
        'catalog-changed',
        guard(() => flushSync(refreshAll)),
      ),
      subscribe(
        'operation-error',
        guard((payload) => {
          stopChecking();
          dispatch({ type: 'operationFailed', cause: payload });
        }),
      ),
      ...DROP_EVENTS.map((name) =>
        subscribe(
          name,
          guard((payload) => intake.handle(name, payload)),
        ),
      ),
    ];
    return () => {
      live = false;
      for (const stop of unsubscribe) stop();
    };
  }, [refreshAll, dispatch, intake, stopChecking]);
}
