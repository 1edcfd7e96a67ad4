// The App's two search hooks: the quick search with its highlight state, and the page-wide
// keys and presses of the search field (Command-K or Control-K, Escape, a press outside).
import { useCallback, useEffect } from 'react';
import { cancelSearchQuietly, commands, isDesktop, nextRequestId } from '../../bridge.js';
import { dropAnswers } from '../../shell/generation.js';
import { quickQueryChanged, startQuickSearch } from './quickSearch.js';

// `app`: { quickGeneration, catalogStamp, refreshAll, dispatch }, all stable across renders,
// and the inputs { query, searchOpen, scope, workspaceId, addIntent, refreshCount }: a run
// follows its inputs only. Returns `queryChanged`, which takes each new text of the field.
export function useQuickSearch(app) {
  const { quickGeneration, catalogStamp, refreshAll, dispatch } = app;
  const { query, searchOpen, scope, workspaceId, addIntent, refreshCount } = app;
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
  return useCallback(
    (text) => quickQueryChanged({ isDesktop, quickGeneration, dispatch }, text),
    [quickGeneration, dispatch],
  );
}

// Registered once for the life of the page; `openSearch` (the shortcut), `closeSearch` (Escape,
// a press outside) and `closeForm` (Escape) are stable.
export function useSearchKeys({ searchInput, searchArea, quickGeneration, openSearch, closeSearch, closeForm }) {
  useEffect(() => {
    const onKey = (event) => {
      if (event.isComposing) return;
      if ((event.metaKey || event.ctrlKey) && String(event.key).toLowerCase() === 'k') {
        if (document.querySelector('dialog[open]')) return;
        event.preventDefault();
        searchInput.current?.focus();
        searchInput.current?.select();
        openSearch();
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
  }, [searchInput, searchArea, quickGeneration, openSearch, closeSearch, closeForm]);
}
