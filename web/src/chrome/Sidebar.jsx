// The sidebar: brand, main navigation, the workspace list and the settings item. The workspace
// list is drawn again only when what it shows changes: it lists every workspace, and typing in
// the search field re-renders the page once or twice per key.
import { memo } from 'react';
import { Clock, Folder, House, Layers, Plus, Settings, Star } from 'lucide-react';
import { useLanguage } from '../shell/language.jsx';
import { OutsideText } from '../shell/OutsideText.jsx';
import { usePage } from '../shell/pageContext.jsx';

function NavItem({ label, icon: Icon, active, onPress, count }) {
  return (
    <button
      type="button"
      className={active ? 'nav-item active' : 'nav-item'}
      aria-label={label}
      title={label}
      aria-current={active ? 'page' : undefined}
      onClick={onPress}
    >
      <Icon size={18} aria-hidden="true" />
      <span className="nav-label">{label}</span>
      {count !== undefined && <small>{count}</small>}
    </button>
  );
}

// `navigate` and `t` are stable for the life of the page and of its language.
const WorkspaceLinks = memo(function WorkspaceLinks({ overview, workspaceId, navigate, t }) {
  const workspaces = overview ? overview.workspaces : [];
  return (
    <div className="workspace-links">
      {overview && workspaces.length === 0 && (
        <p className="sidebar-empty">{t('按正在处理的事情组织资料', 'Organize resources around your work')}</p>
      )}
      {workspaces.map((workspace, index) => (
        <button
          type="button"
          key={workspace.id}
          data-workspace-id={workspace.id}
          className={workspace.id === workspaceId ? 'current' : undefined}
          onClick={() => navigate('workspace', workspace.id)}
        >
          <i className={`dot tone-${index % 4}`} aria-hidden="true" />
          <span>
            <OutsideText>{workspace.name}</OutsideText>
          </span>
          <small>{workspace.count}</small>
        </button>
      ))}
    </div>
  );
});

export default function Sidebar() {
  const { t } = useLanguage();
  const { state, operations } = usePage();
  const { view, mode, workspaceId, overview, desktop } = state;
  const { navigate, openFavorites, openForm } = operations;
  const workspaces = overview ? overview.workspaces : [];
  const items = [
    {
      label: t('个人工作台', 'Personal workbench'),
      icon: House,
      active: view === 'home',
      onPress: () => navigate('home'),
    },
    {
      label: t('工作区', 'Workspaces'),
      icon: Layers,
      active: view === 'workspaces' || view === 'workspace',
      onPress: () => navigate('workspaces'),
      count: workspaces.length,
    },
    { label: t('动态', 'Activity'), icon: Clock, active: view === 'activity', onPress: () => navigate('activity') },
    {
      label: t('所有文件', 'All files'),
      icon: Folder,
      active: view === 'files' && mode !== 'favorites',
      onPress: () => navigate('files'),
    },
    {
      label: t('收藏', 'Favorites'),
      icon: Star,
      active: view === 'files' && mode === 'favorites',
      onPress: openFavorites,
    },
  ];
  const settingsLabel = t('管理位置与设置', 'Locations & settings');
  return (
    <aside className="sidebar">
      <button type="button" className="brand" onClick={() => navigate('home')}>
        <span>
          <Layers size={23} aria-hidden="true" />
        </span>
        Hollyfern
      </button>
      <p className="brand-caption">{t('你的个人工作台', 'Your personal workbench')}</p>
      <nav aria-label={t('主导航', 'Main navigation')}>
        {items.map((item) => (
          <NavItem key={item.label} {...item} />
        ))}
      </nav>
      <div className="sidebar-section">
        <span>{t('我的工作区', 'MY WORKSPACES')}</span>
        <button
          type="button"
          className="icon-button"
          title={t('新建工作区', 'New workspace')}
          aria-label={t('新建工作区', 'New workspace')}
          disabled={!desktop}
          onClick={() => openForm({ kind: 'workspace' })}
        >
          <Plus size={16} aria-hidden="true" />
        </button>
      </div>
      <WorkspaceLinks overview={overview} workspaceId={workspaceId} navigate={navigate} t={t} />
      <div className="sidebar-bottom">
        <NavItem
          label={settingsLabel}
          icon={Settings}
          active={view === 'settings'}
          onPress={() => navigate('settings')}
        />
      </div>
    </aside>
  );
}
