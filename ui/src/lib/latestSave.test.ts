import { beforeAll, describe, expect, it, vi } from 'vitest';
import { FakeBackend } from '../test/fakeBackend';
import { englishReady, settle } from '../test/helpers';
import { setLocale } from './i18n';
import { flushBeforeClose } from './ipc';
import { defaultLaunchOptions, updateLaunchOptions } from './launchOptions';
import { updateSound } from './sound';
import { setTheme } from './theme';

beforeAll(englishReady);

// Each preference's saves, made three times in a row; `sent` is what the third one sends.
const preferences = [
  {
    cmd: 'set_launch_options',
    make: (n: number) => updateLaunchOptions({ custom_args: '-windowed'.slice(0, 4 + n) }),
    sent: { opts: { ...defaultLaunchOptions, custom_args: '-windo' } },
  },
  { cmd: 'set_sound', make: (n: number) => updateSound({ volume: n / 10 }), sent: { enabled: true, volume: 0.2 } },
  {
    cmd: 'set_theme',
    make: (n: number) => setTheme({ kind: 'preset', id: (['red', 'blue', 'green'] as const)[n] }),
    sent: { theme: 'green' },
  },
  { cmd: 'set_locale', make: (n: number) => setLocale(['de', 'fr', 'en'][n]), sent: { locale: 'en' } },
];

describe('saves of one preference', () => {
  it.each(preferences)('$cmd: one at a time; those made meanwhile give way to the newest', async ({ cmd, make, sent }) => {
    const fake = new FakeBackend().install();
    const first = fake.hold(cmd);
    const made = [0, 1, 2].map(make);
    await settle();
    expect(fake.callsOf(cmd)).toHaveLength(1);

    // A closing window waits for the save on its way and for the one waiting behind it.
    let closed = false;
    const closing = flushBeforeClose().then(() => (closed = true));
    const second = fake.hold(cmd);
    first.resolve();
    await settle();
    expect(fake.callsOf(cmd)).toHaveLength(2);
    expect(fake.callsOf(cmd)[1]).toEqual(sent);
    expect(closed).toBe(false);
    second.resolve();
    await Promise.all([closing, ...made]);
    expect(fake.callsOf(cmd)).toHaveLength(2);
  });

  it('a failed save warns and the newest value still goes', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const fake = new FakeBackend().install();
    const first = fake.hold('set_sound');
    const made = [updateSound({ volume: 0.3 }), updateSound({ volume: 0.4 })];
    fake.answer('set_sound', null);
    first.reject('disk full');
    await Promise.all(made);
    expect(warn).toHaveBeenCalledWith('Failed to persist sound settings:', 'disk full');
    expect(fake.callsOf('set_sound')).toEqual([
      { enabled: true, volume: 0.3 },
      { enabled: true, volume: 0.4 },
    ]);
  });
});
