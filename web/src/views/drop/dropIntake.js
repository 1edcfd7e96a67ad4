// The page's side of a native file drop, free of React: finding the workspace under the
// pointer, the four drop events with the pending drop and its sequence, the first import, the
// cancel, the summary's authorize step and its "Done", and the summary's counts. The App's
// useNativeDrop wires it to the page's state.
import { splitLocation } from '../../paths.js';
import { dropAnswers, nextGeneration } from '../../shell/generation.js';

export const HIGHLIGHT = 'native-drop-target';

export function clearHighlights(root) {
  for (const element of root.querySelectorAll(`.${HIGHLIGHT}`)) element.classList.remove(HIGHLIGHT);
}

// The nearest element bearing data-workspace-id at or above the page point of a drop payload.
// The shell reports physical pixels: divided by the device pixel ratio they are page pixels.
export function workspaceTargetAt(payload, { devicePixelRatio, elementFromPoint }) {
  const ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
  const x = Number(payload?.x) / ratio;
  const y = Number(payload?.y) / ratio;
  if (!Number.isFinite(x) || !Number.isFinite(y)) return null;
  const element = elementFromPoint(x, y);
  return element?.closest?.('[data-workspace-id]') ?? null;
}

// `page` gives the drop's state and the App around it:
//   refs: pendingDrop, dropSequence (the drops' generation: a first import's answer counts
//   only for the newest drop not cancelled), live (false once the App is taken down);
//   setNativeDragOver, setDropChecking, setImportSummary; dispatch (the page state's, for
//   a failure);
//   targetAt(payload) -> element or null, clearHighlights(), highlight(element);
//   currentWorkspaceId(), lang(), commands, refreshAll, runAction.
export function createDropIntake(page) {
  const { refs } = page;
  const alive = () => refs.live.current;

  const reportFailure = (cause) => {
    if (alive()) page.dispatch({ type: 'operationFailed', cause });
  };

  function firstImport(drop) {
    page.commands.importDrop(drop.token, drop.workspace, false, page.lang()).then(
      (result) => {
        if (!alive() || !drop.current()) return;
        page.setImportSummary({ token: drop.token, workspace: drop.workspace, result });
        page.refreshAll();
      },
      (cause) => {
        if (!alive() || !drop.current()) return;
        reportFailure(cause);
      },
    );
  }

  const handlers = {
    'files-dragging': (payload) => {
      page.setNativeDragOver(true);
      page.clearHighlights();
      const target = page.targetAt(payload);
      if (target) page.highlight(target);
    },
    'files-drag-left': () => {
      page.setNativeDragOver(false);
      page.clearHighlights();
    },
    'files-drop-started': (payload) => {
      const target = page.targetAt(payload);
      refs.pendingDrop.current = {
        token: payload?.token,
        workspace: target ? target.getAttribute('data-workspace-id') : page.currentWorkspaceId(),
        current: nextGeneration(refs.dropSequence).current,
      };
      page.setDropChecking(true);
      page.setImportSummary(null);
      page.setNativeDragOver(false);
      page.clearHighlights();
    },
    'files-dropped': (payload) => {
      const drop = refs.pendingDrop.current;
      if (!drop || drop.token !== payload?.token) return;
      refs.pendingDrop.current = null;
      page.setDropChecking(false);
      page.setNativeDragOver(false);
      page.clearHighlights();
      firstImport(drop);
    },
  };

  return {
    handle(name, payload) {
      if (alive()) handlers[name]?.(payload);
    },
    // The checking hint's "Cancel drop": a files-dropped for this token then finds nothing.
    cancel() {
      const drop = refs.pendingDrop.current;
      refs.pendingDrop.current = null;
      dropAnswers(refs.dropSequence);
      page.setDropChecking(false);
      if (drop) page.commands.cancelDrop(drop.token).catch(reportFailure);
    },
    // "Authorize remaining files": the same drop and target, now with authorization. The new
    // answer replaces the items that still waited, unless another summary took this one's place.
    async authorize(summary) {
      const result = await page.runAction(() =>
        page.commands.importDrop(summary.token, summary.workspace, true, page.lang()),
      );
      if (!result || !alive()) return;
      page.setImportSummary((shown) =>
        shown && shown.token === summary.token
          ? { ...shown, result: { ...shown.result, items: authorizedItems(shown.result.items, result.items) } }
          : shown,
      );
    },
    // "Done": a drop's summary releases the drop on the back end; a picker's has none to release.
    done(summary) {
      page.setImportSummary(null);
      if (summary.token !== '') page.commands.cancelDrop(summary.token).catch(reportFailure);
    },
  };
}

// The old items without those that still waited for authorization, then the new answer.
export function authorizedItems(shown, answered) {
  return [...shown.filter((item) => item.status !== 'not_authorized'), ...(answered ?? [])];
}

export const STATUSES = ['added', 'already_present', 'not_authorized', 'failed'];

export function importCounts(items) {
  const counts = { added: 0, already_present: 0, not_authorized: 0, failed: 0 };
  for (const item of items) if (item.status in counts) counts[item.status] += 1;
  return counts;
}

// The last component of an item's path.
export function fileName(path) {
  return splitLocation(path).name;
}

export const LISTED_FAILURES = 3;

export function listedFailures(items) {
  return items.filter((item) => item.status === 'failed').slice(0, LISTED_FAILURES);
}

export const canAuthorize = (summary) =>
  summary.token !== '' && summary.result.items.some((item) => item.status === 'not_authorized');
