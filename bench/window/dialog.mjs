// The window with the launch-options dialog open: CPU of the launcher and its WebKit processes while
// the aurora drifts behind the dialog, for each given binary in turn (interleaved), several runs each,
// and a picture of the dialog from each binary's first run.
//
//   bench/window/run.sh --dialog OUT_DIR LABEL=BINARY [LABEL=BINARY ...]   (RUNS=5; SECONDS_CPU=10)
// Fails loudly when the window or the dialog does not come up.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Driver, Launcher, Machine, Server, makeRelease, saveScreenshot, sleep, tempDir, until } from '../../tests/e2e/harness.mjs';
import { cpuPercent, median } from './processes.mjs';

const RUNS = Number(process.env.RUNS ?? 5);
const CPU_SECONDS = Number(process.env.SECONDS_CPU ?? 10);
const [out, ...pairs] = process.argv.slice(2);
const binaries = pairs.map((pair) => {
  const [label, file] = pair.split('=');
  if (!label || !file || !fs.existsSync(file)) throw new Error(`expected LABEL=BINARY, got ${pair}`);
  return { label, file: path.resolve(file) };
});
if (!out || binaries.length === 0) throw new Error('usage: dialog.mjs OUT_DIR LABEL=BINARY ...');
fs.mkdirSync(out, { recursive: true });

async function measure(binary, release, driver, run) {
  const machine = new Machine(`bench-dialog-${binary.label}`);
  machine.preinstall(release);
  const launcher = new Launcher(driver, machine, { binary: binary.file });
  try {
    await launcher.start();
    await launcher.waitStatus('up_to_date', 60_000);
    const closed = await cpuPercent(launcher.pid, CPU_SECONDS);
    await launcher.click('.titlebar .gear');
    await until(() => launcher.exists('.modal-card'), 10_000, 'the dialog');
    // Past the dialog's own entrance.
    await sleep(1000);
    const open = await cpuPercent(launcher.pid, CPU_SECONDS);
    if (run === 1) {
      await saveScreenshot(launcher.browser, path.join(out, `${binary.label}-dialog.png`));
    }
    return { label: binary.label, closed, open };
  } finally {
    await launcher.dispose();
    await machine.dispose();
  }
}

const work = tempDir('bench-dialog');
const release = makeRelease(work, { largeMib: 1, smallFiles: 5 });
const server = new Server(release.site);
const driver = new Driver();
const results = [];
try {
  await server.start();
  await driver.start();
  for (let run = 1; run <= RUNS; run++) {
    for (const binary of binaries) {
      const r = await measure(binary, release, driver, run);
      results.push(r);
      console.log(`run ${run} ${binary.label} dialog closed ${r.closed.toFixed(1)}% open ${r.open.toFixed(1)}%`);
    }
  }
} finally {
  driver.stop();
  await server.dispose();
  fs.rmSync(work, { recursive: true, force: true });
}

console.log(`\nCPU (% of one core), medians of ${RUNS} runs; ${os.cpus().length} CPUs "${os.cpus()[0].model}"; load ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
console.log('binary\tclosed\topen');
for (const { label } of binaries) {
  const mine = results.filter((r) => r.label === label);
  console.log([label, median(mine.map((r) => r.closed)).toFixed(1), median(mine.map((r) => r.open)).toFixed(1)].join('\t'));
}
