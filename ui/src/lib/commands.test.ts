import { describe, expect, it } from 'vitest';
import { FakeBackend } from '../test/fakeBackend';
import { commands } from './commands';

const pageCommands = [
  'get_locale', 'get_os_locale', 'set_locale', 'get_theme', 'set_theme', 'get_sound', 'set_sound',
  'get_launch_options', 'get_os_platform', 'set_launch_options', 'check_updates', 'start_download',
  'launch_game', 'game_is_running', 'download_is_running', 'get_error_report', 'get_environment', 'open_url',
  'check_launcher_update', 'install_launcher_update',
];

describe('commands', () => {
  it('reaches exactly the 20 commands of the page, with camelCase argument keys', async () => {
    const fake = new FakeBackend().install();
    for (const name of pageCommands) fake.answer(name, null);
    const info = { version: '1.4.0', installer_url: 'https://x/y', installer_sha256: 'ab', released_at: 't' };
    await commands.getLocale();
    await commands.getOsLocale();
    await commands.setLocale('fr');
    await commands.getTheme();
    await commands.setTheme('blue');
    await commands.getSound();
    await commands.setSound(true, 0.5);
    await commands.getLaunchOptions();
    await commands.getOsPlatform();
    await commands.setLaunchOptions({} as never);
    await commands.checkUpdates();
    await commands.startDownload([], ['a'], '2.0');
    await commands.launchGame();
    await commands.gameIsRunning();
    await commands.downloadIsRunning();
    await commands.getErrorReport();
    await commands.getEnvironment();
    await commands.openUrl('https://example.org');
    await commands.checkLauncherUpdate();
    await commands.installLauncherUpdate(info);
    expect(Object.keys(commands)).toHaveLength(20);
    expect(fake.names()).toEqual(pageCommands);
    expect(fake.callsOf('check_updates')).toEqual([{ fullVerify: false }]);
    expect(fake.callsOf('start_download')).toEqual([{ files: [], manifestPaths: ['a'], version: '2.0' }]);
    expect(fake.callsOf('set_sound')).toEqual([{ enabled: true, volume: 0.5 }]);
    expect(fake.callsOf('install_launcher_update')).toEqual([{ info }]);
  });

  it('is the only way the page reaches the native side', () => {
    const sources = import.meta.glob(['/src/**/*.ts', '/src/**/*.svelte', '!/src/**/*.test.ts', '!/src/test/**'], {
      query: '?raw',
      import: 'default',
      eager: true,
    }) as Record<string, string>;
    const callers = Object.entries(sources)
      .filter(([, text]) => /\binvoke\s*[<(]/.test(text))
      .map(([path]) => path);
    expect(callers.sort()).toEqual(['/src/lib/commands.ts', '/src/lib/ipc.ts']);
    const all = Object.values(sources).join('\n');
    expect(all).not.toMatch(/['"](cancel_download|reset_local_state)['"]/);
    expect(all).not.toMatch(/localStorage|sessionStorage|indexedDB/);
  });
});
