// The main screen's state machine: check, update, play; native events; offline and focus re-checks.
import { commands } from './commands';
import { isLauncherError } from './errors';
import { initLocale } from './i18n';
import { DownloadRate, noRate, type ShownRate } from './downloadRate';
import { onEvent, onFocusChanged } from './events';
import type { UnlistenFn } from './ipc';
import { loadLaunchOptions } from './launchOptions';
import { loadSound, playUpdated } from './sound';
import { loadTheme } from './theme';
import type { DownloadProgress, LauncherError, LauncherUpdate, UpdateCheckResult, VerifyProgress } from './types';

export type Status =
  | 'boot'
  | 'checking'
  | 'up_to_date'
  | 'outdated'
  | 'downloading'
  | 'launching'
  | 'playing'
  | 'offline'
  | 'error';

export const OFFLINE_RETRY_MS = 10_000;
export const FOCUS_RECHECK_MS = 60_000;

const OFFLINE_CODES = new Set(['NETWORK_CONNECT', 'NETWORK_TIMEOUT']);
const BUSY: ReadonlySet<Status> = new Set(['downloading', 'playing', 'launching', 'checking']);

export const noDownloadProgress = (): DownloadProgress => ({
  total_bytes: 0,
  completed_bytes: 0,
  files_done: 0,
  files_total: 0,
  current_file: '',
  speed_bps: 0,
});

export class Launcher {
  status = $state<Status>('boot');
  // Values arrive and leave whole (answers, payloads, command arguments): no deep reactivity needed.
  checkResult = $state.raw<UpdateCheckResult | null>(null);
  verifyProgress = $state.raw<VerifyProgress>({ done: 0, total: 0 });
  downloadProgress = $state.raw<DownloadProgress>(noDownloadProgress());
  /** The speed measured by the page from the progress reports, and the counts it was measured at. */
  downloadRate = $state.raw<ShownRate>(noRate());
  error = $state.raw<LauncherError | null>(null);
  /** A check started while offline is under way: the footer keeps the offline panel and shows it checking. */
  offlineRecheck = $state(false);
  launcherUpdate = $state.raw<LauncherUpdate | null>(null);
  lastFocusCheck = 0;

  private readonly rate: DownloadRate;
  private offlineTimer: ReturnType<typeof setInterval> | null = null;
  private subscriptions: UnlistenFn[] = [];
  private ended = false;

  constructor(private readonly now: () => number = () => Date.now()) {
    this.rate = new DownloadRate(now);
  }

  /** Runs once when the screen is mounted. */
  async start(): Promise<void> {
    void initLocale();
    void loadTheme();
    void loadSound();
    void loadLaunchOptions();
    this.checkLauncherUpdate();

    await this.subscribe(() => onFocusChanged((focused) => focused && this.onWindowFocused()));
    await this.subscribe(() => onEvent('download-progress', (p) => this.onDownloadProgress(p)));
    await this.subscribe(() => onEvent('download-complete', () => this.onDownloadComplete()));
    await this.subscribe(() => onEvent('download-error', (p) => this.handleError(p)));
    await this.subscribe(() => onEvent('verify-progress', (p) => (this.verifyProgress = p)));
    await this.subscribe(() => onEvent('game-started', () => (this.status = 'playing')));
    await this.subscribe(() => onEvent('game-exited', () => this.onGameExited()));
    if (this.ended) return;

    let running = false;
    try {
      running = (await commands.gameIsRunning()) === true;
    } catch (err) {
      // The check that follows shows what is wrong, if anything is.
      console.error('game_is_running failed:', err);
    }
    if (running) {
      this.status = 'playing';
      return;
    }
    // A page loaded again mid-download (its process had ended) follows the download: a check now
    // would meet the download's own lock.
    let downloading = false;
    try {
      downloading = (await commands.downloadIsRunning()) === true;
    } catch (err) {
      console.error('download_is_running failed:', err);
    }
    // Unless the download's end has come meanwhile.
    if (downloading && (this.status === 'boot' || this.status === 'downloading')) this.followDownload();
    else if (this.status === 'boot') await this.runCheck(false);
  }

  /** Runs once when the screen goes away. */
  dispose(): void {
    this.ended = true;
    for (const end of this.subscriptions.splice(0)) end();
    this.stopOfflineRetry();
  }

