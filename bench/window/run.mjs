// The window at rest: start-up milestones, memory and CPU of the launcher and its WebKit processes,
// for one or more launcher binaries measured in turn (interleaved), several runs each. Started by
// bench/window/run.sh, which builds what is needed and runs this under Xvfb.
//
//   node run.mjs LABEL=BINARY [LABEL=BINARY ...]     (RUNS=5 by default; SECONDS_CPU=10)
//
// Each launch: a new home folder (HOME, XDG_DATA_HOME) with the release installed and nginx serving
// it, so the page settles on "up to date" with PLAY. Measured:
//   - start-up, from the moment of exec: window mapped, first drawing of the page, content shown
//     (the "startup:" lines a launcher prints with QUARVELIN_TRACE_STARTUP; older builds print none);
//   - total PSS (and private memory) of the launcher and its WebKit processes 10 s after exec;
//   - their CPU over SECONDS_CPU at rest: window focused; another window focused; while a game
//     launched from the page (a click on PLAY) runs, with the launcher's window in front again.
// Fails loudly when a step does not happen (no window, no game started).

import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Machine, Server, makeRelease, sleep, tempDir, until } from '../../tests/e2e/harness.mjs';
import { cpuPercent as cpuOver, descendants, launcherProcesses, median, memoryOf } from './processes.mjs';

const RUNS = Number(process.env.RUNS ?? 5);
const CPU_SECONDS = Number(process.env.SECONDS_CPU ?? 10);
// STARTUP_ONLY=1: each launch ends once the page showed its content, and every milestone is reported.
const STARTUP_ONLY = process.env.STARTUP_ONLY === '1';
const binaries = process.argv.slice(2).map((arg) => {
  const [label, file] = arg.split('=');
  if (!label || !file || !fs.existsSync(file)) throw new Error(`expected LABEL=BINARY, got ${arg}`);
  return { label, file: path.resolve(file) };
});
if (binaries.length === 0) throw new Error('no launcher binary given');

const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

function launcherWindow() {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  const line = tree.split('\n').find((l) => l.includes('"Quarvelin Launcher"') && l.includes('720x450'));
  return line ? line.trim().split(/\s+/)[0] : null;
}

const focus = (id) => xdotool('windowfocus', '--sync', String(Number(id)));

const cpuPercent = (root) => cpuOver(root, CPU_SECONDS);

async function otherWindow() {
  const title = `ql-bench-other-${process.pid}`;
  const child = spawn('xmessage', ['-title', title, '-geometry', '200x80+0+0', 'another window'], { stdio: 'ignore' });
  const id = await until(async () => xdotool('search', '--name', title).split('\n')[0], 10_000, 'the other window');
  return { id, child };
}

