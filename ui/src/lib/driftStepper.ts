// Steps slow CSS animations at a low frame rate instead of letting the engine draw every display
// frame. Without GPU compositing each frame of the aurora repaints most of the window on the CPU (tens
// of milliseconds for the blurred blobs), so a drift that moves a few pixels a second is drawn a dozen
// times a second: each picture is exactly the one the style sheet gives for that moment, only fewer of
// them. The animations are paused and their clock is set by hand; held, they stay where they are and go
// on from there when run again.

/** A slow drift gains nothing visible from more steps than this; each step costs a repaint. */
export const DRIFT_STEPS_PER_SECOND = 12;

export interface DriftClock {
  now(): number;
  every(ms: number, tick: () => void): () => void;
}

const realClock: DriftClock = {
  now: () => performance.now(),
  every: (ms, tick) => {
    const id = setInterval(tick, ms);
    return () => clearInterval(id);
  },
};

export interface DriftStepper {
  run(): void;
  hold(): void;
}

// CSS animations only: a colour transition on the same elements keeps its own course.
const isCssAnimation = (a: Animation) => 'animationName' in a;

export function stepDrift(
  animations: () => Animation[],
  { stepsPerSecond = DRIFT_STEPS_PER_SECOND, clock = realClock }: { stepsPerSecond?: number; clock?: DriftClock } = {},
): DriftStepper {
  let elapsed = 0;
  let last = 0;
  let cancel: (() => void) | null = null;

  const place = () => {
    for (const animation of animations().filter(isCssAnimation)) {
      if (animation.playState !== 'paused') animation.pause();
      animation.currentTime = elapsed;
    }
  };
  const tick = () => {
    const now = clock.now();
    elapsed += now - last;
    last = now;
    place();
  };

  place();
  return {
    run() {
      if (cancel) return;
      last = clock.now();
      cancel = clock.every(1000 / stepsPerSecond, tick);
    },
    hold() {
      cancel?.();
      cancel = null;
    },
  };
}
