// The page's root. It provides the language, owns the page's state (one reducer,
// shell/pageState.js, beside the toast, the batch report and the native drop's hints, held by
// the hooks it calls, one per concern: the page-wide operations, the native drop, the back
// end's events, the overview poll, the list load, the quick search with its keys and the
// pointer drag), hands { state, dispatch, operations } to the views through the page context
// (shell/pageContext.jsx), and lays out the page.
import { useLayoutEffect, useReducer, useRef } from 'react';
import { isDesktop } from './bridge.js';
import { NO_STAMP } from './shell/catalogState.js';
import { LanguageProvider } from './shell/language.jsx';
import { PageContext, usePage } from './shell/pageContext.jsx';
import { formKeyOf, initialPageState, pageReducer } from './shell/pageState.js';
import { catalogSummary } from './shell/summary.js';
import { useBackendEvents } from './shell/useBackendEvents.js';
import { useListLoad } from './shell/useListLoad.js';
import { usePageActions } from './shell/usePageActions.js';
import { useSteadyHeight } from './shell/steadyHeight.js';
import Sidebar from './chrome/Sidebar.jsx';
import TopBar from './chrome/TopBar.jsx';
import PageHeading from './chrome/PageHeading.jsx';
import { CatalogStatus, ErrorBanner, Footer, PreviewBanner } from './chrome/Banners.jsx';
import { BatchReport, Toast } from './chrome/Overlays.jsx';
import ActivityView from './views/timeline/ActivityView.jsx';
import ResourcesSection from './views/lists/ResourcesSection.jsx';
import SearchViewControls from './views/search/SearchViewControls.jsx';
import { useQuickSearch, useSearchKeys, useSearchOperations } from './views/search/useSearch.js';
import { usePointerDrag } from './views/workspaces/pointerDrag.js';
import { DragPreview, WorkspaceDropTray, WorkspaceSection, WorkspaceToolbar } from './views/workspaces/Workspaces.jsx';
import FormDialog from './views/form/FormDialog.jsx';
import { DropHints, ImportSummary } from './views/drop/DropOverlays.jsx';
import { useNativeDrop } from './views/drop/useNativeDrop.js';
import SettingsView from './views/settings/SettingsView.jsx';
import { useOverviewPoll } from './views/settings/useOverviewPoll.js';

export default function App({ initialView = 'home' }) {
  return (
    <LanguageProvider>
      <Page initialView={initialView} />
    </LanguageProvider>
  );
}

function Page({ initialView }) {
  const { page, shell } = usePageRoot(initialView);
  // The page and its main area, whose height a reload keeps (shell/steadyHeight.js).
  const shellRef = useRef(null);
  const mainRef = useRef(null);
  useSteadyHeight(shellRef, mainRef, page.state.listPage === null && page.state.loading);
  return (
    <PageContext value={page}>
      <div className="app-shell" ref={shellRef}>
        <Sidebar />
        <div className="main-shell">
          <TopBar searchField={shell.searchField} />
          <MainArea mainRef={mainRef} />
        </div>
        <Overlays shell={shell} />
      </div>
    </PageContext>
  );
}

