// The launcher as players get it: the AppImage of this build, mounted by our runtime with FUSE,
// playing the game and replacing itself with a newer AppImage (built beside it with the next minor
// version, 1.4.0 for 1.3.4). Where FUSE cannot be used, the runtime runs the AppImages through extract-and-run and the
// test says so at the start.
//
//   ctest --preset debug -R launcher_appimage_e2e

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import {
  Driver,
  Launcher,
  Machine,
  Server,
  appVersion,
  assert,
  baseUrl,
  copySite,
  env,
  makeRelease,
  sha256,
  tempDir,
  until,
} from './harness.mjs';
import { alive, cmdlineOf, descendants, environOf, fuseMounts, fuseUsable, processes } from './appimage-tools.mjs';

const currentVersion = appVersion;
const nextVersion = process.env.QL_APP_NEXT_VERSION ?? `${appVersion.split('.')[0]}.${Number(appVersion.split('.')[1]) + 1}.0`;
const appimages = {
  current: path.resolve(process.env.QL_APPIMAGE ?? `build/debug/Quarvelin_Launcher-${currentVersion}-x86_64.AppImage`),
  next: path.resolve(process.env.QL_APPIMAGE_NEXT ?? `build/debug/tests/e2e/next/Quarvelin_Launcher-${nextVersion}-x86_64.AppImage`),
};

const work = tempDir('appimage');
let driver;
let release;
let mounted;
const cleanups = [];

async function serve(root) {
  const server = new Server(root);
  cleanups.push(() => server.dispose());
  await server.start();
  return server;
}

function machine(name) {
  const m = new Machine(name);
  cleanups.push(() => m.dispose());
  return m;
}

// The AppImage as a player keeps it: a file of its own in a folder of the player's.
function install(m, appimage) {
  const file = path.join(m.dir, 'apps', 'Quarvelin_Launcher.AppImage');
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.copyFileSync(appimage, file);
  fs.chmodSync(file, 0o755);
  // Whatever happens, no runtime of this file, no launcher under it and no mount of it is left.
  cleanups.push(() => endAppImages(file));
  return file;
}

// The runtimes started from `file`: their argument zero is the file's path.
const runtimesOf = (file) => processes().filter((p) => cmdlineOf(p)[0] === file && alive(p));

// The launcher a runtime started: the process below it that runs the AppDir's binary.
function launcherUnder(runtime) {
  return descendants(runtime).find((p) => (cmdlineOf(p)[0] ?? '').endsWith('/usr/bin/quarvelin-launcher'));
}

async function endAppImages(file) {
  const runtimes = runtimesOf(file);
  const below = runtimes.flatMap((p) => descendants(p));
  const folders = below.map((p) => environOf(p).APPDIR).filter(Boolean);
  for (const p of runtimes) process.kill(p, 'SIGTERM');
  await until(async () => runtimes.every((p) => !alive(p)), 15_000, 'the AppImages to end').catch(() => {
    for (const p of [...runtimes, ...below]) {
      try {
        process.kill(p, 'SIGKILL');
      } catch {
        // already gone
      }
    }
  });
  for (const folder of folders.filter((f) => fuseMounts().includes(f))) {
    try {
      execFileSync('fusermount3', ['-u', '-z', folder], { stdio: 'ignore' });
    } catch {
      // reported by the test's own checks
    }
  }
}

const mountPattern = () => (mounted ? /^\/tmp\/\.mount_Quarve[A-Za-z0-9]{6}$/ : /^\/tmp\/\.extract_Quarve[A-Za-z0-9]{6}$/);

before(() => {
  for (const file of Object.values(appimages)) {
    assert.ok(fs.existsSync(file), `${file} is missing: build the targets appimage and appimage-next`);
  }
  mounted = fuseUsable();
  // The game's launch script also writes the environment it was started with where QL_GAME_ENV says.
  release = makeRelease(work, {
    largeMib: 1,
    smallFiles: 4,
    prepare: (source) => {
      const script = path.join(source, 'Quarvelin.sh');
      const text = fs.readFileSync(script, 'utf8');
      fs.writeFileSync(script, text.replace('\ncd ', '\n[ -z "$QL_GAME_ENV" ] || env -0 > "$QL_GAME_ENV"\ncd '));
    },
  });
  driver = new Driver();
  return driver.start();
});

