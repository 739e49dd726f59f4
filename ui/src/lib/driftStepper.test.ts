import { describe, expect, it } from 'vitest';
import { stepDrift, type DriftClock } from './driftStepper';

// A hand-driven clock: time moves only when the test says so, and only the interval's ticks run.
function manualClock() {
  let time = 1000;
  let timer: { ms: number; tick: () => void; next: number } | null = null;
  const clock: DriftClock = {
    now: () => time,
    every: (ms, tick) => {
      timer = { ms, tick, next: time + ms };
      return () => (timer = null);
    },
  };
  const advance = (ms: number) => {
    const end = time + ms;
    while (timer && timer.next <= end) {
      time = timer.next;
      timer.next += timer.ms;
      timer.tick();
    }
    time = end;
  };
  return { clock, advance, running: () => timer !== null, interval: () => timer?.ms };
}

// Enough of an Animation for the stepper: a CSS animation has an animationName, a transition not.
function fakeAnimation(kind: 'animation' | 'transition') {
  const a = { playState: 'running', currentTime: 0 as number | null, pause() { this.playState = 'paused'; } };
  return (kind === 'animation' ? { ...a, animationName: 'drift1' } : { ...a, transitionProperty: 'background-color' }) as unknown as Animation;
}

describe('stepDrift', () => {
  it('pauses the CSS animations at once and sets their clock a dozen times a second while running', () => {
    const { clock, advance, interval } = manualClock();
    const blobs = [fakeAnimation('animation'), fakeAnimation('animation')];
    const stepper = stepDrift(() => blobs, { clock });
    expect(blobs.map((b) => b.playState)).toEqual(['paused', 'paused']);
    stepper.run();
    expect(interval()).toBeCloseTo(1000 / 12);
    advance(1000);
    // Twelve steps in a second; each picture is the style sheet's own for that moment.
    expect(blobs.map((b) => Math.round(Number(b.currentTime)))).toEqual([1000, 1000]);
    advance(40); // less than a step: nothing is redrawn
    expect(Math.round(Number(blobs[0].currentTime))).toBe(1000);
  });

  it('holds where it stands and goes on from there, not from the time that passed meanwhile', () => {
    const { clock, advance, running } = manualClock();
    const blob = fakeAnimation('animation');
    const stepper = stepDrift(() => [blob], { clock, stepsPerSecond: 10 });
    stepper.run();
    advance(2000);
    stepper.hold();
    expect(running()).toBe(false);
    const held = blob.currentTime;
    advance(60_000);
    expect(blob.currentTime).toBe(held);
    stepper.run();
    advance(1000);
    expect(Math.round(Number(blob.currentTime))).toBe(3000);
  });

  it('leaves a colour transition on the same elements to run its own course', () => {
    const { clock, advance } = manualClock();
    const colour = fakeAnimation('transition');
    const stepper = stepDrift(() => [colour], { clock });
    stepper.run();
    advance(500);
    expect(colour.playState).toBe('running');
    expect(colour.currentTime).toBe(0);
  });

  it('takes in animations that start later, such as after reduced motion is turned off', () => {
    const { clock, advance } = manualClock();
    const found: Animation[] = [];
    const stepper = stepDrift(() => found, { clock });
    stepper.run();
    advance(1000);
    const late = fakeAnimation('animation');
    found.push(late);
    advance(100);
    expect(late.playState).toBe('paused');
    expect(Math.round(Number(late.currentTime))).toBe(1083);
  });
});
