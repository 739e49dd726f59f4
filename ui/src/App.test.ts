import { fireEvent, render, screen } from '@testing-library/svelte';
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import App from './App.svelte';
import { communityLinks } from './lib/config';
import { Launcher } from './lib/launcher.svelte';
import { FakeBackend } from './test/fakeBackend';
import { englishReady, recordSounds, settle } from './test/helpers';

beforeAll(englishReady);

const outdated = {
  local_version: null,
  remote_version: '2.0',
  up_to_date: false,
  files_to_download: [{ path: 'a', size: 5, sha256: 'x' }],
  total_bytes: 1_610_612_736,
  manifest_paths: ['a'],
};
const update = {
  version: '1.4.0',
  installer_url: 'https://dl/launcher.AppImage',
  installer_sha256: 'ab',
  released_at: '2026-12-01T00:00:00Z',
  notes: 'Faster downloads',
};

let fake: FakeBackend;
let sounds: string[];

beforeEach(() => {
  sounds = recordSounds();
  fake = new FakeBackend()
    .answer('get_locale', 'en')
    .answer('get_theme', null)
    .answer('get_sound', null)
    .answer('get_launch_options', null)
    .answer('get_os_platform', 'linux')
    .answer('check_launcher_update', null)
    .answer('game_is_running', false)
    .answer('download_is_running', false)
    .answer('get_environment', 'prod')
    .answer('check_updates', outdated)
    .answer('start_download', null)
    .answer('launch_game', null)
    .answer('open_url', null)
    .install();
});

async function app() {
  const view = render(App, { launcher: new Launcher() });
  await settle();
  return view;
}

