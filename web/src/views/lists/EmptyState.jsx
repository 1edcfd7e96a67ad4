// What an empty list says, and the next step it offers: add a managed location (with the
// three common ones), add files to the open workspace, or save a link.
import { FolderOpen, Link2, LoaderCircle, Plus } from 'lucide-react';
import { useLanguage } from '../../shell/language.jsx';
import LocationSuggestions from '../LocationSuggestions.jsx';
import { emptyStateContent } from './resourceModel.js';

export default function EmptyState({ loading, view, mode, kind, hasLocations, disabled, onLocation, onAdd, onWeb }) {
  const { t } = useLanguage();
  const content = emptyStateContent({ loading, view, mode, kind, hasLocations }, t);
  const className = content.firstUse ? 'empty-state first-use' : 'empty-state';
  return (
    <div className={className} role={loading ? 'status' : undefined} aria-busy={loading ? 'true' : undefined}>
      <span className="empty-symbol" aria-hidden="true">
        {loading ? <LoaderCircle className="spin" size={26} /> : <FolderOpen size={26} />}
      </span>
      <h3>{content.heading}</h3>
      <p>{content.body}</p>
      {content.actions.length > 0 && (
        <div className="actions">
          {content.actions.includes('add') && (
            <button type="button" className="button primary" disabled={disabled} onClick={() => onAdd()}>
              <Plus size={16} aria-hidden="true" />
              {t('添加文件', 'Add files')}
            </button>
          )}
          {content.actions.includes('web') && (
            <button type="button" className="button" disabled={disabled} onClick={() => onWeb()}>
              <Link2 size={15} aria-hidden="true" />
              {t('添加网页', 'Add link')}
            </button>
          )}
          {content.actions.includes('location') && (
            <button type="button" className="button primary" disabled={disabled} onClick={() => onLocation()}>
              <Plus size={16} aria-hidden="true" />
              {t('添加管理位置', 'Add location')}
            </button>
          )}
        </div>
      )}
      {content.suggestions && <LocationSuggestions disabled={disabled} onSelect={onLocation} />}
      {content.notes && (
        <div className="onboarding-notes">
          <span>{t('仅扫描所选位置', 'Only selected locations')}</span>
          <span>{t('支持文件与网页', 'Files and links together')}</span>
          <span>{t('本地存储，无需登录', 'Local, no account needed')}</span>
        </div>
      )}
    </div>
  );
}
