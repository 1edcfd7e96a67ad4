// Empty frames of the regions whose views come later: each keeps its place in the layout so
// that a view module drops in without touching the shell.

export function ActivityView() {
  return <div className="timeline-view" />;
}

export function SettingsView() {
  return <section className="settings" />;
}
