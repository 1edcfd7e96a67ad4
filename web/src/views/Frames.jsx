// Empty frames of the regions whose views come later: each keeps its place in the layout so
// that a view module drops in without touching the shell.

export function WorkspaceSection() {
  return <section className="workspace-section" />;
}

export function SearchViewControls({ previousView, returnLabel, returnFromSearch }) {
  return (
    previousView && (
      <div className="search-return-bar">
        <button type="button" className="button" onClick={returnFromSearch}>
          <span>{returnLabel}</span>
        </button>
      </div>
    )
  );
}

export function ActivityView() {
  return <div className="timeline-view" />;
}

// The drop tray of the list views and the toolbar of one workspace: nothing to show until the
// workspace views come.
export function WorkspaceDropTray() {
  return null;
}

export function WorkspaceToolbar() {
  return null;
}