afterEach(async () => {
  for (const clean of cleanups.splice(0).reverse()) await clean();
});

after(async () => {
  driver?.stop();
  fs.rmSync(work, { recursive: true, force: true });
});

// WebKit's helper processes below `launcher` carry the session's LD_LIBRARY_PATH (undefined: none).
function helpersHaveSessionLibraryPath(launcher, session) {
  for (const helper of ['WebKitWebProcess', 'WebKitNetworkProcess']) {
    const pid = descendants(launcher).find((p) => cmdlineOf(p)[0]?.endsWith(`/${helper}`));
    assert.ok(pid, `the launcher has a ${helper}`);
    const vars = environOf(pid);
    assert.equal(vars.LD_LIBRARY_PATH, session, `${helper}'s LD_LIBRARY_PATH`);
    assert.equal(vars.QUARVELIN_SESSION_LD_LIBRARY_PATH, undefined, `${helper} got the hand-over`);
  }
}

test('the AppImage runs from its mount, shows its page, and the game it starts never sees the mount', async () => {
  await serve(release.site);
  // The session's library path, as the test runs (normally none).
  const session = process.env.LD_LIBRARY_PATH;
  const m = machine('appimage-play');
  m.preinstall(release);
  const appimage = install(m, appimages.current);
  const gameEnv = path.join(m.dir, 'game.env');
  const launcher = new Launcher(driver, m, { binary: appimage, env: { QUARVELIN_DEMO_SECONDS: '2', QL_GAME_ENV: gameEnv } });
  cleanups.push(() => launcher.dispose());
  await launcher.start();
  await launcher.waitStatus('up_to_date');
  assert.equal(await launcher.text('.version'), `v${currentVersion}`);
  await launcher.screenshot('appimage-started');

  // The runtime recorded by the wrapper started the launcher from the mount, with its variables.
  const child = launcherUnder(launcher.pid);
  assert.ok(child, 'a launcher runs below the AppImage runtime');
  const vars = environOf(child);
  const mount = vars.APPDIR;
  assert.match(mount, mountPattern());
  assert.equal(mounted, fuseMounts().includes(mount), `${mount} in the FUSE mounts`);
  assert.equal(fs.readlinkSync(`/proc/${child}/exe`), `${mount}/usr/bin/quarvelin-launcher-main`);
  assert.equal(vars.APPIMAGE, appimage);
  assert.equal(vars.ARGV0, appimage);
  assert.ok(vars.OWD, 'OWD is set');
  assert.ok(vars.LD_LIBRARY_PATH.split(':').includes(`${mount}/usr/lib`), 'AppRun put its libraries first');
  // The renderer the launcher chose for itself (unless the one running the tests chose another): its
  // web process was started with it.
  const ownRenderer = process.env.WEBKIT_DISABLE_DMABUF_RENDERER === undefined;
  const webProcess = descendants(child).find((p) => cmdlineOf(p)[0]?.endsWith('/WebKitWebProcess'));
  assert.ok(webProcess, 'the launcher has a web process');
  if (ownRenderer) assert.equal(environOf(webProcess).WEBKIT_DISABLE_DMABUF_RENDERER, '1');
  // Only the launcher loads the bundled libraries: its helpers get the session's library path.
  helpersHaveSessionLibraryPath(child, session);

  await launcher.click('footer .btn.primary');
  await until(async () => fs.existsSync(gameEnv) && fs.statSync(gameEnv).size > 0, 20_000, 'the game to start');
  await launcher.waitStatus('up_to_date', 20_000);
  const game = Object.fromEntries(
    fs
      .readFileSync(gameEnv, 'utf8')
      .split('\0')
      .filter(Boolean)
      .map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)]),
  );
  for (const name of ['APPIMAGE', 'APPDIR', 'OWD', 'ARGV0']) assert.equal(game[name], undefined, `${name} reached the game`);
  if (ownRenderer) assert.equal(game.WEBKIT_DISABLE_DMABUF_RENDERER, undefined, "the launcher's renderer choice reached the game");
  const mentions = Object.entries(game).filter(([, value]) => value.includes(mount));
  assert.deepEqual(mentions, [], 'no variable of the game mentions the mount folder');
  assert.equal(game.LD_LIBRARY_PATH, session, "the game's LD_LIBRARY_PATH");
  assert.equal(game.HOME, m.home);
  assert.equal(game.QL_GAME_ENV, gameEnv);

  assert.equal(await launcher.close(), '0');
  assert.ok(!fuseMounts().includes(mount), 'unmounted when the launcher ended');
  assert.ok(!fs.existsSync(mount), 'the mount folder is removed');
});

