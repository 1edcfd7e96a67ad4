// The page's root: owns the state that more than one view needs, defines the page-wide
// operations (refreshAll, runAction, runMutation, submitMutation, navigate, openSearchView,
// returnFromSearch, activateResult, toggleSelected), subscribes once to the back end's events,
// and lays out the page. Views receive what they need as properties.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { cancelSearchQuietly, commands, isDesktop, nextRequestId, subscribe } from './bridge.js';
import { chooser } from './text.js';
import { createActionRunner, createMutationSubmitter, createToast } from './shell/actions.js';
import { fetchResourcePage, startListLoad } from './shell/listLoad.js';
import { catalogSummary, rememberedWorkspaceGone, returnLabel as labelForReturn } from './shell/summary.js';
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

const EMPTY_FILTERS = { from: '', to: '', path: '' };
const DROP_EVENTS = ['files-dragging', 'files-drag-left', 'files-drop-started', 'files-dropped'];

export default function App({ initialView = 'home' }) {
  const [lang, setLang] = useState('zh');
  const [view, setView] = useState(initialView);
  const [workspaceId, setWorkspaceId] = useState(null);
  const [catalogOverview, setCatalogOverview] = useState(null);
  const [listPage, setListPage] = useState(null);
  const [mode, setMode] = useState('modified');
  const [kind, setKind] = useState('all');
  const [sort, setSort] = useState('relevance');
  const [searchFilters, setSearchFilters] = useState(EMPTY_FILTERS);
  const [offset, setOffset] = useState(0);
  const [selected, setSelected] = useState([]);
  const [query, setQuery] = useState('');
  const [searchOpen, setSearchOpen] = useState(false);
  const [previousView, setPreviousView] = useState(null);
  const [scope, setScope] = useState('all');
  const [addIntent, setAddIntent] = useState(false);
  const [quickResults, setQuickResults] = useState([]);
  const [form, setForm] = useState(null);
  const [toast, setToast] = useState('');
  const [error, setError] = useState(null);
  const [busy, setBusy] = useState(false);
  const [refreshCount, setRefreshCount] = useState(0);
  const [loading, setLoading] = useState(true);
  const [navigationCount, setNavigationCount] = useState(0);
  const [batchReport, setBatchReport] = useState(null);
  // The native file drop and the import summary; the settings view's exclusion drafts.
  const [nativeDragOver, setNativeDragOver] = useState(false);
  const [dropChecking, setDropChecking] = useState(false);
  const [importSummary, setImportSummary] = useState(null);
  const [exclusionDrafts, setExclusionDrafts] = useState({});
  const pendingDrop = useRef(null);
  const dropSequence = useRef(0);
  const mounted = useRef(true);

  const t = useMemo(() => chooser(lang), [lang]);
  const currentLang = useRef(lang);
  currentLang.current = lang;
  const loadGeneration = useRef(0);
  const quickGeneration = useRef(0);
  const searchCursor = useRef(null);
  const catalogStamp = useRef({ session: '', version: 0 });
  const searchInput = useRef(null);
  const searchArea = useRef(null);
  const listPageRef = useRef(listPage);
  listPageRef.current = listPage;

  const refreshAll = useCallback(() => {
    quickGeneration.current += 1;
    loadGeneration.current += 1;
    searchCursor.current = null;
    setQuickResults([]);
    setCatalogOverview(null);
    setSelected([]);
    setListPage(null);
    setOffset(0);
    setRefreshCount((count) => count + 1);
  }, []);

  const toastTimer = useMemo(() => createToast(setToast), []);
  useEffect(() => () => toastTimer.dispose(), [toastTimer]);

  const runAction = useMemo(
    () => createActionRunner({ setBusy, setError, setToast: toastTimer.show, refreshAll }),
    [toastTimer, refreshAll],
  );
  const runMutation = useCallback(
    (mutation, successText) => runAction(() => commands.mutate(mutation), successText),
    [runAction],
  );

  const navigate = useCallback((nextView, nextWorkspace = null) => {
    setNavigationCount((count) => count + 1);
    setPreviousView(null);
    setError(null);
    loadGeneration.current += 1;
    quickGeneration.current += 1;
    setView(nextView);
    setWorkspaceId(nextWorkspace);
    setListPage(null);
    setOffset(0);
    setKind('all');
    setMode('modified');
    setSelected([]);
    setSearchOpen(false);
    setAddIntent(false);
    setQuery('');
    setScope('all');
    setSearchFilters(EMPTY_FILTERS);
  }, []);

  const submitMutation = useMemo(
    () =>
      createMutationSubmitter({
        runAction,
        mutate: commands.mutate,
        currentItems: () => listPageRef.current?.items,
        savedText: () => chooser(currentLang.current)('已保存', 'Saved'),
        setBatchReport,
        closeForm: () => setForm(null),
        navigate,
      }),
    [runAction, navigate],
  );

  const openSearchView = () => {
    if (view !== 'search') setPreviousView({ view, workspace: workspaceId, mode, kind });
    setNavigationCount((count) => count + 1);
    setView('search');
    setListPage(null);
    setOffset(0);
    setKind('all');
    setSelected([]);
    setSearchOpen(false);
    setAddIntent(false);
  };

  const returnFromSearch = () => {
    if (!previousView) return;
    if (rememberedWorkspaceGone(previousView, catalogOverview)) {
      navigate('workspaces');
      return;
    }
    const remembered = previousView;
    navigate(remembered.view, remembered.workspace);
    setMode(remembered.mode);
    setKind(remembered.kind);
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
      setSearchOpen(false);
      runAction(() => commands.open(resource.id));
    }
  };

  const workspaceIdRef = useRef(null);
  workspaceIdRef.current = view === 'workspace' ? workspaceId : null;
  const dropIntake = useMemo(
    () =>
      createDropIntake({
        refs: { pendingDrop, dropSequence, live: mounted },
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
    [refreshAll, runAction],
  );

  const toggleSelected = (id) =>
    setSelected((ids) => (ids.includes(id) ? ids.filter((other) => other !== id) : [...ids, id]));

  // A newly opened, changed or closed form never shows an older error.
  const formKey = form ? `${form.kind}:${form.id ?? ''}` : '';
  const firstFormKey = useRef(true);
  useEffect(() => {
    if (firstFormKey.current) {
      firstFormKey.current = false;
      return;
    }
    setError(null);
  }, [formKey]);

  useLayoutEffect(() => {
    if (navigationCount > 0) window.scrollTo(0, 0);
  }, [navigationCount]);

  // The six back-end events, once for the life of the page.
  useEffect(() => {
    if (!isDesktop) {
      setLoading(false);
      return undefined;
    }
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
  }, [refreshAll, dropIntake]);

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
        { commands, loadGeneration, catalogStamp, setCatalogOverview, refreshAll, setError },
        catalogOverview,
      ),
    [catalogOverview, refreshAll],
  );

  // The overview-and-list load.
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
              setListPage,
              setSelected,
              setOffset,
              setError,
              showToast: toastTimer.show,
              t: chooser(currentLang.current),
            },
            failure,
            inputs,
          ),
        setLoading,
        setCatalogOverview,
        setListPage,
        setSelected,
        setOffset,
        setError,
        refreshAll,
      },
      { view, workspaceId, kind, mode, offset, sort, scope, searchFilters, query: view === 'search' ? query : '' },
    );
  }, [view, workspaceId, kind, mode, offset, refreshCount, sort, scope, searchFilters, view === 'search' ? query : '']);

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
    setQuickResults,
    setError,
    query,
    searchOpen,
    scope,
    workspaceId,
    addIntent,
    refreshCount,
  });
  useSearchKeys({ searchInput, searchArea, quickGeneration, setSearchOpen, setAddIntent, setForm });
  const pointerDrag = usePointerDrag((ids, target) =>
    submitMutation({ type: 'link', workspace_id: target, resource_ids: ids }),
  );
  const onDragStart = useCallback(
    (event, ids) => !busy && pointerDrag.onStart(event, ids),
    [busy, pointerDrag.onStart],
  );
  const restartSearch = () => {
    setOffset(0);
    setListPage(null);
    setSelected([]);
  };
  const startAddFiles = () => {
    setAddIntent(true);
    setScope('all');
    setSearchOpen(true);
    searchInput.current?.focus();
  };
  const searchField = {
    open: () => setSearchOpen(true),
    change: (text) => {
      setQuery(text);
      if (view === 'search') restartSearch();
      setSearchOpen(true);
    },
  };
  const searchPanel = {
    scope,
    workspace: workspaceId,
    workspaceName: currentWorkspace?.name,
    addIntent,
    scanning: summary.scanning,
    hasLocations: summary.hasLocations,
    onScope: (value) => {
      setScope(value);
      if (view === 'search') restartSearch();
    },
    onActivate: activateResult,
    onAllResults: addIntent ? undefined : openSearchView,
  };
  const searchControls = {
    previousView,
    returnLabel: labelForReturn(previousView, catalogOverview, t),
    returnFromSearch,
    kind,
    sort,
    scope,
    currentWorkspace,
    searchFilters,
    setKind: (value) => {
      setKind(value);
      restartSearch();
    },
    setSort: (value) => {
      setSort(value);
      restartSearch();
    },
    setFilters: (value) => {
      setSearchFilters(value);
      restartSearch();
    },
  };
  const workspaceToolbar = {
    kind,
    setKind: (value) => {
      setKind(value);
      setOffset(0);
      setSelected([]);
    },
    workspaceId,
    workspace: currentWorkspace,
    busy,
    desktop: isDesktop,
    openForm: setForm,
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
    setMode,
    setOffset,
    setSelected,
    openForm: setForm,
    startAddFiles,
    loadMore: () => {
      if (view !== 'search') setOffset(offset + 100);
      else if (searchCursor.current) setOffset(searchCursor.current.next_offset);
    },
    onDragStart,
  };

  return (
    <div className="app-shell">
      <Sidebar
        t={t}
        view={view}
        mode={mode}
        workspaceId={workspaceId}
        overview={catalogOverview}
        desktop={isDesktop}
        navigate={navigate}
        openFavorites={() => {
          navigate('files');
          setMode('favorites');
        }}
        openForm={setForm}
      />
      <div className="main-shell">
        <TopBar
          t={t}
          lang={lang}
          setLang={setLang}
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
          className={view === 'activity' ? 'timeline-main' : undefined}
          data-workspace-id={view === 'workspace' ? workspaceId : undefined}
        >
          {view !== 'activity' && (
            <PageHeading
              t={t}
              view={view}
              mode={mode}
              query={query}
              currentWorkspace={currentWorkspace}
              summary={summary}
              disabled={disabled}
              openForm={setForm}
              addLocation={addLocation}
            />
          )}
          {!isDesktop && <PreviewBanner t={t} />}
          {error && <ErrorBanner t={t} lang={lang} error={error} dismiss={() => setError(null)} />}
          {(view === 'home' || view === 'files') && <CatalogStatus t={t} summary={summary} navigate={navigate} />}
          {showsWorkspaces && (
            <WorkspaceSection
              t={t}
              view={view}
              workspaces={workspaces}
              desktop={isDesktop}
              navigate={navigate}
              openForm={setForm}
            />
          )}
          {(view === 'files' || view === 'workspace') && workspaces.length > 0 && (
            <WorkspaceDropTray t={t} workspaces={workspaces} navigate={navigate} />
          )}
          {view === 'workspace' && (
            <WorkspaceToolbar t={t} lang={lang} toolbar={workspaceToolbar} runAction={runAction} />
          )}
          {view === 'search' && <SearchViewControls t={t} search={searchControls} />}
          {showsList && <ResourcesSection t={t} lang={lang} list={list} operations={operations} />}
          {view === 'activity' && (
            <ActivityView
              t={t}
              lang={lang}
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
              t={t}
              lang={lang}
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
          <Footer t={t} />
        </main>
      </div>
      {form && (
        <FormDialog
          key={formKey}
          form={form}
          lang={lang}
          busy={busy}
          error={error}
          workspaces={catalogOverview?.workspaces ?? []}
          source={view === 'workspace' ? workspaceId : null}
          onClose={() => setForm(null)}
          onSave={submitMutation}
        />
      )}
      {batchReport && <BatchReport t={t} lang={lang} report={batchReport} done={() => setBatchReport(null)} />}
      <DropHints t={t} checking={dropChecking} dragOver={nativeDragOver} onCancel={dropIntake.cancel} />
      {pointerDrag.drag && <DragPreview t={t} drag={pointerDrag.drag} />}
      {importSummary && (
        <ImportSummary
          t={t}
          lang={lang}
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
