// The look, side by side: each given launcher binary under reduced motion (so the aurora stands at its
// first frame and pictures compare pixel for pixel), photographed by WebKit (WebDriver) and from the X
// screen. Writes LABEL-webdriver.png and LABEL-screen.png into OUT_DIR and prints the differences.
//
//   QL_E2E_PORT=... xvfb-run -a node look.mjs OUT_DIR LABEL=BINARY [LABEL=BINARY ...]
// (bench/window/run.sh sets the environment; run it as `bench/window/run.sh --look OUT_DIR ...`.)

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Driver, Launcher, Machine, Server, makeRelease, tempDir, until } from '../../tests/e2e/harness.mjs';

const [out, ...pairs] = process.argv.slice(2);
fs.mkdirSync(out, { recursive: true });
const work = tempDir('look');
const release = makeRelease(work, { largeMib: 1, smallFiles: 5 });
const server = new Server(release.site);
const driver = new Driver();
const shots = [];
try {
  // A window benchmark running beside may serve the same generated release on the port already.
  await server.start().catch((e) => console.warn(`using the server already on the port: ${e.message.split('\n')[0]}`));
  await driver.start();
  for (const pair of pairs) {
    const [label, binary] = pair.split('=');
    const machine = new Machine(`look-${label}`);
    machine.preinstall(release);
    fs.mkdirSync(path.join(machine.home, 'config', 'gtk-3.0'), { recursive: true });
    fs.writeFileSync(path.join(machine.home, 'config', 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-enable-animations=0\n');
    const launcher = new Launcher(driver, machine, { binary: path.resolve(binary) });
    try {
      await launcher.start();
      await launcher.waitStatus('up_to_date');
      await launcher.browser.execute(() => document.activeElement?.blur());
      await new Promise((r) => setTimeout(r, 1500));
      const webdriverShot = path.join(out, `${label}-webdriver.png`);
      // WebKit answers a screenshot with the next frame it paints, and under reduced motion nothing
      // on this page moves: one pixel that flickers between two invisible opacities keeps frames coming.
      await launcher.browser.execute(() => {
        const dot = document.createElement('div');
        dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;background:#000;opacity:0.001';
        document.body.append(dot);
        window.__lookTicker = setInterval(() => (dot.style.opacity = dot.style.opacity === '0.001' ? '0.002' : '0.001'), 16);
      });
      await launcher.browser.saveScreenshot(webdriverShot);
      await launcher.browser.execute(() => clearInterval(window.__lookTicker));
      const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
      const id = tree.split('\n').find((l) => l.includes('"Quarvelin Launcher"') && l.includes('720x450')).trim().split(/\s+/)[0];
      const screenShot = path.join(out, `${label}-screen.png`);
      execFileSync('import', ['-window', id, screenShot]);
      shots.push({ label, webdriverShot, screenShot });
    } catch (e) {
      console.error(`FAILED ${label}: ${e.message}`);
      process.exitCode = 1;
    } finally {
      await launcher.dispose();
      await machine.dispose();
    }
  }
} finally {
  driver.stop();
  await server.dispose();
  fs.rmSync(work, { recursive: true, force: true });
}

const rmse = (a, b) => {
  try {
    return execFileSync('compare', ['-metric', 'RMSE', a, b, 'null:'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  } catch (e) {
    return String(e.stderr).trim(); // compare exits 1 when the pictures differ
  }
};
for (const s of shots) console.log(`${s.label}: WebDriver vs screen ${rmse(s.webdriverShot, s.screenShot)}`);
for (const s of shots.slice(1)) {
  console.log(`${shots[0].label} vs ${s.label}: WebDriver ${rmse(shots[0].webdriverShot, s.webdriverShot)}, screen ${rmse(shots[0].screenShot, s.screenShot)}`);
}
