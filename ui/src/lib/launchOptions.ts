import { get, writable } from 'svelte/store';
import { commands } from './commands';
import type { LaunchOptions } from './types';

export const defaultLaunchOptions: Readonly<LaunchOptions> = Object.freeze({
  renderer: 'auto',
  gpu_vendor: 'auto',
  use_all_cores: false,
  high_priority: false,
  no_texture_streaming: false,
  hide_render_warning: false,
  disable_sound: false,
  custom_args: '',
});

export const launchOptions = writable<LaunchOptions>({ ...defaultLaunchOptions });
export const platform = writable<string>('other');
export const launchOptionsModalOpen = writable(false);

function overDefaults(answer: Partial<LaunchOptions>): LaunchOptions {
  const merged: LaunchOptions = { ...defaultLaunchOptions };
  for (const key of Object.keys(defaultLaunchOptions) as (keyof LaunchOptions)[]) {
    if (answer[key] !== undefined && answer[key] !== null) (merged as unknown as Record<string, unknown>)[key] = answer[key];
  }
  return merged;
}

/** Both answers or nothing: with either failing, the options stay at their defaults and platform "other". */
export async function loadLaunchOptions(): Promise<void> {
  try {
    const [options, os] = await Promise.all([commands.getLaunchOptions(), commands.getOsPlatform()]);
    if (options) launchOptions.set(overDefaults(options));
    if (os) platform.set(os);
  } catch (err) {
    console.warn('Failed to resolve launch options:', err);
  }
}

export async function updateLaunchOptions(change: Partial<LaunchOptions>): Promise<void> {
  const next = { ...get(launchOptions), ...change };
  launchOptions.set(next);
  try {
    await commands.setLaunchOptions(next);
  } catch (err) {
    console.warn('Failed to persist launch options:', err);
  }
}

export async function resetLaunchOptions(): Promise<void> {
  launchOptions.set({ ...defaultLaunchOptions });
  try {
    await commands.setLaunchOptions({ ...defaultLaunchOptions });
  } catch (err) {
    console.warn('Failed to reset launch options:', err);
  }
}
