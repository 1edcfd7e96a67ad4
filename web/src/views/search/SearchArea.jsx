// The search area of the top bar: the global search field (a combobox over the quick results,
// driven by the arrow keys and Enter) and, while open, the dropdown.
import { Search } from 'lucide-react';
import SearchPanel from './SearchPanel.jsx';
import { nextHighlight } from './searchModel.js';
import { useLanguage } from '../../shell/language.jsx';

const shortcutKey = () => (typeof navigator !== 'undefined' && /Mac/.test(navigator.platform) ? '\u2318' : 'Ctrl');

// `quick`: the quick search's highlight state; `field`: what focus and typing do; `panel`: the
// dropdown's other properties (scope, add mode, activation, "View all results").
export default function SearchArea({
  desktop,
  query,
  searchArea,
  searchInput,
  searchOpen,
  quickResults,
  quick,
  field,
  panel,
}) {
  const { t } = useLanguage();
  const { active } = quick;
  const onKeyDown = (event) => {
    if (event.nativeEvent.isComposing) return;
    if ((event.key === 'ArrowDown' || event.key === 'ArrowUp') && quickResults.length > 0) {
      event.preventDefault();
      quick.setHighlighted(nextHighlight(event.key, quick.highlighted, quick.defaultHighlight, quickResults.length));
    } else if (event.key === 'Enter') {
      event.preventDefault();
      if (active >= 0 && quickResults[active]) panel.onActivate(quickResults[active]);
    }
  };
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
          onFocus={field.open}
          onChange={(event) => field.change(event.target.value)}
          onKeyDown={onKeyDown}
        />
        <kbd>{shortcutKey()} K</kbd>
      </label>
      {searchOpen && (
        <SearchPanel
          query={query}
          searching={quick.searching}
          results={quickResults}
          active={active}
          onActive={quick.setHighlighted}
          {...panel}
        />
      )}
    </div>
  );
}
