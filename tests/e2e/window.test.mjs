// The real launcher window under Xvfb, driven through WebKitWebDriver.
//
//   QL_LAUNCHER=build/debug/src/lib/quarvelin-launcher QL_ARTIFACTS=build/debug/e2e \
//     xvfb-run -a node --test tests/e2e/window.test.mjs
//
// The launcher must be built with QL_AUTOMATION. It is started by the driver through a wrapper that
// records its exit status, so closing the window can be checked to end the process with 0.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { remote } from 'webdriverio';
import { appVersion, saveScreenshot, spawnChild, until } from './harness.mjs';

const launcher = path.resolve(process.env.QL_LAUNCHER ?? 'build/debug/src/lib/quarvelin-launcher');
const artifacts = path.resolve(process.env.QL_ARTIFACTS ?? 'build/e2e');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ql-e2e-'));
const statusFile = path.join(work, 'exit-status');
// The desktop's handler for web and mail links, in the launcher's own XDG folders: it records the URL,
// and in a second file whether the launcher's renderer choice reached it.
const openedFile = path.join(work, 'opened');
const openedRendererFile = path.join(work, 'opened-renderer');

function installUrlHandler() {
  const handler = path.join(work, 'record-url.sh');
  fs.writeFileSync(
    handler,
    `#!/bin/sh\necho "\${WEBKIT_DISABLE_DMABUF_RENDERER-unset}" >> '${openedRendererFile}'\necho "$1" >> '${openedFile}'\n`,
    { mode: 0o755 },
  );
  fs.mkdirSync(path.join(work, 'data', 'applications'), { recursive: true });
  fs.writeFileSync(
    path.join(work, 'data', 'applications', 'ql-record-url.desktop'),
    [
      '[Desktop Entry]',
      'Type=Application',
      'Name=Record URL',
      `Exec=${handler} %u`,
      'MimeType=x-scheme-handler/https;x-scheme-handler/mailto;',
      'NoDisplay=true',
      '',
    ].join('\n'),
  );
  fs.mkdirSync(path.join(work, 'config'), { recursive: true });
  fs.writeFileSync(
    path.join(work, 'config', 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/https=ql-record-url.desktop\nx-scheme-handler/mailto=ql-record-url.desktop\n',
  );
}

const opened = () => (fs.existsSync(openedFile) ? fs.readFileSync(openedFile, 'utf8').trim().split('\n') : []);

let driver;
let browser;

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// One page call through the shell's IPC handler, answered with the shell's envelope. The envelope
// travels as text: webdriverio would take a result with an `error` member for a driver error.
async function ipc(cmd, args = {}) {
  const text = await browser.execute(
    (c, a) => window.webkit.messageHandlers.ipc.postMessage({ cmd: c, args: a }).then((v) => JSON.stringify(v)),
    cmd,
    args,
  );
  return JSON.parse(text);
}

// The X window of the launcher: titled "Quarvelin Launcher" and 720x450 (GDK's leader window has the
// same title).
function launcherWindowId() {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  const line = tree.split('\n').find((l) => l.includes('"Quarvelin Launcher"') && l.includes('720x450'));
  assert.ok(line, `a 720x450 window titled Quarvelin Launcher:\n${tree}`);
  return line.trim().split(/\s+/)[0];
}

before(async () => {
  fs.mkdirSync(artifacts, { recursive: true });
  installUrlHandler();
  const wrapper = path.join(work, 'launcher.sh');
  fs.writeFileSync(
    wrapper,
    [
      '#!/bin/sh',
      // Dies with the driver that started it, and the launcher dies with it (harness.mjs, Launcher).
      '[ -n "${QL_WRAPPED-}" ] || QL_WRAPPED=1 exec setpriv --pdeathsig KILL -- /bin/sh "$0" "$@"',
      'unset QL_WRAPPED',
      `XDG_DATA_HOME='${path.join(work, 'data')}'`,
      `XDG_CONFIG_HOME='${path.join(work, 'config')}'`,
      'export XDG_DATA_HOME XDG_CONFIG_HOME',
      `setpriv --pdeathsig KILL -- '${launcher}' "$@"`,
      `echo $? > '${statusFile}'`,
      '',
    ].join('\n'),
    { mode: 0o755 },
  );

  const port = await freePort();
  driver = spawnChild('WebKitWebDriver', [`--port=${port}`]);
  await until(
    async () => (await fetch(`http://127.0.0.1:${port}/status`)).ok,
    10_000,
    'WebKitWebDriver to listen',
  );
  browser = await remote({
    hostname: '127.0.0.1',
    port,
    logLevel: 'warn',
    capabilities: { 'webkitgtk:browserOptions': { binary: wrapper, args: [] } },
  });
  await until(
    () => browser.execute(() => document.readyState === 'complete' && document.body.children.length > 0),
    15_000,
    'the page to render',
  );
});

after(async () => {
  await browser?.deleteSession().catch(() => {});
  driver?.kill();
  fs.rmSync(work, { recursive: true, force: true });
});

test('the window is 720x450, undecorated, titled, and shows the page', async () => {
  const rect = await browser.getWindowRect();
  assert.equal(rect.width, 720);
  assert.equal(rect.height, 450);

  // The toolkit asks for no decorations through the Motif hints (flags, functions, decorations, ...).
  const id = launcherWindowId();
  const hints = execFileSync('xprop', ['-id', id, '_MOTIF_WM_HINTS'], { encoding: 'utf8' });
  const fields = hints.split('=')[1].split(',').map((v) => Number.parseInt(v.trim(), 16));
  assert.ok(fields[0] & 2, `decorations hint present: ${hints}`);
  assert.equal(fields[2], 0, `no decorations: ${hints}`);

  assert.match(await browser.execute(() => location.href), /^ql:\/\/localhost\//);
  await saveScreenshot(browser, path.join(artifacts, 'window.png'));
});

test('the page is served from the asset table with its headers', async () => {
  const responses = JSON.parse(
    await browser.execute(() =>
      Promise.all(
        ['/', '/index.html?x=1#y', '/assets/missing.js'].map((url) =>
          fetch(url).then((r) => ({
            status: r.status,
            type: r.headers.get('content-type'),
            origin: r.headers.get('access-control-allow-origin'),
            csp: r.headers.get('content-security-policy'),
          })),
        ),
      ).then((all) => JSON.stringify(all)),
    ),
  );
  const html = { status: 200, type: 'text/html', origin: 'ql://localhost', csp: null };
  assert.deepEqual(responses, [html, html, { ...html, type: 'text/javascript' }]);
});

test('a command round trip answers', async () => {
  assert.deepEqual(await ipc('get_os_platform'), { ok: true, value: 'linux' });
  assert.deepEqual(await ipc('plugin:app|version'), { ok: true, value: appVersion });
});

test('an unknown command is refused', async () => {
  assert.deepEqual(await ipc('nope'), { ok: false, error: 'Command nope not found' });
});

test('a shell operation outside the grant is refused', async () => {
  assert.deepEqual(await ipc('plugin:window|set_size', { width: 10, height: 10 }), {
    ok: false,
    error: 'Command plugin:window|set_size not allowed by ACL',
  });
  assert.deepEqual(await ipc('plugin:opener|open_url', { url: 'file:///etc/passwd' }), {
    ok: false,
    error: 'Not allowed to open url file:///etc/passwd',
  });
});

test('focus changes reach the page as events', async () => {
  await browser.execute(() => {
    window.__seenEvents = [];
    const page = window.__QL_IPC__;
    window.__QL_IPC__ = {
      emit(event, payload) {
        window.__seenEvents.push(event);
        page?.emit(event, payload);
      },
    };
  });
  const seen = (name) => () => browser.execute((n) => window.__seenEvents.includes(n), name);
  const root = execFileSync('xwininfo', ['-root'], { encoding: 'utf8' }).match(/Window id: (0x[0-9a-f]+)/)[1];
  // With the pointer over the window, the toolkit keeps treating it as focused.
  execFileSync('xdotool', ['mousemove', '0', '0']);
  execFileSync('xdotool', ['windowfocus', root]);
  await until(seen('window://blur'), 10_000, 'window://blur');
  execFileSync('xdotool', ['windowfocus', launcherWindowId()]);
  await until(seen('window://focus'), 10_000, 'window://focus');
});

test('the opener hands URLs in its scope to the desktop handler', async () => {
  assert.deepEqual(await ipc('plugin:opener|open_url', { url: 'https://example.com/news?id=1' }), {
    ok: true,
    value: null,
  });
  assert.deepEqual(await ipc('open_url', { url: 'mailto:help@example.com' }), { ok: true, value: null });
  await until(async () => opened().length === 2, 10_000, 'the handler to run');
  assert.deepEqual(opened().sort(), ['https://example.com/news?id=1', 'mailto:help@example.com']);
  // The launcher chose its renderer for itself (unless the one running the tests chose one): the
  // programs it starts do not inherit that choice.
  if (process.env.WEBKIT_DISABLE_DMABUF_RENDERER === undefined) {
    assert.deepEqual(fs.readFileSync(openedRendererFile, 'utf8').trim().split('\n'), ['unset', 'unset']);
  }
});

test('a link to another site opens in the desktop handler, not in the window', async () => {
  const before = opened().length;
  await browser.execute(() => {
    const link = document.createElement('a');
    link.id = 'outside-link';
    link.href = 'https://example.com/community';
    link.target = '_blank';
    link.textContent = 'community';
    link.style.cssText = 'position:fixed;left:100px;top:200px;z-index:99999;font-size:30px;background:#fff';
    document.body.append(link);
  });
  await (await browser.$('#outside-link')).click();
  await until(async () => opened().length === before + 1, 10_000, 'the link to reach the handler');
  assert.equal(opened().at(-1), 'https://example.com/community');
  assert.match(await browser.execute(() => location.href), /^ql:\/\/localhost\//);
  await browser.execute(() => document.getElementById('outside-link').remove());
});

test('the window moves when dragged from a press on the page', async () => {
  const id = launcherWindowId();
  const position = () => {
    const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
    return [/Absolute upper-left X:\s+(-?\d+)/, /Absolute upper-left Y:\s+(-?\d+)/].map((re) => Number(info.match(re)[1]));
  };
  const [x, y] = position();
  // Pressed on the hero's empty background: the title bar is the page's own drag region, which
  // would ask for the drag by itself.
  execFileSync('xdotool', ['mousemove', String(x + 60), String(y + 150), 'mousedown', '1']);
  await until(async () => (await ipc('plugin:window|start_dragging')).ok, 5_000, 'start_dragging');
  execFileSync('xdotool', ['mousemove', String(x + 100), String(y + 210)]);
  execFileSync('xdotool', ['mousemove', String(x + 110), String(y + 220), 'mouseup', '1']);
  const moved = await until(
    async () => {
      const [nx, ny] = position();
      return nx === x + 50 && ny === y + 70 && [nx, ny];
    },
    5_000,
    'the window to move',
  ).catch((e) => e);
  assert.deepEqual(moved, [x + 50, y + 70]);
});

test('a drag asked for after the button went up does not move the window', async () => {
  const id = launcherWindowId();
  const before = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' }).match(/geometry \S+/)[0];
  const [x, y] = before.match(/\+(-?\d+)\+(-?\d+)/).slice(1).map(Number);
  execFileSync('xdotool', ['mousemove', String(x + 60), String(y + 150), 'click', '1']);
  assert.deepEqual(await ipc('plugin:window|start_dragging'), { ok: true, value: null });
  execFileSync('xdotool', ['mousemove', String(x + 120), String(y + 230)]);
  // One more round trip through the main loop, after which a move would have been applied.
  await ipc('plugin:app|version');
  assert.equal(execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' }).match(/geometry \S+/)[0], before);
});

test('navigation away from the page is blocked', async () => {
  await browser.execute(() => {
    window.location.href = 'https://example.com/';
  });
  // A navigation that went through would unload the page within this time.
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual(await ipc('plugin:app|version'), { ok: true, value: appVersion });
  assert.match(await browser.execute(() => location.href), /^ql:\/\/localhost\//);
});

test('closing the window ends the process with status 0', async () => {
  await ipc('plugin:window|close').catch(() => {});
  const status = await until(
    async () => fs.existsSync(statusFile) && fs.readFileSync(statusFile, 'utf8').trim(),
    15_000,
    'the launcher to exit',
  );
  assert.equal(status, '0');
});