// TMPDIR as players' sessions leave it: a folder that is gone, a read-only one (in a mount namespace of
// the AppImage's own), one whose path a library path would cut at its colon, a link to such a folder, and
// (FUSE hidden, so the image is extracted) a full one. Each time the window comes up from a mount or copy
// under /tmp, and the launcher runs on the bundle's libraries.
test('a TMPDIR that is gone, read-only, full, holds a colon or leads to one: the AppImage runs from /tmp and shows its page', async () => {
  await serve(release.site);
  const m = machine('appimage-tmpdir');
  m.preinstall(release);
  const appimage = install(m, appimages.current);
  const readOnly = path.join(m.dir, 'read-only');
  const colon = path.join(m.dir, 'tmp:colon');
  const semicolon = path.join(m.dir, 'tmp;semicolon');
  const origin = path.join(m.dir, 'tmp$ORIGIN');
  for (const folder of [readOnly, colon, semicolon, origin]) fs.mkdirSync(folder);
  const linkTo = (target) => {
    const link = path.join(m.dir, `link-to-${path.basename(target).replace(/[^a-z]/g, '-')}`);
    fs.symlinkSync(target, link);
    return link;
  };
  const inNamespace = path.join(m.dir, 'read-only-tmpdir.sh');
  fs.writeFileSync(
    inNamespace,
    `#!/bin/sh\nexec unshare --mount --propagation private sh -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && shift && exec "$@"' sh '${readOnly}' '${appimage}' "$@"\n`,
    { mode: 0o755 },
  );
  // TMPDIR a small tmpfs at /var/tmp, filled to the last byte, and /dev/fuse an empty file.
  const fake = path.join(m.dir, 'not-fuse');
  fs.writeFileSync(fake, '');
  const fullTmpdir = path.join(m.dir, 'full-tmpdir.sh');
  fs.writeFileSync(
    fullTmpdir,
    `#!/bin/sh\nexec unshare --mount --propagation private sh -c 'mount -t tmpfs -o size=1m tmpfs /var/tmp && { cat /dev/zero > /var/tmp/fill 2>/dev/null; true; } && mount --bind "$1" /dev/fuse && shift && exec "$@"' sh '${fake}' '${appimage}' "$@"\n`,
    { mode: 0o755 },
  );
  const extracted = /^\/tmp\/\.extract_Quarve[A-Za-z0-9]{6}$/;
  const cases = [
    ['gone', path.join(m.dir, 'gone'), appimage],
    ["holding ':'", colon, appimage],
    ["a link to a folder holding ':'", linkTo(colon), appimage],
    ["a link to a folder holding ';'", linkTo(semicolon), appimage],
    ["a link to a folder holding '$'", linkTo(origin), appimage],
  ];
  if (process.getuid() === 0) {
    cases.push(['read-only', readOnly, inNamespace]);
    cases.push(['full, FUSE hidden', '/var/tmp', fullTmpdir, extracted]);
  } else console.log('# the read-only and full TMPDIRs need root for a mount namespace: not tried');
  for (const [index, [what, tmpdir, binary, pattern = mountPattern()]] of cases.entries()) {
    const launcher = new Launcher(driver, m, { binary, name: `tmpdir-${index}`, env: { TMPDIR: tmpdir } });
    cleanups.push(() => launcher.dispose());
    await launcher.start();
    assert.equal(await launcher.text('.version'), `v${currentVersion}`, what);
    const child = launcherUnder(launcher.pid);
    assert.ok(child, `${what}: a launcher runs below the AppImage runtime`);
    const mount = environOf(child).APPDIR;
    assert.match(mount, pattern, what);
    const maps = fs.readFileSync(`/proc/${child}/maps`, 'utf8');
    assert.ok(maps.includes(`${mount}/usr/lib/libcurl.so.4`), `${what}: the launcher loaded the bundle's libcurl`);
    helpersHaveSessionLibraryPath(child, process.env.LD_LIBRARY_PATH);
    assert.equal(await launcher.close(), '0', what);
  }
  assert.deepEqual([colon, semicolon, origin].map((f) => fs.readdirSync(f)), [[], [], []]);
});

