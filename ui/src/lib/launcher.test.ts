import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend } from '../test/fakeBackend';
import { recordSounds, settle } from '../test/helpers';
import { FOCUS_RECHECK_MS, Launcher, OFFLINE_RETRY_MS, type Status } from './launcher.svelte';
import type { UpdateCheckResult } from './types';

const file = { path: 'bin/game', size: 10, sha256: 'ab' };
const outdated: UpdateCheckResult = {
  local_version: '1.0',
  remote_version: '1.1',
  up_to_date: false,
  files_to_download: [file, { ...file, path: 'data/pak0' }],
  total_bytes: 3 * 1024 ** 3,
  manifest_paths: ['bin/game', 'data/pak0', 'readme'],
};
const current: UpdateCheckResult = { ...outdated, up_to_date: true, files_to_download: [], total_bytes: 0 };
const connect = { code: 'NETWORK_CONNECT', message: 'connect failed', data: null };
const timeout = { code: 'NETWORK_TIMEOUT', message: 'timed out', data: null };
const tls = { code: 'NETWORK_TLS', message: 'tls', data: null };
const update = { version: '1.4.0', installer_url: 'https://x/l', installer_sha256: 'ab', released_at: 't' };

let fake: FakeBackend;
let launcher: Launcher;
let sounds: string[];

function backend(): FakeBackend {
  return new FakeBackend()
    .answer('get_locale', 'en')
    .answer('get_theme', null)
    .answer('get_sound', { enabled: true, volume: 0.5 })
    .answer('get_launch_options', null)
    .answer('get_os_platform', 'linux')
    .answer('check_launcher_update', null)
    .answer('game_is_running', false)
    .answer('download_is_running', false)
    .answer('check_updates', outdated)
    .answer('start_download', null)
    .answer('launch_game', null)
    .install();
}

/** A launcher that has started and settled in `status`. */
async function startedIn(status: Status): Promise<void> {
  await launcher.start();
  await settle();
  launcher.status = status;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
  fake = backend();
  sounds = recordSounds();
  launcher = new Launcher();
});

afterEach(() => {
  launcher.dispose();
  vi.useRealTimers();
});

describe('start', () => {
  it('loads the preferences, subscribes in order, then checks when the game is not running', async () => {
    await launcher.start();
    await settle();
    const names = fake.names();
    expect(names.slice(0, names.indexOf('plugin:event|listen')).sort()).toEqual([
      'check_launcher_update',
      'get_launch_options',
      'get_locale',
      'get_os_platform',
      'get_sound',
      'get_theme',
    ]);
    expect(fake.callsOf('plugin:event|listen').map((a) => a.event)).toEqual([
      'window://focus',
      'window://blur',
      'download-progress',
      'download-complete',
      'download-error',
      'verify-progress',
      'game-started',
      'game-exited',
    ]);
    const afterListens = names.slice(names.lastIndexOf('plugin:event|listen') + 1);
    expect(afterListens.slice(0, 3)).toEqual(['game_is_running', 'download_is_running', 'check_updates']);
    expect(fake.callsOf('check_updates')).toEqual([{ fullVerify: false }]);
    expect(launcher.status).toBe('outdated');
    expect(launcher.checkResult).toEqual(outdated);
  });

  it('goes straight to playing when the game already runs, and checks once it exits', async () => {
    fake.answer('game_is_running', true).answer('check_updates', current);
    await launcher.start();
    await settle();
    expect(launcher.status).toBe('playing');
    expect(fake.callsOf('check_updates')).toEqual([]);
    fake.emit('game-exited', 0);
    await settle();
    expect(launcher.status).toBe('up_to_date');
    expect(launcher.checkResult).toEqual(current);
  });

  it('follows a download it finds running instead of checking, and checks once it ends', async () => {
    fake.answer('download_is_running', true).answer('check_updates', current);
    await launcher.start();
    await settle();
    expect([launcher.status, launcher.error]).toEqual(['downloading', null]);
    expect(fake.callsOf('check_updates')).toEqual([]);
    fake.emit('download-complete');
    await settle();
    expect([launcher.status, launcher.checkResult]).toEqual(['up_to_date', current]);
    expect(fake.callsOf('check_updates')).toEqual([{ fullVerify: false }]);
  });

  it('checks when the download it found running ended before the answer came', async () => {
    const answer = fake.hold('download_is_running');
    const started = launcher.start();
    await settle();
    fake.emit('download-complete');
    answer.resolve(true);
    await started;
    await settle();
    expect(launcher.status).toBe('outdated');
    expect(fake.callsOf('check_updates')).toHaveLength(1);
  });

  it('offers a launcher update when one is answered, and ignores a failed check', async () => {
    fake.answer('check_launcher_update', update);
    await launcher.start();
    await settle();
    expect(launcher.launcherUpdate).toEqual(update);

    const other = new Launcher();
    fake.fail('check_launcher_update', connect);
    await other.start();
    await settle();
    expect(other.launcherUpdate).toBeNull();
    expect(other.status).toBe('outdated');
    other.dispose();
  });

  it('ends every subscription when it goes away', async () => {
    await launcher.start();
    await settle();
    launcher.dispose();
    expect(fake.callsOf('plugin:event|unlisten')).toHaveLength(8);
    launcher.status = 'checking';
    fake.emit('game-started');
    expect(launcher.status).toBe('checking');
  });
});