// One launch of one binary: everything measured on it, then it and its game are ended.
async function measure(binary, release, server) {
  const machine = new Machine('bench-window');
  machine.preinstall(release);
  const env = {
    ...process.env,
    HOME: machine.home,
    XDG_DATA_HOME: machine.dataHome,
    XDG_CONFIG_HOME: path.join(machine.home, 'config'),
    QUARVELIN_INSTALL_DIR: machine.installDir,
    QUARVELIN_DEMO_SECONDS: '600',
    QUARVELIN_TRACE_STARTUP: '1',
    LANG: 'en_US.UTF-8',
  };
  const marks = {};
  const logBefore = server.accessLog().length;
  const started = Date.now();
  const child = spawn(binary.file, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const read = (chunk) => {
    for (const m of String(chunk).matchAll(/startup: ([a-z-]+) (\d+)/g)) marks[m[1]] ??= Number(m[2]) - started;
  };
  child.stdout.on('data', read);
  child.stderr.on('data', read);
  const result = { label: binary.label };
  let other;
  try {
    const win = await until(async () => launcherWindow(), 30_000, 'the launcher window');
    if (STARTUP_ONLY) {
      await until(async () => marks['content-shown'] !== undefined, 60_000, 'the page to show its content');
      return Object.assign(result, marks);
    }
    // The page has checked for updates once the server saw the manifest asked for; on a loaded
    // machine that can be later than 10 s, and memory is read once the page is up.
    await until(async () => server.accessLog().length > logBefore && server.accessLog().slice(logBefore).includes('manifest.json'), 60_000, 'the page to check for updates');
    result.readyMs = Date.now() - started;
    await sleep(Math.max(2000, started + 10_000 - Date.now()));
    const mem = launcherProcesses(child.pid).map(memoryOf);
    result.pssMiB = mem.reduce((s, m) => s + m.pss, 0) / 1024;
    result.privMiB = mem.reduce((s, m) => s + m.priv, 0) / 1024;
    Object.assign(result, marks);

    focus(win);
    result.focused = await cpuPercent(child.pid);
    if (process.env.ONLY_FOCUSED) return result;
    other = await otherWindow();
    focus(other.id);
    result.unfocused = await cpuPercent(child.pid);

    // PLAY sits at the right end of the footer; the window is centred on the screen.
    focus(win);
    const geometry = xdotool('getwindowgeometry', '--shell', String(Number(win)));
    const x = Number(geometry.match(/X=(\d+)/)[1]);
    const y = Number(geometry.match(/Y=(\d+)/)[1]);
    const gameStarted = () => descendants(child.pid).some((p) => p.comm.startsWith('Quarvelin') || p.comm === 'python3');
    for (let attempt = 0; attempt < 4 && !gameStarted(); attempt++) {
      xdotool('mousemove', String(x + 616), String(y + 411), 'click', '1');
      await until(async () => gameStarted(), 8_000, 'the game').catch(() => {});
    }
    if (!gameStarted()) {
      // Counted as a failure at the end; the other figures of this launch stand.
      const shot = path.join(os.tmpdir(), `ql-bench-window-noplay-${binary.label}.png`);
      execFileSync('import', ['-window', 'root', shot]);
      failures.push(`${binary.label}: the game did not start after clicking PLAY at ${x + 616},${y + 411}; screen in ${shot}`);
      return result;
    }
    await sleep(1000);
    focus(win);
    result.game = await cpuPercent(child.pid);
  } finally {
    for (const p of descendants(child.pid)) if (!p.comm.startsWith('WebKit')) process.kill(p.pid, 'SIGKILL');
    other?.child.kill();
    child.kill('SIGTERM');
    await until(async () => child.exitCode !== null || child.signalCode !== null, 10_000, 'the launcher to exit').catch(() => child.kill('SIGKILL'));
    await machine.dispose();
  }
  return result;
}

const work = tempDir('bench-window');
const release = makeRelease(work, { largeMib: 1, smallFiles: 5 });
const server = new Server(release.site);
const results = [];
const failures = [];
try {
  await server.start();
  for (let run = 1; run <= RUNS; run++) {
    for (const binary of binaries) {
      const r = await measure(binary, release, server);
      results.push(r);
      console.log(`run ${run} ${JSON.stringify(r, (k, v) => (typeof v === 'number' ? Math.round(v * 10) / 10 : v))}`);
    }
  }
} finally {
  await server.dispose();
  fs.rmSync(work, { recursive: true, force: true });
}

const columns = STARTUP_ONLY
  ? [...new Set(results.flatMap((r) => Object.keys(r).filter((k) => k !== 'label')))].sort((a, b) => median(results.map((r) => r[a] ?? 0)) - median(results.map((r) => r[b] ?? 0)))
  : ['window-mapped', 'first-draw', 'content-shown', 'pssMiB', 'privMiB', 'focused', 'unfocused', 'game'];
console.log(`\nmedians of ${RUNS} runs; ${os.cpus().length} CPUs "${os.cpus()[0].model}"; load ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
console.log(['binary', ...columns].join('\t'));
for (const { label } of binaries) {
  const mine = results.filter((r) => r.label === label);
  console.log([label, ...columns.map((c) => median(mine.map((r) => r[c]))?.toFixed(1) ?? 'n/a')].join('\t'));
}
if (failures.length > 0) {
  console.error(`\nFAILED (${failures.length}):\n${failures.join('\n')}`);
  process.exitCode = 1;
}
