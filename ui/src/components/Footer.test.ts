import { fireEvent, render, screen } from '@testing-library/svelte';
import { beforeAll, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { FakeBackend } from '../test/fakeBackend';
import { englishReady, recordSounds } from '../test/helpers';
import type { Status } from '../lib/launcher.svelte';
import type { DownloadProgress, LauncherError, UpdateCheckResult } from '../lib/types';
import Footer from './Footer.svelte';
import ProgressPanel from './ProgressPanel.svelte';

beforeAll(englishReady);

const result: UpdateCheckResult = {
  local_version: '1.0',
  remote_version: '1.1',
  up_to_date: false,
  files_to_download: [{ path: 'a', size: 1, sha256: 'x' }],
  total_bytes: 1_610_612_736,
  manifest_paths: ['a'],
};
const noProgress: DownloadProgress = {
  total_bytes: 0,
  completed_bytes: 0,
  files_done: 0,
  files_total: 0,
  current_file: '',
  speed_bps: 0,
};

let sounds: string[];
let onCheck: Mock<(fullVerify: boolean) => void>;
let onUpdate: Mock<() => void>;
let onPlay: Mock<() => void>;

beforeEach(() => {
  sounds = recordSounds();
  onCheck = vi.fn<(fullVerify: boolean) => void>();
  onUpdate = vi.fn<() => void>();
  onPlay = vi.fn<() => void>();
});

function show(status: Status, more: Partial<{ checkResult: UpdateCheckResult | null; verify: { done: number; total: number }; progress: DownloadProgress; error: LauncherError | null; offlineRecheck: boolean }> = {}) {
  return render(Footer, {
    status,
    checkResult: more.checkResult === undefined ? result : more.checkResult,
    verifyProgress: more.verify ?? { done: 0, total: 0 },
    downloadProgress: more.progress ?? noProgress,
    error: more.error ?? null,
    offlineRecheck: more.offlineRecheck ?? false,
    onCheck,
    onUpdate,
    onPlay,
  });
}

describe('status line and main button', () => {
  it.each<[Status, string | null, string, string, boolean]>([
    ['boot', 'Checking...', '', 'Please wait...', false],
    ['checking', 'Checking...', '', 'Please wait...', false],
    ['up_to_date', 'Up to date · v1.1', 'ok', 'PLAY', true],
    ['outdated', 'Update available · 1 file · 1.50 GB', 'warn', 'Update', true],
    ['downloading', 'Downloading...', '', 'In progress...', false],
    ['launching', 'Launching...', '', 'Please wait...', false],
    ['playing', 'Game running...', 'ok', 'Game running...', false],
  ])('%s shows %j and the button %j', (status, line, tone, button, enabled) => {
    const { container } = show(status);
    const text = container.querySelector('.status-text');
    expect(text?.textContent?.trim() ?? null).toBe(line);
    if (tone) expect(text?.classList.contains(tone)).toBe(true);
    const btn = container.querySelector<HTMLButtonElement>('.actions .btn')!;
    expect(btn.textContent?.trim()).toBe(button);
    expect(btn.disabled).toBe(!enabled);
    expect(btn.classList.contains('primary')).toBe(status === 'outdated' || status === 'up_to_date');
    expect(container.querySelector('.repair-link') !== null).toBe(status === 'up_to_date');
  });

  it('leaves the row empty without a check result', () => {
    const { container } = show('up_to_date', { checkResult: null });
    expect(container.querySelector('.status-row')?.textContent?.trim()).toBe('');
    expect(container.querySelector('.btn')?.textContent?.trim()).toBe('PLAY');
  });

  it('shows verification progress and its bar only in checking', () => {
    const { container } = show('checking', { verify: { done: 3, total: 12 } });
    expect(container.querySelector('.status-text')?.textContent?.trim()).toBe('Verifying files... 3/12');
    expect((container.querySelector('.verify-bar') as HTMLElement).style.width).toBe('25%');
    const boot = show('boot', { verify: { done: 3, total: 12 } });
    expect(boot.container.querySelector('.verify-bar')).toBeNull();
  });

  it.each<[Status, string, () => Mock, unknown[]]>([
    ['outdated', 'Update', () => onUpdate, []],
    ['up_to_date', 'PLAY', () => onPlay, []],
    ['error', 'Retry', () => onCheck, [false]],
    ['offline', 'Retry', () => onCheck, [false]],
  ])('in %s the %s button clicks, then acts', async (status, label, callback, args) => {
    const error = { code: 'JSON', message: 'bad', data: null };
    const { container } = show(status, { error });
    await fireEvent.click(container.querySelector('.actions .btn')!);
    expect(screen.getAllByText(label).length).toBeGreaterThan(0);
    expect(callback()).toHaveBeenCalledWith(...args);
    expect(sounds).toEqual(['click']);
  });

  it('repairs with a full verification', async () => {
    show('up_to_date');
    await fireEvent.click(screen.getByText('Repair installation'));
    expect(onCheck).toHaveBeenCalledWith(true);
    expect(sounds).toEqual(['click']);
  });

  it('does nothing on a disabled button', async () => {
    const { container } = show('downloading');
    await fireEvent.click(container.querySelector('.actions .btn')!);
    expect(sounds).toEqual([]);
  });
});

describe('panels', () => {
  it('shows the offline panel while offline', () => {
    const { container } = show('offline', { error: { code: 'NETWORK_CONNECT', message: 'x', data: null } });
    expect(container.querySelector('.offline-title')?.textContent).toBe('No internet connection');
    expect(container.querySelector('.offline-hint')?.textContent).toBe(
      'Check your internet connection. The launcher will retry automatically.',
    );
    expect(container.querySelector('.error-panel')).toBeNull();
  });

  it('shows the error panel with a retry that re-checks', async () => {
    const { container } = show('error', {
      error: { code: 'NETWORK_STATUS', message: 'HTTP 503 for u', data: { status: 503, url: 'u' } },
    });
    expect(container.querySelector('.error-message')?.textContent).toBe(
      'Server returned HTTP 503. Please try again later.',
    );
    await fireEvent.click(container.querySelector('.btn-retry')!);
    expect(onCheck).toHaveBeenCalledWith(false);
    expect(sounds).toEqual(['click']);
  });

  it('shows the progress panel while downloading', () => {
    const { container } = show('downloading', {
      progress: { ...noProgress, total_bytes: 10_485_760, completed_bytes: 1_572_864, files_done: 3, files_total: 10, speed_bps: 1_258_291 },
    });
    expect(container.querySelector('.progress-container')).not.toBeNull();
  });
});

describe('ProgressPanel', () => {
  const text = (el: Element | null) => el?.textContent?.replace(/\s+/g, ' ').trim();

  it('reads the worked example', () => {
    const { container } = render(ProgressPanel, {
      total_bytes: 10_485_760,
      completed_bytes: 1_572_864,
      files_done: 3,
      files_total: 10,
      current_file: 'data/pak0.bin',
      speed_bps: 1_258_291,
    });
    expect(text(container.querySelector('.stat-left'))).toBe('1.5 MB / 10.0 MB • 3/10 files');
    expect(text(container.querySelector('.stat-right'))).toBe('15.0% • 1.2 MB/s • 7s');
    expect((container.querySelector('.bar') as HTMLElement).style.width).toBe('15%');
    const current = container.querySelector('.current-file')!;
    expect(current.textContent).toBe('data/pak0.bin');
    expect(current.getAttribute('title')).toBe('data/pak0.bin');
  });

  it('shows nothing moving and nothing known as such', () => {
    const { container } = render(ProgressPanel, {});
    expect(text(container.querySelector('.stat-left'))).toBe('0 B / 0 B');
    expect(text(container.querySelector('.stat-right'))).toBe('0.0% • —');
    expect(container.querySelector('.current-file')).toBeNull();
  });

  it('drops the time left once every byte is in, and shortens a long path', () => {
    const path = `${'d/'.repeat(40)}file.pak`;
    const { container } = render(ProgressPanel, {
      total_bytes: 100,
      completed_bytes: 100,
      speed_bps: 50,
      current_file: path,
    });
    expect(text(container.querySelector('.stat-right'))).toBe('100.0% • 50 B/s');
    expect(container.querySelector('.current-file')?.textContent).toBe(`…${path.slice(-57)}`);
    expect(container.querySelector('.current-file')?.getAttribute('title')).toBe(path);
  });
});

describe('stable layout', () => {
  const connect = { code: 'NETWORK_CONNECT', message: 'x', data: null };
  const failure = { code: 'NETWORK_STATUS', message: 'm', data: { status: 503, url: 'u' } };

  // The hero above takes what the footer leaves: a footer of one height in every state keeps the logo
  // in place. Its band sits at the bottom of the reserved slot, which grows only for a long error.
  it('reserves the same height in every state', () => {
    const cases: [Status, Parameters<typeof show>[1]][] = [
      ['boot', {}],
      ['checking', { verify: { done: 3, total: 10 } }],
      ['checking', { offlineRecheck: true }],
      ['up_to_date', {}],
      ['outdated', {}],
      ['downloading', { progress: { ...noProgress, total_bytes: 10, current_file: 'a/b' } }],
      ['launching', {}],
      ['playing', {}],
      ['offline', { error: connect }],
      ['error', { error: failure }],
    ];
    const heights = cases.map(([status, more]) => {
      const { container, unmount } = show(status, more);
      const slot = container.querySelector<HTMLElement>('.footer-slot')!;
      expect(slot.querySelector('footer.footer')).not.toBeNull();
      const height = slot.style.minHeight;
      unmount();
      return height;
    });
    expect(heights[0]).toMatch(/^\d+px$/);
    expect(new Set(heights)).toEqual(new Set([heights[0]]));
  });

  it('keeps the offline panel through a re-check started while offline, and shows it checking', () => {
    const { container } = show('checking', { offlineRecheck: true });
    const panel = container.querySelector('.offline-panel')!;
    expect(panel.getAttribute('aria-busy')).toBe('true');
    expect(container.querySelector('.offline-title')?.textContent).toBe('No internet connectionChecking...');
    expect(container.querySelector('.offline-checking')?.textContent).toBe('Checking...');
    expect(container.querySelector('.offline-progress')).not.toBeNull();
    expect(container.querySelector('.status-row')).toBeNull();
    expect(container.querySelector('footer')?.dataset.status).toBe('checking');
    expect(screen.getByRole('button', { name: 'Please wait...' })).toHaveProperty('disabled', true);
  });

  it('shows an ordinary check as before', () => {
    const { container } = show('checking');
    expect(container.querySelector('.offline-panel')).toBeNull();
    expect(container.querySelector('.status-text')?.textContent?.trim()).toBe('Checking...');
  });
});

describe('the focus in the footer', () => {
  const failure = { code: 'NETWORK_STATUS', message: 'm', data: { status: 503, url: 'u' } };
  const focused = () => document.activeElement;

  // The button that was pressed disables itself or leaves with the status: the focus stays in the
  // footer, and comes back to the main button as soon as it can take it.
  it.each<[string, Status, (c: HTMLElement) => HTMLElement, Status[], Status]>([
    ['PLAY', 'up_to_date', (c) => c.querySelector('.actions .btn')!, ['launching', 'playing'], 'up_to_date'],
    ['Update', 'outdated', (c) => c.querySelector('.actions .btn')!, ['downloading'], 'up_to_date'],
    ['the repair link', 'up_to_date', (c) => c.querySelector('.repair-link')!, ['checking'], 'up_to_date'],
    ["the error panel's Retry", 'error', (c) => c.querySelector('.btn-retry')!, ['checking'], 'error'],
  ])('after %s, the focus waits on the status area and returns to the main button', async (_what, start, pressed, busy, end) => {
    const { container, rerender } = show(start, { error: failure });
    const target = pressed(container);
    target.focus();
    await fireEvent.click(target);
    const area = container.querySelector('.status-area');
    for (const status of busy) {
      await rerender({ status });
      await new Promise((r) => setTimeout(r, 0));
      expect(focused()).toBe(area);
    }
    await rerender({ status: end });
    await new Promise((r) => setTimeout(r, 0));
    expect(focused()).toBe(container.querySelector('.actions .btn'));
  });

  it('leaves the focus alone when it was not in the footer', async () => {
    const outside = document.body.appendChild(document.createElement('button'));
    try {
      const { rerender } = show('up_to_date');
      outside.focus();
      await rerender({ status: 'launching' });
      await rerender({ status: 'up_to_date' });
      await new Promise((r) => setTimeout(r, 0));
      expect(focused()).toBe(outside);
    } finally {
      outside.remove();
    }
  });
});

describe('the report button', () => {
  it('keeps both of its texts in place and shows one, so its size does not change when it says copied', async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    new FakeBackend().answer('get_error_report', 'line').install();
    const { container } = show('error', { error: { code: 'CANCELLED', message: 'c', data: null } });
    const button = container.querySelector<HTMLElement>('.btn-report')!;
    const labels = () => [...button.querySelectorAll('.label')].map((l) => [l.textContent, l.classList.contains('shown'), l.getAttribute('aria-hidden')]);
    expect(labels()).toEqual([
      ['Copy error report', true, 'false'],
      ['Report copied to clipboard', false, 'true'],
    ]);
    await fireEvent.click(button);
    await vi.waitFor(() => expect(writeText).toHaveBeenCalled());
    await vi.waitFor(() =>
      expect(labels()).toEqual([
        ['Copy error report', false, 'true'],
        ['Report copied to clipboard', true, 'false'],
      ]),
    );
  });
});

