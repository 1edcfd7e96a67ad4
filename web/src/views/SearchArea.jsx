// The search area of the top bar. This frame holds the search field; the quick search with
// its dropdown, keys and add mode comes with the search views.
import { Search } from 'lucide-react';

const shortcutKey = () =>
  typeof navigator !== 'undefined' && /Mac/.test(navigator.platform) ? '\u2318' : 'Ctrl';

export default function SearchArea({ t, desktop, query, setQuery, searchArea, searchInput }) {
  return (
    <div className="search-area" ref={searchArea}>
      <label className="search-field">
        <Search size={17} aria-hidden="true" />
        <input
          ref={searchInput}
          value={query}
          placeholder={t('搜索文件、网页或工作区', 'Search files, links or workspaces')}
          aria-label={t('全局搜索', 'Global search')}
          autoComplete="off"
          disabled={!desktop}
          onChange={(event) => setQuery(event.target.value)}
        />
        <kbd>{shortcutKey()} K</kbd>
      </label>
    </div>
  );
}
