import { get } from 'svelte/store';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend } from '../test/fakeBackend';
import {
  defaultLaunchOptions,
  launchOptions,
  loadLaunchOptions,
  platform,
  resetLaunchOptions,
  updateLaunchOptions,
} from './launchOptions';

beforeEach(() => {
  launchOptions.set({ ...defaultLaunchOptions });
  platform.set('other');
});

const saved = {
  renderer: 'vulkan',
  gpu_vendor: 'amd',
  use_all_cores: true,
  high_priority: true,
  no_texture_streaming: false,
  hide_render_warning: true,
  disable_sound: false,
};

describe('loadLaunchOptions', () => {
  it('lays the answer over the defaults, a missing key keeping its default', async () => {
    new FakeBackend().answer('get_launch_options', saved).answer('get_os_platform', 'linux').install();
    await loadLaunchOptions();
    expect(get(launchOptions)).toEqual({ ...saved, custom_args: '' });
    expect(Object.keys(get(launchOptions))).toEqual(Object.keys(defaultLaunchOptions));
    expect(get(platform)).toBe('linux');
  });

  it.each(['get_launch_options', 'get_os_platform'])('changes nothing when %s fails', async (failing) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const fake = new FakeBackend().answer('get_launch_options', saved).answer('get_os_platform', 'windows');
    fake.fail(failing, { code: 'OTHER', message: 'nope', data: null }).install();
    await loadLaunchOptions();
    expect(get(launchOptions)).toEqual(defaultLaunchOptions);
    expect(get(platform)).toBe('other');
    expect(warn).toHaveBeenCalledWith('Failed to resolve launch options:', { code: 'OTHER', message: 'nope', data: null });
  });
});

describe('saving', () => {
  it('sends the whole object after each change', async () => {
    const fake = new FakeBackend().answer('set_launch_options', null).install();
    await updateLaunchOptions({ high_priority: true });
    await updateLaunchOptions({ custom_args: '-windowed' });
    expect(fake.callsOf('set_launch_options')).toEqual([
      { opts: { ...defaultLaunchOptions, high_priority: true } },
      { opts: { ...defaultLaunchOptions, high_priority: true, custom_args: '-windowed' } },
    ]);
  });

  it('resets to the defaults and saves them', async () => {
    const fake = new FakeBackend().answer('set_launch_options', null).install();
    launchOptions.set({ ...defaultLaunchOptions, ...saved, custom_args: 'x' } as never);
    await resetLaunchOptions();
    expect(get(launchOptions)).toEqual(defaultLaunchOptions);
    expect(fake.callsOf('set_launch_options')).toEqual([{ opts: defaultLaunchOptions }]);
  });

  it.each([
    ['an update', () => updateLaunchOptions({ disable_sound: true }), 'Failed to persist launch options:', { disable_sound: true }],
    ['a reset', () => resetLaunchOptions(), 'Failed to reset launch options:', { use_all_cores: false }],
  ])('keeps %s on screen when saving fails', async (_name, op, text, expected) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    new FakeBackend().fail('set_launch_options', 'denied').install();
    launchOptions.set({ ...defaultLaunchOptions, use_all_cores: true });
    await op();
    expect(warn).toHaveBeenCalledWith(text, 'denied');
    expect(get(launchOptions)).toMatchObject(expected);
  });
});
