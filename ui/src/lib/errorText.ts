import type { LauncherError } from './types';

type Lookup = (key: string) => unknown;
type Format = (key: string, options: { values: Record<string, string | number | boolean> }) => string;

function plain(value: unknown): string | number | boolean {
  if (typeof value === 'string' || typeof value === 'number' || typeof value === 'boolean') return value;
  return JSON.stringify(value);
}

/**
 * The text of an error in the current language: the catalogue's "error.<code>" filled with the
 * error's data and message, or the native message when the catalogue has no text for the code.
 */
export function errorText(error: LauncherError, lookup: Lookup, format: Format): string {
  const key = `error.${error.code.toLowerCase()}`;
  if (typeof lookup(key) !== 'string') return error.message;
  const values: Record<string, string | number | boolean> = {};
  for (const [name, value] of Object.entries(error.data ?? {})) values[name] = plain(value);
  values.message = plain(error.message ?? '');
  return format(key, { values });
}
