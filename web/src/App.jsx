// The page's root: provides the language, keeps the navigation, list and search state in one
// reducer (shell/pageState.js) beside the few states only it needs (busy, the form, the toast,
// the batch report, the native drop, the exclusion drafts), defines the page-wide operations
// (refreshAll, runAction, runMutation, submitMutation, navigate, openSearchView,
// returnFromSearch, activateResult, toggleSelected), subscribes once to the back end's events,
// and lays out the page. Views receive what they need as properties and the language from the
// context.
import { useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState } from 'react';
import { cancelSearchQuietly, commands, isDesktop, nextRequestId, subscribe } from './bridge.js';
import { chooser } from './text.js';
import { createActionRunner, createMutationSubmitter, createToast } from './shell/actions.js';
import { LanguageProvider, useLanguage } from './shell/language.jsx';
import { fetchResourcePage, startListLoad } from './shell/listLoad.js';
import { initialPageState, loadSetters, pageReducer } from './shell/pageState.js';
import { catalogSummary, returnLabel as labelForReturn } from './shell/summary.js';
import { useSteadyHeight } from './shell/steadyHeight.js';
import Sidebar from './chrome/Sidebar.jsx';
import TopBar from './chrome/TopBar.jsx';
import PageHeading from './chrome/PageHeading.jsx';
import { CatalogStatus, ErrorBanner, Footer, PreviewBanner } from './chrome/Banners.jsx';
import { BatchReport, Toast } from './chrome/Overlays.jsx';
import ActivityView from './views/timeline/ActivityView.jsx';
import ResourcesSection from './views/lists/ResourcesSection.jsx';
import SearchViewControls from './views/search/SearchViewControls.jsx';
import { fetchSearchPage, restartOnStaleCursor } from './views/search/searchPage.js';
import { useQuickSearch, useSearchKeys } from './views/search/useSearch.js';
import { usePointerDrag } from './views/workspaces/pointerDrag.js';
import { DragPreview, WorkspaceDropTray, WorkspaceSection, WorkspaceToolbar } from './views/workspaces/Workspaces.jsx';
import FormDialog from './views/form/FormDialog.jsx';
import { DropHints, ImportSummary } from './views/drop/DropOverlays.jsx';
import { HIGHLIGHT, clearHighlights, createDropIntake, workspaceTargetAt } from './views/drop/dropIntake.js';
import SettingsView from './views/settings/SettingsView.jsx';
import { startOverviewPoll } from './views/settings/settingsModel.js';

const DROP_EVENTS = ['files-dragging', 'files-drag-left', 'files-drop-started', 'files-dropped'];

// Another kind or another id is another form (the dialog starts from fresh state).
const formKeyOf = (form) => (form ? `${form.kind}:${form.id ?? ''}` : '');

export default function App({ initialView = 'home' }) {
  return (
    <LanguageProvider>
      <Page initialView={initialView} />
    </LanguageProvider>
  );
}

