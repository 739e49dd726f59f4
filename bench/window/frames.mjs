// Frame cost of the moving aurora: one launcher (preset debug) in a focused window, with style variants
// injected into the running page; for each, the frames the page painted per second and the CPU of the
// launcher and its WebKit processes over the same seconds. Used to choose how the aurora is drawn.
//
//   bench/window/run.sh --frames [LABEL=BINARY]   (SECONDS_CPU=5 by default here; ROUNDS=3)

import fs from 'node:fs';
import path from 'node:path';
import { Driver, Launcher, Machine, Server, makeRelease, tempDir } from '../../tests/e2e/harness.mjs';
import { cpuPercent, launcherProcesses, median, processTable } from './processes.mjs';

const SECONDS = Number(process.env.SECONDS_CPU ?? 5);
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const [pair] = process.argv.slice(2);
const [label, binary] = pair.split('=');

// name -> CSS added to the page (empty: as shipped)
const variants = JSON.parse(process.env.VARIANTS ?? 'null') ?? {
  shipped: '',
  still: '.aurora .blob { animation-play-state: paused !important; }',
  'no blob mask': '.aurora .blob { mask-image: none !important; -webkit-mask-image: none !important; }',
  'no logo shadow': '.logo-img { filter: none !important; }',
  'no logo': '.logo-img { visibility: hidden !important; }',
  'blobs opaque': '.aurora .blob { opacity: 1 !important; }',
  'no will-change': '.aurora .blob { will-change: auto !important; }',
};

const work = tempDir('frames');
const release = makeRelease(work, { largeMib: 1, smallFiles: 5 });
const server = new Server(release.site);
const driver = new Driver();
const results = {};
try {
  await server.start();
  await driver.start();
  const machine = new Machine(`frames-${label}`);
  machine.preinstall(release);
  const launcher = new Launcher(driver, machine, { binary: path.resolve(binary) });
  try {
    await launcher.start();
    await launcher.waitStatus('up_to_date');
    const pid = Number(fs.readFileSync(launcher.pidFile, 'utf8'));
    await launcher.browser.execute(() => document.activeElement?.blur());
    for (let round = 0; round < ROUNDS; round++) {
      for (const [name, css] of Object.entries(variants)) {
        await launcher.browser.execute((css) => {
          let style = document.getElementById('frames-variant');
          if (!style) {
            style = document.createElement('style');
            style.id = 'frames-variant';
            document.head.append(style);
          }
          style.textContent = css;
          window.__frames = 0;
          const count = () => {
            window.__frames++;
            requestAnimationFrame(count);
          };
          if (!window.__counting) {
            window.__counting = true;
            requestAnimationFrame(count);
          }
        }, css);
        await new Promise((r) => setTimeout(r, 1000));
        const before = await launcher.browser.execute(() => window.__frames);
        const started = performance.now();
        const pids = launcherProcesses(pid);
        const t0 = processTable();
        const cpu = await cpuPercent(pid, SECONDS);
        const t1 = processTable();
        const split = pids.map((p) => `${t1.get(p)?.comm}:${(t1.get(p)?.ticks ?? 0) - (t0.get(p)?.ticks ?? 0)}`).join(' ');
        const after = await launcher.browser.execute(() => window.__frames);
        const fps = ((after - before) * 1000) / (performance.now() - started);
        (results[name] ??= []).push({ cpu, fps });
        console.log(`${name}: cpu ${cpu.toFixed(1)} % fps ${fps.toFixed(1)} ticks ${split}`);
      }
    }
  } finally {
    await launcher.dispose();
    await machine.dispose();
  }
} finally {
  driver.stop();
  await server.dispose();
  fs.rmSync(work, { recursive: true, force: true });
}
console.log('\nvariant\tcpu % (median)\tframes/s (median)\tms of CPU per frame');
for (const [name, rs] of Object.entries(results)) {
  const cpu = median(rs.map((r) => r.cpu));
  const fps = median(rs.map((r) => r.fps));
  console.log(`${name}\t${cpu.toFixed(1)}\t${fps.toFixed(1)}\t${fps > 0 ? ((cpu * 10) / fps).toFixed(1) : '-'}`);
}
