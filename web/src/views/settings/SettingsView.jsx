// The settings view: the managed locations with their scan status, pause, revoke, exclusions
// and inclusions; the individually authorized files; the workspace order; backup, restore,
// index rebuild and rescan; and the technical note. Everything shown comes from the overview;
// every change goes through runAction or runMutation, which reload it after a success.
import { Folder, Plus, X } from 'lucide-react';
import { commands } from '../../bridge.js';
import { useLanguage } from '../../shell/language.jsx';
import { LocationText, OutsideText } from '../../shell/OutsideText.jsx';
import { usePage } from '../../shell/pageContext.jsx';
import { catalogSummary } from '../../shell/summary.js';
import LocationSuggestions from '../LocationSuggestions.jsx';
import { grantStatusText, reorderedIds, rootStatusText } from './settingsModel.js';

function LocationCard({ root, busy, draft, dispatch, operations }) {
  const { t } = useLanguage();
  const { runMutation } = operations;
  const exclusions = root.exclusions ?? [];
  const exclude = async (event) => {
    event.preventDefault();
    const submitted = draft;
    const response = await runMutation({ type: 'exclude', root_id: root.id, relative_path: submitted });
    if (response) dispatch({ type: 'exclusionSaved', rootId: root.id, text: submitted });
  };
  return (
    <div className="location-card">
      <div className="location-main">
        <Folder size={20} aria-hidden="true" />
        <div className="location-copy">
          <strong>
            <LocationText location={root.path} />
          </strong>
          <small>{rootStatusText(root, t)}</small>
        </div>
        <div className="actions">
          {root.active && (
            <>
              <button
                type="button"
                className="button"
                disabled={busy}
                onClick={() => runMutation({ type: 'set_paused', id: root.id, value: !root.paused })}
              >
                {root.paused ? t('继续扫描', 'Resume') : t('暂停扫描', 'Pause')}
              </button>
              <button
                type="button"
                className="button danger"
                disabled={busy}
                onClick={() => runMutation({ type: 'revoke_root', id: root.id })}
              >
                {t('撤销授权', 'Revoke')}
              </button>
            </>
          )}
        </div>
      </div>
      {exclusions.length > 0 && (
        <p className="exclusions">
          {t('已排除：', 'Excluded: ')}
          {exclusions.map((relative) => (
            <button
              key={relative}
              type="button"
              className="exclusion-chip"
              title={t('恢复索引此子目录', 'Include this subfolder')}
              disabled={busy || !root.active}
              onClick={() =>
                runMutation(
                  { type: 'include', root_id: root.id, relative_path: relative },
                  t('已恢复此子目录的索引', 'Subfolder included'),
                )
              }
            >
              <LocationText location={relative} />
              <X size={11} aria-hidden="true" />
            </button>
          ))}
        </p>
      )}
      {root.active && (
        <form className="exclude-form" onSubmit={exclude}>
          <input
            required
            name="relative"
            value={draft}
            aria-label={t('排除子目录：', 'Exclude subfolder in ') + root.path}
            placeholder={t('排除相对子目录，例如 archive/private', 'Exclude subfolder, e.g. archive/private')}
            disabled={busy}
            onChange={(event) => dispatch({ type: 'exclusionTyped', rootId: root.id, text: event.target.value })}
          />
          <button type="submit" className="button" disabled={busy}>
            {t('排除子目录', 'Exclude folder')}
          </button>
        </form>
      )}
    </div>
  );
}

function FileGrants({ grants, busy, runMutation }) {
  const { t } = useLanguage();
  return (
    <>
      <div className="settings-divider" />
      <h2>{t('单独授权的文件', 'Individually authorized files')}</h2>
      <p className="muted">
        {t(
          '仅访问选中的文件，不扫描所在文件夹。',
          'Only the selected files are managed; their folders are not scanned.',
        )}
      </p>
      {grants.map((grant) => {
        const note = grantStatusText(grant.status, t);
        return (
          <div className="location-card" key={grant.id}>
            <div className="location-main">
              <div className="location-copy">
                <strong>
                  <OutsideText>{grant.name}</OutsideText>
                </strong>
                <small>
                  <LocationText location={grant.location} />
                </small>
                {note && <small>{note}</small>}
              </div>
              <button
                type="button"
                className="button danger"
                disabled={busy}
                onClick={() => runMutation({ type: 'revoke_file', id: grant.id })}
              >
                {t('撤销授权', 'Revoke')}
              </button>
            </div>
          </div>
        );
      })}
    </>
  );
}

