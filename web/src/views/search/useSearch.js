// The App's two search hooks: the quick search with its highlight state, and the page-wide
// keys and presses of the search field (Command-K or Control-K, Escape, a press outside).
import { useCallback, useEffect, useState } from 'react';
import { cancelSearchQuietly, commands, isDesktop, nextRequestId } from '../../bridge.js';
import { dropAnswers } from '../../shell/generation.js';
import { quickQueryChanged, startQuickSearch } from './quickSearch.js';

// `app`: { quickGeneration, catalogStamp, refreshAll, setQuickResults, setError }, all stable
// across renders, and the inputs { query, searchOpen, scope, workspaceId, addIntent,
// refreshCount }: a run follows its inputs only. `queryChanged` takes each new text of the field.
export function useQuickSearch(app) {
  const [searching, setSearching] = useState(false);
  const [highlighted, setHighlighted] = useState(-1);
  const [defaultHighlight, setDefaultHighlight] = useState(-1);
  const { quickGeneration, catalogStamp, refreshAll, setQuickResults, setError } = app;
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
          setQuickResults,
          setHighlighted,
          setDefaultHighlight,
          setSearching,
          setError,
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
      setQuickResults,
      setError,
    ],
  );
  const queryChanged = useCallback(
    (text) =>
      quickQueryChanged(
        { isDesktop, quickGeneration, setQuickResults, setHighlighted, setDefaultHighlight, setSearching },
        text,
      ),
    [quickGeneration, setQuickResults],
  );
  return {
    queryChanged,
    searching,
    highlighted,
    setHighlighted,
    defaultHighlight,
    active: highlighted >= 0 ? highlighted : defaultHighlight,
  };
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
