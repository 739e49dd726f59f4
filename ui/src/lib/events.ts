// The native events the page hears, by name and payload, in one place: every listener in the page
// subscribes through `onEvent` or `onWindowEvent`, so a name cannot be mistyped and each payload
// reaches its handler in one checked shape, whatever the shell sent.
import { listen, type UnlistenFn } from './ipc';
import type { DownloadProgress, FileCompleted, VerifyProgress } from './types';

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const record = (v: unknown): Record<string, unknown> => (typeof v === 'object' && v !== null ? (v as Record<string, unknown>) : {});

function downloadProgress(payload: unknown): DownloadProgress {
  const p = record(payload);
  return {
    total_bytes: num(p.total_bytes),
    completed_bytes: num(p.completed_bytes),
    files_done: num(p.files_done),
    files_total: num(p.files_total),
    current_file: typeof p.current_file === 'string' ? p.current_file : '',
    speed_bps: num(p.speed_bps),
  };
}

function verifyProgress(payload: unknown): VerifyProgress {
  const p = record(payload);
  return { done: Number(p.done) || 0, total: Number(p.total) || 0 };
}

function fileCompleted(payload: unknown): FileCompleted {
  const p = record(payload);
  return {
    path: typeof p.path === 'string' ? p.path : '',
    files_done: num(p.files_done),
    files_total: num(p.files_total),
  };
}

// A LauncherError object as the native side sends it; handed on as sent, because the state machine
// itself tells a LauncherError from anything else.
const asSent = (payload: unknown): unknown => payload;
const nothing = (): null => null;
const exitCode = (payload: unknown): number | null => (typeof payload === 'number' ? payload : null);

/** Each native event with the function that reads its payload. */
export const nativeEvents = {
  'verify-progress': verifyProgress,
  'download-progress': downloadProgress,
  'file-completed': fileCompleted,
  'download-complete': nothing,
  'download-error': asSent,
  'game-started': nothing,
  'game-exited': exitCode,
} as const;

export type NativeEvent = keyof typeof nativeEvents;
export type EventPayload<E extends NativeEvent> = ReturnType<(typeof nativeEvents)[E]>;

/** Subscribes to one native event; the answer ends the subscription. */
export function onEvent<E extends NativeEvent>(event: E, handler: (payload: EventPayload<E>) => void): Promise<UnlistenFn> {
  const read = nativeEvents[event] as (payload: unknown) => EventPayload<E>;
  return listen(event, (payload) => handler(read(payload)));
}

/** The shell's own reports about the window. */
export const windowEvents = {
  focus: 'window://focus',
  blur: 'window://blur',
  /** Payload: true when minimised, false when shown again. */
  minimized: 'window://minimized',
} as const;

export type WindowEvent = keyof typeof windowEvents;

export function onWindowEvent(event: WindowEvent, handler: (payload: unknown) => void): Promise<UnlistenFn> {
  return listen(windowEvents[event], handler);
}

/** Window focus changes, as the shell reports them. */
export async function onFocusChanged(handler: (focused: boolean) => void): Promise<UnlistenFn> {
  const offFocus = await onWindowEvent('focus', () => handler(true));
  try {
    const offBlur = await onWindowEvent('blur', () => handler(false));
    return () => {
      offFocus();
      offBlur();
    };
  } catch (err) {
    offFocus();
    throw err;
  }
}
