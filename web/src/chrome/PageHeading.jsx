// The page heading of every view but the timeline: eyebrow, title, subtitle and actions.
import { Folder, Link, Plus } from 'lucide-react';
import { commands } from '../bridge.js';
import { useLanguage } from '../shell/language.jsx';
import { OutsideText } from '../shell/OutsideText.jsx';
import { usePage } from '../shell/pageContext.jsx';
import { catalogSummary, currentWorkspaceOf, pageTitle } from '../shell/summary.js';

function eyebrow(view, t) {
  if (view === 'home') return t('个人工作台', 'YOUR WORK, CONNECTED');
  if (view === 'workspace') return t('我的工作区', 'WORKSPACE');
  return 'HOLLYFERN';
}

function subtitle(view, t) {
  if (view === 'home')
    return t('找回最近用过的资料，继续手头的工作。', 'Find recent resources and continue your work.');
  if (view === 'workspace')
    return t('关联资料，不改变原文件的位置。', 'Connect resources without moving the originals.');
  if (view === 'settings')
    return t(
      '仅索引你明确选择的位置，原件保持只读。',
      'Only explicitly selected locations are indexed. Originals stay read-only.',
    );
  return '';
}

export default function PageHeading() {
  const { t, lang } = useLanguage();
  const { state, operations } = usePage();
  const { view, mode, query, overview } = state;
  const { openForm } = operations;
  const summary = catalogSummary(overview);
  const disabled = !state.desktop || state.busy;
  const addLocation = () => operations.runAction(() => commands.pickRoot(lang));
  const firstUse = view === 'home' && summary.overviewLoaded && !summary.hasLocations;
  // A workspace's page is titled with its name.
  const title = pageTitle({ view, mode, query, currentWorkspace: currentWorkspaceOf(state) }, t);
  return (
    <div className="page-title">
      <div>
        <p className="eyebrow">{eyebrow(view, t)}</p>
        <h1>{view === 'workspace' ? <OutsideText>{title}</OutsideText> : title}</h1>
        <p className="subtitle">{subtitle(view, t)}</p>
      </div>
      {view !== 'settings' && (
        <div className="actions">
          <button type="button" className="button" disabled={disabled} onClick={() => openForm({ kind: 'web' })}>
            <Link size={15} aria-hidden="true" />
            {t('添加网页', 'Add link')}
          </button>
          <button
            type="button"
            className={firstUse ? 'button' : 'button primary'}
            disabled={disabled}
            onClick={() => openForm({ kind: 'workspace' })}
          >
            <Plus size={16} aria-hidden="true" />
            {t('新建工作区', 'New workspace')}
          </button>
          {firstUse && (
            <button type="button" className="button primary" disabled={disabled} onClick={addLocation}>
              <Folder size={16} aria-hidden="true" />
              {t('添加管理位置', 'Add location')}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
