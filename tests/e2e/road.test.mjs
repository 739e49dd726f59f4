// The whole road in the real window: the launcher built for the end-to-end server (preset debug,
// QL_E2E_SERVER), nginx serving a generated release, the page driven through WebKitWebDriver.
// Every scenario has its own home folder, installation and nginx; screenshots of the main statuses,
// the pop-ups and the launch-options dialog go to QL_ARTIFACTS. Each scenario is its own ctest test
// (QL_E2E_SCENARIO picks it), so a slow one does not take the others down with it.
//
//   ctest --preset debug -R launcher_road_e2e            (all of them)
//   ctest --preset debug -R launcher_road_e2e_offline    (one)

import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before } from 'node:test';
import {
  Driver,
  Launcher,
  Machine,
  Server,
  assert,
  baseUrl,
  clipboard,
  copySite,
  env,
  makeRelease,
  scaled,
  scenario,
  tempDir,
  until,
} from './harness.mjs';

const work = tempDir('road');
let driver;
let release;
const cleanups = [];

// Throttles file downloads so that progress can be watched and a download interrupted.
const slowData = (rate) => `location /linux/data/ { limit_rate ${rate}; }`;

async function serve(root, options) {
  const server = new Server(root, options);
  cleanups.push(() => server.dispose());
  await server.start();
  return server;
}

function machine(name) {
  const m = new Machine(name);
  cleanups.push(() => m.dispose());
  return m;
}

async function open(m, options) {
  const launcher = new Launcher(driver, m, options);
  cleanups.push(() => launcher.dispose());
  return launcher.start();
}

const gigabytes = (bytes) => (bytes / 1024 / 1024 / 1024).toFixed(2);
const bigFile = () => release.manifest.files.reduce((a, b) => (b.size > a.size ? b : a));

before(async () => {
  release = makeRelease(work);
  driver = new Driver();
  await driver.start();
});

// Each scenario leaves nothing running: its launcher, nginx and folders go.
afterEach(async () => {
  for (const clean of cleanups.splice(0).reverse()) await clean();
});

after(async () => {
  await driver?.stop();
  fs.rmSync(work, { recursive: true, force: true });
});

scenario('fresh-install', 'fresh install: checking, update available, download with progress, up to date', async () => {
  // A slow manifest keeps the page in "checking" long enough to be seen and photographed.
  const server = await serve(release.site, {
    extra: `${slowData('8m')} location = /linux/manifest.json { limit_rate 1k; }`,
  });
  const m = machine('fresh');
  const launcher = await open(m);
  await launcher.waitStatus(['checking', 'outdated']);
  if ((await launcher.status()) === 'checking') {
    await launcher.screenshot('checking');
    // A picture taken after the check ended would show the wrong status.
    if ((await launcher.status()) !== 'checking') fs.rmSync(path.join(env.artifacts, 'checking.png'));
  }

  await launcher.waitStatus('outdated');
  const { files } = release.manifest;
  const total = files.reduce((sum, f) => sum + f.size, 0);
  assert.equal(await launcher.text('.status-text'), `Update available · ${files.length} files · ${gigabytes(total)} GB`);
  const statuses = (await launcher.seen()).statuses;
  assert.ok(statuses.indexOf('checking') >= 0 && statuses.indexOf('checking') < statuses.indexOf('outdated'), statuses);
  await launcher.screenshot('outdated');

  await launcher.click('footer .btn.primary');
  await launcher.waitStatus('downloading');
  // Read from the page's own record: on a busy machine a poll can miss the whole download.
  await until(
    async () => (await launcher.seen()).progress.some((p) => /^[1-9]/.test(p)),
    10_000,
    'some bytes downloaded',
  );
  if ((await launcher.status()) === 'downloading') {
    await launcher.screenshot('downloading');
    if ((await launcher.status()) !== 'downloading') fs.rmSync(path.join(env.artifacts, 'downloading.png'));
  }
  await launcher.waitStatus('up_to_date', 60_000);

  const seen = await launcher.seen();
  const [first, ...rest] = seen.progress;
  assert.ok(rest.length >= 2, `several progress updates: ${seen.progress}`);
  assert.ok(seen.progress.some((p) => !p.startsWith('0 B') && !p.startsWith(p.split(' / ')[1])), seen.progress);
  assert.ok(first, 'a progress panel was shown');
  assert.equal(await launcher.text('.status-text'), 'Up to date · v1.0.0');
  await launcher.screenshot('up_to_date');

  assert.deepEqual(m.mismatches(release.manifest), []);
  assert.equal(m.state().version, '1.0.0');
  assert.match(m.state().installed_at, /^\d{4}-\d\d-\d\dT/);
  assert.equal(await launcher.close(), '0');
  await server.stop();
});

