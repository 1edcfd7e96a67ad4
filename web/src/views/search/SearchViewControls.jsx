// The search view above its result list: the return bar, the kind tabs with the sort, the
// scope line and the filter bar of modification dates and a path or URL prefix.
import { ArrowLeft } from 'lucide-react';
import { useLanguage } from '../../shell/language.jsx';
import { OutsideText } from '../../shell/OutsideText.jsx';
import { usePage } from '../../shell/pageContext.jsx';
import { currentWorkspaceOf, returnLabelParts } from '../../shell/summary.js';
import KindTabs, { LIST_KINDS } from '../lists/KindTabs.jsx';

const KINDS = [...LIST_KINDS, ['workspace', '工作区', 'Workspaces']];

const EXAMPLE_PREFIX = 'https://example.com/';

export function SearchFilterBar({ value, onChange }) {
  const { t } = useLanguage();
  const edit = (key) => (event) => onChange({ ...value, [key]: event.target.value });
  const empty = value.from === '' && value.to === '' && value.path === '';
  return (
    <div className="search-filter-bar">
      <label>
        {t('修改日期，从', 'Modified, from')}
        <input type="date" value={value.from} max={value.to || undefined} onChange={edit('from')} />
      </label>
      <label>
        {t('至', 'Through')}
        <input type="date" value={value.to} min={value.from || undefined} onChange={edit('to')} />
      </label>
      <label className="path-filter">
        {t('路径或网址前缀', 'Path or URL prefix')}
        <input
          type="text"
          value={value.path}
          placeholder={t(`例如 /资料/ 或 ${EXAMPLE_PREFIX}`, `e.g. /Documents/ or ${EXAMPLE_PREFIX}`)}
          onChange={edit('path')}
        />
      </label>
      <button
        type="button"
        className="text-button"
        disabled={empty}
        onClick={() => onChange({ from: '', to: '', path: '' })}
      >
        {t('清除筛选', 'Clear filters')}
      </button>
    </div>
  );
}

// A change of the kind, the sort or the filters also restarts the list.
export default function SearchViewControls() {
  const { t } = useLanguage();
  const { state, dispatch, operations } = usePage();
  const { previousView, sort, scope } = state;
  const returnLabel = returnLabelParts(previousView, state.overview, t);
  return (
    <>
      {previousView && (
        <div className="search-return-bar">
          <button type="button" className="button" onClick={operations.returnFromSearch}>
            <ArrowLeft size={15} aria-hidden="true" />
            <span>
              {returnLabel.words}
              {returnLabel.name !== null && <OutsideText>{returnLabel.name}</OutsideText>}
            </span>
          </button>
        </div>
      )}
      <div className="workspace-toolbar">
        <KindTabs kinds={KINDS} />
        <select
          aria-label={t('搜索排序', 'Search sort')}
          value={sort}
          onChange={(event) => dispatch({ type: 'setSort', sort: event.target.value })}
        >
          <option value="relevance">{t('相关性', 'Relevance')}</option>
          <option value="name">{t('名称', 'Name')}</option>
          <option value="modified">{t('最近修改', 'Recently modified')}</option>
        </select>
      </div>
      <p className="search-page-scope">
        {scope === 'current' ? (
          <>
            {t('当前工作区：', 'Workspace: ')}
            <OutsideText>{currentWorkspaceOf(state)?.name ?? ''}</OutsideText>
          </>
        ) : (
          t('全部资料', 'All resources')
        )}
      </p>
      <SearchFilterBar value={state.searchFilters} onChange={(filters) => dispatch({ type: 'setFilters', filters })} />
    </>
  );
}
