// Whether anyone can see the window: focused, shown, not minimised. Drawing a moving background costs
// real CPU in a software-composited webview, so decorations that move only do so while this says yes.
import { writable, type Readable } from 'svelte/store';
import { onWindowEvent, windowEvents, type WindowEvent } from './events';
import type { UnlistenFn } from './ipc';

export interface WindowPresence {
  focused: boolean;
  visible: boolean;
  minimized: boolean;
}

export const isSeen = (p: WindowPresence): boolean => p.focused && p.visible && !p.minimized;

/**
 * Follows the window's presence from every source that may report it: the document's own focus and
 * visibility, and the shell's window events ("window://focus", "window://blur", "window://minimized"
 * with a boolean). Without a window manager the webview does not always hear of focus changes itself,
 * and it never hears of minimising, so the shell's reports are needed too; whichever arrives last wins.
 */
export function followWindowPresence(
  doc: Document = document,
  win: Window = window,
): { presence: Readable<WindowPresence>; stop: UnlistenFn } {
  const state = writable<WindowPresence>({
    focused: doc.hasFocus(),
    visible: doc.visibilityState !== 'hidden',
    minimized: false,
  });
  const set = (change: Partial<WindowPresence>) => state.update((p) => ({ ...p, ...change }));

  const onFocus = () => set({ focused: true });
  const onBlur = () => set({ focused: false });
  const onVisibility = () => set({ visible: doc.visibilityState !== 'hidden' });
  win.addEventListener('focus', onFocus);
  win.addEventListener('blur', onBlur);
  doc.addEventListener('visibilitychange', onVisibility);

  let stopped = false;
  const native: UnlistenFn[] = [];
  const subscribe = (event: WindowEvent, handler: (payload: unknown) => void) =>
    onWindowEvent(event, handler)
      .then((off) => (stopped ? off() : native.push(off)))
      .catch((err) => console.error(`listening to ${windowEvents[event]} failed:`, err));
  void subscribe('focus', onFocus);
  void subscribe('blur', onBlur);
  void subscribe('minimized', (minimized) => set({ minimized: minimized === true }));

  const stop = () => {
    stopped = true;
    win.removeEventListener('focus', onFocus);
    win.removeEventListener('blur', onBlur);
    doc.removeEventListener('visibilitychange', onVisibility);
    for (const off of native.splice(0)) off();
  };
  return { presence: { subscribe: state.subscribe }, stop };
}
