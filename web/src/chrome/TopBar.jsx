// The top bar: breadcrumb, the search area and the language button.
import SearchArea from '../views/search/SearchArea.jsx';
import { useLanguage } from '../shell/language.jsx';
import { OutsideText } from '../shell/OutsideText.jsx';
import { usePage } from '../shell/pageContext.jsx';
import { breadcrumbPlace, currentWorkspaceOf } from '../shell/summary.js';

// `searchField`: the refs of the search field and its area ({ searchInput, searchArea }), which
// the App's keys and operations use.
export default function TopBar({ searchField }) {
  const { t, lang, setLang } = useLanguage();
  const { state } = usePage();
  const { view, mode } = state;
  // In a workspace the place is its name.
  const place = breadcrumbPlace({ view, mode, currentWorkspace: currentWorkspaceOf(state) }, t);
  return (
    <header className="topbar">
      <div className="breadcrumb">
        <span>{t('个人工作台', 'Personal workbench')}</span>
        <span aria-hidden="true">/</span>
        <strong>{view === 'workspace' ? <OutsideText>{place}</OutsideText> : place}</strong>
      </div>
      <SearchArea {...searchField} />
      <button type="button" className="language-button" onClick={() => setLang(lang === 'zh' ? 'en' : 'zh')}>
        {lang === 'zh' ? 'EN' : '中文'}
      </button>
    </header>
  );
}
