// The pointer drag of resource rows onto workspaces: a press on a row arms it, a move of 7 px
// starts it, the nearest element carrying data-workspace-id under the pointer is the target,
// and the release links the rows to it. The click that follows a release is swallowed, so a
// drag never also presses what it ends on. Escape, a cancelled pointer and a window that loses
// focus end it with nothing linked.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';

export const DRAG_THRESHOLD_PX = 7;
export const CLICK_SWALLOW_MS = 300;

const TARGET_CLASS = 'drop-target';

// The workspace element at a viewport point, or null.
export function workspaceAt(document, x, y) {
  const element = document.elementFromPoint(x, y);
  return element ? element.closest('[data-workspace-id]') : null;
}

// Whether a press may arm a drag: the primary button, outside the row actions and inputs.
export function startsDrag(event) {
  if (event.button !== 0) return false;
  const target = event.target;
  return !(target && target.closest && target.closest('.row-actions, input'));
}

// Installs the window listeners of one page; `onDrag` receives the rendered drag state (null or
// {x, y, count}), `drop()` returns the current drop callback. Returns {start, dispose}.
export function createPointerDrag(window, { onDrag, drop }) {
  const document = window.document;
  let origin = null;
  let swallow = false;
  let swallowTimer = null;
  const clearTargets = () => {
    for (const element of document.querySelectorAll(`.${TARGET_CLASS}`)) element.classList.remove(TARGET_CLASS);
  };
  const reset = () => {
    origin = null;
    onDrag(null);
    clearTargets();
  };
  const move = (event) => {
    if (!origin) return;
    if (!origin.active && Math.hypot(event.clientX - origin.x, event.clientY - origin.y) < DRAG_THRESHOLD_PX) return;
    origin.active = true;
    onDrag({ x: event.clientX, y: event.clientY, count: origin.ids.length });
    clearTargets();
    workspaceAt(document, event.clientX, event.clientY)?.classList.add(TARGET_CLASS);
  };
  const up = (event) => {
    if (!origin) return;
    if (origin.active) {
      swallow = true;
      clearTimeout(swallowTimer);
      swallowTimer = window.setTimeout(() => (swallow = false), CLICK_SWALLOW_MS);
      const id = workspaceAt(document, event.clientX, event.clientY)?.dataset.workspaceId;
      const ids = origin.ids;
      reset();
      if (id) drop()(ids, id);
      return;
    }
    reset();
  };
  const key = (event) => {
    if (event.key === 'Escape' && origin) reset();
  };
  const click = (event) => {
    if (!swallow) return;
    event.preventDefault();
    event.stopPropagation();
    swallow = false;
  };
  const listeners = [
    ['pointermove', move],
    ['pointerup', up],
    ['pointercancel', reset],
    ['blur', reset],
    ['keydown', key],
  ];
  for (const [name, listener] of listeners) window.addEventListener(name, listener);
  window.addEventListener('click', click, true);
  return {
    start(event, ids) {
      if (!startsDrag(event)) return;
      origin = { x: event.clientX, y: event.clientY, ids, active: false };
    },
    dispose() {
      for (const [name, listener] of listeners) window.removeEventListener(name, listener);
      window.removeEventListener('click', click, true);
      clearTimeout(swallowTimer);
    },
  };
}

// {drag, onStart} for the App; `onDrop(ids, workspaceId)` may change at every render: the drop
// always calls the newest one.
export function usePointerDrag(onDrop) {
  const [drag, setDrag] = useState(null);
  const dropRef = useRef(onDrop);
  useLayoutEffect(() => {
    dropRef.current = onDrop;
  });
  const controller = useRef(null);
  useEffect(() => {
    controller.current = createPointerDrag(window, { onDrag: setDrag, drop: () => dropRef.current });
    return () => {
      controller.current.dispose();
      controller.current = null;
    };
  }, []);
  const onStart = useCallback((event, ids) => controller.current?.start(event, ids), []);
  return { drag, onStart };
}
