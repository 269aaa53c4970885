// Placeholder for the status bar at the foot of the frame.
export function StatusBar() {
  return <footer className="shrink-0" data-frame="status-bar" />;
}
