// One deliberate activation of a control is one action, whether it comes from the pointer or the keys.

/** GTK's default double-click time: activations closer together than this are one burst. */
export const BURST_MS = 400;

/**
 * Counts the activations of one control within their burst, 1 for the first. A click of the pointer
 * carries the browser's own count in `detail`; one from the keyboard carries 0, so its count is kept
 * here from the times of the presses, each within `burstMs` of the one before continuing the burst.
 */
export function burstCounter(now: () => number, burstMs = BURST_MS): (event: MouseEvent) => number {
  let count = 0;
  let lastAt = -Infinity;
  return (event) => {
    if (event.detail > 0) return event.detail;
    const at = now();
    count = at - lastAt < burstMs ? count + 1 : 1;
    lastAt = at;
    return count;
  };
}

/** A held Enter or Space activates once: the key's repeats do not click the focused control again. */
export function ignoreKeyRepeat(event: KeyboardEvent): void {
  if (event.repeat && (event.key === 'Enter' || event.key === ' ')) event.preventDefault();
}
