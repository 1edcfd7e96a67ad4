// The page's root: owns the state that more than one view needs, defines the page-wide
// operations (refreshAll, runAction, runMutation, submitMutation, navigate, openSearchView,
// returnFromSearch, activateResult, toggleSelected), subscribes once to the back end's events,
// and lays out the page. Views receive what they need as properties.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { commands, isDesktop, subscribe } from './bridge.js';
import { chooser } from './text.js';
import { createActionRunner, createMutationSubmitter, createToast } from './shell/actions.js';
import { fetchResourcePage, startListLoad } from './shell/listLoad.js';
import { catalogSummary, rememberedWorkspaceGone, returnLabel as labelForReturn } from './shell/summary.js';
import Sidebar from './chrome/Sidebar.jsx';
import TopBar from './chrome/TopBar.jsx';
import PageHeading from './chrome/PageHeading.jsx';
import { CatalogStatus, ErrorBanner, Footer, PreviewBanner } from './chrome/Banners.jsx';
import { BatchReport, Toast } from './chrome/Overlays.jsx';
import ResourcesSection from './views/ResourcesSection.jsx';
import { fetchSearchPage } from './views/searchPage.js';
import ActivityView from './views/timeline/ActivityView.jsx';
import {
  SearchViewControls,
  WorkspaceDropTray,
  WorkspaceSection,
  WorkspaceToolbar,
} from './views/Frames.jsx';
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
  // A picker's result: no drop to authorize or release.
  const showImportSummary = useCallback((workspace, result) => setImportSummary({ token: '', workspace, result }), []);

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
      subscribe('catalog-changed', guard(() => refreshAll())),
      subscribe(
        'operation-error',
        guard((payload) => {
          setDropChecking(false);
          setError({ cause: payload });
        }),
      ),
      ...DROP_EVENTS.map((name) => subscribe(name, guard((payload) => dropIntake.handle(name, payload)))),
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
        fetchPage: (inputs) =>
          inputs.view === 'search' ? fetchSearchPage(inputs) : fetchResourcePage(commands, inputs),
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
    showImportSummary,
  };

  const summary = catalogSummary(catalogOverview);
  const currentWorkspace = catalogOverview?.workspaces.find((workspace) => workspace.id === workspaceId);
  const disabled = !isDesktop || busy;
  const addLocation = () => runAction(() => commands.pickRoot(lang));
  const showsList = view === 'home' || view === 'files' || view === 'workspace' || view === 'search';
  const showsWorkspaces =
    view === 'workspaces' || (view === 'home' && (summary.hasLocations || (catalogOverview?.workspaces.length ?? 0) > 0));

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
          search={{ desktop: isDesktop, query, setQuery, searchArea, searchInput, searchOpen, quickResults, operations }}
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
          {showsWorkspaces && <WorkspaceSection />}
          {(view === 'files' || view === 'workspace') && (catalogOverview?.workspaces.length ?? 0) > 0 && (
            <WorkspaceDropTray />
          )}
          {view === 'workspace' && <WorkspaceToolbar />}
          {view === 'search' && (
            <SearchViewControls
              previousView={previousView}
              returnLabel={labelForReturn(previousView, catalogOverview, t)}
              returnFromSearch={returnFromSearch}
            />
          )}
          {showsList && <ResourcesSection t={t} lang={lang} loading={loading} listPage={listPage} selected={selected} busy={busy} operations={operations} />}
          {view === 'activity' && (
            <ActivityView t={t} lang={lang} desktop={isDesktop} busy={busy} summary={summary} overview={catalogOverview} revision={refreshCount} operations={operations} />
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
