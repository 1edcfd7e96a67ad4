// The App's page-wide operations that reach beyond the page state: refreshAll and the
// navigations, which also drop the answers on their way; runAction, runMutation and
// submitMutation (shell/actions.js) with the toast and the batch report they show; opening and
// closing the form. Each is one stable function for the life of the page.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { commands } from '../bridge.js';
import { chooser } from '../text.js';
import { createActionRunner, createMutationSubmitter, createToast } from './actions.js';
import { dropAnswers } from './generation.js';
import { useLanguage } from './language.jsx';
import { useLatest } from './useLatest.js';

// `loads`: the loaders' generation counters and the search cursor; `listPage`: the shown page,
// whose names a batch report lists.
export function usePageActions(dispatch, loads, listPage) {
  const { lang } = useLanguage();
  const latest = useLatest({ lang, items: listPage?.items });
  const [toast, setToast] = useState('');
  const [batchReport, setBatchReport] = useState(null);
  const toastTimer = useMemo(() => createToast(setToast), []);
  useEffect(() => () => toastTimer.dispose(), [toastTimer]);

  const { loadGeneration, quickGeneration, searchCursor: searchCursorRef } = loads;
  const refreshAll = useCallback(() => {
    dropAnswers(quickGeneration);
    dropAnswers(loadGeneration);
    searchCursorRef.current = null;
    dispatch({ type: 'refresh' });
  }, [dispatch, loadGeneration, quickGeneration, searchCursorRef]);
  // A navigation: the answers of the loads and the quick search on their way no longer count.
  const go = useCallback(
    (action) => {
      dropAnswers(loadGeneration);
      dropAnswers(quickGeneration);
      dispatch(action);
    },
    [dispatch, loadGeneration, quickGeneration],
  );
  const navigate = useCallback((view, workspaceId = null) => go({ type: 'navigate', view, workspaceId }), [go]);
  const openForm = useCallback((form) => dispatch({ type: 'formOpened', form }), [dispatch]);
  const closeForm = useCallback(() => dispatch({ type: 'formClosed' }), [dispatch]);

  const runAction = useMemo(
    // eslint-disable-next-line react-hooks/refs -- refreshAll runs after an action settles
    () => createActionRunner({ dispatch, showToast: toastTimer.show, refreshAll }),
    [dispatch, toastTimer, refreshAll],
  );
  const runMutation = useCallback(
    (mutation, successText) => runAction(() => commands.mutate(mutation), successText),
    [runAction],
  );
  const submitMutation = useMemo(
    () =>
      createMutationSubmitter({
        runAction,
        mutate: commands.mutate,
        currentItems: () => latest.current.items,
        savedText: () => chooser(latest.current.lang)('已保存', 'Saved'),
        setBatchReport,
        closeForm,
        navigate,
      }),
    [runAction, navigate, closeForm, latest],
  );
  const actions = { refreshAll, go, navigate, runAction, runMutation, submitMutation, openForm, closeForm };
  return { toast, batchReport, setBatchReport, actions: { ...actions, showToast: toastTimer.show } };
}