scenario('speed', 'a download served at 500 KB/s shows about that speed, steadily, and a time left; paused, no speed', async () => {
  // One large file and the two small ones of the game, so a single throttled transfer sets the pace.
  const single = makeRelease(tempDir('speed'), { largeMib: 40, smallFiles: 0 });
  cleanups.push(() => fs.rmSync(path.dirname(single.site), { recursive: true, force: true }));
  const rate = 500 * 1024;
  const server = await serve(single.site, { extra: slowData('500k') });
  const m = machine('speed');
  const launcher = await open(m);
  await launcher.waitStatus('outdated');
  // Every text the speed part of the progress line shows, with the page's time when it appeared, and
  // the time the byte count last moved.
  await launcher.browser.execute(() => {
    window.__qlSpeed = [];
    let bytes;
    new MutationObserver(() => {
      const now = performance.now();
      const counted = document.querySelector('.progress-container .stat-left')?.textContent.split('/')[0];
      if (counted !== bytes) [bytes, window.__qlBytesAt] = [counted, now];
      const text = document.querySelector('.progress-container .stat-right')?.textContent.replace(/\s+/g, ' ').trim();
      const last = window.__qlSpeed.at(-1);
      if (text && text.split('•').slice(1).join('•') !== last?.text.split('•').slice(1).join('•')) {
        window.__qlSpeed.push({ at: now, text });
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await launcher.click('footer .btn.primary');
  await launcher.waitStatus('downloading');
  const seen = () => launcher.browser.execute(() => window.__qlSpeed);
  const flowing = (list) => list.findIndex((s) => !/^0\.0%/.test(s.text));
  await until(async () => {
    const list = await seen();
    const from = flowing(list);
    return from >= 0 && list.at(-1).at - list[from].at >= 8_000;
  }, 60_000, '8 s of download');
  const list = await seen();
  const from = list[flowing(list)].at;
  const after = list.filter((s) => s.at >= from);
  const bytesPerSecond = (text) => {
    const [, n, unit] = text.match(/([\d.]+) (B|KB|MB|GB)\/s/) ?? [];
    return n === undefined ? 0 : Number(n) * { B: 1, KB: 1024, MB: 1024 ** 2, GB: 1024 ** 3 }[unit];
  };
  // Once bytes flow there is always a speed and a time left ("—" only before).
  assert.ok(after.every((s) => bytesPerSecond(s.text) > 0 && /\d+(s|m \d\ds|h \d\dm)$/.test(s.text)), JSON.stringify(after));
  // After 5 s the speed shown is the server's, within 25 %.
  const settled = after.filter((s) => s.at - from >= 5_000);
  assert.ok(settled.length >= 1, JSON.stringify(after));
  for (const s of settled) {
    assert.ok(Math.abs(bytesPerSecond(s.text) - rate) / rate <= 0.25, `${s.text} at ${Math.round(s.at - from)} ms, served at ${rate} B/s`);
  }
  // The speed and time left change at most about twice a second.
  const span = (list.at(-1).at - list[0].at) / 1000;
  assert.ok(list.length <= span * 2 + 3, `${list.length} texts in ${span.toFixed(1)} s: ${JSON.stringify(list)}`);

  // The server pauses: 5 s after the last byte the page shows no speed ("—") and no time left.
  const pageNow = () => launcher.browser.execute(() => performance.now());
  server.pause();
  const pausedAt = await pageNow();
  const stalled = await until(async () => (await seen()).find((s) => s.at > pausedAt && / • —$/.test(s.text)), 15_000, 'the speed to show "—"');
  const sinceByte = stalled.at - (await launcher.browser.execute(() => window.__qlBytesAt));
  assert.ok(sinceByte >= 4_950 && sinceByte <= 5_000 + scaled(1_500), `"—" ${Math.round(sinceByte)} ms after the last byte`);
  // Bytes again: a speed and a time left within 5 s.
  server.resume();
  const resumedAt = await pageNow();
  const flowingAgain = await until(async () => (await seen()).find((s) => s.at > resumedAt && bytesPerSecond(s.text) > 0), 10_000, 'a speed again');
  assert.ok(flowingAgain.at - resumedAt <= scaled(5_000), `${flowingAgain.text} ${Math.round(flowingAgain.at - resumedAt)} ms after the server went on`);
  assert.match(flowingAgain.text, /\d+(s|m \d\ds|h \d\dm)$/);
  assert.equal(await launcher.close(), '0');
});

scenario('play', 'play: launching, playing while the game runs, up to date again when it exits', async () => {
  await serve(release.site);
  const m = machine('play');
  m.preinstall(release);
  // The demo game closes its window by itself after this many seconds.
  const launcher = await open(m, { env: { QUARVELIN_DEMO_SECONDS: '3' } });
  await launcher.waitStatus('up_to_date');

  await launcher.click('footer .btn.primary');
  await launcher.waitStatus('playing');
  assert.ok((await launcher.seen()).statuses.includes('launching'));
  assert.equal(await launcher.text('.status-text'), 'Game running...');
  assert.deepEqual(await launcher.ipc('game_is_running'), { ok: true, value: true });
  await launcher.screenshot('playing');

  await launcher.waitStatus('up_to_date', 20_000);
  assert.deepEqual(await launcher.ipc('game_is_running'), { ok: true, value: false });
  assert.equal(await launcher.close(), '0');
});

scenario('offline', 'offline: a failed check shows the offline panel, and the page recovers by itself', async () => {
  const server = await serve(release.site);
  const m = machine('offline');
  m.preinstall(release);
  const launcher = await open(m);
  await launcher.waitStatus('up_to_date');

  await server.stop();
  await launcher.click('footer .repair-link');
  await launcher.waitStatus('offline', 20_000);
  assert.equal(await launcher.text('.offline-panel .offline-title'), 'No internet connection');
  await launcher.screenshot('offline');

  // Retry while the server is still down: another check, offline again.
  const before = (await launcher.seen()).statuses.length;
  await launcher.click('footer .btn');
  await until(async () => (await launcher.seen()).statuses.slice(before).includes('checking'), 10_000, 'a new check');
  await launcher.waitStatus('offline', 20_000);

  // The page's own re-check (every 10 s while offline) finds the server again.
  await server.start();
  await launcher.waitStatus('up_to_date', 25_000);
  assert.equal(await launcher.close(), '0');
});

scenario('error', 'error: a missing manifest shows the HTTP status, and the report is copied', async () => {
  const site = copySite(release.site, path.join(work, 'site-404'));
  fs.rmSync(path.join(site, 'linux', 'manifest.json'));
  await serve(site);
  const launcher = await new Launcher(driver, machine('error')).start();
  await launcher.waitStatus('error');
  assert.equal(await launcher.text('.error-panel .error-message'), 'Server returned HTTP 404. Please try again later.');
  await launcher.screenshot('error');

  await launcher.click('.error-panel .btn-report');
  await until(
    async () => (await launcher.text('.error-panel .btn-report .label.shown')) === 'Report copied to clipboard',
    10_000,
    'the copied notice',
  );
  const report = await launcher.ipc('get_error_report');
  assert.equal(report.ok, true);
  const copied = clipboard();
  assert.ok(copied.startsWith(`${report.value}\ncode=NETWORK_STATUS\n`), copied);
  assert.match(copied, /"status":404/);
  assert.match(copied, /manifest\.json/);
  assert.equal(await launcher.close(), '0');
});

scenario('repair', 'repair: a corrupted file is found by the full verification and downloaded again', async () => {
  const server = await serve(release.site);
  const m = machine('repair');
  m.preinstall(release);
  const victim = release.manifest.files.find((f) => f.path.includes('/Textures/'));
  const file = path.join(m.gameDir, victim.path);
  const bytes = fs.readFileSync(file);
  bytes[0] ^= 0xff; // same size: only a full verification notices
  fs.writeFileSync(file, bytes);

  const launcher = await open(m);
  await launcher.waitStatus('up_to_date');
  await launcher.click('footer .repair-link');
  await launcher.waitStatus('outdated');
  const seen = await launcher.seen();
  assert.ok(seen.verify.length > 0, 'the verification bar was shown');
  assert.equal(seen.verify.at(-1), '100%');
  assert.ok(
    seen.texts.some((t) => t === `Verifying files... ${release.manifest.files.length}/${release.manifest.files.length}`),
    seen.texts,
  );
  assert.equal(await launcher.text('.status-text'), `Update available · 1 file · ${gigabytes(victim.size)} GB`);

  await launcher.click('footer .btn.primary');
  await launcher.waitStatus('up_to_date', 30_000);
  assert.deepEqual(m.mismatches(release.manifest), []);
  const downloads = server.accessLog().split('\n').filter((l) => l.includes('/linux/data/'));
  assert.equal(downloads.length, 1, downloads.join('\n'));
  assert.ok(downloads[0].includes(victim.path.split('/').at(-1)), downloads[0]);
  assert.equal(await launcher.close(), '0');
});

scenario('preferences', 'preferences chosen in the page are shown again after a restart', async () => {
  await serve(release.site);
  const m = machine('prefs');
  let launcher = await open(m);
  await launcher.waitStatus('outdated');

  await launcher.click('.lang-selector .current');
  await launcher.screenshot('popup-language');
  await launcher.click('.lang-selector .current');

  await launcher.click('.theme-selector .current');
  await launcher.screenshot('popup-theme');
  await launcher.click('.theme-selector .option:nth-child(2)');

  await launcher.click('.sound-selector .current');
  await launcher.screenshot('popup-sound');
  await launcher.click('.sound-selector .toggle');
  await until(async () => (await launcher.text('.sound-selector .toggle')) === 'OFF', 5_000, 'sound off');
  await launcher.click('.sound-selector .current');

  await launcher.click('.titlebar .gear');
  await until(() => launcher.exists('.modal-card'), 5_000, 'the dialog');
  await launcher.click('.modal-card .check input[type=checkbox]');
  await launcher.click('#gpu_vendor');
  await launcher.click('#gpu_vendor-list [data-value="nvidia"]');
  await launcher.screenshot('launch-options');
  await launcher.click('.modal-card .advanced-toggle');
  await (await launcher.browser.$('#custom_args')).setValue('-windowed -ResX=1280');
  await launcher.click('.modal-card .notice'); // leaving the text area saves it
  await launcher.click('.modal-card .close-btn');

  await launcher.click('.lang-selector .current');
  await launcher.click('.lang-selector .option:nth-child(2)'); // en, fr, …
  await until(async () => (await launcher.text('.lang-selector .current')) === 'FR', 5_000, 'French');

  // Written by the native side before the page went on.
  await until(
    async () => fs.existsSync(m.settingsFile) && JSON.parse(fs.readFileSync(m.settingsFile, 'utf8')).launch_options?.custom_args,
    5_000,
    'settings.json',
  );
  assert.equal(await launcher.close(), '0');

  launcher = await open(m, { name: 'again' });
  await until(async () => (await launcher.text('.lang-selector .current')) === 'FR', 10_000, 'French after restart');
  await launcher.click('.theme-selector .current');
  assert.equal(
    await launcher.browser.execute(() => document.querySelector('.theme-selector .option:nth-child(2)').getAttribute('aria-checked')),
    'true',
  );
  await launcher.click('.theme-selector .current');
  await launcher.click('.sound-selector .current');
  assert.equal(await launcher.text('.sound-selector .toggle'), 'OFF');
  await launcher.click('.sound-selector .current');
  await launcher.click('.titlebar .gear');
  await until(() => launcher.exists('.modal-card'), 5_000, 'the dialog');
  assert.equal(await (await launcher.browser.$('.modal-card .check input[type=checkbox]')).isSelected(), true);
  assert.equal(await (await launcher.browser.$('#gpu_vendor')).getAttribute('data-value'), 'nvidia');
  await launcher.click('.modal-card .advanced-toggle');
  assert.equal(await (await launcher.browser.$('#custom_args')).getValue(), '-windowed -ResX=1280');
  assert.equal(await launcher.close(), '0');
});

scenario('crash-resume', 'a launcher killed during a download resumes it when started again', async () => {
  const server = await serve(release.site, { extra: slowData('2m') });
  const m = machine('crash');
  let launcher = await open(m);
  await launcher.waitStatus('outdated');
  await launcher.click('footer .btn.primary');
  await launcher.waitStatus('downloading');
  // Some files done, the large one well under way.
  await until(async () => (await launcher.seen()).progress.length >= 8, 20_000, 'download progress');
  await launcher.kill();
  assert.ok(!fs.existsSync(m.stateFile) || m.state().version === null, 'no version recorded');

  launcher = await open(m, { name: 'again' });
  await launcher.waitStatus('outdated');
  const left = Number((await launcher.text('.status-text')).match(/· (\d+) file/)[1]);
  assert.ok(left < release.manifest.files.length, `fewer files left: ${left}`);
  await launcher.click('footer .btn.primary');
  await launcher.waitStatus('up_to_date', 60_000);
  assert.deepEqual(m.mismatches(release.manifest), []);
  assert.equal(m.state().version, '1.0.0');

  const big = bigFile().path.split('/').at(-1);
  const resumed = server.accessLog().split('\n').filter((l) => l.includes(big) && / 206 /.test(l));
  assert.equal(resumed.length, 1, `the large file was resumed with a ranged request:\n${server.accessLog()}`);
  assert.equal(await launcher.close(), '0');
});

scenario('launcher-update', 'launcher update: the banner offers it, and installing replaces the AppImage and restarts', async () => {
  const m = machine('self-update');
  // The new "AppImage": a marked x86-64 program that records how it was started, beside itself.
  const installer = fs.readFileSync(env.fakeAppImage);
  const site = copySite(release.site, path.join(m.dir, 'site'));
  const updates = path.join(site, 'launcher-updates', 'linux');
  fs.mkdirSync(updates, { recursive: true });
  fs.writeFileSync(path.join(updates, 'Quarvelin_Launcher-9.9.0-x86_64.AppImage'), installer);
  fs.writeFileSync(
    path.join(updates, 'latest.json'),
    JSON.stringify({
      version: '9.9.0',
      installer_url: `${baseUrl}/launcher-updates/linux/Quarvelin_Launcher-9.9.0-x86_64.AppImage`,
      installer_sha256: crypto.createHash('sha256').update(installer).digest('hex').toUpperCase(),
      released_at: '2026-12-10T09:00:00Z',
      notes: 'Faster downloads.',
    }),
  );
  await serve(site);

  // As the AppImage runtime starts it: the launcher file in a folder of its own, APPIMAGE naming it
  // and APPDIR the mount folder. The launcher itself: its starter needs it beside.
  const appimage = path.join(m.dir, 'apps', 'Quarvelin_Launcher.AppImage');
  const mount = path.join(m.dir, 'mount');
  fs.mkdirSync(path.dirname(appimage));
  fs.mkdirSync(mount);
  fs.copyFileSync(path.join(path.dirname(env.launcher), 'quarvelin-launcher-main'), appimage);
  fs.chmodSync(appimage, 0o755);
  const launcher = await open(m, {
    binary: appimage,
    env: { APPIMAGE: appimage, APPDIR: mount, ARGV0: appimage, OWD: m.dir },
  });
  await until(() => launcher.exists('.update-banner'), 15_000, 'the update banner');
  assert.equal(await launcher.text('.update-banner .title'), 'New launcher version available: v9.9.0');
  assert.equal(await launcher.text('.update-banner .notes'), 'Faster downloads.');
  await launcher.screenshot('launcher-update');

  await launcher.click('.update-banner .btn-install');
  assert.equal(await launcher.waitExit(20_000), '0');
  assert.ok(fs.readFileSync(appimage).equals(installer), 'the file at the same path is the new AppImage');
  assert.ok(fs.statSync(appimage).mode & 0o100, 'the new file is executable');
  // Started from the replaced file (its record lies beside argument zero), without the old runtime's
  // variables (the new runtime sets its own).
  const started = `${appimage}.record`;
  await until(async () => fs.existsSync(started), 10_000, 'the new launcher to start');
  const environment = fs.readFileSync(started, 'utf8').split('\n').filter((l) => l.startsWith('env '));
  assert.deepEqual(environment.filter((l) => /^env (APPIMAGE|APPDIR)=/.test(l)), []);
  assert.deepEqual(
    fs.readdirSync(path.dirname(appimage)).filter((f) => f.includes('.update-')),
    [],
    'no temporary file left',
  );
});
