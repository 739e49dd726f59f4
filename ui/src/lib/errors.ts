import type { LauncherError } from './types';

/** True for anything shaped like a LauncherError: a non-null object whose `code` is a text. */
export function isLauncherError(value: unknown): value is LauncherError {
  return typeof value === 'object' && value !== null && typeof (value as { code?: unknown }).code === 'string';
}

/** A failure as the footer shows it: LauncherErrors as they are, anything else (a shell text) as OTHER. */
export function asLauncherError(value: unknown): LauncherError {
  if (isLauncherError(value)) return value;
  return { code: 'OTHER', message: String(value), data: null };
}
