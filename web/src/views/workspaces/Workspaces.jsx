// The workspace surfaces outside the sidebar: the cards of "home" and "workspaces", the drop
// tray of "files" and "workspace", the toolbar of one workspace, and the pointer drag's
// preview. Every element that stands for a workspace carries data-workspace-id.
import { ArrowUpRight, ChevronRight, Folder, FolderUp, Pencil, Plus, Trash2 } from 'lucide-react';
import { commands } from '../../bridge.js';
import { useLanguage } from '../../shell/language.jsx';
import { OutsideText } from '../../shell/OutsideText.jsx';
import { usePage } from '../../shell/pageContext.jsx';
import { currentWorkspaceOf } from '../../shell/summary.js';
import KindTabs, { LIST_KINDS } from '../lists/KindTabs.jsx';

// The overview's workspaces, in its order (none while it reloads).
const workspacesOf = (overview) => (overview ? overview.workspaces : []);

export function WorkspaceSection() {
  const { t } = useLanguage();
  const { state, operations } = usePage();
  const { view, desktop } = state;
  const { navigate, openForm } = operations;
  const workspaces = workspacesOf(state.overview);
  const home = view === 'home';
  const cards = home ? workspaces.slice(0, 3) : workspaces;
  const label = home ? t('我的工作区', 'My workspaces') : t('工作区列表', 'Workspace list');
  return (
    <section className="workspace-section" aria-label={label}>
      <div className="section-heading">
        {home ? (
          <>
            <h2>{t('我的工作区', 'My workspaces')}</h2>
            <button type="button" className="text-button" onClick={() => navigate('workspaces')}>
              {t('查看全部工作区', 'View all workspaces')}
              <ChevronRight size={14} aria-hidden="true" />
            </button>
          </>
        ) : (
          <>
            <h2>{t('从工作区继续', 'Continue in a workspace')}</h2>
            <span>
              {workspaces.length} {t('个工作区', 'workspaces')}
            </span>
          </>
        )}
      </div>
      <div className="workspace-grid">
        {cards.map((workspace, index) => (
          <button
            type="button"
            key={workspace.id}
            data-workspace-id={workspace.id}
            className={`workspace-card tone-${index % 4}`}
            onClick={() => navigate('workspace', workspace.id)}
          >
            <span className="card-icon" aria-hidden="true">
              <Folder size={18} />
            </span>
            <ArrowUpRight className="card-arrow" size={16} aria-hidden="true" />
            <h3>
              <OutsideText>{workspace.name}</OutsideText>
            </h3>
            <p>
              {workspace.count} {t('份资料', 'resources')}
            </p>
          </button>
        ))}
        {(!home || workspaces.length === 0) && (
          <button
            type="button"
            className="workspace-card create-card"
            disabled={!desktop}
            onClick={() => openForm({ kind: 'workspace' })}
          >
            <Plus size={20} aria-hidden="true" />
            {t('为一件工作，留一个位置', 'Make space for your next project')}
          </button>
        )}
      </div>
    </section>
  );
}

export function WorkspaceDropTray() {
  const { t } = useLanguage();
  const { state, operations } = usePage();
  const { navigate } = operations;
  const workspaces = workspacesOf(state.overview);
  return (
    <div className="workspace-drop-tray">
      <span>{t('拖放加入工作区', 'Drop to add to a workspace')}</span>
      <div>
        {workspaces.map((workspace) => (
          <button
            type="button"
            key={workspace.id}
            data-workspace-id={workspace.id}
            onClick={() => navigate('workspace', workspace.id)}
          >
            <Folder size={14} aria-hidden="true" />
            <span>
              <OutsideText>{workspace.name}</OutsideText>
            </span>
            <small>{workspace.count}</small>
          </button>
        ))}
      </div>
    </div>
  );
}

// A change of the kind also restarts the list; the files picked show in the import summary.
export function WorkspaceToolbar() {
  const { t, lang } = useLanguage();
  const { state, operations } = usePage();
  const { workspaceId, busy, desktop } = state;
  const { openForm } = operations;
  const name = currentWorkspaceOf(state)?.name ?? '';
  const pickFiles = async () => {
    const result = await operations.runAction(() => commands.pickFiles(workspaceId, lang));
    if (result) operations.showImportSummary({ token: '', workspace: workspaceId, result });
  };
  return (
    <div className="workspace-toolbar">
      <KindTabs kinds={LIST_KINDS} />
      <div className="actions">
        <button type="button" className="button" onClick={() => openForm({ kind: 'rename', id: workspaceId, name })}>
          <Pencil size={15} aria-hidden="true" />
          {t('改名', 'Rename')}
        </button>
        <button
          type="button"
          className="button subtle-danger"
          disabled={busy}
          onClick={() => openForm({ kind: 'delete', id: workspaceId, name })}
        >
          <Trash2 size={15} aria-hidden="true" />
          {t('删除工作区', 'Delete workspace')}
        </button>
        <button type="button" className="button primary" onClick={operations.startAddFiles}>
          <Plus size={16} aria-hidden="true" />
          {t('添加文件', 'Add files')}
        </button>
        <button type="button" className="button" disabled={busy || !desktop} onClick={pickFiles}>
          <FolderUp size={15} aria-hidden="true" />
          {t('选择本地文件', 'Choose local files')}
        </button>
      </div>
    </div>
  );
}

export function DragPreview({ drag }) {
  const { t } = useLanguage();
  return (
    <div className="drag-preview" style={{ left: drag.x + 14, top: drag.y + 14 }}>
      {drag.count} {t('份资料 · 拖到工作区加入', 'resources · drop on a workspace')}
    </div>
  );
}