  async runCheck(fullVerify = false): Promise<void> {
    this.offlineRecheck = this.status === 'offline';
    this.status = 'checking';
    this.error = null;
    this.verifyProgress = { done: 0, total: 0 };
    try {
      const result = await commands.checkUpdates(fullVerify);
      this.checkResult = result;
      this.stopOfflineRetry();
      this.offlineRecheck = false;
      this.status = result.up_to_date ? 'up_to_date' : 'outdated';
    } catch (err) {
      this.offlineRecheck = false;
      this.handleError(err);
    }
  }

  async startUpdate(): Promise<void> {
    const result = this.checkResult;
    if (!result) return;
    this.status = 'downloading';
    this.error = null;
    this.downloadProgress = {
      ...noDownloadProgress(),
      total_bytes: result.total_bytes,
      files_total: result.files_to_download.length,
    };
    this.rate.reset();
    this.downloadRate = noRate();
    try {
      await commands.startDownload(result.files_to_download, result.manifest_paths, result.remote_version);
    } catch (err) {
      this.handleError(err);
    }
  }

  async playGame(): Promise<void> {
    this.status = 'launching';
    this.error = null;
    try {
      await commands.launchGame();
    } catch (err) {
      this.handleError(err);
    }
  }

  handleError(value: unknown): void {
    if (isLauncherError(value)) {
      this.error = value;
      if (OFFLINE_CODES.has(value.code)) {
        this.status = 'offline';
        this.startOfflineRetry();
      } else {
        this.status = 'error';
      }
      return;
    }
    this.error = { code: 'OTHER', message: String(value), data: null };
    this.status = 'error';
  }

  startOfflineRetry(): void {
    // After the screen has gone, a late answer must not leave a timer behind.
    if (this.offlineTimer !== null || this.ended) return;
    this.offlineTimer = setInterval(() => {
      if (this.status === 'offline') void this.runCheck(false);
    }, OFFLINE_RETRY_MS);
  }

  stopOfflineRetry(): void {
    if (this.offlineTimer === null) return;
    clearInterval(this.offlineTimer);
    this.offlineTimer = null;
  }

  get offlineRetryRunning(): boolean {
    return this.offlineTimer !== null;
  }

  onWindowFocused(): void {
    if (BUSY.has(this.status)) return;
    const now = this.now();
    if (now - this.lastFocusCheck < FOCUS_RECHECK_MS) return;
    this.lastFocusCheck = now;
    void this.runCheck(false);
    this.checkLauncherUpdate();
  }

  dismissLauncherUpdate(): void {
    this.launcherUpdate = null;
  }

  private followDownload(): void {
    if (this.status === 'downloading') return;
    this.status = 'downloading';
    this.error = null;
    this.rate.reset();
    this.downloadRate = noRate();
  }

  private onDownloadProgress(progress: DownloadProgress): void {
    // A page loaded again mid-download (its process had ended) may learn of the download here first.
    this.followDownload();
    this.downloadProgress = progress;
    this.downloadRate = this.rate.add(progress.completed_bytes, progress.total_bytes);
  }

  private onDownloadComplete(): void {
    const known = this.checkResult;
    if (known) {
      this.checkResult = {
        ...known,
        local_version: known.remote_version,
        up_to_date: true,
        files_to_download: [],
        total_bytes: 0,
      };
    }
    this.status = 'up_to_date';
    playUpdated();
    this.checkIfUnknown();
  }

  private onGameExited(): void {
    this.status = 'up_to_date';
    this.checkIfUnknown();
  }

  // A page loaded again while a download or the game ran has no check of its own; the status line
  // needs one once that work is over.
  private checkIfUnknown(): void {
    if (!this.checkResult && !this.ended) void this.runCheck(false);
  }

  private checkLauncherUpdate(): void {
    commands.checkLauncherUpdate().then(
      (update) => {
        if (typeof update === 'object' && update !== null) this.launcherUpdate = update;
      },
      () => {},
    );
  }

  private async subscribe(open: () => Promise<UnlistenFn>): Promise<void> {
    try {
      const end = await open();
      if (this.ended) end();
      else this.subscriptions.push(end);
    } catch (err) {
      console.error('event subscription failed:', err);
    }
  }
}