// A pause of a few milliseconds, exact: spawning sleep(1) alone takes longer.
const pause = (ms) => {
  const end = performance.now() + ms;
  while (performance.now() < end);
};

// A signal after the first may come when the close it insists on has already ended the process.
const killIfAlive = (pid, name) => {
  try {
    process.kill(pid, name);
  } catch (e) {
    if (e.code !== 'ESRCH') throw e;
  }
};

// Signals sent to the runtime are passed on to the launcher, so one that reaches both (a log-out signals
// every process of the session, a shell every process of a group) arrives twice and must count once.
// The keys are typed less than the page's typing pause before the signals, so only the close can save them.
const signalCases = [
  // The session's processes one after another, the runtime first: a millisecond apart, so that the
  // runtime's copy is not merged into the launcher's pending signal, as it is not at a real log-out.
  {
    name: 'a log-out: SIGTERM to the runtime and the launcher, SIGHUP to both 5 ms later',
    send: ({ runtime, launcher }) => {
      for (const name of ['SIGTERM', 'SIGHUP']) {
        if (name === 'SIGTERM') process.kill(runtime, name);
        else killIfAlive(runtime, name);
        pause(1);
        killIfAlive(launcher, name);
        pause(5);
      }
    },
    atOnce: false,
  },
  // Not to the group: WebKit's own processes, in it too, end on SIGINT.
  {
    name: 'SIGINT to the runtime and the launcher',
    send: ({ runtime, launcher }) => {
      process.kill(runtime, 'SIGINT');
      pause(1);
      killIfAlive(launcher, 'SIGINT');
    },
    atOnce: false,
  },
  // The page is held stopped, so only the second press can end the close before its bound.
  {
    name: 'SIGINT to the runtime and the launcher twice, 150 ms apart, as Ctrl+C pressed twice',
    send: ({ runtime, launcher }) => {
      for (let press = 0; press < 2; ++press) {
        if (press === 0) process.kill(runtime, 'SIGINT');
        else killIfAlive(runtime, 'SIGINT');
        pause(1);
        killIfAlive(launcher, 'SIGINT');
        pause(150);
      }
    },
    atOnce: true,
  },
];

