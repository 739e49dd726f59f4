import { get } from 'svelte/store';
import { json } from 'svelte-i18n';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { englishReady } from '../test/helpers';
import { errorText } from './errorText';
import { _ } from './i18n';
import type { LauncherError } from './types';

beforeAll(englishReady);

const text = (error: LauncherError) => errorText(error, get(json), get(_));
const err = (code: string, message: string, data: Record<string, unknown> | null = null): LauncherError => ({
  code,
  message,
  data,
});

describe('errorText', () => {
  it.each([
    [err('NETWORK_TIMEOUT', 'x'), 'The server did not respond in time. Network may be slow or unreachable.'],
    [err('NETWORK_CONNECT', 'x'), 'Cannot reach the server. Check your internet connection.'],
    [err('NETWORK_TLS', 'x'), 'Security/certificate error. Your system clock may be incorrect.'],
    [err('NETWORK_STATUS', 'HTTP 503 for u', { status: 503, url: 'u' }), 'Server returned HTTP 503. Please try again later.'],
    [err('NETWORK_OTHER', 'x'), 'A network error occurred.'],
    [err('IO', 'No space left on device (os error 28)'), 'File system error: No space left on device (os error 28)'],
    [err('JSON', 'x'), 'The server returned an invalid response.'],
    [err('HASH_MISMATCH', 'x', { path: 'a', expected: 'b', got: 'c' }), 'A file was corrupted during download. Click Retry to re-download.'],
    [err('CANCELLED', 'x'), 'Operation cancelled.'],
    [err('GAME_NOT_FOUND', 'x', { path: '/g' }), 'Game executable not found. Try repairing the installation.'],
    [err('GAME_ALREADY_RUNNING', 'x'), 'The game is already running.'],
    [err('DOWNLOAD_IN_PROGRESS', 'x'), 'A download is already in progress.'],
    [err('DOWNLOAD_FAILURES', 'x', { count: 1, first: 'a' }), '1 file could not be downloaded after multiple attempts.'],
    [err('DOWNLOAD_FAILURES', 'x', { count: 1234, first: 'a' }), '1,234 files could not be downloaded after multiple attempts.'],
    [err('ACCESS_DENIED', 'Access denied: /g/x', { path: '/g/x' }), 'Access denied: /g/x'],
    [err('GAME_FILES_IN_USE', 'x', { processes: 'Game (42)' }), 'The game is still running (Game (42)). Close it, then click Retry.'],
    [err('FILES_LOCKED', 'x', { count: 2, first: 'a' }), '2 game files are blocked (access denied). Close the game, check that your antivirus is not blocking the game folder, then click Retry.'],
    [err('INSTALL_NOT_WRITABLE', 'x', { path: '/opt/g' }), 'The launcher cannot write to the game folder (/opt/g). Allow it in your antivirus or reinstall the launcher in its default folder, then click Retry.'],
    [err('LAUNCHER_UPDATE_MANUAL', 'The launcher cannot update itself (r). Download it again from the website.'), 'The launcher cannot update itself (r). Download it again from the website.'],
    [err('OTHER', 'Command nope not found'), 'An unexpected error occurred: Command nope not found'],
    [err('SOMETHING_NEW', 'as the native side said'), 'as the native side said'],
  ])('%j reads %j', (error, expected) => {
    expect(text(error)).toBe(expected);
  });

  it('lets the message win over a data field of that name', () => {
    expect(text(err('IO', 'real', { message: 'data' }))).toBe('File system error: real');
  });

  it('shows the text as written when the data lacks a placeholder', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(text(err('NETWORK_STATUS', 'x'))).toBe('Server returned HTTP {status}. Please try again later.');
  });
});
