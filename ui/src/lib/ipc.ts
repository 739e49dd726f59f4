// The one module that talks to the native shell. Everything else in the page calls these functions,
// so tests swap the transport for a fake backend and exercise the page unchanged.

export type IpcArgs = Record<string, unknown>;

export interface IpcMessage {
  cmd: string;
  args: IpcArgs;
}

/** What the shell answers for every call; `ok:false` carries a LauncherError object or a plain text. */
export type IpcEnvelope = { ok: true; value: unknown } | { ok: false; error: unknown };

/** A way to deliver one call to the native side and get its envelope back. */
export interface Backend {
  post(message: IpcMessage): Promise<unknown>;
}

export type EventHandler<T = unknown> = (payload: T) => void;
export type UnlistenFn = () => void;

interface WebkitBridge {
  webkit?: { messageHandlers?: { ipc?: { postMessage(message: IpcMessage): Promise<unknown> } } };
  __QL_IPC__?: { emit(event: string, payload: unknown): void; flush(marks?: InputMarks): Promise<void> };
}

const webkitBackend: Backend = {
  post(message) {
    const handler = (globalThis as WebkitBridge).webkit?.messageHandlers?.ipc;
    if (!handler) return Promise.reject(`Command ${message.cmd} not available outside the launcher`);
    return handler.postMessage(message);
  },
};

let backend: Backend = webkitBackend;

/** Replaces the transport (tests); `null` restores the webview's own. */
export function setBackend(next: Backend | null): void {
  backend = next ?? webkitBackend;
}

function isEnvelope(value: unknown): value is IpcEnvelope {
  return typeof value === 'object' && value !== null && typeof (value as { ok?: unknown }).ok === 'boolean';
}

/** Calls a native command; rejects with exactly the rejection the native side sent. */
export async function invoke<T = unknown>(cmd: string, args: IpcArgs = {}): Promise<T> {
  // Plain JSON data only: the webview cannot clone reactive proxies, and the native side reads JSON.
  const reply = await backend.post({ cmd, args: JSON.parse(JSON.stringify(args)) as IpcArgs });
  // A reply the shell dropped resolves as undefined; treat it as the shell refusing the call.
  if (!isEnvelope(reply)) throw `Command ${cmd} got no answer`;
  if (reply.ok) return reply.value as T;
  throw reply.error;
}

const handlers = new Map<string, Set<EventHandler>>();

/** Delivers one native event to the page's handlers; the shell calls this through `__QL_IPC__`. */
export function dispatchEvent(event: string, payload: unknown): void {
  const set = handlers.get(event);
  if (!set) return;
  for (const handler of [...set]) {
    try {
      handler(payload);
    } catch (err) {
      console.error(`handler of ${event} failed:`, err);
    }
  }
}

export type CloseTask = () => unknown;

const closeTasks = new Set<CloseTask>();

/**
 * Runs `task` when the window is about to close, however it closes (its own button, the desktop, a
 * log-out); the shell waits, for a short while, for the promise the task answers. Answers a function
 * that removes the task.
 */
export function beforeClose(task: CloseTask): UnlistenFn {
  closeTasks.add(task);
  return () => closeTasks.delete(task);
}

/**
 * Marks the shell sends behind the player's input when the window closes: a key players' keyboards
 * lack, and a pointer move at the pointer's place in the page but a million pixels off the screen.
 */
export const INPUT_MARK_KEY = 'Execute';
export const INPUT_MARK_SCREEN = 1_000_000;

/** Which marks the shell sent; each arrives once the page has handled the input queued before it. */
export interface InputMarks {
  key?: boolean;
  pointer?: boolean;
}

const markWaiters: { key: (() => void)[]; pointer: (() => void)[] } = { key: [], pointer: [] };

function markArrived(kind: keyof typeof markWaiters): void {
  for (const resolve of markWaiters[kind].splice(0)) resolve();
}

const markReached = (kind: keyof typeof markWaiters): Promise<void> =>
  new Promise((resolve) => markWaiters[kind].push(resolve));

function isPointerMark(event: MouseEvent): boolean {
  return event.screenX >= INPUT_MARK_SCREEN && event.screenY >= INPUT_MARK_SCREEN;
}