test('under the AppImage a signal that reaches the runtime and the launcher is one close; one sent twice ends it at once', async (t) => {
  const m = machine('appimage-signals');
  const appimage = install(m, appimages.current);
  const savedArgs = () =>
    fs.existsSync(m.settingsFile) ? JSON.parse(fs.readFileSync(m.settingsFile, 'utf8')).launch_options?.custom_args : undefined;
  for (const [index, { name, send, atOnce }] of signalCases.entries()) {
    const launcher = new Launcher(driver, m, { binary: appimage, name: `signals-${index}` });
    cleanups.push(() => launcher.dispose());
    await launcher.start();
    const runtime = launcher.pid;
    const child = launcherUnder(runtime);
    assert.ok(child, `${name}: a launcher runs below the AppImage runtime`);
    await launcher.click('.titlebar .gear');
    await until(() => launcher.exists('.modal-card'), 5_000, 'the dialog');
    await launcher.click('.modal-card .advanced-toggle');
    await until(() => launcher.exists('#custom_args'), 5_000, 'the advanced section');
    const value = () => launcher.browser.execute(() => document.querySelector('#custom_args').value);
    const text = `${await value()} -run${index}`;
    await launcher.click('#custom_args');
    await (await launcher.browser.$('#custom_args')).addValue(` -run${index}`);
    await until(async () => (await value()) === text, 5_000, 'the text typed');
    const logged = m.log.length;
    const page = atOnce && descendants(child).find((p) => cmdlineOf(p)[0]?.endsWith('/WebKitWebProcess'));
    if (page) process.kill(page, 'SIGSTOP');
    try {
      send({ runtime, launcher: child });
      if (savedArgs() === text) t.diagnostic(`${name}: the text was saved before the signals`);
      assert.equal(await launcher.waitExit(), '0', name);
    } finally {
      if (page && alive(page)) process.kill(page, 'SIGCONT');
    }
    await launcher.browser.deleteSession().catch(() => {});
    const lines = m.log.slice(logged);
    if (atOnce) {
      assert.ok(page, 'the launcher has a web process');
      assert.match(lines, /closing at once on a repeated signal/, name);
      assert.doesNotMatch(lines, /closing without the page's answer/, name);
    } else {
      assert.doesNotMatch(lines, /closing at once|before closing|closing without/, name);
      assert.equal(savedArgs(), text, `${name}: the typed text is kept`);
    }
  }
});

// A launcher started directly (here from an extracted copy) with a hand-over left in its environment.
test('a stale hand-over outside the AppImage: WebKit\'s helpers keep the session\'s library path', async () => {
  const m = machine('stale-hand-over');
  execFileSync(appimages.current, ['--appimage-extract', 'usr/*'], { cwd: m.dir, stdio: 'ignore' });
  const session = path.join(m.dir, 'session-lib');
  const launcher = new Launcher(driver, m, {
    binary: path.join(m.dir, 'squashfs-root', 'usr', 'bin', 'quarvelin-launcher'),
    env: { LD_LIBRARY_PATH: session, QUARVELIN_SESSION_LD_LIBRARY_PATH: 'set:/nonexistent' },
  });
  cleanups.push(() => launcher.dispose());
  await launcher.start();
  helpersHaveSessionLibraryPath(launcher.pid, session);
  assert.equal(await launcher.close(), '0');
});

test('launcher update: the running AppImage is replaced by the newer one, which starts from the same path', async () => {
  const m = machine('appimage-update');
  const site = copySite(release.site, path.join(m.dir, 'site'));
  const updates = path.join(site, 'launcher-updates', 'linux');
  const published = path.join(updates, `Quarvelin_Launcher-${nextVersion}-x86_64.AppImage`);
  fs.mkdirSync(updates, { recursive: true });
  fs.copyFileSync(appimages.next, published);
  fs.writeFileSync(
    path.join(updates, 'latest.json'),
    JSON.stringify({
      version: nextVersion,
      installer_url: `${baseUrl}/launcher-updates/linux/${path.basename(published)}`,
      installer_sha256: sha256(published),
      released_at: '2026-12-12T09:00:00Z',
      notes: 'A real AppImage.',
    }),
  );
  await serve(site);

  const appimage = install(m, appimages.current);
  // A session with a library path of its own: it reaches the helpers and, through the relaunch, the
  // new AppImage, behind its own libraries.
  const session = path.join(m.dir, 'session-lib');
  const old = new Launcher(driver, m, { binary: appimage, name: 'old', env: { LD_LIBRARY_PATH: session } });
  cleanups.push(() => old.dispose());
  await old.start();
  assert.equal(await old.text('.version'), `v${currentVersion}`);
  await until(() => old.exists('.update-banner'), 15_000, 'the update banner');
  assert.equal(await old.text('.update-banner .title'), `New launcher version available: v${nextVersion}`);
  const oldRuntime = old.pid;
  const { APPDIR: oldMount, OWD: oldOwd } = environOf(launcherUnder(oldRuntime));
  assert.match(oldMount, mountPattern());
  helpersHaveSessionLibraryPath(launcherUnder(oldRuntime), session);

  await old.click('.update-banner .btn-install');
  // The old launcher ends with 0, its runtime passes that on and takes its mount away.
  assert.equal(await old.waitExit(30_000), '0');
  await old.browser.deleteSession().catch(() => {});
  assert.equal(sha256(appimage), sha256(appimages.next), 'the file at the same path is the new AppImage');
  assert.ok(fs.statSync(appimage).mode & 0o100, 'the new file is executable');
  assert.ok(!fuseMounts().includes(oldMount), 'the old mount is gone');
  assert.ok(!fs.existsSync(oldMount), 'the old mount folder is removed');

  // The new AppImage's runtime runs from the same path and mounted the new image afresh.
  const [runtime, launcher] = await until(
    async () => {
      const r = runtimesOf(appimage).find((p) => p !== oldRuntime);
      const l = r && launcherUnder(r);
      return l && environOf(l).APPDIR ? [r, l] : undefined;
    },
    20_000,
    'the new AppImage to start its launcher',
  );
  const vars = environOf(launcher);
  assert.equal(vars.APPIMAGE, appimage);
  assert.match(vars.APPDIR, mountPattern());
  assert.notEqual(vars.APPDIR, oldMount);
  assert.equal(mounted, fuseMounts().includes(vars.APPDIR));
  assert.equal(fs.readlinkSync(`/proc/${launcher}/exe`), `${vars.APPDIR}/usr/bin/quarvelin-launcher-main`);
  // Started in the old launcher's OWD, so its runtime records the same one.
  assert.equal(vars.OWD, oldOwd);
  assert.equal(vars.LD_LIBRARY_PATH, `${vars.APPDIR}/usr/lib:${session}`, 'the session\'s library path behind the bundled one');
  // Its window on the screen, painted (a blank window has a handful of colours, the page hundreds),
  // saved for the record.
  const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
  const window = await until(
    async () => xdotool('search', '--onlyvisible', '--pid', String(launcher)).split('\n')[0],
    20_000,
    'the window of the new launcher',
  );
  fs.mkdirSync(env.artifacts, { recursive: true });
  const shot = path.join(env.artifacts, 'appimage-updated.png');
  await until(
    async () => {
      execFileSync('import', ['-window', window, shot]);
      return Number(execFileSync('convert', [shot, '-format', '%k', 'info:'], { encoding: 'utf8' })) > 100;
    },
    20_000,
    'the new launcher to paint its page',
  );

  // The relaunched window has no driver session of its own (it inherited the old one's inspector
  // address, which the old launcher still held): stop it as a player would, and open the AppImage
  // now at that path through the driver to read the version it shows.
  process.kill(runtime, 'SIGTERM');
  await until(async () => !alive(runtime), 15_000, 'the new AppImage to end');
  assert.ok(!fuseMounts().includes(vars.APPDIR), 'its mount is gone');

  const again = new Launcher(driver, m, { binary: appimage, name: 'again' });
  cleanups.push(() => again.dispose());
  await again.start();
  assert.equal(await again.text('.version'), `v${nextVersion}`);
  assert.deepEqual(await again.ipc('check_launcher_update'), { ok: true, value: null }, 'nothing newer than itself');
  await again.screenshot('appimage-updated-page');
  assert.equal(await again.close(), '0');
});
