import { get, writable } from 'svelte/store';
import { commands } from './commands';
import { latestSave } from './latestSave';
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

/** How long typing in the custom-arguments area must pause before what was typed is saved. */
export const CUSTOM_ARGS_SAVE_PAUSE_MS = 500;

/** The most UTF-8 bytes of custom arguments the native side takes. */
export const CUSTOM_ARGS_MAX_BYTES = 131_071;

const encoder = new TextEncoder();

/**
 * Custom arguments as the native side takes them: no NUL character (a process argument cannot hold
 * one), no lone surrogate (it has no UTF-8 form), and at most `CUSTOM_ARGS_MAX_BYTES` bytes of UTF-8;
 * a longer text loses its end, cut between characters.
 */
export function limitCustomArgs(text: string): string {
  let clean = text.replaceAll('\0', '');
  clean = clean.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '\uFFFD');
  // Every UTF-16 unit is at most 3 bytes: a short text needs no counting.
  if (clean.length * 3 <= CUSTOM_ARGS_MAX_BYTES) return clean;
  const bytes = encoder.encode(clean);
  if (bytes.length <= CUSTOM_ARGS_MAX_BYTES) return clean;
  let end = CUSTOM_ARGS_MAX_BYTES;
  // Back to the start of the character that does not fit whole (continuation bytes are 10xxxxxx).
  while (end > 0 && (bytes[end] & 0xc0) === 0x80) end--;
  return new TextDecoder().decode(bytes.subarray(0, end));
}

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

const saves = latestSave((opts: LaunchOptions) => commands.setLaunchOptions(opts));

export async function updateLaunchOptions(change: Partial<LaunchOptions>): Promise<void> {
  const next = { ...get(launchOptions), ...change };
  next.custom_args = limitCustomArgs(next.custom_args);
  launchOptions.set(next);
  await saves.save(next, 'Failed to persist launch options:');
}

export async function resetLaunchOptions(): Promise<void> {
  launchOptions.set({ ...defaultLaunchOptions });
  await saves.save({ ...defaultLaunchOptions }, 'Failed to reset launch options:');
}
