// Number and text formats of the download display.

export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 ** 2) return `${(n / 1024).toFixed(1)} KB`;
  if (n < 1024 ** 3) return `${(n / 1024 ** 2).toFixed(1)} MB`;
  return `${(n / 1024 ** 3).toFixed(2)} GB`;
}

export function formatSpeed(bytesPerSecond: number): string {
  return bytesPerSecond === 0 ? '—' : `${formatBytes(bytesPerSecond)}/s`;
}

const twoDigits = (n: number): string => String(n).padStart(2, '0');

/** Empty when nothing is left or nothing moves. */
export function formatTimeLeft(total: number, completed: number, speed: number): string {
  if (speed === 0 || completed >= total) return '';
  const seconds = Math.round((total - completed) / speed);
  if (seconds < 60) return `${seconds}s`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m ${twoDigits(seconds % 60)}s`;
  return `${Math.floor(minutes / 60)}h ${twoDigits(minutes % 60)}m`;
}

/** At most 60 UTF-16 units; longer paths keep their end, where the file name is. */
export function shortenPath(path: string): string {
  return path.length <= 60 ? path : `…${path.slice(-57)}`;
}

export function percentOf(completed: number, total: number): number {
  return total > 0 ? (completed / total) * 100 : 0;
}

/** The update size of the status line: GiB with exactly two decimals. */
export function gigabytes(bytes: number): string {
  return (bytes / 1024 / 1024 / 1024).toFixed(2);
}
