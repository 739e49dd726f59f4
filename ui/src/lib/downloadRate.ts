// The download speed the page shows: an average over the last few seconds, worked out from the
// byte counts of the progress reports and the times they arrived.
//
// The native side writes what it receives in large pieces and counts the bytes as each piece is
// written, so the byte count climbs in steps, often less than once a second, and most 100 ms
// reports see no change at all. Averaging from step to step measures such a flow exactly; past the
// usual gap between steps, time without a step counts against the speed, so a slowing download
// slows down on screen instead of keeping its last speed; once no byte has come for STALL_MS the
// download is stalled: speed 0, no time left, and it is measured afresh when bytes come again.

export const RATE_WINDOW_MS = 5_000;
/** The shown figures change at most this often. */
export const RATE_SHOW_EVERY_MS = 500;
/**
 * No byte for this long is a stall. A flow whose steps come further apart (a slow line filling the
 * native side's large write blocks) is stalled only after twice its usual gap, or it would read as
 * stalled between every two of its steps.
 */
export const STALL_MS = 5_000;

/** What the panel shows: the speed and the byte counts the time left is worked out from. */
export interface ShownRate {
  speed_bps: number;
  total_bytes: number;
  completed_bytes: number;
}

export const noRate = (): ShownRate => ({ speed_bps: 0, total_bytes: 0, completed_bytes: 0 });

interface Step {
  at: number;
  bytes: number;
}

export class DownloadRate {
  // The first report, then each report whose byte count differs from the one before.
  private steps: Step[] = [];
  private shown: ShownRate = noRate();
  private shownAt = -Infinity;
  // The mean time between steps when the last step came; 0 until two steps are known.
  private usualGap = 0;

  constructor(
    private readonly now: () => number,
    private readonly windowMs = RATE_WINDOW_MS,
    private readonly showEveryMs = RATE_SHOW_EVERY_MS,
    private readonly stallMs = STALL_MS,
  ) {}

  /** Forgets everything: a new download starts. */
  reset(): void {
    this.steps = [];
    this.shown = noRate();
    this.shownAt = -Infinity;
    this.usualGap = 0;
  }

  /**
   * Takes one progress report and answers what to show: the figures shown before, unless it is
   * time to change them (or bytes started or stopped coming).
   */
  add(completed: number, total: number): ShownRate {
    const at = this.now();
    const last = this.steps.at(-1);
    // Fewer bytes than before: a file that failed is started again and its bytes no longer count. They
    // did arrive, at the speed measured; the steps so far move down with the count.
    if (last && completed < last.bytes) {
      const lost = last.bytes - completed;
      for (const step of this.steps) step.bytes -= lost;
    }
    const stalled = this.stalledAt(at);
    const moved = !last || completed !== last.bytes;
    if (moved) {
      // The bytes after a stall say nothing of when they started to come: measure from them on.
      if (stalled) this.steps = [];
      this.steps.push({ at, bytes: completed });
    }
    // Keep the steps of the window, and never fewer than two, so a slow flow whose steps lie further
    // apart than the window still has a speed.
    while (this.steps.length > 2 && this.steps[1].at <= at - this.windowMs) this.steps.shift();
    if (moved) this.usualGap = this.steps.length > 1 ? (at - this.steps[0].at) / (this.steps.length - 1) : 0;

    const speed = stalled && !moved ? 0 : this.speedAt(at);
    // A speed appearing or going to 0 is shown at once: bytes started or stopped coming.
    if ((speed === 0) !== (this.shown.speed_bps === 0) || at - this.shownAt >= this.showEveryMs) {
      this.shown = { speed_bps: speed, total_bytes: total, completed_bytes: completed };
      this.shownAt = at;
    }
    return this.shown;
  }

  /** Whether the flow measured so far has brought no byte for too long. */
  private stalledAt(at: number): boolean {
    const last = this.steps.at(-1);
    return this.usualGap > 0 && last !== undefined && at - last.at >= Math.max(this.stallMs, 2 * this.usualGap);
  }

  /** Bytes per second over the window, 0 until the byte count has moved. */
  private speedAt(at: number): number {
    const steps = this.steps;
    if (steps.length < 2) return 0;
    const first = steps[0];
    const last = steps[steps.length - 1];
    const stepped = last.at - first.at;
    const usualGap = stepped / (steps.length - 1);
    const span = Math.max(stepped, at - first.at - usualGap);
    return span > 0 ? Math.floor(((last.bytes - first.bytes) * 1000) / span) : 0;
  }
}
