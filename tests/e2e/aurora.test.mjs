// The aurora behind the main screen moves only while someone can see it: in the real window, its
// animations stop when another window takes the focus and while the game runs, and go on afterwards.
//
//   ctest --preset debug -R launcher_aurora_e2e

import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import { after, before, test } from 'node:test';
import { Driver, Launcher, Machine, Server, assert, makeRelease, tempDir, until } from './harness.mjs';

const work = tempDir('aurora');
let driver;
let server;
let machine;
let launcher;
let other;

// The aurora's own flag and each blob's animation time.
const motion = () =>
  launcher.browser.execute(() => ({
    flag: document.querySelector('.aurora')?.dataset.motion,
    times: [...document.querySelectorAll('.aurora .blob')].map((b) => Number(b.getAnimations()[0]?.currentTime ?? -1)),
  }));

// Waits until the flag says `flag` and the blobs' clocks agree: all advancing, or all standing still
// across two looks a few frames apart.
async function waitMotion(flag, what) {
  let previous = null;
  return until(
    async () => {
      const m = await motion();
      const before = previous;
      previous = m;
      if (m.flag !== flag || m.times.length !== 3 || !before || before.flag !== flag) return false;
      await new Promise((r) => setTimeout(r, 200));
      const after = await motion();
      const advancing = after.times.every((t, i) => t > m.times[i]);
      const still = after.times.every((t, i) => t === m.times[i]);
      return (flag === 'moving' ? advancing : still) && after;
    },
    10_000,
    what,
  ).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await motion())}`);
  });
}

// The launcher's X window: titled "Quarvelin Launcher" and 720x450 (GDK's leader window has the title too).
function launcherWindow() {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  const line = tree.split('\n').find((l) => l.includes('"Quarvelin Launcher"') && l.includes('720x450'));
  assert.ok(line, `the launcher's window:\n${tree}`);
  return line.trim().split(/\s+/)[0];
}

const focus = (id) => execFileSync('xdotool', ['windowfocus', '--sync', String(Number(id))]);

// Another program's window, to take the focus away as a player switching windows does.
async function otherWindow() {
  const title = `ql-e2e-other-${process.pid}`;
  other = spawn('xmessage', ['-title', title, '-geometry', '200x80+0+0', 'another window'], { stdio: 'ignore' });
  const id = await until(
    async () => execFileSync('xdotool', ['search', '--name', title], { encoding: 'utf8' }).trim().split('\n')[0],
    10_000,
    'the other window',
  );
  return id;
}

// The game's processes among the launcher's descendants (the launch script and the demo game).
function gameProcesses() {
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  const descendants = (pid) => [...parents].filter(([, ppid]) => ppid === pid).flatMap(([p]) => [p, ...descendants(p)]);
  return descendants(launcher.pid).filter((pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('Quarvelin');
    } catch {
      return false;
    }
  });
}

before(async () => {
  const release = makeRelease(work, { largeMib: 1, smallFiles: 5 });
  server = new Server(release.site);
  await server.start();
  machine = new Machine('aurora');
  machine.preinstall(release);
  driver = new Driver();
  await driver.start();
  // The demo game stays until this test ends it.
  launcher = await new Launcher(driver, machine, { env: { QUARVELIN_DEMO_SECONDS: '120' } }).start();
  await launcher.waitStatus('up_to_date');
});

after(async () => {
  for (const pid of launcher ? gameProcesses() : []) process.kill(pid, 'SIGKILL');
  other?.kill();
  await launcher?.dispose();
  driver?.stop();
  await server?.dispose();
  await machine?.dispose();
  fs.rmSync(work, { recursive: true, force: true });
});

test('the aurora stops while another window has the focus, and goes on from where it stopped', async () => {
  const own = launcherWindow();
  focus(own);
  await waitMotion('moving', 'the aurora to move in the focused window');

  focus(await otherWindow());
  const stopped = await waitMotion('paused', 'the aurora to stop when another window has the focus');
  // A still page paints no frame of its own: the picture must come all the same.
  await launcher.screenshot('aurora-unfocused');

  focus(own);
  await waitMotion('moving', 'the aurora to move again');
  const resumed = await until(async () => {
    const m = await motion();
    return m.times.every((t, i) => t > stopped.times[i]) && m;
  }, 10_000, 'the animation clock to advance');
  // Resumed from where it stopped, not restarted: the clocks went on from the paused times.
  for (const [i, t] of resumed.times.entries()) assert.ok(t >= stopped.times[i], `blob ${i}: ${t} after ${stopped.times[i]}`);
});

test('the aurora stops while the game runs, even with the launcher in front, and moves after it exits', async () => {
  focus(launcherWindow());
  await waitMotion('moving', 'the aurora to move before the game');

  await launcher.click('footer .btn.primary');
  await launcher.waitStatus('playing');
  // The game's window may take the focus; give it back: the game still runs.
  await until(async () => gameProcesses().length > 0, 10_000, 'the game to start');
  focus(launcherWindow());
  await waitMotion('paused', 'the aurora to stop while the game runs');
  await launcher.screenshot('aurora-game-running');

  for (const pid of gameProcesses()) process.kill(pid, 'SIGTERM');
  await launcher.waitStatus('up_to_date', 20_000);
  focus(launcherWindow());
  await waitMotion('moving', 'the aurora to move after the game exits');
});
