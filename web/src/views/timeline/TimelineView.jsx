// The activity view's timeline: owns the month, day, filters and the loaded page, builds the
// request, runs the load on every change of its key, and lays out the calendar panel, the day
// list and the quick-return panel. It only reads: opening, revealing and workspace navigation
// go back to the App through the props.
import { startTransition, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { commands, isDesktop } from '../../bridge.js';
import { dateKey } from '../../dates.js';
import { dropAnswers } from '../../shell/generation.js';
import { useLanguage } from '../../shell/language.jsx';
import { loadTimeline } from './loadTimeline.js';
import { baseRequest, countsByDay, monthStart, requestKey } from './timelineModel.js';
import CalendarPanel from './CalendarPanel.jsx';
import { QuickPanel, TimelineCenter } from './TimelineDays.jsx';
import './timeline.css';

export default function TimelineView({ revision, workspaces, workspacesReady, onOpen, onReveal, onWorkspace }) {
  const [shownMonth, setShownMonth] = useState(() => monthStart(new Date()));
  const [selectedDay, setSelectedDay] = useState(null);
  const [activityFilter, setActivityFilter] = useState('all');
  const [timeBasis, setTimeBasis] = useState('file_modified');
  const [workspaceFilter, setWorkspaceFilter] = useState(null);
  const [timelineCache, setTimelineCache] = useState(null);
  const [timelineLoading, setTimelineLoading] = useState(true);
  const [timelineError, setTimelineError] = useState(null);
  const [refreshCount, setRefreshCount] = useState(0);
  const timelineGeneration = useRef(0);
  const loadInProgress = useRef(false);
  const lastAccepted = useRef(null);

  const { t } = useLanguage();
  // A filter naming a workspace that is gone falls back to all workspaces, once, before this
  // render is drawn.
  if (workspacesReady && workspaceFilter !== null && !workspaces.some((w) => w.id === workspaceFilter))
    setWorkspaceFilter(null);
  const todayKey = dateKey(new Date());
  const request = useMemo(
    () => baseRequest({ shownMonth, selectedDay, activityFilter, timeBasis, workspaceFilter }),
    [shownMonth, selectedDay, activityFilter, timeBasis, workspaceFilter],
  );
  const key = requestKey(request, revision, refreshCount);
  const page = timelineCache && timelineCache.key === key ? timelineCache.page : null;
  // A change of month, day, filter or refresh starts its load from an effect, a drawing after
  // the change; that drawing already shows the load rather than the older page's enabled
  // buttons, an empty month or the older request's failure.
  const shownError = timelineError && timelineError.key === key ? timelineError : null;
  const loadingShown = timelineLoading || (page === null && shownError === null);
  const calendar = page ? page.calendar : null;
  const dayCounts = useMemo(() => countsByDay(calendar ?? []), [calendar]);

  // The newest request and key, for a load started from a button of an older render.
  const latest = useRef(null);
  useLayoutEffect(() => {
    latest.current = { baseRequest: request, requestKey: key };
  });
  const load = useCallback((append) => {
    const newest = latest.current;
    return loadTimeline(
      {
        isDesktop,
        commands,
        ...newest,
        refs: { generation: timelineGeneration, loadInProgress, lastAccepted },
        // A load's outcome renders as a transition: React builds the new cards in slices
        // between frames instead of in one long task. Starting a load stays immediate. A
        // failure is kept with the key of the request that failed.
        setCache: (value) => startTransition(() => setTimelineCache(value)),
        setLoading: (value) => (value ? setTimelineLoading(true) : startTransition(() => setTimelineLoading(false))),
        setError: (value) =>
          value
            ? startTransition(() => setTimelineError({ ...value, key: newest.requestKey }))
            : setTimelineError(null),
      },
      append,
    );
  }, []);

  useEffect(() => {
    load(false);
    return () => {
      dropAnswers(timelineGeneration);
      loadInProgress.current = false;
    };
  }, [key, load]);

  const moveMonth = (months) => {
    setShownMonth((month) => new Date(month.getFullYear(), month.getMonth() + months, 1));
    setSelectedDay(null);
  };
  const state = {
    page,
    timelineLoading: loadingShown,
    timelineError: shownError,
    selectedDay,
    workspaceFilter,
    timeBasis,
    shownMonth,
    todayKey,
    refresh: () => setRefreshCount((count) => count + 1),
    clearDay: () => setSelectedDay(null),
    loadMore: () => load(true),
  };

  return (
    <section className="timeline-view" aria-label={t('文件活动时间线', 'File activity timeline')}>
      <CalendarPanel
        shownMonth={shownMonth}
        selectedDay={selectedDay}
        todayKey={todayKey}
        dayCounts={dayCounts}
        note={{ page, timelineError: shownError, timelineLoading: loadingShown }}
        activityFilter={activityFilter}
        workspaceFilter={workspaceFilter}
        timeBasis={timeBasis}
        workspaces={workspaces}
        moveMonth={moveMonth}
        showToday={() => {
          setShownMonth(monthStart(new Date()));
          setSelectedDay(dateKey(new Date()));
        }}
        setSelectedDay={setSelectedDay}
        setActivityFilter={setActivityFilter}
        setWorkspaceFilter={setWorkspaceFilter}
        setTimeBasis={setTimeBasis}
      />
      <TimelineCenter
        state={state}
        workspaces={workspaces}
        onOpen={onOpen}
        onReveal={onReveal}
        onWorkspace={onWorkspace}
      />
      <QuickPanel state={state} workspaces={workspaces} onOpen={onOpen} onWorkspace={onWorkspace} />
    </section>
  );
}
