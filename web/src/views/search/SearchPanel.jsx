// The quick-search dropdown: the scope row, the group jumps, the results grouped by kind, "View
// all results" and the key hints. It keeps no state: the App's quick search feeds it.
import { useEffect, useRef } from 'react';
import { ArrowRight, ChevronRight, File, Folder, Link2, LoaderCircle, Search } from 'lucide-react';
import { kindLabel, resultGroups } from './searchModel.js';
import { useLanguage } from '../../shell/language.jsx';
import { LocationText, OutsideText } from '../../shell/OutsideText.jsx';

const ICONS = { workspace: Folder, web: Link2 };

function ScopeRow({ scope, workspace, workspaceName, addIntent, onScope }) {
  const { t } = useLanguage();
  return (
    <div className="search-scope">
      <span>
        {addIntent ? (
          <>
            {t('添加到：', 'Add to: ')}
            <OutsideText>{workspaceName ?? ''}</OutsideText>
          </>
        ) : (
          t('搜索范围', 'Search scope')
        )}
      </span>
      <button type="button" className={scope === 'all' ? 'chip on' : 'chip'} onClick={() => onScope('all')}>
        {addIntent ? t('全部已授权文件', 'All authorized files') : t('全部资料', 'All resources')}
      </button>
      {workspace && !addIntent && (
        <button type="button" className={scope === 'current' ? 'chip on' : 'chip'} onClick={() => onScope('current')}>
          {t('当前工作区', 'This workspace')}
        </button>
      )}
    </div>
  );
}

function Result({ result, index, active, addIntent, onActive, onActivate }) {
  const { t } = useLanguage();
  const Icon = ICONS[result.kind] ?? File;
  return (
    <button
      type="button"
      id={`search-result-${index}`}
      role="option"
      aria-selected={index === active}
      className={index === active ? 'search-result highlighted' : 'search-result'}
      onMouseEnter={() => onActive(index)}
      onClick={() => onActivate(result)}
    >
      <span className={`resource-icon ${result.kind}`} aria-hidden="true">
        <Icon size={17} />
      </span>
      <span>
        <strong>
          <OutsideText>{result.name}</OutsideText>
        </strong>
        <small title={result.location}>
          {result.location ? (
            <LocationText location={result.location} web={result.kind === 'web'} />
          ) : (
            t('工作区', 'Workspace')
          )}
        </small>
      </span>
      <span className="search-result-action">
        {addIntent ? t('加入', 'Add') : t('打开', 'Open')}
        <ArrowRight size={13} aria-hidden="true" />
      </span>
    </button>
  );
}

export default function SearchPanel({
  query,
  searching,
  results,
  active,
  scope,
  workspace,
  workspaceName,
  addIntent,
  scanning,
  hasLocations,
  onScope,
  onActive,
  onActivate,
  onAllResults,
}) {
  const { t } = useLanguage();
  const list = useRef(null);
  const groups = resultGroups(results);
  useEffect(() => {
    if (active >= 0) list.current?.querySelector(`#search-result-${active}`)?.scrollIntoView({ block: 'nearest' });
  }, [active]);
  const jump = (group) => {
    onActive(group.first);
    const element = list.current?.querySelector(`#search-group-${group.kind}`);
    if (element && list.current) list.current.scrollTop = element.offsetTop - list.current.offsetTop;
  };
  let body;
  if (query.trim() === '') {
    body = (
      <div className="search-empty">
        <Search size={22} aria-hidden="true" />
        <strong>{t('输入名称或路径', 'Search by name or path')}</strong>
        <span>
          {hasLocations
            ? t('查找已授权文件、已存网页与工作区', 'Find authorized files, saved links and workspaces')
            : t(
                '可搜索已存网页与工作区；查找文件请先添加管理位置',
                'Search saved links and workspaces. Add a location to find files.',
              )}
        </span>
      </div>
    );
  } else if (searching) {
    body = (
      <div className="search-empty" role="status">
        <LoaderCircle className="spin" size={20} aria-hidden="true" />
        <span>{t('正在搜索…', 'Searching…')}</span>
      </div>
    );
  } else if (results.length > 0) {
    body = groups.map((group) => (
      <div
        key={group.kind}
        id={`search-group-${group.kind}`}
        className="search-group"
        role="group"
        aria-label={kindLabel(group.kind, t)}
      >
        <div className="search-group-heading">
          {kindLabel(group.kind, t)}
          <small>{group.items.length}</small>
        </div>
        {group.items.map(({ result, index }) => (
          <Result
            key={result.id}
            result={result}
            index={index}
            active={active}
            addIntent={addIntent}
            onActive={onActive}
            onActivate={onActivate}
          />
        ))}
      </div>
    ));
  } else {
    body = (
      <div className="search-empty">
        <Search size={22} aria-hidden="true" />
        <strong>{t('没有匹配资料', 'No matching resources')}</strong>
        <span>{t('试试更短的名称，或检查管理范围', 'Try a shorter name or check managed locations')}</span>
      </div>
    );
  }
  return (
    <div className="search-panel">
      <ScopeRow
        scope={scope}
        workspace={workspace}
        workspaceName={workspaceName}
        addIntent={addIntent}
        onScope={onScope}
      />
      {!searching && groups.length > 1 && (
        <div className="search-group-jumps" role="group" aria-label={t('结果分类', 'Result groups')}>
          {groups.map((group) => {
            const label = kindLabel(group.kind, t);
            return (
              <button
                type="button"
                key={group.kind}
                aria-label={t(`跳到${label}结果`, `Jump to ${label} results`)}
                onMouseDown={(event) => event.preventDefault()}
                onClick={() => jump(group)}
              >
                {label}
                <small>{group.items.length}</small>
              </button>
            );
          })}
        </div>
      )}
      <div
        ref={list}
        id="search-results"
        className="search-results"
        role="listbox"
        aria-label={t('搜索结果', 'Search results')}
        aria-busy={searching ? 'true' : undefined}
      >
        {body}
      </div>
      {results.length > 0 && onAllResults && (
        <button type="button" className="search-all-results" onClick={onAllResults}>
          {t('查看全部搜索结果', 'View all results')}
          <ChevronRight size={14} aria-hidden="true" />
        </button>
      )}
      <div className="search-footer">
        <span>
          <kbd>{'\u2191'}</kbd>
          <kbd>{'\u2193'}</kbd>
          {t('选择', 'Select')}
          <kbd>{'\u21b5'}</kbd>
          {addIntent ? t('加入', 'Add') : t('打开', 'Open')}
          <kbd>Esc</kbd>
          {t('返回', 'Close')}
        </span>
        <span>{scanning ? t('索引中', 'Indexing') : t('已授权范围', 'Authorized scope')}</span>
      </div>
    </div>
  );
}
