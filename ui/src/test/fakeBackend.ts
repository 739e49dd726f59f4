// A stand-in for the native side, reached through the same transport interface as the webview's.
import type { Backend, IpcArgs, IpcMessage } from '../lib/ipc';
import { dispatchEvent, setBackend } from '../lib/ipc';

type Handler = (args: IpcArgs) => unknown;

export interface Deferred {
  resolve(value?: unknown): void;
  reject(error: unknown): void;
}

/** Marks a handler's result as a rejection of the call (a LauncherError object or a plain text). */
export class Rejection {
  constructor(readonly error: unknown) {}
}

export class FakeBackend implements Backend {
  readonly calls: IpcMessage[] = [];
  private readonly handlers = new Map<string, Handler>();

  constructor() {
    for (const cmd of [
      'plugin:event|listen',
      'plugin:event|unlisten',
      'plugin:window|minimize',
      'plugin:window|close',
      'plugin:window|start_dragging',
      'plugin:window|toggle_maximize',
    ]) {
      this.answer(cmd, null);
    }
    this.answer('plugin:app|version', '1.3.4');
  }

  async post(message: IpcMessage): Promise<unknown> {
    this.calls.push(structuredClone(message));
    const handler = this.handlers.get(message.cmd);
    if (!handler) return { ok: false, error: `Command ${message.cmd} not found` };
    try {
      const value = await handler(message.args);
      if (value instanceof Rejection) return { ok: false, error: value.error };
      return { ok: true, value: value === undefined ? null : value };
    } catch (error) {
      return { ok: false, error };
    }
  }

  /** Every later call of `cmd` answers `value`. */
  answer(cmd: string, value: unknown): this {
    this.handlers.set(cmd, () => value);
    return this;
  }

  /** Every later call of `cmd` fails with `error`. */
  fail(cmd: string, error: unknown): this {
    this.handlers.set(cmd, () => new Rejection(error));
    return this;
  }

  on(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  /** The next call of `cmd` waits until the test settles it. */
  hold(cmd: string): Deferred {
    let settle!: (value: unknown) => void;
    const answer = new Promise((resolve) => (settle = resolve));
    this.handlers.set(cmd, () => answer);
    return {
      resolve: (value = null) => settle(value),
      reject: (error) => settle(new Rejection(error)),
    };
  }

  callsOf(cmd: string): IpcArgs[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  names(): string[] {
    return this.calls.map((c) => c.cmd);
  }

  /** Sends a native event the way the shell does. */
  emit(event: string, payload: unknown = null): void {
    dispatchEvent(event, payload);
  }

  install(): this {
    setBackend(this);
    return this;
  }
}
