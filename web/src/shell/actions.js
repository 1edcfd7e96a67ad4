// The page-wide action rules, free of React so they can be checked on their own: one user
// action at a time, the sequential batch of link and transfer, saving a form's mutation, and
// the toast timer. The App's usePageActions wires them to the page's state.

// `runAction(action, successText)`: runs `action` (a function returning a promise) unless
// another one runs. The running flag is checked and set synchronously, so two presses in the
// same moment start one action; `dispatch` tells the page state (`busy`, the error) how it goes.
export function createActionRunner({ dispatch, showToast, refreshAll }) {
  let running = false;
  return async function runAction(action, successText) {
    if (running) return undefined;
    running = true;
    dispatch({ type: 'actionStarted' });
    try {
      const result = await action();
      if (successText) showToast(successText);
      refreshAll(); // a cancelled dialog (null or false) counts as success too
      return result;
    } catch (failure) {
      dispatch({ type: 'actionFailed', cause: failure });
      return undefined;
    } finally {
      running = false;
      dispatch({ type: 'actionSettled' });
    }
  };
}

export function isBatch(mutation) {
  return (
    (mutation.type === 'link' || mutation.type === 'transfer') &&
    Array.isArray(mutation.resource_ids) &&
    mutation.resource_ids.length > 1
  );
}

// Names for the batch report: a redacted placeholder has none.
export function batchNames(items) {
  const names = new Map();
  for (const item of items ?? []) names.set(item.id, item.status === 'permission_denied' ? null : item.name);
  return names;
}

// One mutate call per id, each waiting for the one before; a failure never stops the rest.
export async function runBatch(mutate, mutation, names) {
  let succeeded = 0;
  const failures = [];
  for (const id of mutation.resource_ids) {
    try {
      await mutate({ ...mutation, resource_ids: [id] });
      succeeded += 1;
    } catch (cause) {
      failures.push({ name: names.get(id) ?? null, cause });
    }
  }
  return { succeeded, failures };
}

// `submitMutation(mutation)`: saves what a form or a drag onto a workspace made.
export function createMutationSubmitter({
  runAction,
  mutate,
  currentItems,
  savedText,
  setBatchReport,
  closeForm,
  navigate,
}) {
  return async function submitMutation(mutation) {
    if (isBatch(mutation)) {
      const names = batchNames(currentItems());
      const report = await runAction(() => runBatch(mutate, mutation, names));
      if (report) {
        setBatchReport(report);
        closeForm();
      }
      return;
    }
    const response = await runAction(() => mutate(mutation), savedText());
    if (!response) return; // failed or refused: the form stays open with the error
    closeForm();
    if (mutation.type === 'delete_workspace') {
      navigate('workspaces');
    } else if (mutation.type === 'create_workspace' && mutation.resource_ids?.length > 0 && response.id) {
      navigate('workspace', response.id);
    }
  };
}

export const TOAST_MS = 3500;

// Shows a toast text for 3.5 s. A new, different text restarts the timer; the same text set
// again while shown does not.
export function createToast(onChange, delay = TOAST_MS) {
  let text = '';
  let timer = null;
  return {
    show(next) {
      if (!next || next === text) return;
      clearTimeout(timer);
      text = next;
      onChange(text);
      timer = setTimeout(() => {
        text = '';
        timer = null;
        onChange('');
      }, delay);
    },
    dispose() {
      clearTimeout(timer);
    },
  };
}
