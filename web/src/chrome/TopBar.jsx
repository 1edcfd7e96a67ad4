// The top bar: breadcrumb, the search area and the language button.
import SearchArea from '../views/search/SearchArea.jsx';
import { breadcrumbPlace } from '../shell/summary.js';

export default function TopBar({ t, lang, setLang, view, mode, currentWorkspace, search }) {
  return (
    <header className="topbar">
      <div className="breadcrumb">
        <span>{t('个人工作台', 'Personal workbench')}</span>
        <span aria-hidden="true">/</span>
        <strong>{breadcrumbPlace({ view, mode, currentWorkspace }, t)}</strong>
      </div>
      <SearchArea t={t} lang={lang} {...search} />
      <button type="button" className="language-button" onClick={() => setLang(lang === 'zh' ? 'en' : 'zh')}>
        {lang === 'zh' ? 'EN' : '中文'}
      </button>
    </header>
  );
}
