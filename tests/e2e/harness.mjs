// What the end-to-end scenarios share: a generated release, nginx serving it over HTTPS on the
// port compiled into the launcher, the launcher started by WebKitWebDriver with its own folders,
// and waits on the page's own elements.
//
// Environment (set by tests/e2e/CMakeLists.txt): QL_LAUNCHER, QL_MAKE_RELEASE, QL_WM_CLOSE, QL_E2E_PORT,
// QL_E2E_TLS (the folder with server.pem and server.key), QL_SOURCE_DIR, QL_ARTIFACTS, QL_E2E_RUN
// (the build folder's record of the servers it started), QL_APP_VERSION (the launcher's version, when
// the build sets it). QL_E2E_TIME_SCALE (default 1) multiplies every time limit: raise it on a machine
// busy with other work. QL_E2E_SCENARIO picks one scenario of a file (see `scenario`).
//
// Every process started here ends with the test, however it ends: each is started with a
// parent-death signal (it is killed when its parent dies, even by SIGKILL) in a process group of its
// own, and the ctest command runs under tests/support/test_guard.cpp, which ends whatever is left.

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { remote } from 'webdriverio';

export const env = {
  launcher: path.resolve(process.env.QL_LAUNCHER ?? 'build/debug/src/lib/quarvelin-launcher'),
  makeRelease: path.resolve(process.env.QL_MAKE_RELEASE ?? 'build/debug/tools/make-release/make-release'),
  port: Number(process.env.QL_E2E_PORT),
  tls: path.resolve(process.env.QL_E2E_TLS ?? 'build/debug/e2e-tls'),
  source: path.resolve(process.env.QL_SOURCE_DIR ?? '.'),
  artifacts: path.resolve(process.env.QL_ARTIFACTS ?? 'build/e2e'),
  wmClose: path.resolve(process.env.QL_WM_CLOSE ?? 'build/debug/tests/e2e/ql-wm-close'),
  fakeAppImage: path.resolve(process.env.QL_FAKE_APPIMAGE ?? 'build/debug/tests/unit/updater/fake_appimage'),
};
// Beside the artifacts folder (in the build folder) unless said otherwise.
env.run = path.resolve(process.env.QL_E2E_RUN ?? path.join(path.dirname(env.artifacts), 'e2e-run'));
export const baseUrl = `https://127.0.0.1:${env.port}`;
// The launcher's own version: the build's (QL_APP_VERSION), else the project's in CMakeLists.txt.
export const appVersion =
  process.env.QL_APP_VERSION ??
  fs.readFileSync(new URL('../../CMakeLists.txt', import.meta.url), 'utf8').match(/\bproject\([^)]*\bVERSION ([0-9.]+)/)[1];

// Time limits below are what an unloaded machine needs with a wide margin; the scale stretches them all.
export const timeScale = (() => {
  const text = process.env.QL_E2E_TIME_SCALE ?? '1';
  const value = Number(text);
  if (!(value > 0)) throw new Error(`QL_E2E_TIME_SCALE must be a number above 0, not "${text}"`);
  return value;
})();
export const scaled = (ms) => Math.round(ms * timeScale);