/** Catches the shell's marks before anything else of the page sees them. */
export function installInputMarks(target: Window): void {
  target.addEventListener(
    'keydown',
    (event) => {
      if (event.key !== INPUT_MARK_KEY || markWaiters.key.length === 0) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      markArrived('key');
    },
    true,
  );
  for (const type of ['pointermove', 'mousemove'] as const) {
    target.addEventListener(
      type,
      (event) => {
        if (!isPointerMark(event)) return;
        event.stopImmediatePropagation();
        if (type === 'mousemove') markArrived('pointer');
      },
      true,
    );
  }
}

/**
 * How long the page waits for each mark before it saves what it holds, well inside the shell's bound of
 * 1 s. The key mark comes behind the keys, so it is late only when more keys were given than the page
 * takes in that time; the page then saves what it has taken. The pointer mark is a move, which WebKit may
 * merge with another or not hand on at all.
 */
export const KEY_MARK_WAIT_MS = 500;
export const POINTER_MARK_WAIT_MS = 250;

function withinMs(wait: Promise<void>, ms: number): Promise<void> {
  let deadline: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<void>((resolve) => (deadline = setTimeout(resolve, ms)));
  return Promise.race([wait, late]).finally(() => clearTimeout(deadline));
}

/**
 * Waits for the marks the shell sent behind the input (so every key and pointer event the window got
 * before the close has been handled), each for a short while at most, then runs every close task at
 * once; answers when all of them have settled. The shell calls this through `__QL_IPC__`.
 */
export async function flushBeforeClose(marks: InputMarks = {}): Promise<void> {
  const waits: Promise<void>[] = [];
  if (marks.key) waits.push(withinMs(markReached('key'), KEY_MARK_WAIT_MS));
  if (marks.pointer) waits.push(withinMs(markReached('pointer'), POINTER_MARK_WAIT_MS));
  await Promise.all(waits);
  // An async wrapper, so a task that throws is one settled failure like any other.
  const results = await Promise.allSettled([...closeTasks].map(async (task) => task()));
  for (const result of results) if (result.status === 'rejected') console.error('close task failed:', result.reason);
}

if (typeof window !== 'undefined') {
  (window as unknown as WebkitBridge).__QL_IPC__ = { emit: dispatchEvent, flush: flushBeforeClose };
  installInputMarks(window);
}

/** Subscribes to a native event; the answer ends the subscription. */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const entry = handler as EventHandler;
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  set.add(entry);
  try {
    await invoke('plugin:event|listen', { event });
  } catch (err) {
    set.delete(entry);
    throw err;
  }
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    handlers.get(event)?.delete(entry);
    invoke('plugin:event|unlisten', { event }).catch(() => {});
  };
}

export const appVersion = (): Promise<string> => invoke<string>('plugin:app|version');
export const minimizeWindow = (): Promise<void> => invoke<void>('plugin:window|minimize');
export const closeWindow = (): Promise<void> => invoke<void>('plugin:window|close');
export const startDragging = (): Promise<void> => invoke<void>('plugin:window|start_dragging');
export const toggleMaximize = (): Promise<void> => invoke<void>('plugin:window|toggle_maximize');

/** The attribute that marks an element as a handle for moving the window. */
export const DRAG_REGION_ATTRIBUTE = 'data-drag-region';

function onDragRegionPress(event: MouseEvent): void {
  // Only the marked element itself: presses on its children (title, buttons) keep their own meaning.
  const target = event.target;
  if (event.button !== 0 || !(target instanceof Element) || !target.hasAttribute(DRAG_REGION_ATTRIBUTE)) return;
  event.preventDefault();
  const op = event.detail === 2 ? toggleMaximize() : startDragging();
  op.catch((err) => console.error('window drag failed:', err));
}

/** Installs the drag-region handling once for the document; answers a function that removes it. */
export function installDragRegions(doc: Document = document): UnlistenFn {
  doc.addEventListener('mousedown', onDragRegionPress);
  return () => doc.removeEventListener('mousedown', onDragRegionPress);
}
