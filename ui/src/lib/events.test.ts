import fs from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { FakeBackend } from '../test/fakeBackend';
import { nativeEvents, onEvent, onFocusChanged, windowEvents, type NativeEvent } from './events';

const source = path.resolve(import.meta.dirname, '../../../src');
const read = (file: string) => fs.readFileSync(path.join(source, file), 'utf8');

// The events the native side can send: each alternative of `bridge::Event`, by the NAME its type carries.
function nativeEventNames(): string[] {
  const header = read('platform/bridge/events.hpp');
  const alternatives = header.match(/using Event\s*=\s*std::variant<([^>]*)>/)?.[1] ?? '';
  const types = [...alternatives.matchAll(/events::(\w+)/g)].map((m) => m[1]);
  expect(types.length).toBeGreaterThan(0);
  return types.map((type) => {
    const name = header.match(new RegExp(`struct ${type} \\{[^}]*?NAME = "([^"]+)"`))?.[1];
    expect(name, `the NAME of events::${type}`).toBeDefined();
    return name!;
  });
}

describe('the native events', () => {
  it('are the ones the native side sends', () => {
    expect(Object.keys(nativeEvents).sort()).toEqual(nativeEventNames().sort());
  });

  it('of the window are the ones the shell sends', () => {
    const shell = path.join(source, 'platform', 'shell');
    const sent = fs
      .readdirSync(shell)
      .filter((f) => f.endsWith('.cpp'))
      .flatMap((f) => [...read(path.join('platform', 'shell', f)).matchAll(/"(window:\/\/[a-z-]+)"/g)].map((m) => m[1]));
    expect([...new Set(sent)].sort()).toEqual(Object.values(windowEvents).sort());
  });

  const launcherError = { code: 'FILES_LOCKED', message: 'locked', data: { count: 2, first: 'a' } };
  it.each<[NativeEvent, unknown, unknown]>([
    [
      'download-progress',
      { total_bytes: 10, completed_bytes: 4, files_done: 1, files_total: 3, current_file: 'a/b', speed_bps: 7 },
      { total_bytes: 10, completed_bytes: 4, files_done: 1, files_total: 3, current_file: 'a/b', speed_bps: 7 },
    ],
    [
      'download-progress',
      { total_bytes: '10', completed_bytes: null, current_file: 3 },
      { total_bytes: 0, completed_bytes: 0, files_done: 0, files_total: 0, current_file: '', speed_bps: 0 },
    ],
    ['verify-progress', { done: 3, total: 9 }, { done: 3, total: 9 }],
    ['verify-progress', null, { done: 0, total: 0 }],
    ['file-completed', { path: 'data/a.pak', files_done: 2, files_total: 5 }, { path: 'data/a.pak', files_done: 2, files_total: 5 }],
    ['file-completed', 'x', { path: '', files_done: 0, files_total: 0 }],
    ['download-complete', null, null],
    ['download-error', launcherError, launcherError],
    ['download-error', 'plain text', 'plain text'],
    ['game-started', null, null],
    ['game-exited', 3, 3],
    ['game-exited', null, null],
  ])('%s hands %j to its listeners as %j', async (event, sent, received) => {
    const fake = new FakeBackend().install();
    const got: unknown[] = [];
    const off = await onEvent(event, (payload) => got.push(payload));
    expect(fake.callsOf('plugin:event|listen')).toEqual([{ event }]);
    fake.emit(event, sent);
    off();
    fake.emit(event, sent);
    expect(got).toEqual([received]);
  });

  it('reports focus gain and loss from the window events', async () => {
    const fake = new FakeBackend().install();
    const seen: boolean[] = [];
    const off = await onFocusChanged((f) => seen.push(f));
    fake.emit('window://focus');
    fake.emit('window://blur');
    off();
    fake.emit('window://focus');
    expect(seen).toEqual([true, false]);
  });

  // A listener written with a bare name would slip past the list and its payload checks.
  it('are listened to through this list only', () => {
    const root = path.resolve(import.meta.dirname, '..');
    const sources = (fs.readdirSync(root, { recursive: true }) as string[]).filter(
      (f) => /\.(ts|svelte)$/.test(f) && !/\.test\.ts$/.test(f) && !f.startsWith('test'),
    );
    const callers = sources.filter((f) => /\blisten\s*[(<]/.test(fs.readFileSync(path.join(root, f), 'utf8')));
    expect(callers.sort()).toEqual([path.join('lib', 'events.ts'), path.join('lib', 'ipc.ts')].sort());
  });
});
