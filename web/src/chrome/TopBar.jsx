// The top bar: breadcrumb, the search area and the language button.
import SearchArea from '../views/search/SearchArea.jsx';
import { useLanguage } from '../shell/language.jsx';
import { OutsideText } from '../shell/OutsideText.jsx';
import { breadcrumbPlace } from '../shell/summary.js';

export default function TopBar({ view, mode, currentWorkspace, search }) {
  const { t, lang, setLang } = useLanguage();
  // In a workspace the place is its name.
  const place = breadcrumbPlace({ view, mode, currentWorkspace }, t);
  return (
    <header className="topbar">
      <div className="breadcrumb">
        <span>{t('个人工作台', 'Personal workbench')}</span>
        <span aria-hidden="true">/</span>
        <strong>{view === 'workspace' ? <OutsideText>{place}</OutsideText> : place}</strong>
      </div>
      <SearchArea {...search} />
      <button type="button" className="language-button" onClick={() => setLang(lang === 'zh' ? 'en' : 'zh')}>
        {lang === 'zh' ? 'EN' : '中文'}
      </button>
    </header>
  );
}
