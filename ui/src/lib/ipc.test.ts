import { describe, expect, it, vi } from 'vitest';
import {
  appVersion,
  beforeClose,
  flushBeforeClose,
  INPUT_MARK_KEY,
  INPUT_MARK_SCREEN,
  KEY_MARK_WAIT_MS,
  POINTER_MARK_WAIT_MS,
  installDragRegions,
  invoke,
  listen,
  setBackend,
} from './ipc';
import { FakeBackend } from '../test/fakeBackend';

describe('invoke', () => {
  it('sends the command name and its argument object, and answers the value', async () => {
    const fake = new FakeBackend().answer('check_updates', { up_to_date: true }).answer('launch_game', null).install();
    await expect(invoke('check_updates', { fullVerify: true })).resolves.toEqual({ up_to_date: true });
    await invoke('launch_game');
    expect(fake.calls).toEqual([
      { cmd: 'check_updates', args: { fullVerify: true } },
      { cmd: 'launch_game', args: {} },
    ]);
  });

  it('rejects with exactly the rejection the native side sent', async () => {
    const err = { code: 'IO', message: 'disk full (os error 28)', data: null };
    new FakeBackend().fail('start_download', err).install();
    await expect(invoke('start_download')).rejects.toBe(err);
    await expect(invoke('nope')).rejects.toBe('Command nope not found');
  });

  it('sends plain data even when given proxies the webview could not clone', async () => {
    const fake = new FakeBackend().answer('install_launcher_update', null).install();
    const info = new Proxy({ version: '1.4.0', notes: undefined }, {});
    expect(() => structuredClone(info)).toThrow();
    await invoke('install_launcher_update', { info });
    expect(fake.calls).toEqual([{ cmd: 'install_launcher_update', args: { info: { version: '1.4.0' } } }]);
  });

  it('treats a reply that is not an envelope as a refusal', async () => {
    setBackend({ post: async () => undefined });
    await expect(invoke('get_theme')).rejects.toBe('Command get_theme got no answer');
  });

  it('goes through the webview message handler by default', async () => {
    const postMessage = vi.fn(async () => ({ ok: true, value: '1.3.4' }));
    (window as unknown as { webkit: unknown }).webkit = { messageHandlers: { ipc: { postMessage } } };
    try {
      await expect(appVersion()).resolves.toBe('1.3.4');
      expect(postMessage).toHaveBeenCalledWith({ cmd: 'plugin:app|version', args: {} });
    } finally {
      delete (window as unknown as { webkit?: unknown }).webkit;
    }
  });
});

describe('listen', () => {
  it('subscribes natively, delivers events from the shell, and unsubscribes', async () => {
    const fake = new FakeBackend().install();
    const got: unknown[] = [];
    const off = await listen('download-progress', (p) => got.push(p));
    expect(fake.callsOf('plugin:event|listen')).toEqual([{ event: 'download-progress' }]);

    const shell = (window as unknown as { __QL_IPC__: { emit(e: string, p: unknown): void } }).__QL_IPC__;
    shell.emit('download-progress', { files_done: 1 });
    shell.emit('verify-progress', { done: 1 });
    off();
    off();
    shell.emit('download-progress', { files_done: 2 });

    expect(got).toEqual([{ files_done: 1 }]);
    expect(fake.callsOf('plugin:event|unlisten')).toEqual([{ event: 'download-progress' }]);
  });

  it('drops the handler when the shell refuses the subscription', async () => {
    const fake = new FakeBackend().fail('plugin:event|listen', 'Command plugin:event|listen not allowed by ACL').install();
    const handler = vi.fn();
    await expect(listen('game-started', handler)).rejects.toMatch(/not allowed by ACL/);
    fake.emit('game-started');
    expect(handler).not.toHaveBeenCalled();
  });
});

describe('drag regions', () => {
  it('moves the window only for a left press on the marked element itself', async () => {
    const fake = new FakeBackend().install();
    document.body.innerHTML = '<div id="bar" data-drag-region><span id="title">t</span></div>';
    const remove = installDragRegions();
    try {
      const bar = document.getElementById('bar')!;
      document.getElementById('title')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
      bar.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 2 }));
      bar.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 1 }));
      bar.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 2 }));
      await Promise.resolve();
      expect(fake.names()).toEqual(['plugin:window|start_dragging', 'plugin:window|toggle_maximize']);
    } finally {
      remove();
      document.body.innerHTML = '';
    }
  });
});

