// The activity view as the App shows it: the first-location banner while nothing is managed,
// then the timeline inside the desktop shell, or an explanation in the browser preview.
import { useCallback } from 'react';
import { Clock, Plus } from 'lucide-react';
import { commands } from '../../bridge.js';
import { useLanguage } from '../../shell/language.jsx';
import { usePage } from '../../shell/pageContext.jsx';
import { catalogSummary } from '../../shell/summary.js';
import LocationSuggestions from '../LocationSuggestions.jsx';
import TimelineView from './TimelineView.jsx';

export default function ActivityView() {
  const { t, lang } = useLanguage();
  const { state, operations } = usePage();
  const { desktop, busy, overview } = state;
  const summary = catalogSummary(overview);
  const { runAction, navigate } = operations;
  // Stable across the App's renders, so the event cards are not drawn again for nothing.
  const open = useCallback((resource) => runAction(() => commands.open(resource.id)), [runAction]);
  const reveal = useCallback((resource) => runAction(() => commands.reveal(resource.id)), [runAction]);
  const toWorkspace = useCallback((id) => navigate('workspace', id), [navigate]);
  if (!desktop)
    return (
      <div className="empty-state">
        <Clock size={30} aria-hidden="true" />
        <h2>{t('活动时间线', 'Activity timeline')}</h2>
        <p>
          {t(
            '在桌面应用中添加管理位置后，可按日历查看文件修改与首次发现记录。',
            'Add managed locations in the desktop app to browse file changes by date.',
          )}
        </p>
      </div>
    );
  return (
    <>
      {summary.overviewLoaded && !summary.hasLocations && (
        <section className="first-location-banner">
          <div>
            <strong>{t('从一个文件夹开始，找回工作的线索。', 'Start with a folder. Find your way back.')}</strong>
            <p>{t('选择要管理的位置，文件原地不动。', 'Choose a location to manage. Your files stay in place.')}</p>
            <LocationSuggestions
              disabled={busy}
              onSelect={(suggestion) => runAction(() => commands.pickRoot(lang, suggestion))}
            />
          </div>
          <button
            type="button"
            className="button primary"
            disabled={busy}
            onClick={() => runAction(() => commands.pickRoot(lang))}
          >
            <Plus size={16} aria-hidden="true" />
            {t('添加管理位置', 'Add location')}
          </button>
        </section>
      )}
      <TimelineView
        revision={state.refreshCount}
        workspaces={overview?.workspaces ?? NO_WORKSPACES}
        workspacesReady={overview !== null}
        onOpen={open}
        onReveal={reveal}
        onWorkspace={toWorkspace}
      />
    </>
  );
}

const NO_WORKSPACES = [];
