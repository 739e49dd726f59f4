import { execFileSync } from 'node:child_process';
import { Driver, Launcher, Machine, until, sleep } from './harness.mjs';
const driver = new Driver(); await driver.start();
const m = new Machine('dbg'); const l = new Launcher(driver, m); await l.start();
const x = (...a) => execFileSync('xdotool', a.map(String), { encoding: 'utf8' });
try {
  await sleep(1000);
  // yellow theme, dialog with a ticked box
  await l.click('.theme-selector .current'); await sleep(500); await l.browser.execute(() => document.querySelectorAll('.theme-selector .option')[2].click()); await sleep(300);
  await l.click('.titlebar .gear'); await l.click('.modal-card .check input'); await l.click('#gpu_vendor'); await sleep(300);
  await l.screenshot('dbg-yellow');
  await l.click('#gpu_vendor');
  // Focus ring on the close button via keyboard
  await l.click('.modal-card .close-btn'); await sleep(300);
  const id = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' }).split('\n').find((s) => s.includes('"Quarvelin Launcher"') && s.includes('720x450')).trim().split(/\s+/)[0];
  x('windowfocus', '--sync', id);
  await l.browser.execute(() => document.querySelector('.ctrl').focus());
  x('key', 'Tab'); await sleep(300);
  await l.screenshot('dbg-focus');
} finally { await l.dispose(); driver.stop(); m.dispose(); }