describe('before the window closes', () => {
  it('runs every task, waits for all of them, and survives one that fails', async () => {
    const ran: string[] = [];
    let finishSlow!: () => void;
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const removers = [
      beforeClose(() => new Promise<void>((resolve) => (finishSlow = resolve)).then(() => ran.push('slow'))),
      beforeClose(() => {
        throw new Error('broken');
      }),
      beforeClose(() => Promise.reject(new Error('refused'))),
      beforeClose(() => ran.push('quick')),
    ];
    const removed = beforeClose(() => ran.push('removed'));
    removed();
    try {
      let done = false;
      const shell = (window as unknown as { __QL_IPC__: { flush(): Promise<void> } }).__QL_IPC__;
      const flush = shell.flush().then(() => (done = true));
      await Promise.resolve();
      await Promise.resolve();
      expect(ran).toEqual(['quick']);
      expect(done).toBe(false);
      finishSlow();
      await flush;
      expect(ran).toEqual(['quick', 'slow']);
      expect(error).toHaveBeenCalledTimes(2);
    } finally {
      for (const remove of removers) remove();
      error.mockRestore();
    }
    await flushBeforeClose();
    expect(ran).toEqual(['quick', 'slow']);
  });

  it('waits for the marks sent behind the input, and hides them from the rest of the page', async () => {
    const ran: string[] = [];
    const seen: string[] = [];
    const record = (e: Event) => seen.push(e.type);
    window.addEventListener('keydown', record);
    window.addEventListener('mousemove', record);
    const remove = beforeClose(() => ran.push('saved'));
    const key = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: INPUT_MARK_KEY }));
    const move = (screen: number) =>
      window.dispatchEvent(new MouseEvent('mousemove', { screenX: screen, screenY: screen, clientX: 5, clientY: 5 }));
    try {
      // A player's own key of that name, before any close, is the player's.
      key();
      expect(seen).toEqual(['keydown']);
      let done = false;
      const flush = flushBeforeClose({ key: true, pointer: true }).then(() => (done = true));
      move(300);
      key();
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect({ ran, done }).toEqual({ ran: [], done: false });
      move(INPUT_MARK_SCREEN + 5);
      await flush;
      expect(ran).toEqual(['saved']);
      expect(seen).toEqual(['keydown', 'mousemove']);
    } finally {
      remove();
      window.removeEventListener('keydown', record);
      window.removeEventListener('mousemove', record);
    }
  });

  // A minimised window's pointer mark, or one merged with the player's own moves, never comes; keys
  // beyond what the page takes in a second hold the key mark past the shell's bound.
  it('saves what it holds once the wait for a missing mark is over, and still hides the mark when it comes late', async () => {
    vi.useFakeTimers();
    const ran: string[] = [];
    const seen: string[] = [];
    const record = (e: Event) => seen.push(e.type);
    window.addEventListener('keydown', record);
    const remove = beforeClose(() => ran.push('saved'));
    try {
      // The key mark in, the pointer mark lost: the save follows the pointer's wait.
      let done = false;
      let flush = flushBeforeClose({ key: true, pointer: true }).then(() => (done = true));
      window.dispatchEvent(new KeyboardEvent('keydown', { key: INPUT_MARK_KEY }));
      await vi.advanceTimersByTimeAsync(POINTER_MARK_WAIT_MS - 1);
      expect({ ran, done }).toEqual({ ran: [], done: false });
      await vi.advanceTimersByTimeAsync(1);
      await flush;
      expect(ran).toEqual(['saved']);

      // Neither mark in (keys beyond what the page takes before the bound): the key's wait decides.
      done = false;
      flush = flushBeforeClose({ key: true, pointer: true }).then(() => (done = true));
      await vi.advanceTimersByTimeAsync(KEY_MARK_WAIT_MS - 1);
      expect({ ran, done }).toEqual({ ran: ['saved'], done: false });
      await vi.advanceTimersByTimeAsync(1);
      await flush;
      expect(ran).toEqual(['saved', 'saved']);
      window.dispatchEvent(new MouseEvent('mousemove', { screenX: INPUT_MARK_SCREEN + 5, screenY: INPUT_MARK_SCREEN + 5 }));
      window.dispatchEvent(new KeyboardEvent('keydown', { key: INPUT_MARK_KEY }));
      expect(seen).toEqual([]);
    } finally {
      remove();
      window.removeEventListener('keydown', record);
      vi.useRealTimers();
    }
  });
});
