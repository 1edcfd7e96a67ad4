// The App's search hooks: the runs of the quick search, the page-wide keys and presses of the
// search field (Command-K or Control-K, Escape, a press outside), and what the field, the
// dropdown and the search view do beyond the page state.
import { useEffect } from 'react';
import { cancelSearchQuietly, commands, isDesktop, nextRequestId } from '../../bridge.js';
import { dropAnswers } from '../../shell/generation.js';
import { useLanguage } from '../../shell/language.jsx';
import { quickQueryChanged, startQuickSearch } from './quickSearch.js';

// A run of the quick search per change of its inputs in the page state, and per refresh. The
// App's dispatch and refreshAll and `loads` (the quick search's counter and the catalog stamp)
// are stable across renders.
export function useQuickSearch(state, { dispatch, refreshAll }, { quickGeneration, catalogStamp }) {
  const { query, searchOpen, scope, workspaceId, addIntent, refreshCount } = state;
  useEffect(
    () =>
      startQuickSearch(
        {
          isDesktop,
          commands,
          nextRequestId,
          cancelSearchQuietly,
          quickGeneration,
          catalogStamp,
          refreshAll,
          dispatch,
        },
        { query, searchOpen, scope, workspaceId, addIntent },
      ),
    [
      query,
      searchOpen,
      scope,
      workspaceId,
      addIntent,
      refreshCount,
      quickGeneration,
      catalogStamp,
      refreshAll,
      dispatch,
    ],
  );
}

// `typeQuery` shows a new text of the field with nothing of the older text's results, whose
// answers stop counting; `startAddFiles` opens the dropdown for adding files to the open
// workspace, with the field focused; `openSearchView`, `returnFromSearch` and
// `activateResult` as the App's operations.
export function useSearchOperations(state, { dispatch, go, navigate, runAction, runMutation }, loads, { searchInput }) {
  const { t } = useLanguage();
  const { previousView, addIntent, workspaceId } = state;
  return {
    typeQuery(text) {
      quickQueryChanged({ isDesktop, quickGeneration: loads.quickGeneration, dispatch }, text);
      dispatch({ type: 'typeQuery', text });
    },
    startAddFiles() {
      dispatch({ type: 'startAddFiles' });
      searchInput.current?.focus();
    },
    openSearchView: () => dispatch({ type: 'openSearch' }),
    returnFromSearch() {
      if (previousView) go({ type: 'returnFromSearch' });
    },
    activateResult(resource) {
      if (resource.kind === 'workspace') {
        navigate('workspace', resource.id);
      } else if (addIntent && workspaceId) {
        runMutation(
          { type: 'link', workspace_id: workspaceId, resource_ids: [resource.id] },
          t('已加入工作区', 'Added to workspace'),
        );
      } else {
        dispatch({ type: 'closeQuickResults' });
        runAction(() => commands.open(resource.id));
      }
    },
  };
}

// Registered once for the life of the page: the shortcut focuses the field and opens the
// dropdown for searching; Escape drops the quick search's answers on their way and closes the
// dropdown and the form; a press outside the search area closes the dropdown. The refs of the
// field and its area, `dispatch` and `closeForm` are stable.
export function useSearchKeys({ searchInput, searchArea }, { dispatch, closeForm }, { quickGeneration }) {
  useEffect(() => {
    const closeSearch = () => dispatch({ type: 'dismissSearch' });
    const onKey = (event) => {
      if (event.isComposing) return;
      if ((event.metaKey || event.ctrlKey) && String(event.key).toLowerCase() === 'k') {
        if (document.querySelector('dialog[open]')) return;
        event.preventDefault();
        searchInput.current?.focus();
        searchInput.current?.select();
        dispatch({ type: 'focusSearch' });
      } else if (event.key === 'Escape') {
        dropAnswers(quickGeneration);
        closeSearch();
        closeForm();
      }
    };
    const onPress = (event) => {
      if (searchArea.current && !searchArea.current.contains(event.target)) closeSearch();
    };
    window.addEventListener('keydown', onKey);
    document.addEventListener('mousedown', onPress);
    return () => {
      window.removeEventListener('keydown', onKey);
      document.removeEventListener('mousedown', onPress);
    };
  }, [searchInput, searchArea, dispatch, closeForm, quickGeneration]);
}