// A helper process that ends when this one does, even when this one is killed: `setpriv` gives it a
// parent-death signal before it starts, and it gets a process group of its own (signals meant for
// the test's group do not reach it half-way; this process ends it).
export function spawnChild(command, args, options = {}) {
  return spawn('setpriv', ['--pdeathsig', 'KILL', '--', command, ...args], {
    stdio: ['ignore', 'inherit', 'inherit'],
    detached: true,
    ...options,
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `check` every 50 ms until it answers a truthy value or `limitMs` (times the scale) passes;
// the failure names `what` it waited for.
export async function until(check, limitMs, what) {
  const limit = scaled(limitMs);
  const end = Date.now() + limit;
  for (;;) {
    const value = await check().catch(() => undefined);
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out after ${limit} ms waiting for ${what}${scaleNote()}`);
    await sleep(50);
  }
}

const scaleNote = () =>
  timeScale === 1 ? ' (on a busy machine, raise QL_E2E_TIME_SCALE)' : ` (QL_E2E_TIME_SCALE=${timeScale})`;

// Waits for a child process to end; answers its exit code, or the signal that ended it.
export function exited(child, limitMs, what) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(child.exitCode ?? child.signalCode);
  return new Promise((resolve, reject) => {
    const limit = scaled(limitMs);
    const timer = setTimeout(
      () => reject(new Error(`timed out after ${limit} ms waiting for ${what} to exit${scaleNote()}`)),
      limit,
    );
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      resolve(code ?? signal);
    });
  });
}

// One scenario of a file, run as its own ctest test: with QL_E2E_SCENARIO=<name> only that one runs
// (tests/e2e/CMakeLists.txt adds a test per `scenario('<name>'` it finds in the file). A filter that
// names no scenario of the file fails the run instead of passing with nothing run.
const onlyScenario = process.env.QL_E2E_SCENARIO;
const scenarioNames = [];
export function scenario(name, title, body) {
  if (scenarioNames.length === 0 && onlyScenario) {
    setImmediate(() => {
      if (!scenarioNames.includes(onlyScenario)) {
        throw new Error(`QL_E2E_SCENARIO=${onlyScenario} names no scenario of this file: ${scenarioNames.join(', ')}`);
      }
    });
  }
  scenarioNames.push(name);
  if (!onlyScenario || onlyScenario === name) test(title, body);
}

export function tempDir(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `ql-e2e-${name}-`));
}

export const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

// The demo game (launch script, game binary, small files in nested folders, one large file) turned
// into a release by tools/make-release. Returns { source, site, manifest }: `site` holds linux/.
// `prepare` may change the game's files before the release is made from them.
export function makeRelease(work, { largeMib = 16, smallFiles = 40, version = '1.0.0', prepare } = {}) {
  const source = path.join(work, 'game');
  const site = path.join(work, 'site');
  execFileSync('python3', [path.join(env.source, 'demo', 'make-game.py'), source, String(largeMib), String(smallFiles)]);
  prepare?.(source);
  execFileSync(env.makeRelease, ['--version', version, source, path.join(site, 'linux')]);
  const manifest = JSON.parse(fs.readFileSync(path.join(site, 'linux', 'manifest.json'), 'utf8'));
  return { source, site, manifest };
}

// A copy of a release's site for one scenario (hard links: scenarios may remove or replace files).
export function copySite(site, into) {
  execFileSync('cp', ['-al', site, into]);
  return into;
}

const portOpen = (port) =>
  new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });

// A process left by an earlier run that was killed before it could clean up: its record names its
// process id and the command line it was started with, so a reused id is never taken for it.
function endStale(record) {
  if (!fs.existsSync(record)) return;
  const { pid, cmdline } = JSON.parse(fs.readFileSync(record, 'utf8'));
  let current = null;
  try {
    current = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
  } catch {
    // gone
  }
  if (current === cmdline) {
    console.error(`ending ${path.basename(record, '.json')} ${pid} left by an earlier run`);
    process.kill(pid, 'SIGKILL');
  }
  fs.rmSync(record, { force: true });
}

function writeRecord(record, child) {
  const cmdline = fs.readFileSync(`/proc/${child.pid}/cmdline`, 'utf8');
  fs.mkdirSync(path.dirname(record), { recursive: true });
  fs.writeFileSync(record, JSON.stringify({ pid: child.pid, cmdline }));
}

// Who listens on a TCP port, in words for a failure message.
function listener(port) {
  try {
    const lines = execFileSync('ss', ['-Hltnp', `sport = :${port}`], { encoding: 'utf8' }).trim();
    return lines || 'nothing';
  } catch {
    return 'unknown (ss failed)';
  }
}

// nginx with the demo's configuration file, on the launcher's port, serving `root`. `extra` goes into
// the server block (a rate limit, a slow location). It runs in the foreground as one process (no
// daemon, no workers), a child of this one; its record in QL_E2E_RUN lets the next run stop it if
// this run is killed before it can.
export class Server {
  constructor(root, { extra = '' } = {}) {
    this.root = root;
    this.prefix = fs.mkdtempSync(path.join(os.tmpdir(), 'ql-e2e-nginx-'));
    this.record = path.join(env.run, 'nginx.json');
    fs.mkdirSync(path.join(this.prefix, 'logs'));
    fs.mkdirSync(path.join(this.prefix, 'tmp'));
    const template = fs.readFileSync(path.join(env.source, 'demo', 'nginx.conf.in'), 'utf8');
    const values = {
      USER: process.getuid() === 0 ? 'user root;' : '',
      PREFIX: this.prefix,
      PORT: String(env.port),
      ROOT: root,
      CERT: path.join(env.tls, 'server.pem'),
      KEY: path.join(env.tls, 'server.key'),
      EXTRA: extra,
    };
    this.conf = path.join(this.prefix, 'nginx.conf');
    fs.writeFileSync(this.conf, template.replace(/@([A-Z]+)@/g, (_, name) => values[name]));
  }

  get args() {
    return ['-c', this.conf, '-p', this.prefix, '-e', path.join(this.prefix, 'logs', 'error.log')];
  }

  nginx(...args) {
    execFileSync('nginx', [...this.args, ...args]);
  }

  async start() {
    endStale(this.record);
    if (await portOpen(env.port)) {
      await until(async () => !(await portOpen(env.port)), 10_000, `port ${env.port} to be free`).catch((e) => {
        throw new Error(`${e.message}; listening there: ${listener(env.port)}`);
      });
    }
    this.process = spawnChild('nginx', [...this.args, '-g', 'daemon off; master_process off;']);
    const child = this.process;
    await until(
      async () => {
        if (child.exitCode !== null) throw new Error(`nginx exited with ${child.exitCode}: ${this.errorLog()}`);
        return portOpen(env.port);
      },
      10_000,
      'nginx to listen',
    ).catch((e) => {
      throw child.exitCode !== null ? new Error(`nginx exited with ${child.exitCode}: ${this.errorLog()}`) : e;
    });
    writeRecord(this.record, child);
  }

  // Holds the server still: connections stay open and no byte is sent until `resume`.
  pause() {
    this.process.kill('SIGSTOP');
  }

  resume() {
    this.process.kill('SIGCONT');
  }

  async stop() {
    const child = this.process;
    if (!child) return;
    this.process = undefined;
    child.kill('SIGTERM');
    child.kill('SIGCONT'); // a paused server wakes to end
    await exited(child, 10_000, 'nginx');
    fs.rmSync(this.record, { force: true });
    await until(async () => !(await portOpen(env.port)), 10_000, 'nginx to stop listening');
  }

  errorLog() {
    const file = path.join(this.prefix, 'logs', 'error.log');
    return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').trim() : '(no error log)';
  }

  accessLog() {
    return fs.readFileSync(path.join(this.prefix, 'logs', 'access.log'), 'utf8');
  }

  async dispose() {
    await this.stop().catch(() => {});
    fs.rmSync(this.prefix, { recursive: true, force: true });
  }
}

// WebKitWebDriver for the whole file.
export class Driver {
  async start() {
    this.port = await new Promise((resolve, reject) => {
      const server = net.createServer();
      server.once('error', reject);
      server.listen(0, '127.0.0.1', () => {
        const { port } = server.address();
        server.close(() => resolve(port));
      });
    });
    this.process = spawnChild('WebKitWebDriver', [`--port=${this.port}`]);
    await until(async () => (await fetch(`http://127.0.0.1:${this.port}/status`)).ok, 10_000, 'WebKitWebDriver');
  }

  // Answers when the driver has exited.
  async stop() {
    const child = this.process;
    if (!child) return;
    this.process = undefined;
    child.kill('SIGTERM');
    await exited(child, 10_000, 'WebKitWebDriver').catch(() => child.kill('SIGKILL'));
  }
}

// One player's machine: a home folder with the launcher's data folder, log folder and installation.
export class Machine {
  constructor(name) {
    this.dir = tempDir(name);
    this.home = path.join(this.dir, 'home');
    this.dataHome = path.join(this.home, 'data');
    this.installDir = path.join(this.dir, 'install');
    this.gameDir = path.join(this.installDir, 'Game', 'data');
    fs.mkdirSync(this.home, { recursive: true });
  }

  get settingsFile() {
    return path.join(this.dataHome, 'launcher', 'settings.json');
  }

  // The launcher's log, all of it (it sits in a folder named after the application identifier).
  get log() {
    if (!fs.existsSync(this.dataHome)) return '';
    return fs
      .readdirSync(this.dataHome)
      .map((dir) => path.join(this.dataHome, dir, 'logs', 'launcher.log'))
      .filter((file) => fs.existsSync(file))
      .map((file) => fs.readFileSync(file, 'utf8'))
      .join('');
  }

  get stateFile() {
    return path.join(this.dataHome, 'launcher', 'state.json');
  }

  state() {
    return JSON.parse(fs.readFileSync(this.stateFile, 'utf8'));
  }

  // The installation as a finished update leaves it: the release's files and a record of the version.
  preinstall(release) {
    fs.mkdirSync(path.dirname(this.gameDir), { recursive: true });
    execFileSync('cp', ['-r', release.source, this.gameDir]);
    fs.mkdirSync(path.dirname(this.stateFile), { recursive: true });
    fs.writeFileSync(
      this.stateFile,
      JSON.stringify({ version: release.manifest.version, installed_at: '2026-12-01T10:00:00Z', files: {} }, null, 2),
    );
  }

  // Every file of the manifest is installed with its size and digest; answers the mismatches.
  mismatches(manifest) {
    return manifest.files
      .filter((f) => {
        const file = path.join(this.gameDir, f.path);
        return !fs.existsSync(file) || fs.statSync(file).size !== f.size || sha256(file) !== f.sha256;
      })
      .map((f) => f.path);
  }

  // Processes started for this machine: the launcher, its web helpers and the game inherit its HOME.
  processes() {
    const wanted = `HOME=${this.home}`;
    return fs
      .readdirSync('/proc')
      .filter((name) => /^\d+$/.test(name) && Number(name) !== process.pid)
      .filter((pid) => {
        try {
          return fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(wanted);
        } catch {
          return false; // gone, or not ours to read
        }
      })
      .map(Number);
  }

  // The launcher's web helpers (GStreamer's plugin scan among them) outlive its window for a moment and
  // write their caches here: they end first (by themselves, or killed), then the folders go.
  async dispose() {
    await until(async () => this.processes().length === 0, 5_000, "the machine's processes to end").catch(() => {
      for (const pid of this.processes()) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // already gone
        }
      }
    });
    // A process that has ended has no environment left to read.
    await until(async () => this.processes().length === 0, 10_000, "the machine's processes to end").catch(() => {});
    fs.rmSync(this.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

// Records, inside the page, every status of the footer and what it showed: read back with
// `launcher.seen()`. The observer sees each rendered state, however short.
function installRecorder() {
  const rec = { statuses: [], texts: [], verify: [], progress: [] };
  window.__qlSeen = rec;
  const last = (list) => list[list.length - 1];
  const look = () => {
    const footer = document.querySelector('footer.footer');
    if (!footer) return;
    const status = footer.dataset.status;
    if (last(rec.statuses) !== status) rec.statuses.push(status);
    const text = footer.querySelector('.status-text')?.textContent.trim();
    if (text && last(rec.texts) !== text) rec.texts.push(text);
    const bar = footer.querySelector('.verify-bar');
    if (bar && last(rec.verify) !== bar.style.width) rec.verify.push(bar.style.width);
    const progress = footer.querySelector('.progress-container .stat-left');
    if (progress && last(rec.progress) !== progress.textContent) rec.progress.push(progress.textContent.trim());
  };
  new MutationObserver(look).observe(document.body, {
    subtree: true,
    childList: true,
    attributes: true,
    characterData: true,
  });
  look();
}

// The launcher, started by the driver through a wrapper that gives it the machine's folders and
// records its process id and exit status.
export class Launcher {
  constructor(driver, machine, { env: extra = {}, binary = env.launcher, name = 'launcher' } = {}) {
    this.driver = driver;
    this.machine = machine;
    this.pidFile = path.join(machine.dir, `${name}.pid`);
    this.statusFile = path.join(machine.dir, `${name}.status`);
    this.wrapper = path.join(machine.dir, `${name}.sh`);
    const vars = {
      HOME: machine.home,
      XDG_DATA_HOME: machine.dataHome,
      XDG_CONFIG_HOME: path.join(machine.home, 'config'),
      QUARVELIN_INSTALL_DIR: machine.installDir,
      LANG: 'en_US.UTF-8',
      ...extra,
    };
    const quote = (v) => `'${String(v).replaceAll("'", "'\\''")}'`;
    // The wrapper first gives itself a parent-death signal (it dies with the driver), then starts the
    // launcher with one (it dies with the wrapper).
    fs.writeFileSync(
      this.wrapper,
      [
        '#!/bin/sh',
        '[ -n "${QL_WRAPPED-}" ] || QL_WRAPPED=1 exec setpriv --pdeathsig KILL -- /bin/sh "$0" "$@"',
        'unset QL_WRAPPED LANGUAGE LC_ALL LC_MESSAGES',
        ...Object.entries(vars).map(([k, v]) => `${k}=${quote(v)}; export ${k}`),
        `rm -f ${quote(this.statusFile)}`,
        `setpriv --pdeathsig KILL -- ${quote(binary)} "$@" &`,
        'child=$!',
        `echo $child > ${quote(this.pidFile)}`,
        "trap 'kill $child' TERM INT",
        'wait $child',
        `echo $? > ${quote(this.statusFile)}`,
        '',
      ].join('\n'),
      { mode: 0o755 },
    );
  }

  async start() {
    this.browser = await remote({
      hostname: '127.0.0.1',
      port: this.driver.port,
      logLevel: 'warn',
      // A retried session request would start a second launcher beside a slow first one.
      connectionRetryCount: 0,
      connectionRetryTimeout: scaled(120_000),
      capabilities: { 'webkitgtk:browserOptions': { binary: this.wrapper, args: [] } },
    });
    await until(() => this.browser.execute(() => !!document.querySelector('footer.footer')), 15_000, 'the page');
    await this.browser.execute(installRecorder);
    return this;
  }

  get pid() {
    return Number(fs.readFileSync(this.pidFile, 'utf8'));
  }

  status() {
    return this.browser.execute(() => document.querySelector('footer.footer')?.dataset.status);
  }

  async waitStatus(status, limitMs = 15_000) {
    const wanted = [status].flat();
    await until(async () => wanted.includes(await this.status()), limitMs, `status ${wanted.join(' or ')}`).catch(
      async (e) => {
        throw new Error(`${e.message}; page shows ${await this.status()}, seen ${JSON.stringify(await this.seen())}`);
      },
    );
  }

  seen() {
    return this.browser.execute(() => window.__qlSeen);
  }

  text(selector) {
    return this.browser.execute((s) => document.querySelector(s)?.textContent.trim() ?? null, selector);
  }

  exists(selector) {
    return this.browser.execute((s) => !!document.querySelector(s), selector);
  }

  async click(selector) {
    const element = await this.browser.$(selector);
    const timeout = scaled(10_000);
    await element.waitForClickable({ timeout }).catch((e) => {
      throw new Error(`timed out after ${timeout} ms waiting for ${selector} to be clickable${scaleNote()}: ${e.message}`);
    });
    await element.click();
  }

  // One page call through the shell's IPC handler (the envelope travels as text: webdriverio would
  // take a result with an `error` member for a driver error).
  async ipc(cmd, args = {}) {
    const text = await this.browser.execute(
      (c, a) => window.webkit.messageHandlers.ipc.postMessage({ cmd: c, args: a }).then((v) => JSON.stringify(v)),
      cmd,
      args,
    );
    return JSON.parse(text);
  }

  async screenshot(name) {
    fs.mkdirSync(env.artifacts, { recursive: true });
    await saveScreenshot(this.browser, path.join(env.artifacts, `${name}.png`));
  }

  exitStatus() {
    return fs.existsSync(this.statusFile) ? fs.readFileSync(this.statusFile, 'utf8').trim() : null;
  }

  async waitExit(limitMs = 15_000) {
    return until(async () => this.exitStatus(), limitMs, 'the launcher to exit');
  }

  // Closes the window as the player does and waits for the process to end.
  async close() {
    await this.ipc('plugin:window|close').catch(() => {});
    const status = await this.waitExit();
    await this.browser.deleteSession().catch(() => {});
    return status;
  }

  // After a scenario, pass or fail: nothing of it keeps running. Ending the session closes the
  // window; a process that survives that is killed.
  async dispose() {
    await this.browser?.deleteSession().catch(() => {});
    if (fs.existsSync(this.pidFile) && this.exitStatus() === null) {
      try {
        process.kill(this.pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }
  }

  // Ends the process the hard way (a crash, a power cut).
  async kill() {
    process.kill(this.pid, 'SIGKILL');
    await this.waitExit();
    await this.browser.deleteSession().catch(() => {});
  }
}

// WebKit answers a screenshot with the next frame it paints, and a still page (the aurora paused
// while the game runs or another window has the focus) paints none. So the page repaints a
// transparent pixel every frame until the picture is taken, and the wait is bounded.
export async function saveScreenshot(browser, file) {
  const limit = scaled(30_000);
  await browser.executeAsync(startRepainting, limit * 2);
  try {
    await bounded(
      browser.saveScreenshot(file),
      limit,
      `screenshot ${path.basename(file)}: no frame painted within ${limit} ms${scaleNote()}`,
    );
  } finally {
    await bounded(browser.execute(stopRepainting), scaled(5_000), 'the page to stop repainting').catch(() => {});
  }
}

// Rejects with `message` when `promise` has not settled within `limitMs`.
function bounded(promise, limitMs, message) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(message)), limitMs);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// In the page: a transparent pixel whose colour changes every frame, so each frame paints something,
// until stopRepainting or `limitMs`; answers after two frames, so the last change is painted.
function startRepainting(limitMs, done) {
  let pixel = document.getElementById('ql-e2e-repaint');
  if (!pixel) {
    pixel = document.createElement('div');
    pixel.id = 'ql-e2e-repaint';
    pixel.setAttribute('aria-hidden', 'true');
    pixel.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
    document.body.append(pixel);
  }
  const end = Date.now() + limitMs;
  let odd = false;
  const step = () => {
    if (!pixel.isConnected || Date.now() > end) return pixel.remove();
    odd = !odd;
    pixel.style.backgroundColor = odd ? 'rgba(1, 0, 0, 0)' : 'rgba(0, 0, 0, 0)';
    requestAnimationFrame(step);
  };
  step();
  requestAnimationFrame(() => requestAnimationFrame(() => done()));
}

function stopRepainting() {
  document.getElementById('ql-e2e-repaint')?.remove();
}

// The clipboard of the X display, as another program would paste it.
export function clipboard() {
  return execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8' });
}

export { assert };