// The page's state and operations. The hooks' effects run in the order they are called here:
// the back end's events are subscribed before the first list load asks for anything.
function usePageRoot(initialView) {
  const [state, dispatch] = useReducer(pageReducer, { view: initialView, desktop: isDesktop }, initialPageState);
  // The loaders' generation counters (shell/generation.js), the search view's cursor and the
  // catalog stamp of the last list load.
  const loads = {
    loadGeneration: useRef(0),
    quickGeneration: useRef(0),
    searchCursor: useRef(null),
    catalogStamp: useRef(NO_STAMP),
  };
  // The search field and the search area around it, for the keys and for focusing the field.
  const searchField = { searchInput: useRef(null), searchArea: useRef(null) };
  const { actions, toast, batchReport, setBatchReport } = usePageActions(dispatch, loads, state.listPage);
  // What the concerns' hooks take of the App: all of it stable for the life of the page.
  const app = { dispatch, ...actions };
  const drop = useNativeDrop(app, state.view === 'workspace' ? state.workspaceId : null);

  useLayoutEffect(() => {
    if (state.navigationCount > 0) window.scrollTo(0, 0);
  }, [state.navigationCount]);
  useBackendEvents(app, drop);
  useOverviewPoll(state.overview, app, loads);
  useListLoad(state, app, loads);
  useQuickSearch(state, app, loads);
  useSearchKeys(searchField, app, loads);
  const { submitMutation } = actions;
  const pointerDrag = usePointerDrag((ids, target) =>
    submitMutation({ type: 'link', workspace_id: target, resource_ids: ids }),
  );

  const { busy } = state;
  const operations = {
    ...actions,
    ...useSearchOperations(state, app, loads, searchField),
    openFavorites: () => actions.go({ type: 'navigate', view: 'files', mode: 'favorites' }),
    toggleSelected: (id) => dispatch({ type: 'toggleSelected', id }),
    loadMore: () => dispatch({ type: 'loadMore', cursor: loads.searchCursor.current }),
    startDrag: (event, ids) => !busy && pointerDrag.onStart(event, ids),
    showImportSummary: drop.showSummary,
  };
  return {
    page: { state, dispatch, operations },
    shell: { searchField, toast, batchReport, setBatchReport, drop, drag: pointerDrag.drag },
  };
}

// The main area, its regions in document order, each under its condition.
function MainArea({ mainRef }) {
  const { state, dispatch, operations } = usePage();
  const { view, workspaceId, overview, error } = state;
  const summary = catalogSummary(overview);
  const workspaces = overview ? overview.workspaces : [];
  const showsList = view === 'home' || view === 'files' || view === 'workspace' || view === 'search';
  const showsWorkspaces = view === 'workspaces' || (view === 'home' && (summary.hasLocations || workspaces.length > 0));
  return (
    <main
      ref={mainRef}
      className={view === 'activity' ? 'timeline-main' : undefined}
      data-workspace-id={view === 'workspace' ? workspaceId : undefined}
    >
      {view !== 'activity' && <PageHeading />}
      {!isDesktop && <PreviewBanner />}
      {error && <ErrorBanner error={error} dismiss={() => dispatch({ type: 'errorDismissed' })} />}
      {(view === 'home' || view === 'files') && <CatalogStatus summary={summary} navigate={operations.navigate} />}
      {showsWorkspaces && <WorkspaceSection />}
      {(view === 'files' || view === 'workspace') && workspaces.length > 0 && <WorkspaceDropTray />}
      {view === 'workspace' && <WorkspaceToolbar />}
      {view === 'search' && <SearchViewControls />}
      {showsList && <ResourcesSection />}
      {view === 'activity' && <ActivityView />}
      {view === 'settings' && <SettingsView />}
      <Footer />
    </main>
  );
}

// What floats above the page: the form dialog, the batch report, the drop's hints, the pointer
// drag's preview, the import summary and the toast.
function Overlays({ shell }) {
  const { state, operations } = usePage();
  const { form, busy, error, overview, view, workspaceId } = state;
  const { drop } = shell;
  return (
    <>
      {form && (
        <FormDialog
          key={formKeyOf(form)}
          form={form}
          busy={busy}
          error={error}
          workspaces={overview?.workspaces ?? []}
          source={view === 'workspace' ? workspaceId : null}
          onClose={operations.closeForm}
          onSave={operations.submitMutation}
        />
      )}
      {shell.batchReport && <BatchReport report={shell.batchReport} done={() => shell.setBatchReport(null)} />}
      <DropHints checking={drop.checking} dragOver={drop.dragOver} onCancel={drop.intake.cancel} />
      {shell.drag && <DragPreview drag={shell.drag} />}
      {drop.summary && (
        <ImportSummary
          summary={drop.summary}
          busy={busy}
          onAuthorize={() => drop.intake.authorize(drop.summary)}
          onDone={() => drop.intake.done(drop.summary)}
        />
      )}
      {shell.toast && <Toast text={shell.toast} />}
    </>
  );
}
