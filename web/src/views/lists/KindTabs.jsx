// The kind tabs above a list (the workspace view's and the search view's): a press changes the
// page's kind filter, which restarts the list.
import { useLanguage } from '../../shell/language.jsx';
import { usePage } from '../../shell/pageContext.jsx';

// The kinds of every list, as [value, Chinese, English]; the search view adds workspaces.
export const LIST_KINDS = [
  ['all', '全部', 'All'],
  ['file', '文件', 'Files'],
  ['web', '网页', 'Links'],
];

export default function KindTabs({ kinds }) {
  const { t } = useLanguage();
  const { state, dispatch } = usePage();
  return (
    <div className="filter-tabs">
      {kinds.map(([value, zh, en]) => (
        <button
          type="button"
          key={value}
          className={value === state.kind ? 'on' : undefined}
          onClick={() => dispatch({ type: 'setKind', kind: value })}
        >
          {t(zh, en)}
        </button>
      ))}
    </div>
  );
}