describe('transitions', () => {
  type Row = [string, Status, () => unknown, Status, (() => void)?];
  const rows: Row[] = [
    ['check answers up to date', 'checking', () => (fake.answer('check_updates', current), launcher.runCheck()), 'up_to_date'],
    ['check answers outdated', 'error', () => launcher.runCheck(), 'outdated'],
    ['check fails with NETWORK_CONNECT', 'checking', () => (fake.fail('check_updates', connect), launcher.runCheck()), 'offline'],
    ['check fails with NETWORK_TIMEOUT', 'checking', () => (fake.fail('check_updates', timeout), launcher.runCheck()), 'offline'],
    ['check fails with NETWORK_TLS', 'checking', () => (fake.fail('check_updates', tls), launcher.runCheck()), 'error'],
    ['download-error NETWORK_CONNECT', 'downloading', () => fake.emit('download-error', connect), 'offline'],
    ['download-error FILES_LOCKED', 'downloading', () => fake.emit('download-error', { code: 'FILES_LOCKED', message: 'm', data: { count: 2, first: 'a' } }), 'error'],
    ['Update', 'outdated', () => launcher.startUpdate(), 'downloading'],
    ['download-complete', 'downloading', () => fake.emit('download-complete'), 'up_to_date', () => expect(sounds).toEqual(['updated'])],
    ['PLAY', 'up_to_date', () => launcher.playGame(), 'launching'],
    ['game-started', 'launching', () => fake.emit('game-started'), 'playing'],
    ['game-exited while playing', 'playing', () => fake.emit('game-exited', 0), 'up_to_date'],
    ['game-exited while checking', 'checking', () => fake.emit('game-exited', null), 'up_to_date'],
    ['game-exited while in error', 'error', () => fake.emit('game-exited', 1), 'up_to_date'],
    ['Retry from error', 'error', () => launcher.runCheck(false), 'outdated'],
    ['Retry from offline', 'offline', () => launcher.runCheck(false), 'outdated', () => expect(launcher.offlineRetryRunning).toBe(false)],
    ['Repair', 'up_to_date', () => launcher.runCheck(true), 'outdated', () => expect(fake.callsOf('check_updates').at(-1)).toEqual({ fullVerify: true })],
    ['launch fails', 'up_to_date', () => (fake.fail('launch_game', { code: 'GAME_NOT_FOUND', message: 'm', data: { path: 'p' } }), launcher.playGame()), 'error'],
    ['download start refused', 'outdated', () => (fake.fail('start_download', { code: 'DOWNLOAD_IN_PROGRESS', message: 'm', data: null }), launcher.startUpdate()), 'error'],
    ['shell refuses a call', 'checking', () => (fake.fail('check_updates', 'Command check_updates not allowed by ACL'), launcher.runCheck()), 'error', () => expect(launcher.error).toEqual({ code: 'OTHER', message: 'Command check_updates not allowed by ACL', data: null })],
  ];

  it.each(rows)('%s: %s -> %s', async (_name, before, trigger, after, also) => {
    await startedIn(before);
    await trigger();
    await settle();
    expect(launcher.status).toBe(after);
    also?.();
  });

  it('clears the error when a check starts and shows it while checking', async () => {
    await startedIn('error');
    launcher.error = tls;
    const pending = fake.hold('check_updates');
    void launcher.runCheck();
    expect(launcher.status).toBe('checking');
    expect(launcher.error).toBeNull();
    expect(launcher.checkResult).toEqual(outdated);
    pending.resolve(current);
    await settle();
    expect(launcher.status).toBe('up_to_date');
  });

  it('starts the download with the last check result and shows its size at once', async () => {
    await startedIn('outdated');
    await launcher.startUpdate();
    expect(fake.callsOf('start_download')).toEqual([
      { files: outdated.files_to_download, manifestPaths: outdated.manifest_paths, version: '1.1' },
    ]);
    expect(launcher.downloadProgress).toEqual({
      total_bytes: outdated.total_bytes,
      completed_bytes: 0,
      files_done: 0,
      files_total: 2,
      current_file: '',
      speed_bps: 0,
    });
    fake.emit('download-progress', { ...launcher.downloadProgress, completed_bytes: 5, current_file: 'a' });
    expect(launcher.downloadProgress.completed_bytes).toBe(5);
  });

  // A page loaded again while the native download runs (its process had ended) learns of the download
  // from its reports, and offers no second start.
  it('shows a download it did not start as running once its progress arrives', async () => {
    await startedIn('outdated');
    fake.emit('download-progress', { total_bytes: 100, completed_bytes: 40, files_done: 1, files_total: 2, current_file: 'a', speed_bps: 0 });
    expect(launcher.status).toBe('downloading');
    expect(launcher.downloadProgress.completed_bytes).toBe(40);
    expect(fake.callsOf('start_download')).toEqual([]);
  });

  // The issue seen with a 40 MiB file served at 500 KB/s: the native figure was 0 in most reports
  // and five times the rate in the others. The page measures the rate from the counts itself.
  it('shows the speed measured from the byte counts, not the one the reports carry', async () => {
    let now = 0;
    launcher = new Launcher(() => now);
    await startedIn('outdated');
    await launcher.startUpdate();
    const total = 40 * 1024 * 1024;
    const speeds = new Set<number>();
    for (let i = 1; i <= 120; i++) {
      now = i * 100;
      const completed = Math.floor((512_000 * now) / 1000 / 262_144) * 262_144;
      const reported = i % 5 === 0 ? 2_560_000 : 0;
      fake.emit('download-progress', { total_bytes: total, completed_bytes: completed, files_done: 0, files_total: 1, current_file: 'big', speed_bps: reported });
      if (now >= 5_000) speeds.add(launcher.downloadRate.speed_bps);
    }
    expect(launcher.downloadProgress.speed_bps).toBe(2_560_000);
    for (const speed of speeds) expect(Math.abs(speed - 512_000) / 512_000).toBeLessThan(0.1);
    expect(launcher.downloadRate.total_bytes).toBe(total);

    // A new download is measured afresh: nothing is known before its bytes move.
    launcher.status = 'outdated';
    await launcher.startUpdate();
    expect(launcher.downloadRate.speed_bps).toBe(0);
  });

  it('does nothing on Update without a check result', async () => {
    await launcher.startUpdate();
    expect(launcher.status).toBe('boot');
    expect(fake.callsOf('start_download')).toEqual([]);
  });

  it('marks the check result up to date when the download completes', async () => {
    await startedIn('downloading');
    fake.emit('download-complete');
    expect(launcher.checkResult).toEqual({ ...outdated, local_version: '1.1', up_to_date: true, files_to_download: [], total_bytes: 0 });
  });

  it('keeps the verification progress of a full check', async () => {
    await startedIn('up_to_date');
    const pending = fake.hold('check_updates');
    void launcher.runCheck(true);
    fake.emit('verify-progress', { done: 3, total: 10 });
    expect(launcher.verifyProgress).toEqual({ done: 3, total: 10 });
    pending.resolve(current);
    await settle();
    void launcher.runCheck();
    expect(launcher.verifyProgress).toEqual({ done: 0, total: 0 });
  });
});

