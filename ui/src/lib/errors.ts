import type { LauncherError } from './types';

/** True for anything shaped like a LauncherError: a non-null object whose `code` is a text. */
export function isLauncherError(value: unknown): value is LauncherError {
  return typeof value === 'object' && value !== null && typeof (value as { code?: unknown }).code === 'string';
}

