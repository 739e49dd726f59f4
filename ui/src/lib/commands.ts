// The native commands the page calls, and no others: `cancel_download` and `reset_local_state`
// are deliberately absent.
import { invoke } from './ipc';
import type { FileEntry, LaunchOptions, LauncherUpdate, SoundSettings, UpdateCheckResult } from './types';

export const commands = {
  getLocale: () => invoke<string | null>('get_locale'),
  getOsLocale: () => invoke<string>('get_os_locale'),
  setLocale: (locale: string) => invoke<void>('set_locale', { locale }),
  getTheme: () => invoke<string | null>('get_theme'),
  setTheme: (theme: string) => invoke<void>('set_theme', { theme }),
  getSound: () => invoke<SoundSettings | null>('get_sound'),
  setSound: (enabled: boolean, volume: number) => invoke<void>('set_sound', { enabled, volume }),
  getLaunchOptions: () => invoke<Partial<LaunchOptions> | null>('get_launch_options'),
  getOsPlatform: () => invoke<string | null>('get_os_platform'),
  setLaunchOptions: (opts: LaunchOptions) => invoke<void>('set_launch_options', { opts }),
  checkUpdates: (fullVerify = false) => invoke<UpdateCheckResult>('check_updates', { fullVerify }),
  startDownload: (files: FileEntry[], manifestPaths: string[], version: string) =>
    invoke<void>('start_download', { files, manifestPaths, version }),
  launchGame: () => invoke<void>('launch_game'),
  gameIsRunning: () => invoke<boolean>('game_is_running'),
  downloadIsRunning: () => invoke<boolean>('download_is_running'),
  getErrorReport: () => invoke<string>('get_error_report'),
  getEnvironment: () => invoke<string>('get_environment'),
  openUrl: (url: string) => invoke<void>('open_url', { url }),
  checkLauncherUpdate: () => invoke<LauncherUpdate | null>('check_launcher_update'),
  installLauncherUpdate: (info: LauncherUpdate) => invoke<void>('install_launcher_update', { info }),
};