function Page({ initialView }) {
  const { lang, t } = useLanguage();
  const [state, dispatch] = useReducer(pageReducer, { view: initialView, desktop: isDesktop }, initialPageState);
  const {
    view,
    workspaceId,
    previousView,
    navigationCount,
    overview: catalogOverview,
    listPage,
    offset,
    selected,
    mode,
    kind,
    loading,
    error,
    loadKey,
    refreshCount,
    query,
    searchOpen,
    addIntent,
    scope,
    sort,
    searchFilters,
    quickResults,
  } = state;
  const [form, setForm] = useState(null);
  const [toast, setToast] = useState('');
  const [busy, setBusy] = useState(false);
  const [batchReport, setBatchReport] = useState(null);
  // The native file drop and the import summary; the settings view's exclusion drafts.
  const [nativeDragOver, setNativeDragOver] = useState(false);
  const [dropChecking, setDropChecking] = useState(false);
  const [importSummary, setImportSummary] = useState(null);
  const [exclusionDrafts, setExclusionDrafts] = useState({});
  const mounted = useRef(true);

  const loadGeneration = useRef(0);
  const quickGeneration = useRef(0);
  const searchCursor = useRef(null);
  const catalogStamp = useRef({ session: '', version: 0 });
  const searchInput = useRef(null);
  const searchArea = useRef(null);
  const shellRef = useRef(null);
  const mainRef = useRef(null);
  useSteadyHeight(shellRef, mainRef, listPage === null && loading);
  // What the callbacks that run after their render (answers, drops) need of the newest one.
  const currentLang = useRef(lang);
  const listPageRef = useRef(listPage);
  const workspaceIdRef = useRef(null);
  useLayoutEffect(() => {
    currentLang.current = lang;
    listPageRef.current = listPage;
    workspaceIdRef.current = view === 'workspace' ? workspaceId : null;
  });

  const setters = useMemo(() => loadSetters(dispatch), []);
  const { setError } = setters;

  // Opening, changing or closing the form clears the error in the same update, so a newly
  // opened form never shows an older error, not even for its first render.
  const openFormKey = useRef('');
  const changeForm = useCallback(
    (next) => {
      const key = formKeyOf(next);
      if (key !== openFormKey.current) {
        openFormKey.current = key;
        setError(null);
      }
      setForm(next);
    },
    [setError],
  );

  const refreshAll = useCallback(() => {
    quickGeneration.current += 1;
    loadGeneration.current += 1;
    searchCursor.current = null;
    dispatch({ type: 'refresh' });
  }, []);

  const toastTimer = useMemo(() => createToast(setToast), []);
  useEffect(() => () => toastTimer.dispose(), [toastTimer]);

  // The helpers below take functions that touch refs; they call them only once an answer or an
  // event arrives, never while the page renders, which the hooks linter cannot see into.
  const runAction = useMemo(
    // eslint-disable-next-line react-hooks/refs -- refreshAll runs after an action settles
    () => createActionRunner({ setBusy, setError, setToast: toastTimer.show, refreshAll }),
    [setError, toastTimer, refreshAll],
  );
  const runMutation = useCallback(
    (mutation, successText) => runAction(() => commands.mutate(mutation), successText),
    [runAction],
  );

  // A navigation: the answers of the loads and the quick search on their way no longer count.
  const go = useCallback((action) => {
    loadGeneration.current += 1;
    quickGeneration.current += 1;
    dispatch(action);
  }, []);
  const navigate = useCallback(
    (nextView, nextWorkspace = null) => go({ type: 'navigate', view: nextView, workspaceId: nextWorkspace }),
    [go],
  );

  const openFavorites = useCallback(() => go({ type: 'navigate', view: 'files', mode: 'favorites' }), [go]);

  const submitMutation = useMemo(
    () =>
      // eslint-disable-next-line react-hooks/refs -- its functions run when a save is answered
      createMutationSubmitter({
        runAction,
        mutate: commands.mutate,
        currentItems: () => listPageRef.current?.items,
        savedText: () => chooser(currentLang.current)('已保存', 'Saved'),
        setBatchReport,
        closeForm: () => changeForm(null),
        navigate,
      }),
    [runAction, navigate, changeForm],
  );

  const openSearchView = () => dispatch({ type: 'openSearch' });
  const returnFromSearch = () => {
    if (previousView) go({ type: 'returnFromSearch' });
  };

  const activateResult = (resource) => {
    if (resource.kind === 'workspace') {
      navigate('workspace', resource.id);
    } else if (addIntent && workspaceId) {
      runMutation(
        { type: 'link', workspace_id: workspaceId, resource_ids: [resource.id] },
        t('已加入工作区', 'Added to workspace'),
      );
    } else {
      dispatch({ type: 'closeQuickResults' });
      runAction(() => commands.open(resource.id));
    }
  };

  // Made once for the life of the page (what it is given never changes), with the pending drop
  // and its sequence number of its own.
  const [dropIntake] = useState(
    // eslint-disable-next-line react-hooks/refs -- the refs are read when a drop event arrives
    () =>
      createDropIntake({
        refs: { pendingDrop: { current: null }, dropSequence: { current: 0 }, live: mounted },
        setNativeDragOver,
        setDropChecking,
        setImportSummary,
        setError,
        targetAt: (payload) =>
          workspaceTargetAt(payload, {
            devicePixelRatio: window.devicePixelRatio,
            elementFromPoint: (x, y) => document.elementFromPoint(x, y),
          }),
        clearHighlights: () => clearHighlights(document),
        highlight: (element) => element.classList.add(HIGHLIGHT),
        currentWorkspaceId: () => workspaceIdRef.current,
        lang: () => currentLang.current,
        commands,
        refreshAll,
        runAction,
      }),
  );

  const toggleSelected = (id) => dispatch({ type: 'toggleSelected', id });

  const formKey = formKeyOf(form);

  useLayoutEffect(() => {
    if (navigationCount > 0) window.scrollTo(0, 0);
  }, [navigationCount]);

  // The six back-end events, once for the life of the page.
  useEffect(() => {
    if (!isDesktop) return undefined;
    let live = true;
    const guard = (handler) => (payload) => {
      if (live) handler(payload);
    };
    const unsubscribe = [
      subscribe(
        'catalog-changed',
        guard(() => refreshAll()),
      ),
      subscribe(
        'operation-error',
        guard((payload) => {
          setDropChecking(false);
          setError({ cause: payload });
        }),
      ),
      ...DROP_EVENTS.map((name) =>
        subscribe(
          name,
          guard((payload) => dropIntake.handle(name, payload)),
        ),
      ),
    ];
    return () => {
      live = false;
      for (const stop of unsubscribe) stop();
    };
  }, [setError, refreshAll, dropIntake]);

  // Taken down: late drop answers change nothing, and no highlight stays behind.
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      clearHighlights(document);
    };
  }, []);

  // While a scan runs, the overview is polled so scan states move on without user action.
  useEffect(
    () =>
      startOverviewPoll(
        {
          commands,
          loadGeneration,
          catalogStamp,
          setCatalogOverview: setters.setCatalogOverview,
          refreshAll,
          setError,
        },
        catalogOverview,
      ),
    [catalogOverview, setters, setError, refreshAll],
  );

  // The overview-and-list load: again on every change of its inputs and of the load key.
  const listQuery = view === 'search' ? query : '';
  useEffect(() => {
    if (!isDesktop) return undefined;
    return startListLoad(
      {
        commands,
        loadGeneration,
        listPageRef,
        catalogStamp,
        fetchPage: (inputs, load) =>
          inputs.view === 'search'
            ? fetchSearchPage({ commands, nextRequestId, cancelSearchQuietly, searchCursor }, inputs, load)
            : fetchResourcePage(commands, inputs),
        handleFailure: (failure, inputs) =>
          inputs.view === 'search' &&
          restartOnStaleCursor(
            {
              searchCursor,
              setListPage: setters.setListPage,
              setSelected: setters.setSelected,
              setOffset: setters.setOffset,
              setError: setters.setError,
              showToast: toastTimer.show,
              t: chooser(currentLang.current),
            },
            failure,
            inputs,
          ),
        setLoading: setters.setLoading,
        setCatalogOverview: setters.setCatalogOverview,
        setListPage: setters.setListPage,
        setSelected: setters.setSelected,
        setOffset: setters.setOffset,
        setError: setters.setError,
        refreshAll,
      },
      { view, workspaceId, kind, mode, offset, sort, scope, searchFilters, query: listQuery },
    );
  }, [
    view,
    workspaceId,
    kind,
    mode,
    offset,
    sort,
    scope,
    searchFilters,
    listQuery,
    loadKey,
    setters,
    toastTimer,
    refreshAll,
  ]);

  // The page-wide operations, as the views receive them.
  const operations = {
    refreshAll,
    runAction,
    runMutation,
    submitMutation,
    navigate,
    openSearchView,
    returnFromSearch,
    activateResult,
    toggleSelected,
  };

  const summary = catalogSummary(catalogOverview);
  const currentWorkspace = catalogOverview?.workspaces.find((workspace) => workspace.id === workspaceId);
  const disabled = !isDesktop || busy;
  const addLocation = () => runAction(() => commands.pickRoot(lang));
  const showsList = view === 'home' || view === 'files' || view === 'workspace' || view === 'search';
  const workspaces = catalogOverview ? catalogOverview.workspaces : [];
  const showsWorkspaces = view === 'workspaces' || (view === 'home' && (summary.hasLocations || workspaces.length > 0));

  // The catalog views: the quick search and its keys, the pointer drag onto workspaces, and
  // what the lists, the search view and the workspace toolbar change.
  const quick = useQuickSearch({
    quickGeneration,
    catalogStamp,
    refreshAll,
    setQuickResults: setters.setQuickResults,
    setError,
    query,
    searchOpen,
    scope,
    workspaceId,
    addIntent,
    refreshCount,
  });
  const searchKeys = useMemo(
    () => ({
      openSearch: () => dispatch({ type: 'focusSearch' }),
      closeSearch: () => dispatch({ type: 'dismissSearch' }),
      closeForm: () => changeForm(null),
    }),
    [changeForm],
  );
  useSearchKeys({ searchInput, searchArea, quickGeneration, ...searchKeys });
  const pointerDrag = usePointerDrag((ids, target) =>
    submitMutation({ type: 'link', workspace_id: target, resource_ids: ids }),
  );
  const startPointerDrag = pointerDrag.onStart;
  const onDragStart = useCallback((event, ids) => !busy && startPointerDrag(event, ids), [busy, startPointerDrag]);
  const startAddFiles = () => {
    dispatch({ type: 'startAddFiles' });
    searchInput.current?.focus();
  };
  const searchField = {
    open: () => dispatch({ type: 'openQuickSearch' }),
    change: (text) => dispatch({ type: 'typeQuery', text }),
  };
  const searchPanel = {
    scope,
    workspace: workspaceId,
    workspaceName: currentWorkspace?.name,
    addIntent,
    scanning: summary.scanning,
    hasLocations: summary.hasLocations,
    onScope: (value) => dispatch({ type: 'setScope', scope: value }),
    onActivate: activateResult,
    onAllResults: addIntent ? undefined : openSearchView,
  };
  const setKind = (value) => dispatch({ type: 'setKind', kind: value });
  const searchControls = {
    previousView,
    returnLabel: labelForReturn(previousView, catalogOverview, t),
    returnFromSearch,
    kind,
    sort,
    scope,
    currentWorkspace,
    searchFilters,
    setKind,
    setSort: (value) => dispatch({ type: 'setSort', sort: value }),
    setFilters: (value) => dispatch({ type: 'setFilters', filters: value }),
  };
  const workspaceToolbar = {
    kind,
    setKind,
    workspaceId,
    workspace: currentWorkspace,
    busy,
    desktop: isDesktop,
    openForm: changeForm,
    startAddFiles,
    setImportSummary,
  };
  const list = {
    view,
    mode,
    kind,
    workspaceId,
    listPage,
    selected,
    loading,
    busy,
    desktop: isDesktop,
    hasLocations: summary.hasLocations,
    setMode: (value) => dispatch({ type: 'setMode', mode: value }),
    clearSelection: () => dispatch({ type: 'clearSelection' }),
    openForm: changeForm,
    startAddFiles,
    loadMore: () => dispatch({ type: 'loadMore', cursor: searchCursor.current }),
    onDragStart,
  };

  return (
    <div className="app-shell" ref={shellRef}>
      <Sidebar
        view={view}
        mode={mode}
        workspaceId={workspaceId}
        overview={catalogOverview}
        desktop={isDesktop}
        navigate={navigate}
        openFavorites={openFavorites}
        openForm={changeForm}
      />
      <div className="main-shell">
        <TopBar
          view={view}
          mode={mode}
          currentWorkspace={currentWorkspace}
          search={{
            desktop: isDesktop,
            query,
            searchArea,
            searchInput,
            searchOpen,
            quickResults,
            quick,
            field: searchField,
            panel: searchPanel,
          }}
        />
        <main
          ref={mainRef}
          className={view === 'activity' ? 'timeline-main' : undefined}
          data-workspace-id={view === 'workspace' ? workspaceId : undefined}
        >
          {view !== 'activity' && (
            <PageHeading
              view={view}
              mode={mode}
              query={query}
              currentWorkspace={currentWorkspace}
              summary={summary}
              disabled={disabled}
              openForm={changeForm}
              addLocation={addLocation}
            />
          )}
          {!isDesktop && <PreviewBanner />}
          {error && <ErrorBanner error={error} dismiss={() => setError(null)} />}
          {(view === 'home' || view === 'files') && <CatalogStatus summary={summary} navigate={navigate} />}
          {showsWorkspaces && (
            <WorkspaceSection
              view={view}
              workspaces={workspaces}
              desktop={isDesktop}
              navigate={navigate}
              openForm={changeForm}
            />
          )}
          {(view === 'files' || view === 'workspace') && workspaces.length > 0 && (
            <WorkspaceDropTray workspaces={workspaces} navigate={navigate} />
          )}
          {view === 'workspace' && <WorkspaceToolbar toolbar={workspaceToolbar} runAction={runAction} />}
          {view === 'search' && <SearchViewControls search={searchControls} />}
          {showsList && <ResourcesSection list={list} operations={operations} />}
          {view === 'activity' && (
            <ActivityView
              desktop={isDesktop}
              busy={busy}
              summary={summary}
              overview={catalogOverview}
              revision={refreshCount}
              operations={operations}
            />
          )}
          {view === 'settings' && (
            <SettingsView
              desktop={isDesktop}
              busy={busy}
              overview={catalogOverview}
              summary={summary}
              exclusionDrafts={exclusionDrafts}
              setExclusionDrafts={setExclusionDrafts}
              showToast={toastTimer.show}
              operations={operations}
            />
          )}
          <Footer />
        </main>
      </div>
      {form && (
        <FormDialog
          key={formKey}
          form={form}
          busy={busy}
          error={error}
          workspaces={catalogOverview?.workspaces ?? []}
          source={view === 'workspace' ? workspaceId : null}
          onClose={() => changeForm(null)}
          onSave={submitMutation}
        />
      )}
      {batchReport && <BatchReport report={batchReport} done={() => setBatchReport(null)} />}
      <DropHints checking={dropChecking} dragOver={nativeDragOver} onCancel={dropIntake.cancel} />
      {pointerDrag.drag && <DragPreview drag={pointerDrag.drag} />}
      {importSummary && (
        <ImportSummary
          summary={importSummary}
          busy={busy}
          onAuthorize={() => dropIntake.authorize(importSummary)}
          onDone={() => dropIntake.done(importSummary)}
        />
      )}
      {toast && <Toast text={toast} />}
    </div>
  );
}