function WorkspaceOrder({ workspaces, busy, runMutation }) {
  const { t } = useLanguage();
  const move = (index, step) => {
    const ids = reorderedIds(workspaces, index, step);
    if (ids) runMutation({ type: 'reorder_workspaces', ids });
  };
  return (
    <>
      <div className="settings-divider" />
      <h2>{t('工作区顺序', 'Workspace order')}</h2>
      <div className="workspace-order">
        {workspaces.map((workspace, index) => (
          <div key={workspace.id}>
            <Folder size={16} aria-hidden="true" />
            <span>
              <OutsideText>{workspace.name}</OutsideText>
            </span>
            <button
              type="button"
              className="button"
              aria-label={t('上移 ', 'Move up ') + workspace.name}
              disabled={busy || index === 0}
              onClick={() => move(index, -1)}
            >
              ↑
            </button>
            <button
              type="button"
              className="button"
              aria-label={t('下移 ', 'Move down ') + workspace.name}
              disabled={busy || index === workspaces.length - 1}
              onClick={() => move(index, 1)}
            >
              ↓
            </button>
          </div>
        ))}
      </div>
    </>
  );
}

// The exclusion drafts are the App's, so a typed text survives navigation and reloads; the
// backup and restore toasts show once their answer is known.
export default function SettingsView() {
  const { t, lang } = useLanguage();
  const { state, dispatch, operations } = usePage();
  const { desktop, busy, overview, exclusionDrafts } = state;
  const summary = catalogSummary(overview);
  const { runAction, runMutation, showToast } = operations;
  const unavailable = !desktop || busy;
  const withToast = async (action, text) => {
    if ((await runAction(action)) === true) showToast(text);
  };
  const roots = overview?.roots ?? [];
  const grants = overview?.file_grants ?? [];
  return (
    <section className="settings">
      <div className="section-heading">
        <h2>{t('管理位置', 'Managed locations')}</h2>
        <button
          type="button"
          className="button primary"
          disabled={unavailable}
          onClick={() => runAction(() => commands.pickRoot(lang))}
        >
          <Plus size={16} aria-hidden="true" />
          {t('添加管理位置', 'Add location')}
        </button>
      </div>
      {overview && !summary.hasLocations && (
        <div className="suggested-location-card">
          <LocationSuggestions
            disabled={unavailable}
            onSelect={(suggestion) => runAction(() => commands.pickRoot(lang, suggestion))}
          />
        </div>
      )}
      {roots.map((root) => (
        <LocationCard
          key={root.id}
          root={root}
          busy={busy}
          draft={exclusionDrafts[root.id] ?? ''}
          dispatch={dispatch}
          operations={operations}
        />
      ))}
      {grants.length > 0 && <FileGrants grants={grants} busy={busy} runMutation={runMutation} />}
      <WorkspaceOrder workspaces={overview?.workspaces ?? []} busy={busy} runMutation={runMutation} />
      <div className="settings-divider" />
      <h2>{t('本地数据', 'Local data')}</h2>
      <p className="muted">
        {t(
          '备份保存工作区、关联与 URL，不包含原文件；可能含敏感名称和路径。',
          'Backups contain workspaces, references and URLs, not original files. Names and paths may be sensitive.',
        )}
      </p>
      <div className="actions">
        <button
          type="button"
          className="button"
          disabled={unavailable}
          onClick={() => withToast(() => commands.backup(lang), t('备份已保存', 'Backup saved'))}
        >
          {t('备份数据', 'Back up')}
        </button>
        <button
          type="button"
          className="button"
          disabled={unavailable}
          onClick={() =>
            withToast(
              () => commands.restore(lang),
              t('已恢复，请重新选择管理位置', 'Restored. Please reauthorize locations.'),
            )
          }
        >
          {t('恢复备份', 'Restore backup')}
        </button>
        <button
          type="button"
          className="button"
          disabled={unavailable}
          onClick={() => runMutation({ type: 'rebuild_search' }, t('搜索索引已重建', 'Search index rebuilt'))}
        >
          {t('重建搜索索引', 'Rebuild search index')}
        </button>
        <button
          type="button"
          className="button"
          disabled={unavailable}
          onClick={() => runAction(() => commands.rescan())}
        >
          {t('重新扫描', 'Rescan')}
        </button>
      </div>
      <p className="technical-note">
        Hollyfern 0.1.0 · SQLite {overview ? overview.sqlite_version : '—'} ·{' '}
        {t('原生开发版本，保存追踪范围待验证', 'Native development build. Save-tracking support under validation.')}
      </p>
    </section>
  );
}
