// The resources section of the views "home", "files", "workspace" and "search": the mode tabs
// with Rescan (home and files), the selection bar, the list or its empty state, and "Load
// more". It reads the page context; everything it changes goes back to the App through it.
import { useCallback } from 'react';
import { RefreshCw, X } from 'lucide-react';
import { commands } from '../../bridge.js';
import { useLanguage } from '../../shell/language.jsx';
import { usePage } from '../../shell/pageContext.jsx';
import { MODES, catalogSummary, modeLabels } from '../../shell/summary.js';
import ResourceList from './ResourceList.jsx';
import EmptyState from './EmptyState.jsx';

function ModeTabs({ mode, desktop, setMode, runAction }) {
  const { t } = useLanguage();
  const labels = modeLabels(t);
  return (
    <div className="section-heading">
      <div className="filter-tabs">
        {MODES.map((value) => (
          <button
            type="button"
            key={value}
            className={value === mode ? 'on' : undefined}
            onClick={() => setMode(value)}
          >
            {labels[value]}
          </button>
        ))}
      </div>
      <button
        type="button"
        className="text-button"
        disabled={!desktop}
        onClick={() => runAction(() => commands.rescan())}
      >
        <RefreshCw size={14} aria-hidden="true" />
        {t('重新扫描', 'Rescan')}
      </button>
    </div>
  );
}

function SelectionBar({ view, workspaceId, selected, busy, clearSelection, operations }) {
  const { t } = useLanguage();
  return (
    <div className="selection-bar">
      <span>
        {selected.length} {t('项已选择', 'selected')}
      </span>
      <button type="button" onClick={() => operations.openForm({ kind: 'link', resourceIds: selected })}>
        {t('加入工作区', 'Add to workspace')}
      </button>
      <button
        type="button"
        disabled={busy}
        onClick={() => operations.openForm({ kind: 'workspace', resourceIds: selected })}
      >
        {t('新建工作区并加入', 'Create workspace with selection')}
      </button>
      {view === 'workspace' && (
        <>
          <button type="button" onClick={() => operations.openForm({ kind: 'transfer', resourceIds: selected })}>
            {t('移到工作区', 'Move references')}
          </button>
          <button
            type="button"
            onClick={() =>
              operations.runMutation(
                { type: 'unlink', workspace_id: workspaceId, resource_ids: selected },
                t('已移除关联，原件保留', 'References removed. Originals retained.'),
              )
            }
          >
            {t('从本工作区移除', 'Remove from this workspace')}
          </button>
        </>
      )}
      <button
        type="button"
        className="clear-selection"
        aria-label={t('取消选择', 'Clear selection')}
        onClick={clearSelection}
      >
        <X size={15} aria-hidden="true" />
      </button>
    </div>
  );
}

// The row actions, stable across renders of the section so rows are not drawn again for
// nothing.
function useRowActions(lang, { runAction, runMutation, openForm }) {
  return {
    favorite: useCallback((r) => runMutation({ type: 'favorite', id: r.id, value: !r.favorite }), [runMutation]),
    reveal: useCallback((r) => runAction(() => commands.reveal(r.id)), [runAction]),
    relink: useCallback((r) => runAction(() => commands.relink(r.id, lang)), [runAction, lang]),
    editWeb: useCallback((r) => openForm({ kind: 'web', id: r.id, name: r.name, url: r.location }), [openForm]),
    deleteWeb: useCallback((r) => openForm({ kind: 'deleteweb', id: r.id, name: r.name }), [openForm]),
  };
}

export default function ResourcesSection() {
  const { t, lang } = useLanguage();
  const { state, dispatch, operations } = usePage();
  const { view, mode, kind, listPage, selected, busy, desktop, loading } = state;
  const items = listPage ? listPage.items : [];
  const row = useRowActions(lang, operations);
  return (
    <section className="resources-section">
      {(view === 'home' || view === 'files') && (
        <ModeTabs
          mode={mode}
          desktop={desktop}
          setMode={(value) => dispatch({ type: 'setMode', mode: value })}
          runAction={operations.runAction}
        />
      )}
      {selected.length > 0 && (
        <SelectionBar
          view={view}
          workspaceId={state.workspaceId}
          selected={selected}
          busy={busy}
          clearSelection={() => dispatch({ type: 'clearSelection' })}
          operations={operations}
        />
      )}
      {items.length > 0 ? (
        <ResourceList
          items={items}
          selected={selected}
          busy={busy}
          onToggle={operations.toggleSelected}
          onOpen={operations.activateResult}
          onFavorite={row.favorite}
          onReveal={row.reveal}
          onRelink={row.relink}
          onEdit={row.editWeb}
          onDeleteWeb={row.deleteWeb}
          onDragStart={operations.startDrag}
        />
      ) : (
        <EmptyState
          loading={loading && desktop}
          view={view}
          mode={mode}
          kind={kind}
          hasLocations={catalogSummary(state.overview).hasLocations}
          disabled={!desktop || busy}
          onLocation={(suggestion = null) => operations.runAction(() => commands.pickRoot(lang, suggestion))}
          onAdd={operations.startAddFiles}
          onWeb={() => operations.openForm({ kind: 'web' })}
        />
      )}
      {listPage?.has_more && (
        <button type="button" className="button load-more" disabled={loading} onClick={operations.loadMore}>
          {t('加载更多', 'Load more')}
        </button>
      )}
    </section>
  );
}
