import { fireEvent, render } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend } from '../test/fakeBackend';
import { englishReady, recordSounds, settle } from '../test/helpers';
import { locale } from '../lib/i18n';
import { flushBeforeClose } from '../lib/ipc';
import { CUSTOM_ARGS_SAVE_PAUSE_MS, defaultLaunchOptions, launchOptions, platform } from '../lib/launchOptions';
import LaunchOptionsPanel from './LaunchOptionsPanel.svelte';
import LaunchOptionsReset from './LaunchOptionsReset.svelte';

beforeAll(englishReady);

let fake: FakeBackend;
let sounds: string[];

beforeEach(async () => {
  await locale.set('en');
  fake = new FakeBackend().answer('set_launch_options', null).install();
  sounds = recordSounds();
  launchOptions.set({ ...defaultLaunchOptions });
  platform.set('other');
});

const labels = (c: HTMLElement) => [...c.querySelectorAll('.check span')].map((s) => s.textContent);
const chosen = (c: HTMLElement, id: string) => c.querySelector<HTMLElement>(`#${id}`)?.dataset.value;

// The panel and the reset button of the dialog's footer, as App puts them together.
function renderDialogContent() {
  const view = render(LaunchOptionsPanel);
  render(LaunchOptionsReset, { target: view.container });
  return view;
}

async function pick(c: HTMLElement, id: string, value: string) {
  await fireEvent.click(c.querySelector(`#${id}`)!);
  await fireEvent.click(c.querySelector(`#${id}-list [data-value="${value}"]`)!);
}

