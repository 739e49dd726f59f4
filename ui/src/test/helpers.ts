import { vi } from 'vitest';
import { locale } from 'svelte-i18n';
import { startI18n } from '../lib/i18n';

/** Lets queued promise callbacks run (fake backend answers, awaited handlers). */
export async function settle(rounds = 200): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}

/** English catalogue in and on screen. */
export async function englishReady(): Promise<void> {
  await startI18n();
  await locale.set('en');
}

/** Records which sounds play: "click" or "updated", in order. */
export function recordSounds(): string[] {
  const played: string[] = [];
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(function (this: HTMLMediaElement) {
    played.push(/Click/.test(this.src) ? 'click' : /Updated/.test(this.src) ? 'updated' : this.src);
    return Promise.resolve();
  });
  return played;
}
