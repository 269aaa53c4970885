// The frame's small line icons, drawn in the text colour.

export function MenuIcon() {
  return (
    <svg width="20" height="20" viewBox="0 0 20 20" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" aria-hidden="true">
      <path d="M3 5h14M3 10h14M3 15h14" />
    </svg>
  );
}

export function CloseIcon({ size = 20 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 10 10" fill="none" stroke="currentColor" strokeWidth={size > 10 ? 1 : 1.2} aria-hidden="true">
      <path d="M0.5 0.5l9 9M9.5 0.5l-9 9" />
    </svg>
  );
}

export function MinimizeIcon() {
  return (
    <svg width="10" height="1" viewBox="0 0 10 1" aria-hidden="true" data-icon="minimize">
      <rect width="10" height="1" fill="currentColor" />
    </svg>
  );
}

/** One square while the window is restored, two overlapping squares while it is maximised. */
export function MaximizeIcon({ maximized }: { maximized: boolean }) {
  if (maximized) {
    return (
      <svg width="10" height="10" viewBox="0 0 10 10" fill="none" stroke="currentColor" strokeWidth="1" aria-hidden="true" data-icon="restore">
        <rect x="0.5" y="2.5" width="7" height="7" />
        <path d="M2.5 2.5V0.5h7v7h-2" />
      </svg>
    );
  }
  return (
    <svg width="9" height="9" viewBox="0 0 9 9" fill="none" stroke="currentColor" strokeWidth="1" aria-hidden="true" data-icon="maximize">
      <rect x="0.5" y="0.5" width="8" height="8" />
    </svg>
  );
}