describe('offline re-check', () => {
  it('re-checks every 10 s while offline until a check answers', async () => {
    fake.fail('check_updates', connect);
    await launcher.start();
    await settle();
    expect(launcher.status).toBe('offline');
    const checks = () => fake.callsOf('check_updates').length;

    await vi.advanceTimersByTimeAsync(OFFLINE_RETRY_MS - 1);
    expect(checks()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(checks()).toBe(2);
    expect(launcher.status).toBe('offline');

    fake.answer('check_updates', current);
    await vi.advanceTimersByTimeAsync(OFFLINE_RETRY_MS);
    expect(checks()).toBe(3);
    expect(launcher.status).toBe('up_to_date');
    expect(launcher.offlineRetryRunning).toBe(false);
    await vi.advanceTimersByTimeAsync(5 * OFFLINE_RETRY_MS);
    expect(checks()).toBe(3);
  });

  it('marks a check started while offline, until it answers either way', async () => {
    fake.fail('check_updates', connect);
    await launcher.start();
    await settle();
    expect(launcher.offlineRecheck).toBe(false);

    let pending = fake.hold('check_updates');
    await vi.advanceTimersByTimeAsync(OFFLINE_RETRY_MS);
    expect([launcher.status, launcher.offlineRecheck]).toEqual(['checking', true]);
    pending.reject(connect);
    await settle();
    expect([launcher.status, launcher.offlineRecheck]).toEqual(['offline', false]);

    pending = fake.hold('check_updates');
    void launcher.runCheck(false); // Retry, pressed while offline
    expect([launcher.status, launcher.offlineRecheck]).toEqual(['checking', true]);
    pending.resolve(current);
    await settle();
    expect([launcher.status, launcher.offlineRecheck]).toEqual(['up_to_date', false]);

    fake.hold('check_updates');
    void launcher.runCheck(true); // Repair, from up_to_date: an ordinary check
    expect([launcher.status, launcher.offlineRecheck]).toEqual(['checking', false]);
  });

  it('does nothing when it fires during a slow check', async () => {
    fake.fail('check_updates', connect);
    await launcher.start();
    await settle();
    const pending = fake.hold('check_updates');
    await vi.advanceTimersByTimeAsync(OFFLINE_RETRY_MS);
    expect(launcher.status).toBe('checking');
    await vi.advanceTimersByTimeAsync(3 * OFFLINE_RETRY_MS);
    expect(fake.callsOf('check_updates')).toHaveLength(2);
    pending.reject(connect);
    await settle();
    expect(launcher.status).toBe('offline');
  });

  it('keeps one timer, idle through an error status', async () => {
    const setInterval = vi.spyOn(globalThis, 'setInterval');
    fake.fail('check_updates', connect);
    await launcher.start();
    await settle();
    launcher.handleError(timeout);
    expect(setInterval).toHaveBeenCalledTimes(1);

    fake.fail('check_updates', tls);
    await vi.advanceTimersByTimeAsync(OFFLINE_RETRY_MS);
    expect(launcher.status).toBe('error');
    expect(launcher.offlineRetryRunning).toBe(true);
    await vi.advanceTimersByTimeAsync(3 * OFFLINE_RETRY_MS);
    expect(fake.callsOf('check_updates')).toHaveLength(2);
  });

  it('never starts a timer once the screen has gone', async () => {
    await launcher.start();
    await settle();
    launcher.dispose();
    launcher.handleError(connect);
    expect(launcher.offlineRetryRunning).toBe(false);
  });
});

describe('focus re-check', () => {
  const focus = () => fake.emit('window://focus');

  it('re-checks at 60,000 ms after the last focus re-check, not at 59,999', async () => {
    await startedIn('up_to_date');
    focus();
    await settle();
    expect(fake.callsOf('check_updates')).toHaveLength(2);
    expect(fake.callsOf('check_launcher_update')).toHaveLength(2);
    const first = launcher.lastFocusCheck;

    vi.setSystemTime(first + FOCUS_RECHECK_MS - 1);
    focus();
    await settle();
    expect(fake.callsOf('check_updates')).toHaveLength(2);

    vi.setSystemTime(first + FOCUS_RECHECK_MS);
    focus();
    await settle();
    expect(fake.callsOf('check_updates')).toHaveLength(3);
    expect(launcher.lastFocusCheck).toBe(first + FOCUS_RECHECK_MS);
  });

  it.each<Status>(['downloading', 'playing', 'launching', 'checking'])('ignores focus while %s', async (status) => {
    await startedIn(status);
    focus();
    await settle();
    expect(fake.callsOf('check_updates')).toHaveLength(1);
    expect(launcher.lastFocusCheck).toBe(0);
  });

  it.each<Status>(['boot', 'outdated', 'offline', 'error'])('re-checks on focus in %s', async (status) => {
    await startedIn(status);
    focus();
    await settle();
    expect(fake.callsOf('check_updates')).toHaveLength(2);
  });

  it('ignores loss of focus, and brings back a dismissed launcher update', async () => {
    fake.answer('check_launcher_update', update);
    await startedIn('up_to_date');
    launcher.dismissLauncherUpdate();
    fake.emit('window://blur');
    await settle();
    expect(launcher.launcherUpdate).toBeNull();
    focus();
    await settle();
    expect(launcher.launcherUpdate).toEqual(update);
  });
});
