// The timeline's centre column (heading, range line, loading, error and empty states, the
// events grouped by local day, "Load more activity") and the quick-return panel. No state of
// their own: everything follows the timeline view's state at each render.
import { memo, useMemo } from 'react';
import {
  ArrowUpRight,
  CalendarDays,
  ChevronRight,
  Clock,
  File,
  FileText,
  Folder,
  FolderOpen,
  Globe,
  LoaderCircle,
  MapPin,
  RefreshCw,
} from 'lucide-react';
import { isValidTimestamp, parseDateKey } from '../../dates.js';
import { useLanguage } from '../../shell/language.jsx';
import { OutsideText } from '../../shell/OutsideText.jsx';
import { errorText } from '../../text.js';
import {
  BADGES,
  dayGroups,
  dayLabel,
  displayName,
  entryWorkspaces,
  extensionLabel,
  fileCategory,
  formatLocalDate,
  formatTimestamp,
  isoTime,
  kindLabel,
  recentResources,
} from './timelineModel.js';
import { useDayWindow } from './dayWindow.js';

const CLOCK = { hour: '2-digit', minute: '2-digit' };
const STAMP = { year: 'numeric', month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' };

export function TimelineResourceIcon({ resource }) {
  const category = fileCategory(resource);
  const badge = BADGES[category];
  const web = resource.kind === 'web';
  const label = badge || web ? null : extensionLabel(resource.name);
  return (
    <span className={`timeline-resource-icon timeline-resource-${category}`} aria-hidden="true">
      {badge ? <b>{badge}</b> : web ? <Globe size={21} /> : <File size={21} />}
      {label && <small>{label}</small>}
    </span>
  );
}

function ObservationNote({ activity }) {
  const { t, lang } = useLanguage();
  const modified = activity.file_modified_at ?? 0;
  const observed = [t('本应用发现：', 'Observed: '), formatTimestamp(activity.at, lang, STAMP)];
  let parts;
  if (activity.kind === 'file_modified' && isValidTimestamp(modified)) {
    parts = [[t('文件最后修改：', 'File modified: '), formatTimestamp(modified, lang, STAMP)], observed];
  } else if (activity.kind === 'file_discovered') {
    parts = [[t('首次发现，不代表文件创建时间', 'First discovered, not the file creation time'), '']];
    if (isValidTimestamp(modified))
      parts.push([t('文件最后修改：', 'File modified: '), formatTimestamp(modified, lang, STAMP)]);
  } else {
    parts = [observed];
  }
  return (
    <div className="timeline-observation-note">
      {parts.map(([label, time]) => (
        <span key={label}>
          {label}
          {time}
        </span>
      ))}
    </div>
  );
}

function unavailableText(status, t) {
  return status === 'identity_unconfirmed'
    ? t('身份待确认', 'Identity unconfirmed')
    : t('原件暂不可用', 'Original unavailable');
}

const EventCard = memo(function EventCard({ entry, position, count, workspaces, onOpen, onReveal, onWorkspace }) {
  const { t, lang } = useLanguage();
  const { activity, resource } = entry;
  const name = displayName(entry);
  const linked = entryWorkspaces(entry, workspaces);
  const available = resource?.status === 'available';
  const discovered = activity.kind === 'file_discovered';
  return (
    <article
      className={discovered ? 'timeline-entry timeline-entry-discovered' : 'timeline-entry'}
      aria-posinset={position}
      aria-setsize={count}
    >
      <time className="timeline-entry-time" dateTime={isoTime(entry.effective_at)}>
        {formatTimestamp(entry.effective_at, lang, CLOCK)}
      </time>
      <div className="timeline-event-card">
        {resource ? (
          <TimelineResourceIcon resource={resource} />
        ) : (
          <span className="timeline-resource-icon timeline-resource-app" aria-hidden="true">
            <Folder size={19} />
          </span>
        )}
        <div className="timeline-event-copy">
          <div className="timeline-event-title">
            <span className={`timeline-event-kind timeline-kind-${activity.kind}`}>{kindLabel(activity.kind, t)}</span>
            <strong title={name}>
              <OutsideText>{name}</OutsideText>
            </strong>
          </div>
          <div className="timeline-event-meta">
            <span>
              {activity.source === 'filesystem'
                ? t('来自文件系统', 'From file system')
                : t('来自本应用', 'From Hollyfern')}
            </span>
            {linked.slice(0, 2).map((workspace) => (
              <button key={workspace.id} type="button" onClick={() => onWorkspace(workspace.id)}>
                <OutsideText>{workspace.name}</OutsideText>
              </button>
            ))}
            {linked.length > 2 && <span>+{linked.length - 2}</span>}
            {resource && resource.status !== 'available' && (
              <span className="timeline-unavailable">{unavailableText(resource.status, t)}</span>
            )}
          </div>
          {activity.source === 'filesystem' && <ObservationNote activity={activity} />}
        </div>
        {resource && (
          <div className="timeline-event-actions">
            <button
              type="button"
              aria-label={t('打开 ', 'Open ') + resource.name}
              disabled={!available}
              onClick={() => onOpen(resource)}
            >
              <ArrowUpRight size={13} aria-hidden="true" />
              {resource.kind === 'web' ? t('打开网页', 'Open link') : t('打开文件', 'Open file')}
            </button>
            {resource.kind === 'file' && (
              <button
                type="button"
                aria-label={t('定位 ', 'Reveal ') + resource.name}
                disabled={!available}
                onClick={() => onReveal(resource)}
              >
                <MapPin size={13} aria-hidden="true" />
                {t('定位', 'Reveal')}
              </button>
            )}
          </div>
        )}
      </div>
    </article>
  );
});

// Only the days and cards around the viewport are drawn (dayWindow.js); spacers stand for the
// rest, and every card says where it stands among all the events of the page.
function DayList({ state, groups, days, workspaces, onOpen, onReveal, onWorkspace }) {
  const { t, lang } = useLanguage();
  const { list, segments } = days;
  const positions = useMemo(() => {
    const at = new Map();
    for (const group of groups) for (const entry of group.entries) at.set(entry.activity.id, at.size + 1);
    return at;
  }, [groups]);
  const now = new Date();
  return (
    <div className="timeline-days" ref={list}>
      {segments.map((segment, index) => {
        if (segment.kind === 'gap')
          return <div key={`gap-${index}`} aria-hidden="true" style={{ height: segment.height }} />;
        const label = dayLabel(segment.key, now, t, lang);
        return (
          <section key={segment.key} className="timeline-day" aria-label={label}>
            <h3 className="timeline-day-label">
              <CalendarDays size={14} aria-hidden="true" />
              {label}
            </h3>
            <div className="timeline-day-events">
              {segment.before > 0 && <div aria-hidden="true" style={{ height: segment.before }} />}
              {segment.entries.map((entry) => (
                <EventCard
                  key={entry.activity.id}
                  entry={entry}
                  position={positions.get(entry.activity.id)}
                  count={positions.size}
                  workspaces={workspaces}
                  onOpen={onOpen}
                  onReveal={onReveal}
                  onWorkspace={onWorkspace}
                />
              ))}
              {segment.after > 0 && <div aria-hidden="true" style={{ height: segment.after }} />}
            </div>
          </section>
        );
      })}
      {state.page.has_more && (
        <button type="button" className="timeline-load-more" disabled={state.timelineLoading} onClick={state.loadMore}>
          {state.timelineLoading ? (
            <LoaderCircle className="spin" size={15} aria-hidden="true" />
          ) : (
            <ChevronRight size={15} aria-hidden="true" />
          )}
          {state.timelineLoading ? t('正在读取…', 'Loading…') : t('加载更多活动', 'Load more activity')}
        </button>
      )}
    </div>
  );
}

function TimelineBody({ state, groups, days, workspaces, onOpen, onReveal, onWorkspace }) {
  const { t, lang } = useLanguage();
  if (state.timelineError)
    return (
      <div className="timeline-error" role="alert">
        <p>{errorText(state.timelineError.cause, lang)}</p>
        <button type="button" onClick={state.refresh}>
          {t('重新加载', 'Try again')}
        </button>
      </div>
    );
  if (state.timelineLoading && !state.page)
    return (
      <div className="timeline-empty" role="status">
        <LoaderCircle className="spin" size={24} aria-hidden="true" />
        <h3>{t('正在读取活动', 'Loading activity')}</h3>
        <p>{t('正在核对当前授权范围。', 'Checking your current authorized scope.')}</p>
      </div>
    );
  if (state.page && state.page.events.length > 0)
    return (
      <DayList
        state={state}
        groups={groups}
        days={days}
        workspaces={workspaces}
        onOpen={onOpen}
        onReveal={onReveal}
        onWorkspace={onWorkspace}
      />
    );
  return (
    <div className="timeline-empty">
      <Clock size={24} aria-hidden="true" />
      <h3>
        {state.selectedDay
          ? t('这一天暂无活动记录', 'No activity for this day')
          : t('这个月暂无活动记录', 'No activity for this month')}
      </h3>
      <p>
        {t(
          '仅展示已授权资料的可靠记录；可以更换日期或筛选条件。',
          'Only reliable records for authorized resources appear here. Try another date or filter.',
        )}
      </p>
      {state.selectedDay && (
        <button type="button" onClick={state.clearDay}>
          {t('查看整月', 'View whole month')}
        </button>
      )}
    </div>
  );
}

function rangeText(state, lang) {
  if (state.selectedDay)
    return formatLocalDate(parseDateKey(state.selectedDay), lang, {
      year: 'numeric',
      month: 'long',
      day: 'numeric',
      weekday: 'short',
    });
  return formatLocalDate(state.shownMonth, lang, { year: 'numeric', month: 'long' });
}

export function TimelineCenter({ state, workspaces, onOpen, onReveal, onWorkspace }) {
  const { t, lang } = useLanguage();
  const events = state.page?.events;
  const groups = useMemo(() => dayGroups(events ?? []), [events]);
  // Kept here, where it outlives the loading state between two ranges: the window stays where
  // the viewport is and the measured heights keep serving the next range.
  const days = useDayWindow(groups);
  const filtered = state.workspaceFilter === null ? null : workspaces.find((w) => w.id === state.workspaceFilter);
  return (
    <div className="timeline-center">
      <header className="timeline-heading">
        <div>
          <p className="timeline-eyebrow">{t('你的工作足迹', 'YOUR WORK, OVER TIME')}</p>
          <h2>{t('活动时间线', 'Activity timeline')}</h2>
          <p>
            {state.timeBasis === 'observed'
              ? t(
                  '按本应用发现与操作时间，找回当时的工作资料。',
                  'Find your work by when Hollyfern observed or opened it.',
                )
              : t(
                  '按文件最后修改时间回顾，发现与打开按应用记录时间。',
                  'Review file modification times; discoveries and opens use app record time.',
                )}
          </p>
        </div>
        <button
          type="button"
          className="timeline-refresh"
          aria-label={t('刷新时间线', 'Refresh timeline')}
          disabled={state.timelineLoading}
          onClick={state.refresh}
        >
          <RefreshCw className={state.timelineLoading ? 'spin' : undefined} size={15} aria-hidden="true" />
        </button>
      </header>
      <div className="timeline-current-range">
        <CalendarDays size={14} aria-hidden="true" />
        <span>{rangeText(state, lang)}</span>
        {state.workspaceFilter !== null && (
          <span className="timeline-range-chip">
            <OutsideText>{filtered ? filtered.name : ''}</OutsideText>
          </span>
        )}
      </div>
      <TimelineBody
        state={state}
        groups={groups}
        days={days}
        workspaces={workspaces}
        onOpen={onOpen}
        onReveal={onReveal}
        onWorkspace={onWorkspace}
      />
      <p className="timeline-evidence-note">
        {t(
          '应用关闭期间只保留再次扫描确认的最新变化，不还原逐次编辑历史。',
          'Changes while the app is closed are confirmed at the next scan. Individual edits cannot be reconstructed.',
        )}
      </p>
    </div>
  );
}

function quickEmptyText(state, t) {
  if (state.timelineError) return t('活动资料暂不可用。', 'Activity resources unavailable.');
  if (state.page) return t('当前时间范围内暂无资料。', 'No resources in this date range.');
  return t('尚未读取活动资料。', 'Activity resources have not been loaded.');
}

export function QuickPanel({ state, workspaces, onOpen, onWorkspace }) {
  const { t } = useLanguage();
  const events = state.page?.events;
  const recent = useMemo(() => recentResources(events ?? []), [events]);
  return (
    <aside className="timeline-quick-panel">
      <h2>{t('快速返回', 'Quick return')}</h2>
      <section className="timeline-quick-section">
        <h3>
          <FolderOpen size={14} aria-hidden="true" />
          {t('我的工作区', 'My workspaces')}
        </h3>
        {workspaces.length > 0 ? (
          workspaces.slice(0, 6).map((workspace, index) => (
            <button
              key={workspace.id}
              type="button"
              className="timeline-quick-workspace"
              data-workspace-id={workspace.id}
              onClick={() => onWorkspace(workspace.id)}
            >
              <span className={`timeline-folder-tone timeline-folder-${index % 4}`}>
                <Folder size={17} fill="currentColor" strokeWidth={1.4} aria-hidden="true" />
              </span>
              <span>
                <OutsideText>{workspace.name}</OutsideText>
              </span>
              <ChevronRight size={14} aria-hidden="true" />
            </button>
          ))
        ) : (
          <p className="timeline-quick-empty">
            {t('创建工作区后，可从这里继续。', 'Your workspaces will appear here.')}
          </p>
        )}
      </section>
      <section className="timeline-quick-section">
        <h3>
          <FileText size={14} aria-hidden="true" />
          {t('最近活动资料', 'Recent activity resources')}
        </h3>
        {recent.length > 0 ? (
          recent.map((resource) => (
            <button
              key={resource.id}
              type="button"
              className="timeline-quick-resource"
              disabled={resource.status !== 'available'}
              onClick={() => onOpen(resource)}
            >
              <TimelineResourceIcon resource={resource} />
              <span title={resource.name}>
                <OutsideText>{resource.name}</OutsideText>
              </span>
              <ChevronRight size={14} aria-hidden="true" />
            </button>
          ))
        ) : (
          <p className="timeline-quick-empty">{quickEmptyText(state, t)}</p>
        )}
      </section>
      <p className="timeline-quick-footnote">{t('只显示当前已授权的资料', 'Only currently authorized resources')}</p>
    </aside>
  );
}
