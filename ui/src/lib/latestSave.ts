import { beforeClose } from './ipc';

/** Saves of one preference, sent one at a time, always with the newest value. */
export interface LatestSave<T> {
  /**
   * Sends `value` now, or once the save on its way has been answered; a value still waiting then is
   * replaced, never sent. Answers when this value, or a newer one, has been answered. A failed save
   * writes `failure` and the error to the console.
   */
  save(value: T, failure: string): Promise<void>;
}

/**
 * The native side applies saves in the order they arrive; sending the next one only once the one
 * before has been answered keeps that order whatever happens on the way, and the value chosen last is
 * the one that stays. A closing window waits for the save on its way and the one waiting.
 */
export function latestSave<T>(send: (value: T) => Promise<unknown>): LatestSave<T> {
  let waiting: { value: T; failure: string } | null = null;
  let drained: Promise<void> | null = null;

  async function drain(): Promise<void> {
    while (waiting) {
      const { value, failure } = waiting;
      waiting = null;
      try {
        await send(value);
      } catch (err) {
        console.warn(failure, err);
      }
    }
    drained = null;
  }

  beforeClose(() => drained);
  return {
    save(value, failure) {
      waiting = { value, failure };
      return (drained ??= drain());
    },
  };
}
