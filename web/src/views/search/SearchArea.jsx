// The search area of the top bar: the global search field (a combobox over the quick results,
// driven by the arrow keys and Enter) and, while open, the dropdown.
import { Search } from 'lucide-react';
import SearchPanel from './SearchPanel.jsx';
import { nextHighlight } from './searchModel.js';
import { useLanguage } from '../../shell/language.jsx';
import { usePage } from '../../shell/pageContext.jsx';
import { catalogSummary, currentWorkspaceOf } from '../../shell/summary.js';

const shortcutKey = () => (typeof navigator !== 'undefined' && /Mac/.test(navigator.platform) ? '\u2318' : 'Ctrl');

// `searchInput`, `searchArea`: the refs the field and the area are set on.
export default function SearchArea({ searchInput, searchArea }) {
  const { t } = useLanguage();
  const { state, dispatch, operations } = usePage();
  const { desktop, query, searchOpen, quickResults, highlighted, defaultHighlight, scope, addIntent } = state;
  const active = highlighted >= 0 ? highlighted : defaultHighlight;
  const highlight = (index) => dispatch({ type: 'highlightMoved', index });
  const onKeyDown = (event) => {
    if (event.nativeEvent.isComposing) return;
    if ((event.key === 'ArrowDown' || event.key === 'ArrowUp') && quickResults.length > 0) {
      event.preventDefault();
      highlight(nextHighlight(event.key, highlighted, defaultHighlight, quickResults.length));
    } else if (event.key === 'Enter') {
      event.preventDefault();
      if (active >= 0 && quickResults[active]) operations.activateResult(quickResults[active]);
    }
  };
  const summary = catalogSummary(state.overview);
  return (
    <div className="search-area" ref={searchArea}>
      <label className="search-field">
        <Search size={17} aria-hidden="true" />
        <input
          ref={searchInput}
          value={query}
          placeholder={t('搜索文件、网页或工作区', 'Search files, links or workspaces')}
          aria-label={t('全局搜索', 'Global search')}
          role="combobox"
          aria-expanded={searchOpen}
          aria-controls={searchOpen ? 'search-results' : undefined}
          aria-activedescendant={searchOpen && active >= 0 ? `search-result-${active}` : undefined}
          autoComplete="off"
          disabled={!desktop}
          onFocus={() => dispatch({ type: 'openQuickSearch' })}
          onChange={(event) => operations.typeQuery(event.target.value)}
          onKeyDown={onKeyDown}
        />
        <kbd>{shortcutKey()} K</kbd>
      </label>
      {searchOpen && (
        <SearchPanel
          query={query}
          searching={state.searching}
          results={quickResults}
          active={active}
          scope={scope}
          workspace={state.workspaceId}
          workspaceName={currentWorkspaceOf(state)?.name}
          addIntent={addIntent}
          scanning={summary.scanning}
          hasLocations={summary.hasLocations}
          onScope={(value) => dispatch({ type: 'setScope', scope: value })}
          onActive={highlight}
          onActivate={operations.activateResult}
          onAllResults={addIntent ? undefined : operations.openSearchView}
        />
      )}
    </div>
  );
}