describe('App', () => {
  it('shows the logo and community links, and walks from check to update to play', async () => {
    const { container } = await app();
    const logo = container.querySelector<HTMLImageElement>('.hero img.logo-img')!;
    expect(logo.alt).toBe('Quarvelin');
    expect(logo.src).toMatch(/logo.*\.png$/);
    expect(screen.getByText('Update available · 1 file · 1.50 GB')).toBeTruthy();

    await fireEvent.click(screen.getByText('Update'));
    await settle();
    expect(screen.getByText('Downloading...')).toBeTruthy();
    expect(container.querySelector('.stat-left')?.textContent?.replace(/\s+/g, ' ').trim()).toBe('0 B / 1.50 GB • 0/1 files');

    fake.emit('download-complete');
    await settle();
    expect(screen.getByText('Up to date · v2.0')).toBeTruthy();
    expect(sounds).toEqual(['click', 'updated']);

    await fireEvent.click(screen.getByText('PLAY'));
    await settle();
    expect(fake.names()).toContain('launch_game');
    expect(container.querySelector('.actions .btn')?.textContent?.trim()).toBe('Please wait...');
    fake.emit('game-started');
    await settle();
    expect(screen.getAllByText('Game running...')).toHaveLength(2);
  });

  it('holds the aurora still while the game runs', async () => {
    vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    fake.answer('check_updates', { ...outdated, up_to_date: true, files_to_download: [], total_bytes: 0 });
    const { container } = await app();
    const motion = () => container.querySelector<HTMLElement>('.aurora')?.dataset.motion;
    expect(motion()).toBe('moving');
    fake.emit('game-started');
    await settle();
    expect(motion()).toBe('paused');
    fake.emit('game-exited', 0);
    await settle();
    expect(motion()).toBe('moving');
  });

  it('opens the community links with the desktop handler', async () => {
    await app();
    for (const label of ['Discord', 'Wiki', 'Website']) await fireEvent.click(screen.getByText(label));
    await settle();
    expect(fake.callsOf('open_url')).toEqual(communityLinks.map((l) => ({ url: l.url })));
    expect(sounds).toEqual(['click', 'click', 'click']);
  });

  // Bursts of key presses: CommunityLinks.test.ts, on its own clock.
  it('opens a link once for each double or triple click', async () => {
    await app();
    const wiki = screen.getByText('Wiki');
    // The browser counts the clicks of a burst in `detail`.
    for (const burst of [[1, 2], [1, 2, 3]]) {
      for (const detail of burst) await fireEvent.click(wiki, { detail });
    }
    await settle();
    expect(fake.callsOf('open_url')).toHaveLength(2);
    expect(sounds).toEqual(['click', 'click']);
  });

  it('logs a failed link and shows nothing', async () => {
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.fail('open_url', 'Not allowed to open url x');
    const { container } = await app();
    await fireEvent.click(screen.getByText('Wiki'));
    await settle();
    expect(consoleError).toHaveBeenCalledWith('open_url failed', 'Not allowed to open url x');
    expect(container.querySelector('.error-panel')).toBeNull();
  });

  describe('launcher update banner', () => {
    beforeEach(() => {
      fake.answer('check_launcher_update', update);
    });

    it('offers the new version with its notes, and Later hides it', async () => {
      const { container } = await app();
      expect(container.querySelector('.update-banner .title')?.textContent).toBe(
        'New launcher version available: v1.4.0',
      );
      expect(container.querySelector('.update-banner .notes')?.textContent).toBe('Faster downloads');
      await fireEvent.click(container.querySelector('.btn-later')!);
      await settle();
      expect(container.querySelector('.update-banner')).toBeNull();
      expect(sounds).toEqual(['click']);
    });

    it('installs with the object as received and shows a failure in place', async () => {
      const pending = fake.hold('install_launcher_update');
      const { container } = await app();
      await fireEvent.click(container.querySelector('.btn-install')!);
      await settle();
      expect(fake.callsOf('install_launcher_update')).toEqual([{ info: update }]);
      expect(container.querySelector('.update-banner .downloading')?.textContent).toBe('Downloading update...');
      expect(container.querySelector('.btn-install')).toBeNull();
      pending.reject({ code: 'HASH_MISMATCH', message: 'Hash mismatch for launcher', data: null });
      await settle();
      expect(container.querySelector('.install-error')?.textContent).toBe('Hash mismatch for launcher');
      expect(container.querySelector('.btn-install')).not.toBeNull();
    });

    it.each([
      [{ code: 'LAUNCHER_UPDATE_MANUAL', message: '' }, 'LAUNCHER_UPDATE_MANUAL'],
      ['Command install_launcher_update not found', 'Command install_launcher_update not found'],
    ])('falls back from the message to the code to the text (%#)', async (rejection, shown) => {
      fake.fail('install_launcher_update', rejection);
      const { container } = await app();
      await fireEvent.click(container.querySelector('.btn-install')!);
      await settle();
      expect(container.querySelector('.install-error')?.textContent).toBe(shown);
    });
  });

  it('shows the offline panel and recovers by itself', async () => {
    vi.useFakeTimers();
    try {
      fake.fail('check_updates', { code: 'NETWORK_CONNECT', message: 'x', data: null });
      const { container } = await app();
      expect(container.querySelector('.offline-panel')).not.toBeNull();
      fake.answer('check_updates', outdated);
      await vi.advanceTimersByTimeAsync(10_000);
      await settle();
      expect(container.querySelector('.offline-panel')).toBeNull();
      expect(screen.getByText('Update')).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });

  // A page loaded again (its process had ended) while the game or a download ran shows, once that is
  // over, what a page that had watched it from the start would.
  it.each([
    ['the game', 'game_is_running', 'game-exited', 0],
    ['a download', 'download_is_running', 'download-complete', null],
  ])('shows the status line after %s it found running ends', async (_what, running, end, payload) => {
    vi.useFakeTimers();
    try {
      fake.answer(running, true).answer('download_is_running', running === 'download_is_running');
      fake.answer('check_updates', { ...outdated, local_version: '2.0', up_to_date: true, files_to_download: [], total_bytes: 0 });
      const { container } = await app();
      expect(fake.callsOf('check_updates')).toEqual([]);
      if (end === 'download-complete') {
        expect(screen.getByText('Downloading...')).toBeTruthy();
        fake.emit('download-progress', { total_bytes: 2048, completed_bytes: 1024, files_done: 0, files_total: 1, current_file: 'a', speed_bps: 0 });
        await vi.advanceTimersByTimeAsync(100);
        expect(container.querySelector('.stat-left')?.textContent?.replace(/\s+/g, ' ').trim()).toBe('1.0 KB / 2.0 KB • 0/1 files');
      }
      fake.emit(end, payload);
      await vi.advanceTimersByTimeAsync(100);
      await settle();
      expect(screen.getByText('Up to date · v2.0')).toBeTruthy();
      expect(screen.getByText('PLAY')).toBeTruthy();
      expect(container.querySelector('.error-panel')).toBeNull();
      expect(fake.callsOf('check_updates')).toEqual([{ fullVerify: false }]);
    } finally {
      vi.useRealTimers();
    }
  });
});
