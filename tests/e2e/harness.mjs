// What the end-to-end scenarios share: a generated release, nginx serving it over HTTPS on the
// port compiled into the launcher, the launcher started by WebKitWebDriver with its own folders,
// and waits on the page's own elements.
//
// Environment (set by tests/e2e/CMakeLists.txt): QL_LAUNCHER, QL_MAKE_RELEASE, QL_E2E_PORT,
// QL_E2E_TLS (the folder with server.pem and server.key), QL_SOURCE_DIR, QL_ARTIFACTS.

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { remote } from 'webdriverio';

export const env = {
  launcher: path.resolve(process.env.QL_LAUNCHER ?? 'build/debug/src/lib/quarvelin-launcher'),
  makeRelease: path.resolve(process.env.QL_MAKE_RELEASE ?? 'build/debug/tools/make-release/make-release'),
  port: Number(process.env.QL_E2E_PORT),
  tls: path.resolve(process.env.QL_E2E_TLS ?? 'build/debug/e2e-tls'),
  source: path.resolve(process.env.QL_SOURCE_DIR ?? '.'),
  artifacts: path.resolve(process.env.QL_ARTIFACTS ?? 'build/e2e'),
};
export const baseUrl = `https://127.0.0.1:${env.port}`;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `check` every 50 ms until it answers a truthy value or `limitMs` passes.
export async function until(check, limitMs, what) {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = await check().catch(() => undefined);
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out after ${limitMs} ms waiting for ${what}`);
    await sleep(50);
  }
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

// nginx with the demo's configuration file, on the launcher's port, serving `root`. `extra` goes into
// the server block (a rate limit, a slow location).
export class Server {
  constructor(root, { extra = '' } = {}) {
    this.root = root;
    this.prefix = fs.mkdtempSync(path.join(os.tmpdir(), 'ql-e2e-nginx-'));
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

  nginx(...args) {
    execFileSync('nginx', ['-c', this.conf, '-p', this.prefix, '-e', path.join(this.prefix, 'logs', 'error.log'), ...args]);
  }

  async start() {
    this.nginx();
    await until(() => portOpen(env.port), 10_000, 'nginx to listen');
  }

  async stop() {
    if (!fs.existsSync(path.join(this.prefix, 'nginx.pid'))) return;
    this.nginx('-s', 'stop');
    await until(async () => !(await portOpen(env.port)), 10_000, 'nginx to stop');
    await until(async () => !fs.existsSync(path.join(this.prefix, 'nginx.pid')), 10_000, 'nginx to exit');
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
    this.process = spawn('WebKitWebDriver', [`--port=${this.port}`], { stdio: ['ignore', 'inherit', 'inherit'] });
    await until(async () => (await fetch(`http://127.0.0.1:${this.port}/status`)).ok, 10_000, 'WebKitWebDriver');
  }

  stop() {
    this.process?.kill();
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

  // Every process started for this machine carries its HOME. WebKit's helpers (GStreamer's plugin
  // scan, which writes its registry into the home folder) can outlive the launcher: they end here,
  // before the folder goes.
  async dispose() {
    const marker = `HOME=${this.home}`;
    const ours = () =>
      fs
        .readdirSync('/proc')
        .filter((p) => /^\d+$/.test(p) && Number(p) !== process.pid)
        .filter((p) => {
          try {
            return fs.readFileSync(`/proc/${p}/environ`, 'utf8').split('\0').includes(marker);
          } catch {
            return false;
          }
        })
        .map(Number);
    for (const pid of ours()) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }
    // A process that has ended has no environment left to read.
    await until(async () => ours().length === 0, 10_000, "the machine's processes to end").catch(() => {});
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
    fs.writeFileSync(
      this.wrapper,
      [
        '#!/bin/sh',
        'unset LANGUAGE LC_ALL LC_MESSAGES',
        ...Object.entries(vars).map(([k, v]) => `${k}=${quote(v)}; export ${k}`),
        `rm -f ${quote(this.statusFile)}`,
        `${quote(binary)} "$@" &`,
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
    await element.waitForClickable({ timeout: 10_000 });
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

  // After two animation frames: the snapshot shows the last painted frame, which may be older than
  // the last change.
  async screenshot(name) {
    fs.mkdirSync(env.artifacts, { recursive: true });
    await this.browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
    await this.browser.saveScreenshot(path.join(env.artifacts, `${name}.png`));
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

// The clipboard of the X display, as another program would paste it.
export function clipboard() {
  return execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8' });
}

export { assert };