describe('LaunchOptionsPanel', () => {
  it.each(['linux', 'other'])('on %s leaves out the renderer and the priority box', (os) => {
    platform.set(os);
    const { container } = render(LaunchOptionsPanel);
    expect(container.querySelector('#renderer')).toBeNull();
    expect(chosen(container, 'gpu_vendor')).toBe('auto');
    expect(labels(container)).toEqual([
      'Use all available CPU cores',
      'Disable texture streaming (uses more VRAM)',
      'Hide engine driver-too-old warning',
      'Disable sound (audio crash diagnostic)',
    ]);
  });

  it('on windows shows every field with the stored values', async () => {
    platform.set('windows');
    launchOptions.set({ ...defaultLaunchOptions, renderer: 'dx11', gpu_vendor: 'intel', high_priority: true });
    const { container } = render(LaunchOptionsPanel);
    expect(chosen(container, 'renderer')).toBe('dx11');
    expect(container.querySelector('#renderer')?.textContent?.trim()).toBe('DirectX 11');
    await fireEvent.click(container.querySelector('#renderer')!);
    const entries = [...container.querySelectorAll('#renderer-list [role=option]')];
    expect(entries.map((o) => o.textContent?.trim())).toEqual(['Auto (recommended)', 'DirectX 12', 'DirectX 11', 'Vulkan']);
    expect(entries.map((o) => o.getAttribute('aria-selected'))).toEqual(['false', 'false', 'true', 'false']);
    expect(chosen(container, 'gpu_vendor')).toBe('intel');
    expect(labels(container)).toContain('Run with high process priority (Windows)');
    const boxes = [...container.querySelectorAll<HTMLInputElement>('.check input')].map((b) => b.checked);
    expect(boxes).toEqual([false, true, false, false, false]);
  });

  it('saves the whole object on each change, hidden values included, silently', async () => {
    platform.set('linux');
    launchOptions.set({ ...defaultLaunchOptions, renderer: 'vulkan', high_priority: true });
    const { container } = render(LaunchOptionsPanel);
    const box = container.querySelectorAll<HTMLInputElement>('.check input')[0];
    box.checked = true;
    await fireEvent.change(box);
    await pick(container, 'gpu_vendor', 'amd');
    await settle();
    expect(fake.callsOf('set_launch_options')).toEqual([
      { opts: { ...defaultLaunchOptions, renderer: 'vulkan', high_priority: true, use_all_cores: true } },
      { opts: { ...defaultLaunchOptions, renderer: 'vulkan', high_priority: true, use_all_cores: true, gpu_vendor: 'amd' } },
    ]);
    expect(sounds).toEqual([]);
  });

  it('saves the custom arguments when the area loses focus after an edit, not while typing', async () => {
    const { container } = render(LaunchOptionsPanel);
    await fireEvent.click(container.querySelector('.advanced-toggle')!);
    expect(sounds).toEqual(['click']);
    const area = container.querySelector<HTMLTextAreaElement>('#custom_args')!;
    expect(area.rows).toBe(3);
    expect(area.placeholder).toBe('-ExecCmds="r.ScreenPercentage 80"');
    expect(container.querySelector('.warn')?.textContent).toBe(
      '⚠ Power-user feature. Wrong values can prevent the game from starting. Use Reset if stuck.',
    );
    area.value = '-windowed -nosplash';
    await fireEvent.input(area);
    expect(fake.callsOf('set_launch_options')).toEqual([]);
    await fireEvent.change(area);
    await settle();
    expect(get(launchOptions).custom_args).toBe('-windowed -nosplash');
    expect(fake.callsOf('set_launch_options')).toHaveLength(1);
  });

  describe('typed custom arguments', () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    async function typeInto(container: HTMLElement, text: string) {
      const area = container.querySelector<HTMLTextAreaElement>('#custom_args')!;
      area.value = text;
      await fireEvent.input(area);
      return area;
    }

    async function openAdvanced() {
      const view = render(LaunchOptionsPanel);
      await fireEvent.click(view.container.querySelector('.advanced-toggle')!);
      return view;
    }

    it('are saved once typing pauses, once, and not again when the area loses focus', async () => {
      const { container } = await openAdvanced();
      await typeInto(container, '-win');
      await vi.advanceTimersByTimeAsync(CUSTOM_ARGS_SAVE_PAUSE_MS - 1);
      const area = await typeInto(container, '-windowed');
      await vi.advanceTimersByTimeAsync(CUSTOM_ARGS_SAVE_PAUSE_MS - 1);
      expect(fake.callsOf('set_launch_options')).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      expect(fake.callsOf('set_launch_options')).toEqual([{ opts: { ...defaultLaunchOptions, custom_args: '-windowed' } }]);
      await fireEvent.change(area);
      await vi.advanceTimersByTimeAsync(CUSTOM_ARGS_SAVE_PAUSE_MS);
      expect(fake.callsOf('set_launch_options')).toHaveLength(1);
    });

    it('are saved before the window closes, which waits for the answer', async () => {
      const { container, unmount } = await openAdvanced();
      await typeInto(container, '-nosplash');
      const answer = fake.hold('set_launch_options');
      let flushed = false;
      const flush = flushBeforeClose().then(() => (flushed = true));
      await settle();
      expect(fake.callsOf('set_launch_options')).toEqual([{ opts: { ...defaultLaunchOptions, custom_args: '-nosplash' } }]);
      expect(flushed).toBe(false);
      answer.resolve();
      await flush;
      // Nothing is left to save: neither the pause nor the panel's end sends it again.
      await vi.advanceTimersByTimeAsync(CUSTOM_ARGS_SAVE_PAUSE_MS);
      unmount();
      await flushBeforeClose();
      expect(fake.callsOf('set_launch_options')).toHaveLength(1);
    });

    it('typed while the save of a pause is on its way, go after it, whole, before the window closes', async () => {
      const { container } = await openAdvanced();
      const first = fake.hold('set_launch_options');
      await typeInto(container, '-windowed -ResX=1600 ');
      await vi.advanceTimersByTimeAsync(CUSTOM_ARGS_SAVE_PAUSE_MS);
      await typeInto(container, '-windowed -ResX=1600 beta2');
      const second = fake.hold('set_launch_options');
      const closing = flushBeforeClose();
      await settle();
      expect(fake.callsOf('set_launch_options')).toHaveLength(1);
      first.resolve();
      await settle();
      expect(fake.callsOf('set_launch_options')).toEqual([
        { opts: { ...defaultLaunchOptions, custom_args: '-windowed -ResX=1600 ' } },
        { opts: { ...defaultLaunchOptions, custom_args: '-windowed -ResX=1600 beta2' } },
      ]);
      second.resolve();
      await closing;
    });
  });

  it('resets to the defaults with a click sound', async () => {
    launchOptions.set({ ...defaultLaunchOptions, use_all_cores: true, custom_args: 'x' });
    const { container } = renderDialogContent();
    await fireEvent.click(container.querySelector('.reset-btn')!);
    await settle();
    expect(sounds).toEqual(['click']);
    expect(get(launchOptions)).toEqual(defaultLaunchOptions);
    expect(fake.callsOf('set_launch_options')).toEqual([{ opts: defaultLaunchOptions }]);
    expect(container.querySelectorAll<HTMLInputElement>('.check input')[0].checked).toBe(false);
  });

  it('shows the English texts in German, which has none of its own', async () => {
    await locale.set('de');
    const { container } = renderDialogContent();
    expect(container.querySelector('.notice')?.textContent).toMatch(/^These options apply at game startup/);
    expect(container.querySelector('.reset-btn')?.textContent).toBe('Reset to defaults');
  });
});
