// The timeline's calendar panel: month navigation, the Monday-first grid that marks the days
// with activity, the month's total, and the activity-type, workspace and time-basis filters.
import { memo, useCallback, useMemo } from 'react';
import { ChevronLeft, ChevronRight, SlidersHorizontal } from 'lucide-react';
import { dateKey } from '../../dates.js';
import { useLanguage } from '../../shell/language.jsx';
import { FILTERS, filterLabel, formatLocalDate, monthCells } from './timelineModel.js';

const WEEKDAYS = { zh: ['一', '二', '三', '四', '五', '六', '日'], en: ['M', 'T', 'W', 'T', 'F', 'S', 'S'] };

function calendarNote({ page, timelineError, timelineLoading }, total, t) {
  if (page) return t(`本月 ${total} 条记录`, `${total} activities this month`);
  if (timelineError) return t('活动日期暂不可用', 'Activity dates unavailable');
  if (timelineLoading) return t('正在读取活动日期…', 'Loading activity dates…');
  return t('尚未读取活动日期', 'Activity dates have not been loaded');
}

const DayButton = memo(function DayButton({ date, count, selected, today, onPick }) {
  const { t, lang } = useLanguage();
  const key = dateKey(date);
  const name = formatLocalDate(date, lang, { year: 'numeric', month: 'long', day: 'numeric' });
  const classes = [selected && 'is-selected', today && 'is-today'].filter(Boolean).join(' ');
  return (
    <button
      type="button"
      className={classes || undefined}
      aria-pressed={selected}
      aria-current={today ? 'date' : undefined}
      aria-label={count > 0 ? name + t(`，${count} 条记录`, `, ${count} activities`) : name}
      title={count > 0 ? t(`${count} 条记录`, `${count} activities`) : undefined}
      onClick={() => onPick(key)}
    >
      {date.getDate()}
      {count > 0 && <i aria-hidden="true" />}
    </button>
  );
});

function MonthGrid({ shownMonth, selectedDay, todayKey, dayCounts, setSelectedDay }) {
  const { t } = useLanguage();
  const cells = useMemo(() => monthCells(shownMonth), [shownMonth]);
  const pick = useCallback((key) => setSelectedDay((day) => (day === key ? null : key)), [setSelectedDay]);
  return (
    <div className="timeline-calendar-grid" role="group" aria-label={t('选择日期', 'Choose date')}>
      {cells.map((date, index) => {
        if (date === null) return <span key={`blank-${index}`} />;
        const key = dateKey(date);
        return (
          <DayButton
            key={key}
            date={date}
            count={dayCounts.get(key) ?? 0}
            selected={key === selectedDay}
            today={key === todayKey}
            onPick={pick}
          />
        );
      })}
    </div>
  );
}

export default function CalendarPanel(props) {
  const { t, lang } = useLanguage();
  const { shownMonth, selectedDay, dayCounts, note, workspaces } = props;
  const total = useMemo(() => [...dayCounts.values()].reduce((sum, count) => sum + count, 0), [dayCounts]);
  return (
    <aside className="timeline-calendar-panel">
      <div className="timeline-month-navigation">
        <button type="button" aria-label={t('上个月', 'Previous month')} onClick={() => props.moveMonth(-1)}>
          <ChevronLeft size={17} aria-hidden="true" />
        </button>
        <h2>{formatLocalDate(shownMonth, lang, { month: 'long', year: 'numeric' })}</h2>
        <button type="button" aria-label={t('下个月', 'Next month')} onClick={() => props.moveMonth(1)}>
          <ChevronRight size={17} aria-hidden="true" />
        </button>
      </div>
      <div className="timeline-calendar-top">
        <button
          type="button"
          className={selectedDay === null ? 'is-active' : undefined}
          onClick={() => props.setSelectedDay(null)}
        >
          {t('整月', 'Whole month')}
        </button>
        <button type="button" onClick={props.showToday}>
          {t('今天', 'Today')}
        </button>
      </div>
      <div className="timeline-calendar-weekdays" aria-hidden="true">
        {WEEKDAYS[lang === 'zh' ? 'zh' : 'en'].map((day, index) => (
          <span key={index}>{day}</span>
        ))}
      </div>
      <MonthGrid
        shownMonth={shownMonth}
        selectedDay={selectedDay}
        todayKey={props.todayKey}
        dayCounts={dayCounts}
        setSelectedDay={props.setSelectedDay}
      />
      <p className="timeline-calendar-note">{calendarNote(note, total, t)}</p>
      <div className="timeline-sidebar-section">
        <h3>
          <SlidersHorizontal size={14} aria-hidden="true" />
          {t('活动筛选', 'Activity filters')}
        </h3>
        <div className="timeline-filter-list" role="group" aria-label={t('活动类型', 'Activity type')}>
          {FILTERS.map((value) => (
            <button
              key={value}
              type="button"
              className={value === props.activityFilter ? 'is-active' : undefined}
              aria-pressed={value === props.activityFilter}
              onClick={() => props.setActivityFilter(value)}
            >
              {filterLabel(value, t)}
            </button>
          ))}
        </div>
      </div>
      <div className="timeline-sidebar-section">
        <label className="timeline-field-label" htmlFor="timeline-workspace-filter">
          {t('工作区', 'Workspace')}
        </label>
        <select
          id="timeline-workspace-filter"
          value={props.workspaceFilter ?? ''}
          onChange={(event) => props.setWorkspaceFilter(event.target.value === '' ? null : event.target.value)}
        >
          <option value="">{t('全部工作区', 'All workspaces')}</option>
          {workspaces.map((workspace) => (
            <option key={workspace.id} value={workspace.id}>
              {workspace.name}
            </option>
          ))}
        </select>
      </div>
      <div className="timeline-sidebar-section">
        <label className="timeline-field-label" htmlFor="timeline-time-basis">
          {t('时间维度', 'Time basis')}
        </label>
        <select
          id="timeline-time-basis"
          value={props.timeBasis}
          onChange={(event) => props.setTimeBasis(event.target.value)}
        >
          <option value="file_modified">{t('文件修改时间', 'File modification time')}</option>
          <option value="observed">{t('本应用发现时间', 'Observed in Hollyfern')}</option>
        </select>
        <p className="timeline-scope-note">
          {t(
            '首次发现按收纳日期显示。工作区筛选按当前关联。',
            'Discoveries use their collection date. Workspace filters use current references.',
          )}
        </p>
      </div>
    </aside>
  );
}
