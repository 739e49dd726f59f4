// The window behaves like a desktop program, not a browser: no browser menu, no reload or history keys,
// a launch-options dialog that fits the window in every language and keeps the keyboard inside it.
// Pointer and keys come from xdotool, as a player's would, and the window manager's close from
// ql-wm-close (QL_WM_CLOSE); the page is read through WebKitWebDriver.
//
//   ctest --preset debug -R launcher_desktop_e2e

import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Driver, Launcher, Machine, Server, assert, env, exited, makeRelease, sleep, spawnChild, tempDir, until } from './harness.mjs';

let driver;
let machine;
let launcher;
let windowManager;

const xdotool = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' });
const page = (fn, ...args) => launcher.browser.execute(fn, ...args);

// The launcher's X window: titled "Quarvelin Launcher" and 720x450 (GDK's leader window has the same title).
function windowId() {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  const line = tree.split('\n').find((l) => l.includes('"Quarvelin Launcher"') && l.includes('720x450'));
  assert.ok(line, `a 720x450 window titled Quarvelin Launcher:\n${tree}`);
  return line.trim().split(/\s+/)[0];
}

function windowOrigin() {
  const info = execFileSync('xwininfo', ['-id', windowId()], { encoding: 'utf8' });
  return [/Absolute upper-left X:\s+(-?\d+)/, /Absolute upper-left Y:\s+(-?\d+)/].map((re) => Number(info.match(re)[1]));
}

// Menus are mapped override-redirect windows on the root: the launcher's window is not one.
function menusShown() {
  const children = execFileSync('xwininfo', ['-root', '-children'], { encoding: 'utf8' });
  return children
    .split('\n')
    .map((l) => l.trim().match(/^(0x[0-9a-f]+)/)?.[1])
    .filter(Boolean)
    .filter((id) => {
      const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
      return /Map State: IsViewable/.test(info) && /Override Redirect State: yes/.test(info);
    });
}

// Keys go to the window that has the X focus, as they would for a player.
function keys(...names) {
  xdotool('windowfocus', '--sync', windowId());
  for (const name of names) {
    // xdotool's own shift+Tab arrives as an unidentified key: hold Shift as a hand would.
    if (name === 'shift+Tab') xdotool('keydown', 'Shift_L', 'key', 'Tab', 'keyup', 'Shift_L');
    else xdotool('key', '--clearmodifiers', name);
  }
}

// Keys seen by the page, in order: the last one proves that every key before it was handled.
async function keysSeenByPage() {
  return page(() => window.__qlKeys ?? null);
}

async function center(selector) {
  const rect = await page((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  }, selector);
  const [x, y] = windowOrigin();
  return [Math.round(x + rect.x), Math.round(y + rect.y)];
}

async function openDialog() {
  if (!(await launcher.exists('.modal-card'))) await launcher.click('.titlebar .gear');
  await until(() => launcher.exists('.modal-card'), 5_000, 'the dialog');
}

async function closeDialog() {
  if (await launcher.exists('.modal-card')) await launcher.click('.modal-card .close-btn');
  await until(async () => !(await launcher.exists('.modal-card')), 5_000, 'the dialog to close');
}

async function chooseLanguage(code) {
  await launcher.click('.lang-selector .current');
  const index = await page(
    (c) => ['en', 'fr', 'de', 'el', 'es', 'hi', 'it', 'pl', 'pt', 'ru', 'tr'].indexOf(c) + 1,
    code,
  );
  await launcher.click(`.lang-selector .option:nth-child(${index})`);
  await until(async () => (await page(() => document.documentElement.lang)) === code, 5_000, `language ${code}`);
}

// The element is inside the window and nothing covers its middle: a player can see and press it.
async function reachable(selector) {
  return page((s) => {
    const el = document.querySelector(s);
    if (!el) return { found: false };
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
    return {
      found: true,
      inside: r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight,
      visible: !!hit && (hit === el || el.contains(hit)),
      rect: [r.left, r.top, r.right, r.bottom].map(Math.round),
    };
  }, selector);
}

before(async () => {
  driver = new Driver();
  await driver.start();
  machine = new Machine('desktop');
  // A steady caret: the text area's picture changes only when a key is drawn.
  fs.mkdirSync(path.join(machine.home, 'config', 'gtk-3.0'), { recursive: true });
  fs.writeFileSync(path.join(machine.home, 'config', 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-cursor-blink=false\n');
  launcher = new Launcher(driver, machine);
  await launcher.start();
  await launcher.waitStatus(['offline', 'error', 'outdated', 'up_to_date']);
  await page(() => {
    window.__qlKeys = [];
    // WebKitGTK under Xvfb names Shift+Tab's key "Unidentified"; its code is still Tab.
    window.addEventListener('keydown', (e) => window.__qlKeys.push(e.key === 'Unidentified' ? e.code : e.key), true);
    window.__qlPage = 'first';
    window.__qlMenus = 0;
    window.addEventListener('contextmenu', () => window.__qlMenus++, true);
  });
});

after(async () => {
  await launcher?.dispose();
  driver?.stop();
  if (windowManager) {
    windowManager.kill('SIGTERM');
    await exited(windowManager, 10_000, 'the window manager').catch(() => windowManager.kill('SIGKILL'));
  }
  await machine?.dispose();
});

// A window manager as on a desktop: the X server alone minimises nothing. It takes over the windows
// already shown; its files go to the machine's home.
async function startWindowManager() {
  const home = { HOME: machine.home, XDG_CONFIG_HOME: path.join(machine.home, 'config'), XDG_CACHE_HOME: path.join(machine.home, 'cache') };
  const wm = spawnChild('openbox', ['--sm-disable'], { env: { ...process.env, ...home } });
  const managing = () => /window id #/.test(execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { encoding: 'utf8' }));
  await until(async () => {
    if (wm.exitCode !== null) throw new Error(`the window manager exited with ${wm.exitCode}`);
    return managing();
  }, 10_000, 'the window manager');
  return wm;
}

test('a right click shows no menu on the page, and the editing menu on a text field', async (t) => {
  const before = menusShown();
  // The hero's background, then the logo: neither offers Back, Reload, Save Image and the like.
  for (const selector of ['.hero', '.logo-img']) {
    const [x, y] = await center(selector);
    await page(() => (window.__qlMenus = 0));
    xdotool('mousemove', x, selector === '.hero' ? y + 60 : y, 'click', '3');
    await until(() => page(() => window.__qlMenus > 0), 5_000, 'the page to see the right click');
    // The shell answers after it has handled what the page sent before: a menu would be up by now.
    await launcher.ipc('plugin:app|version');
    const shown = menusShown().filter((id) => !before.includes(id));
    if (shown.length > 0) keys('Escape');
    assert.deepEqual(shown, [], `no menu on ${selector}`);
  }

  await openDialog();
  t.after(closeDialog);
  await launcher.click('.modal-card .advanced-toggle');
  await until(async () => (await reachable('#custom_args')).visible, 5_000, 'the text area in view');
  xdotool('mousemove', ...(await center('#custom_args')), 'click', '3');
  await until(
    async () => menusShown().some((id) => !before.includes(id)),
    5_000,
    'the editing menu on the text area',
  );
  keys('Escape');
  await until(async () => menusShown().length === before.length, 5_000, 'the menu to close');
});

test('the logo cannot be dragged out of the window', async () => {
  await page(() => {
    window.__qlDrags = 0;
    window.addEventListener('dragstart', () => window.__qlDrags++, true);
  });
  const [x, y] = await center('.logo-img');
  xdotool('mousemove', x, y, 'mousedown', '1');
  xdotool('mousemove', x + 20, y + 20);
  xdotool('mousemove', x + 80, y + 60);
  xdotool('mouseup', '1');
  // Keys reach the page after the pointer's events before them.
  keys('shift');
  await until(async () => (await keysSeenByPage())?.at(-1) === 'Shift', 5_000, 'the page to see the key');
  assert.equal(await page(() => window.__qlDrags), 0);
  await page(() => (window.__qlKeys.length = 0));
});

// WebKit binds none of these itself today; the test keeps it so.
test('reload and history keys do nothing', async () => {
  for (const key of ['F5', 'ctrl+r', 'ctrl+shift+r', 'alt+Left', 'alt+Right', 'ctrl+plus', 'ctrl+minus']) {
    keys(key, 'shift');
    await until(async () => (await keysSeenByPage())?.at(-1) === 'Shift', 5_000, `the page to outlive ${key}`);
    await launcher.ipc('plugin:app|version');
    assert.equal(await page(() => window.__qlPage), 'first', `${key} left the page in place`);
    await page(() => (window.__qlKeys.length = 0));
  }
  // Ctrl and the wheel over the page: no zoom either.
  xdotool('mousemove', ...(await center('.hero')));
  xdotool('keydown', 'ctrl', 'click', '4', 'click', '4', 'click', '5', 'click', '4', 'keyup', 'ctrl');
  keys('shift');
  await until(async () => (await keysSeenByPage())?.at(-1) === 'Shift', 5_000, 'the page to see the key');
  await launcher.ipc('plugin:app|version');
  assert.deepEqual(await page(() => [window.devicePixelRatio, innerWidth, innerHeight]), [1, 720, 450], 'no zoom');
});

test('offline, a re-check keeps the offline panel and the logo keeps its size and place', async () => {
  await launcher.waitStatus('offline', 30_000);
  const logo = () => page(() => JSON.stringify(document.querySelector('.logo-img').getBoundingClientRect()));
  const offline = await logo();
  await page(() => {
    window.__qlRecheck = [];
    new MutationObserver(() => {
      const footer = document.querySelector('footer.footer');
      window.__qlRecheck.push({
        status: footer.dataset.status,
        panel: !!footer.querySelector('.offline-panel'),
        logo: JSON.stringify(document.querySelector('.logo-img').getBoundingClientRect()),
      });
    }).observe(document.querySelector('footer.footer'), { subtree: true, childList: true, attributes: true });
  });
  await launcher.click('footer .btn');
  await until(async () => (await page(() => window.__qlRecheck)).some((s) => s.status === 'checking'), 5_000, 'the re-check');
  await launcher.screenshot('offline-checking');
  await launcher.waitStatus('offline', 30_000);
  const seen = await page(() => window.__qlRecheck);
  assert.ok(seen.every((s) => s.panel), JSON.stringify(seen));
  assert.ok(seen.every((s) => s.logo === offline), JSON.stringify({ offline, seen }));
  assert.equal(await logo(), offline);
});

// The message of the error panel, read as a player would: its last character inside the window and
// not covered, and nothing of it hidden in a box that scrolls.
async function messageShownWhole() {
  return page(() => {
    const message = document.querySelector('.error-panel .error-message');
    const box = document.querySelector('.error-panel .error-content');
    const range = document.createRange();
    range.selectNodeContents(message);
    const end = [...range.getClientRects()].at(-1);
    const hit = document.elementFromPoint(end.right - 2, end.top + end.height / 2);
    return {
      inside: end.bottom <= innerHeight && end.right <= innerWidth,
      visible: !!hit && message.contains(hit),
      scrolls: box.scrollHeight > box.clientHeight + 1,
      text: message.textContent,
    };
  });
}

// The hero logo as a player sees it: its box, and whether it lies whole inside the hero.
function logoShown() {
  return page(() => {
    const logo = document.querySelector('.logo-img').getBoundingClientRect();
    const hero = document.querySelector('.hero').getBoundingClientRect();
    const whole = logo.top >= hero.top && logo.bottom <= hero.bottom && logo.left >= hero.left && logo.right <= hero.right;
    return { rect: [logo.left, logo.top, logo.width, logo.height].map(Math.round), whole };
  });
}

test('every error text is readable to its end; the logo moves only for one too long for the footer', async (t) => {
  await launcher.waitStatus('offline', 30_000);
  // The offline screen checks again every 10 s, and a real check takes seconds to fail: one that
  // answered after the error below would replace it. Here every check fails at once instead.
  await page(() => {
    const bridge = Object.getPrototypeOf(window.webkit.messageHandlers.ipc);
    const post = bridge.postMessage;
    window.__qlUnhookChecks = () => (bridge.postMessage = post);
    bridge.postMessage = function (message) {
      if (message?.cmd !== 'check_updates') return post.call(this, message);
      return Promise.resolve({ ok: false, error: { code: 'NETWORK_CONNECT', message: 'offline', data: null } });
    };
  });
  t.after(() => page(() => window.__qlUnhookChecks()));
  // 88 characters, as a game folder below a long home folder can be.
  const path = '/home/player-with-a-long-name/.local/share/Quarvelin Launcher/Installation/Game/data/bin';
  assert.equal(path.length, 88);
  // 254 characters: the footer grows to the most it may take and still shows the message whole.
  const deep = path + path.slice(5).repeat(2);
  const errors = {
    FILES_LOCKED: { message: 'files locked', data: { count: 3, first: 'Game/data/pak0' } },
    INSTALL_NOT_WRITABLE: { message: `${path} is not writable`, data: { path } },
    DEEP: { code: 'INSTALL_NOT_WRITABLE', message: `${deep} is not writable`, data: { path: deep } },
  };
  const cases = [['en', 'FILES_LOCKED'], ['de', 'INSTALL_NOT_WRITABLE'], ['el', 'FILES_LOCKED'], ['el', 'INSTALL_NOT_WRITABLE'], ['hi', 'FILES_LOCKED'], ['el', 'DEEP'], ['hi', 'DEEP']];
  for (const [language, name] of cases) {
    const { code = name, ...error } = errors[name];
    await chooseLanguage(language);
    const offline = await logoShown();
    await page((e) => window.__QL_IPC__.emit('download-error', e), { code, ...error });
    await launcher.waitStatus('error');
    const shown = await messageShownWhole();
    assert.deepEqual({ ...shown, text: undefined }, { inside: true, visible: true, scrolls: false, text: undefined }, `${language} ${name}: ${JSON.stringify(shown)}`);
    if (code === 'INSTALL_NOT_WRITABLE') assert.ok(shown.text.includes(error.data.path), shown.text);
    // A message of two lines fits the footer's usual height: nothing above moves. A longer one may
    // make the logo smaller, never below a size at which it reads as the logo (64 px), or hide it whole.
    const logo = await logoShown();
    if (language === 'en') assert.deepEqual(logo, offline, `${language} ${name}`);
    const [, , width, height] = logo.rect;
    const readable = width >= 64 && height >= 64 && logo.whole;
    assert.ok(readable || (width === 0 && height === 0), `${language} ${name}: logo ${JSON.stringify(logo)}`);
    for (const button of ['.error-panel .btn-retry', '.error-panel .btn-report', 'footer .btn']) {
      const where = await reachable(button);
      assert.ok(where.inside && where.visible, `${language} ${name} ${button}: ${JSON.stringify(where)}`);
    }
    if (language === 'el' && name === 'INSTALL_NOT_WRITABLE') await launcher.screenshot('error-el');
    if (language === 'hi' && name === 'DEEP') await launcher.screenshot('error-hi-deep');
    await launcher.click('footer .btn');
    await launcher.waitStatus('offline', 30_000);
  }
  await chooseLanguage('en');
});

test('a held Enter, or Enter pressed three times at once, opens a community link once', async (t) => {
  await chooseLanguage('en');
  // The page's open_url calls are counted and answered here: no desktop handler starts.
  await page(() => {
    window.__qlOpened = [];
    const bridge = Object.getPrototypeOf(window.webkit.messageHandlers.ipc);
    const post = bridge.postMessage;
    window.__qlUnhook = () => (bridge.postMessage = post);
    bridge.postMessage = function (message) {
      if (message?.cmd !== 'open_url') return post.call(this, message);
      window.__qlOpened.push(message.args.url);
      return Promise.resolve({ ok: true, value: null });
    };
  });
  t.after(() => page(() => window.__qlUnhook()));
  const opened = () => page(() => window.__qlOpened.length);
  const settled = async () => {
    keys('shift');
    await until(async () => (await keysSeenByPage())?.at(-1) === 'Shift', 5_000, 'the page to see the keys');
    await launcher.ipc('plugin:app|version');
  };
  await page(() => document.querySelectorAll('.community .link')[1].focus());

  xdotool('windowfocus', '--sync', windowId(), 'key', '--delay', '60', 'Return', 'Return', 'Return');
  await settled();
  assert.equal(await opened(), 1, 'three presses within 180 ms');

  await page(() => (window.__qlKeys.length = 0));
  // Half a second later (a new burst), held for a second: the X server repeats a key after 660 ms, 25
  // times a second.
  xdotool('windowfocus', '--sync', windowId(), 'sleep', '0.5', 'keydown', 'Return', 'sleep', '1', 'keyup', 'Return');
  await settled();
  const repeats = await page(() => window.__qlKeys.filter((k) => k === 'Enter').length);
  assert.ok(repeats >= 3, `the key repeated while held: ${repeats} Enter`);
  assert.equal(await opened(), 2, `a held Enter (${repeats} key events)`);
  assert.deepEqual(await page(() => [...new Set(window.__qlOpened)]), ['https://quarvelin.com/wiki']);
});

test('Escape keeps the launch arguments typed in the dialog', async (t) => {
  await chooseLanguage('en');
  await openDialog();
  t.after(closeDialog);
  await launcher.click('.modal-card .advanced-toggle');
  await until(async () => (await reachable('#custom_args')).visible, 5_000, 'the text area in view');
  xdotool('mousemove', ...(await center('#custom_args')), 'click', '1');
  await until(() => page(() => document.activeElement?.id === 'custom_args'), 5_000, 'the text area focused');
  const typed = '-windowed -ResX=1280';
  // Typed through WebDriver: real key and input events, but not subject to X's keymap juggling, which
  // drops characters of `xdotool type` on a busy machine.
  await (await launcher.browser.$('#custom_args')).addValue(typed);
  const value = () => page(() => document.querySelector('#custom_args').value);
  await until(async () => (await value()) === typed, 5_000, 'the text typed').catch(async (e) =>
    assert.fail(`${e.message}: the text area holds ${JSON.stringify(await value())}`),
  );
  // Still in focus: no blur or change has saved it yet, so only the close itself can.
  assert.ok(await page(() => document.activeElement?.id === 'custom_args'), 'the text area keeps the focus');
  keys('Escape');
  await until(async () => !(await launcher.exists('.modal-card')), 5_000, 'Escape to close the dialog');
  const saved = () => JSON.parse(fs.readFileSync(machine.settingsFile, 'utf8')).launch_options?.custom_args;
  await until(async () => fs.existsSync(machine.settingsFile) && saved() === typed, 5_000, 'settings.json to hold the text').catch(
    (e) => assert.fail(`${e.message}: ${fs.existsSync(machine.settingsFile) ? fs.readFileSync(machine.settingsFile, 'utf8') : 'no file'}`),
  );
  await openDialog();
  await launcher.click('.modal-card .advanced-toggle');
  await until(() => launcher.exists('#custom_args'), 5_000, 'the advanced section');
  assert.equal(await page(() => document.querySelector('#custom_args').value), typed);
});

test('the title-bar menus work from the keyboard, the colour picker included', async () => {
  await chooseLanguage('en');
  const focused = () => page(() => {
    const el = document.activeElement;
    return el?.matches('.current') ? `${el.parentElement.classList[1]} button` : (el?.getAttribute('aria-label') ?? el?.textContent.trim());
  });
  const openMenu = (cls) => page((c) => document.querySelector(`.${c}`).classList.contains('open'), cls);
  const pressed = async (...names) => {
    await page(() => (window.__qlKeys.length = 0));
    keys(...names);
    const last = names.at(-1) === 'Return' ? 'Enter' : names.at(-1) === 'space' ? ' ' : names.at(-1);
    await until(async () => (await keysSeenByPage())?.at(-1) === last.replace('Down', 'ArrowDown'), 5_000, `the page to see ${names}`);
    await launcher.ipc('plugin:app|version');
  };

  // Language: Enter opens the menu at the current language, the arrows move, Enter chooses, and the
  // focus is back on the menu's button.
  await page(() => document.querySelector('.lang-selector .current').focus());
  await pressed('Return');
  await until(async () => (await focused()) === '🇬🇧 English', 5_000, 'the focus on the current language');
  await pressed('Down', 'Down');
  assert.equal(await focused(), '🇩🇪 Deutsch');
  await pressed('Return');
  await until(async () => (await page(() => document.documentElement.lang)) === 'de', 5_000, 'German');
  assert.equal(await focused(), 'lang-selector button');
  // Tab past the last language leaves the menu, and it closes.
  await pressed('Return');
  await pressed('End', 'Tab');
  await until(async () => !(await openMenu('lang-selector')), 5_000, 'the language menu to close');
  await chooseLanguage('en');

  // Theme: Tab walks the presets and reaches the custom colour, where Enter opens the native picker.
  await page(() => document.querySelector('.theme-selector .current').focus());
  await pressed('Return');
  await until(async () => (await focused()) === 'Red', 5_000, 'the focus on the current theme');
  await pressed('Tab', 'Tab', 'Tab', 'Tab');
  assert.equal(await focused(), 'Custom');
  const pickers = () => execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' }).split('\n').filter((l) => l.includes('"Select Color"'));
  assert.deepEqual(pickers(), []);
  await pressed('Return');
  await until(async () => pickers().length > 0, 5_000, 'the colour picker window');
  assert.ok(await openMenu('theme-selector'), 'the menu stays open under the picker');
  xdotool('windowfocus', '--sync', pickers()[0].trim().split(/\s+/)[0], 'key', '--clearmodifiers', 'Escape');
  await until(async () => pickers().length === 0, 5_000, 'the colour picker to close');
  if (await openMenu('theme-selector')) keys('Escape');
  await until(async () => !(await openMenu('theme-selector')), 5_000, 'the theme menu to close');
  assert.equal(await page(() => document.documentElement.dataset.theme), 'red');
});

for (const language of ['en', 'fr', 'de', 'el', 'ru', 'hi']) {
  test(`the dialog fits the window in ${language}, Reset reachable with Advanced open too`, async (t) => {
    await chooseLanguage(language);
    await openDialog();
    t.after(closeDialog);
    const closed = await reachable('.modal-card .reset-btn');
    assert.deepEqual({ ...closed, rect: undefined }, { found: true, inside: true, visible: true, rect: undefined }, JSON.stringify(closed));
    if (language === 'de' || language === 'el') await launcher.screenshot(`launch-options-${language}`);
    await launcher.click('.modal-card .advanced-toggle');
    await until(() => launcher.exists('#custom_args'), 5_000, 'the advanced section');
    // The section scrolls into view.
    await until(async () => (await reachable('#custom_args')).visible, 5_000, 'the text area in view').catch(
      async (e) => assert.fail(`${e.message}: ${JSON.stringify(await reachable('#custom_args'))}`),
    );
    assert.ok((await reachable('#custom_args')).inside);
    const opened = await reachable('.modal-card .reset-btn');
    assert.ok(opened.inside && opened.visible, JSON.stringify(opened));
    if (language === 'en') await launcher.screenshot('launch-options-advanced');
  });
}

test("the drop-down's list is the page's own, in its colours, inside the window, and works by keyboard", async (t) => {
  await chooseLanguage('en');
  await openDialog();
  t.after(closeDialog);
  const before = menusShown();
  xdotool('mousemove', ...(await center('#gpu_vendor')), 'click', '1');
  await until(() => launcher.exists('#gpu_vendor-list'), 5_000, 'the list').catch((e) => {
    if (menusShown().length > before.length) keys('Escape');
    throw e;
  });
  assert.deepEqual(menusShown().filter((id) => !before.includes(id)), [], 'no toolkit menu');
  const list = await reachable('#gpu_vendor-list');
  assert.ok(list.inside && list.visible, JSON.stringify(list));
  assert.equal(await page(() => getComputedStyle(document.querySelector('#gpu_vendor-list')).backgroundColor), 'rgb(26, 18, 48)');
  await launcher.screenshot('launch-options-list');

  const chosen = () => page(() => document.querySelector('#gpu_vendor').dataset.value);
  const start = await chosen();
  keys('Escape');
  await until(async () => !(await launcher.exists('#gpu_vendor-list')), 5_000, 'Escape to close the list');
  assert.ok(await launcher.exists('.modal-card'), 'the dialog stays open');
  keys('Down', 'End', 'Return');
  await until(async () => (await chosen()) === 'intel', 5_000, 'Intel chosen by keyboard');
  keys('Home'); // closed: opens at the first entry
  keys('Return');
  await until(async () => (await chosen()) === 'auto', 5_000, 'Auto chosen by keyboard');
  assert.equal(start, 'auto');
});

test('Tab and Shift+Tab stay inside the open dialog; Escape gives focus back to the gear', async (t) => {
  await chooseLanguage('en');
  await launcher.click('.titlebar .gear');
  t.after(closeDialog);
  await until(() => launcher.exists('.modal-card'), 5_000, 'the dialog');
  // WebKit draws no backdrop blur here: the page behind the dialog is blurred itself, the dialog not.
  const filters = () => page(() => ['.titlebar', '.hero', '.modal-card'].map((s) => getComputedStyle(document.querySelector(s)).filter));
  await until(async () => (await filters()).join() === 'blur(4px),blur(4px),none', 5_000, 'the page blurred behind the dialog').catch(
    async (e) => assert.fail(`${e.message}: ${await filters()}`),
  );
  const focusInDialog = () => page(() => !!document.activeElement?.closest('.modal-card'));
  await until(focusInDialog, 5_000, 'focus to move into the dialog');

  const visited = new Set();
  for (const key of [...Array(10).fill('Tab'), ...Array(10).fill('shift+Tab')]) {
    keys(key);
    await until(async () => (await keysSeenByPage())?.at(-1) === 'Tab', 5_000, 'the key').catch(async (e) => {
      throw new Error(`${e.message} ${key}: the page saw ${JSON.stringify(await keysSeenByPage())}`);
    });
    const where = await page(() => {
      const el = document.activeElement;
      return { inside: !!el?.closest('.modal-card'), name: `${el?.className} ${el?.id}`.trim() };
    });
    assert.ok(where.inside, `${key} moved focus out of the dialog to ${where.name}`);
    visited.add(where.name);
    await page(() => (window.__qlKeys.length = 0));
  }
  assert.ok(visited.size >= 5, `Tab walks the dialog's controls: ${[...visited]}`);

  keys('Escape');
  await until(async () => !(await launcher.exists('.modal-card')), 5_000, 'Escape to close the dialog');
  await until(() => page(() => document.activeElement?.classList.contains('gear')), 5_000, 'focus back on the gear');
  assert.equal(await page(() => getComputedStyle(document.querySelector('.hero')).filter), 'none', 'sharp again once closed');
});

// Opens the sound pop-over and gives the slider's centre line and height, measured once the pop-over
// has stopped moving in.
async function openVolumeSlider() {
  await launcher.click('.sound-selector .current');
  await until(
    () => page(() => document.querySelector('.sound-selector .popover')?.getAnimations().length === 0),
    5_000,
    'the sound pop-over',
  );
  return page(() => {
    const r = document.querySelector('.sound-selector .slider-box').getBoundingClientRect();
    return { x: Math.round(r.x + r.width / 2), top: Math.round(r.top), height: Math.round(r.height) };
  });
}

// One column of the window's picture, top to bottom, as [r, g, b] rows.
async function pictureColumn(name, x, top, height) {
  await launcher.screenshot(name);
  const file = `${env.artifacts}/${name}.png`;
  const raw = execFileSync('convert', [file, '-crop', `1x${height}+${x}+${top}`, '+repage', '-depth', '8', 'rgb:-']);
  return Array.from({ length: raw.length / 3 }, (_, i) => [...raw.subarray(i * 3, i * 3 + 3)]);
}

test('the volume slider follows clicks along its height, draws its thumb where the fill ends, and takes the arrows', async () => {
  const box = await openVolumeSlider();
  assert.equal(box.height, 100);
  const [wx, wy] = windowOrigin();
  const shown = async () => Number((await launcher.text('.sound-selector .value')).replace('%', ''));
  const saved = () => Math.round(JSON.parse(fs.readFileSync(machine.settingsFile, 'utf8')).sound_volume * 100);
  const red = ([r, g]) => r > 150 && g < 120;
  for (const share of [0.9, 0.1, 0.5]) {
    const before = await shown();
    const y = box.top + Math.round((1 - share) * box.height);
    xdotool('mousemove', wx + box.x, wy + y, 'click', '1');
    await until(async () => (await shown()) !== before, 5_000, `the volume to follow a click at ${share * 100} %`);
    const volume = await shown();
    assert.ok(Math.abs(volume - share * 100) <= 10, `a click at ${share * 100} % of the height set ${volume} %`);
    await until(async () => fs.existsSync(machine.settingsFile) && saved() === volume, 5_000, 'the volume saved');

    // The pointer off the slider, so the thumb has its resting glow; the picture from 10 above the box to 10 below.
    xdotool('mousemove', wx + box.x, wy + box.top + box.height + 30);
    const column = await pictureColumn(`volume-${volume}`, box.x, box.top - 10, box.height + 20);
    const white = column.flatMap(([r, g, b], i) => (r > 230 && g > 230 && b > 230 ? [i - 10] : []));
    assert.ok(white.length >= 2, `the thumb's white ring drawn at ${volume} %`);
    const thumb = (white[0] + white.at(-1)) / 2;
    // The thumb's centre travels the height less its own 14.
    const expected = box.height - (7 + (86 * volume) / 100);
    assert.ok(Math.abs(thumb - expected) <= 3, `thumb at ${thumb}, expected ${expected} for ${volume} %`);
    // Away from the thumb and its glow, the track is filled below it and empty above it.
    const track = column.slice(10, 10 + box.height).map((pixel, i) => ({ i, pixel })).filter(({ i }) => Math.abs(i - thumb) > 16);
    const wrong = track.filter(({ i, pixel }) => red(pixel) !== i > thumb);
    assert.deepEqual(wrong, [], `fill below the thumb only, at ${volume} %`);
  }

  await page(() => document.querySelector('.sound-selector .vslider').focus());
  const start = await shown();
  keys('Up', 'Up', 'Up');
  await until(async () => (await shown()) === start + 3, 5_000, 'Up to raise the volume');
  keys('Down');
  await until(async () => (await shown()) === start + 2, 5_000, 'Down to lower it');
  await until(async () => saved() === start + 2, 5_000, 'the volume saved');
  await launcher.click('.sound-selector .current');
});

// The launcher's log, all of it.
const launcherLog = () => machine.log;

// Opens the launch options' advanced section and clicks into the text area, as a player does.
async function focusCustomArgs() {
  await chooseLanguage('en');
  await openDialog();
  await launcher.click('.modal-card .advanced-toggle');
  await until(async () => (await reachable('#custom_args')).visible, 5_000, 'the text area in view');
  xdotool('mousemove', ...(await center('#custom_args')), 'click', '1');
  await until(() => page(() => document.activeElement?.id === 'custom_args'), 5_000, 'the text area focused');
}

// The desktop's close (Alt+F4, the taskbar, a log-out) ends the window with no blur and no unload.
test('launch arguments typed just before the desktop closes the window are there at the next start', async (t) => {
  await focusCustomArgs();
  const typed = ' -nosplash -fps=144';
  const text = (await page(() => document.querySelector('#custom_args').value)) + typed;
  await (await launcher.browser.$('#custom_args')).addValue(typed);
  await until(async () => (await page(() => document.querySelector('#custom_args').value)) === text, 5_000, 'the text typed');
  const savedArgs = () => JSON.parse(fs.readFileSync(machine.settingsFile, 'utf8')).launch_options?.custom_args;
  if (savedArgs() === text) t.diagnostic('the pause in typing saved the text before the close');
  execFileSync(env.wmClose, [windowId()]);
  assert.equal(await launcher.waitExit(), '0');
  await launcher.browser.deleteSession().catch(() => {});
  assert.equal(savedArgs(), text);
  assert.doesNotMatch(launcherLog(), /before closing|closing without/, 'the window waited for the page, and it answered');

  launcher = new Launcher(driver, machine);
  await launcher.start();
  await openDialog();
  await launcher.click('.modal-card .advanced-toggle');
  await until(() => launcher.exists('#custom_args'), 5_000, 'the advanced section');
  assert.equal(await page(() => document.querySelector('#custom_args').value), text);
  await closeDialog();
});

// The text area as the X server shows it, so "drawn" means what the player sees, not what the page holds.
function picture(rect) {
  const [left, top, right, bottom] = rect;
  return execFileSync('import', ['-window', windowId(), '-crop', `${right - left}x${bottom - top}+${left}+${top}`, '+repage', 'rgb:-']);
}

// Types into the focused text area: `typed` through WebDriver, then after `pause` seconds the key `last`
// from the keyboard; answers once that key is drawn, with the whole text.
async function typeUntilDrawn(typed, pause, last) {
  await focusCustomArgs();
  const value = () => page(() => document.querySelector('#custom_args').value);
  const text = (await value()) + typed + last;
  await (await launcher.browser.$('#custom_args')).addValue(typed);
  await until(async () => (await value()) === text.slice(0, -1), 5_000, 'the text typed');
  const { rect } = await reachable('#custom_args');
  const before = picture(rect);
  xdotool('windowfocus', '--sync', windowId(), 'sleep', pause, 'key', '--clearmodifiers', last);
  await until(async () => !picture(rect).equals(before), 5_000, 'the last key drawn');
  return text;
}

const savedSettings = () => (fs.existsSync(machine.settingsFile) ? JSON.parse(fs.readFileSync(machine.settingsFile, 'utf8')) : {});
const savedArgs = () => savedSettings().launch_options?.custom_args;
const savedVolume = () => Math.round((savedSettings().sound_volume ?? NaN) * 100);
const signal = (name) => process.kill(launcher.pid, name);
// A signal that may come after the close has already ended the launcher.
const signalAgain = (name) => {
  try {
    signal(name);
  } catch (e) {
    if (e.code !== 'ESRCH') throw e;
  }
};
// A pause of a few milliseconds, exact: spawning sleep(1) alone takes longer.
const pause = (ms) => {
  const end = performance.now() + ms;
  while (performance.now() < end);
};

// The page's own process: WebKit's web process, a child of the launcher.
function pageProcess() {
  const own = fs.readdirSync('/proc').filter((pid) => {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      return stat.includes('(WebKitWebProces)') && Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === launcher.pid;
    } catch {
      return false;
    }
  });
  assert.equal(own.length, 1, `one page process: ${own}`);
  return Number(own[0]);
}

// Keys from the keyboard, the close at once: nothing waits until they are drawn.
async function typeAndClose(typed, close) {
  await focusCustomArgs();
  const text = (await page(() => document.querySelector('#custom_args').value)) + typed;
  const names = [...typed].map((c) => ({ ' ': 'space', '-': 'minus', '=': 'equal' })[c] ?? c);
  xdotool('windowfocus', '--sync', windowId(), 'key', '--delay', '5', ...names);
  close();
  return { text };
}

// Keys from the keyboard, then the window minimised by the window manager: the close comes next.
async function typeAndMinimise(typed) {
  await focusCustomArgs();
  const text = (await page(() => document.querySelector('#custom_args').value)) + typed;
  const names = [...typed].map((c) => ({ ' ': 'space', '-': 'minus' })[c] ?? c);
  xdotool('windowfocus', '--sync', windowId(), 'key', '--delay', '5', ...names);
  const typedAt = performance.now();
  xdotool('windowminimize', '--sync', windowId());
  return { text, typedAt };
}

// Keys from the keyboard, then the pointer moving back and forth over the window for two seconds while
// the close goes on: its moves come after the close's own.
async function typeWhilePointerMoves(typed) {
  await focusCustomArgs();
  const text = (await page(() => document.querySelector('#custom_args').value)) + typed;
  const names = [...typed].map((c) => ({ ' ': 'space', '-': 'minus' })[c] ?? c);
  const [x, y] = windowOrigin();
  const moves = Array.from({ length: 200 }, (_, i) => ['mousemove', x + 100 + (i % 2) * 300 + i, y + 60 + (i % 3) * 20, 'sleep', '0.01']).flat();
  xdotool('windowfocus', '--sync', windowId(), 'key', '--delay', '5', ...names);
  const typedAt = performance.now();
  const mover = spawnChild('xdotool', moves.map(String));
  return { text, typedAt, mover };
}

// More keys at once than the page takes before the close's bound; the close once the page shows some
// of them. What the page holds then is saved, whatever it has not taken yet.
async function burstOfKeys(count) {
  await focusCustomArgs();
  const value = () => page(() => document.querySelector('#custom_args').value);
  const start = await value();
  const text = start + 'x'.repeat(count);
  xdotool('windowfocus', '--sync', windowId(), 'key', '--delay', '0', ...Array(count).fill('x'));
  const typedAt = performance.now();
  const held = await until(async () => {
    const now = await value();
    return now.length > start.length && now;
  }, 10_000, 'the first keys of the burst in the page');
  return { text, held, typedAt };
}

// The volume dragged from 20 % to 80 % of the slider's height and released; the close at the release.
async function dragVolumeAndClose(close) {
  const box = await openVolumeSlider();
  const [wx, wy] = windowOrigin();
  const at = (share) => [wx + box.x, wy + box.top + Math.round((1 - share) * box.height)];
  xdotool('mousemove', ...at(0.2), 'click', '1');
  await until(async () => savedVolume() >= 10 && savedVolume() <= 30, 5_000, 'the volume at 20 % saved');
  const moves = [0.3, 0.4, 0.5, 0.6, 0.7, 0.8].flatMap((share) => ['mousemove', ...at(share)]);
  xdotool('mousemove', ...at(0.2), 'mousedown', '1', ...moves, 'mouseup', '1');
  close();
  return { volume: 80 };
}

// A part of the window's picture that has changed from `before` and then holds still: drawn, and done moving.
async function drawnAndStill(rect, before, what) {
  let last = null;
  await until(
    async () => {
      const now = picture(rect);
      const still = last !== null && now.equals(last) && !now.equals(before);
      last = now;
      return still;
    },
    10_000,
    what,
  );
}

// WebDriver's session ends with the page's process (and a page under automation then answers nothing),
// so the places are measured in a window WebDriver drives, and the launcher whose page crashes is
// started as a player starts it: the player's hands do it all, the waits are on the log and the picture.
async function typeAfterPageCrash(typed) {
  // A release served slowly enough that the page ends, and comes back, while its download runs.
  const work = tempDir('desktop-release');
  const release = makeRelease(work, { largeMib: 16, smallFiles: 4 });
  const server = new Server(release.site, { extra: 'location /linux/data/ { limit_rate 1m; }' });
  try {
    await server.start();
    return await typeAfterPageCrashMidDownload(typed, release);
  } finally {
    await server.dispose();
    fs.rmSync(work, { recursive: true, force: true });
  }
}

async function typeAfterPageCrashMidDownload(typed, release) {
  // The page may still be retrying its first check, which the server now answers.
  await launcher.waitStatus(['offline', 'outdated'], 30_000);
  if ((await launcher.status()) === 'offline') await launcher.click('footer .actions .btn');
  await launcher.waitStatus('outdated');
  const updateAt = await center('footer .actions .btn.primary');
  await openDialog();
  const toggle = await reachable('.modal-card .advanced-toggle');
  await launcher.click('.modal-card .advanced-toggle');
  await until(async () => (await reachable('#custom_args')).visible, 5_000, 'the text area in view');
  const area = await reachable('#custom_args');
  await closeDialog();
  const [wx, wy] = windowOrigin();
  const middle = ({ rect: [l, t, r, b] }) => [wx + Math.round((l + r) / 2), wy + Math.round((t + b) / 2)];
  const gearAt = await center('.titlebar .gear');
  const text = (savedArgs() ?? '') + typed;
  assert.equal(await launcher.close(), '0');

  const checks = () => (launcherLog().match(/check_updates start/g) ?? []).length;
  const downloads = () => (launcherLog().match(/download_all: /g) ?? []).length;
  const installed = () => fs.existsSync(machine.stateFile) && machine.state().version === release.manifest.version;
  const logged = launcherLog().length;
  const started = checks();
  const downloaded = downloads();
  launcher = new Launcher(driver, machine);
  spawnChild(launcher.wrapper, []);
  await until(async () => checks() > started, 15_000, 'the page started');
  // The Update button once the check has answered (before that the button does nothing).
  await until(async () => {
    if (downloads() === downloaded) xdotool('mousemove', ...updateAt, 'click', '1');
    return downloads() > downloaded;
  }, 30_000, 'the download started');
  const checked = checks();
  process.kill(pageProcess(), 'SIGKILL');
  await until(async () => /\[ERROR\].*the page's process ended: it crashed or was killed; loading the page again/.test(launcherLog()), 10_000, 'the log line');
  await until(async () => installed(), 60_000, 'the download to end');
  // The page loaded again followed the download, and checked only once it had ended: the check's
  // answer gives the status line ("Up to date · v1.0.0"). A check that ran during the download would
  // read no local version; the one after it may start before this test sees the record.
  await until(async () => checks() > checked, 15_000, 'the check after the download');
  await until(async () => /local version: Some\("1\.0\.0"\)[^]*manifest fetched/.test(launcherLog().slice(logged).split('check_updates start').at(-1)), 15_000, 'the check of the new version');
  const sinceCrash = launcherLog().slice(logged).split(/the page's process ended/).at(-1);
  for (const check of sinceCrash.split('check_updates start').slice(1)) {
    assert.match(check, /local version: Some\("1\.0\.0"\)/, 'no check while the download ran');
  }
  assert.doesNotMatch(launcherLog().slice(logged), /another launcher is changing this installation/);
  let before = picture(toggle.rect);
  xdotool('mousemove', ...gearAt, 'click', '1');
  await drawnAndStill(toggle.rect, before, 'the dialog drawn');
  before = picture(area.rect);
  xdotool('mousemove', ...middle(toggle), 'click', '1');
  await drawnAndStill(area.rect, before, 'the advanced section drawn');
  xdotool('mousemove', ...middle(area), 'click', '1', 'key', 'ctrl+End');
  // A page just loaded again is slow beside busy work: the close waits at most a second, so the keys
  // are let through first.
  before = picture(area.rect);
  const names = [...typed].map((c) => ({ ' ': 'space', '-': 'minus' })[c] ?? c);
  xdotool('key', '--delay', '5', ...names);
  await drawnAndStill(area.rect, before, 'the typed text drawn');
  return { text };
}

const wmClose = () => execFileSync(env.wmClose, [windowId()]);
const ANSWERED = /before closing|closing without/;

// Every close the same way: whatever the player did right before it is there at the next start, the
// launcher exits with 0, and the log says how the close went.
const closeCases = [
  {
    name: 'a key typed half a second after the others, then the desktop closes the window',
    // The pause saves the text before the key, and that save may still be on its way when the close asks for the rest.
    run: async () => ({ text: await typeUntilDrawn(' -windowed -ResX=1600 beta', 0.5, '2') }),
    close: wmClose,
  },
  {
    name: 'SIGTERM right after the last key is drawn, as at a log-out',
    run: async () => ({ text: await typeUntilDrawn(' -dx11', 0, '3') }),
    close: () => signal('SIGTERM'),
  },
  {
    name: 'SIGTERM and SIGHUP 5 ms apart right after the last key is drawn, as a session scope ends',
    run: async () => ({ text: await typeUntilDrawn(' -vulkan', 0, '4') }),
    close: () => {
      signal('SIGTERM');
      pause(5);
      signalAgain('SIGHUP');
    },
  },
  {
    name: 'SIGTERM twice 5 ms apart right after the last key is drawn',
    run: async () => ({ text: await typeUntilDrawn(' -high', 0, '5') }),
    close: () => {
      signal('SIGTERM');
      pause(5);
      signalAgain('SIGTERM');
    },
  },
  {
    name: 'the desktop closes the window right after keys typed on the keyboard',
    run: () => typeAndClose(' -fs', wmClose),
    close: () => {},
  },
  {
    name: 'the desktop closes the window at the release of a volume drag',
    run: () => dragVolumeAndClose(wmClose),
    close: () => {},
  },
  {
    name: 'a minimised window, one SIGTERM right after keys typed',
    run: () => typeAndMinimise(' -iconic'),
    close: () => signal('SIGTERM'),
  },
  {
    name: 'a minimised window, SIGINT twice 150 ms apart right after keys typed',
    run: () => typeAndMinimise(' -twice'),
    close: () => {
      signal('SIGINT');
      pause(150);
      signalAgain('SIGINT');
    },
  },
  {
    name: 'the pointer moving over the window while it closes, right after keys typed',
    run: () => typeWhilePointerMoves(' -moving'),
    close: wmClose,
  },
  {
    name: 'a burst of keys longer than the page takes in a second, then SIGTERM',
    run: () => burstOfKeys(600),
    close: () => signal('SIGTERM'),
  },
  {
    name: 'the page process was killed mid-download and came back; then launch options typed and the window closed',
    run: () => typeAfterPageCrash(' -ok'),
    close: wmClose,
  },
  {
    name: 'the page process stopped: the close ends after the bound',
    run: async () => {
      const stopped = pageProcess();
      process.kill(stopped, 'SIGSTOP');
      return { stopped };
    },
    close: wmClose,
    log: /closing without the page's answer after 1000 ms/,
  },
];

for (const { name, run, close, log = null } of closeCases) {
  test(`close: ${name}: exits with 0 and keeps what came before`, async (t) => {
    windowManager ??= await startWindowManager();
    const logged = launcherLog().length;
    let before = {};
    try {
      before = await run();
      if (before.text !== undefined && savedArgs() === before.text) t.diagnostic('the text was saved before the close');
      const closedAt = performance.now();
      close();
      // Sooner than the pause in typing that saves by itself.
      if (before.typedAt !== undefined) assert.ok(closedAt - before.typedAt < 300, `the close ${Math.round(closedAt - before.typedAt)} ms after the last key`);
      assert.equal(await launcher.waitExit(), '0');
      t.diagnostic(`exited ${Math.round(performance.now() - closedAt)} ms after the close`);
      const lines = launcherLog().slice(logged);
      if (log) assert.match(lines, log);
      else assert.doesNotMatch(lines, ANSWERED, `the page answered in time; saved ${JSON.stringify(savedSettings())}, expected ${JSON.stringify(before)}`);
      if (before.held !== undefined) {
        const saved = savedArgs() ?? '';
        assert.ok(saved.startsWith(before.held) && before.text.startsWith(saved), `saved ${saved.length} characters; the page held ${before.held.length} at the close, of ${before.text.length} typed`);
        if (before.held === before.text) t.diagnostic('the page had taken the whole burst before the close');
      } else if (before.text !== undefined) assert.equal(savedArgs(), before.text);
      if (before.volume !== undefined) assert.ok(Math.abs(savedVolume() - before.volume) <= 10, `the volume saved: ${savedVolume()} %`);
    } finally {
      before.mover?.kill('SIGKILL');
      if (before.stopped) process.kill(before.stopped, 'SIGCONT');
      // The next case starts with a launcher of its own, whatever became of this one.
      await launcher.dispose();
      launcher = new Launcher(driver, machine);
      await launcher.start();
    }
  });
}

// From the first moments, before the window exists, an end signal ends the launcher with 0: nothing can
// need saving yet, even while the loader still maps its libraries. Started directly: `setpriv` would
// put a start-up of its own before the launcher's (the test guard ends whatever outlives the test).
// Not sooner than 10 ms: beside busy loops the new process may not yet have run its first instruction.
const earlySignals = [10, 30].flatMap((ms) => ['SIGTERM', 'SIGINT', 'SIGHUP'].map((name) => ({ ms, name })));
test('SIGTERM, SIGINT or SIGHUP 10 or 30 ms after start: status 0', async () => {
  for (const { ms, name } of earlySignals) {
    const child = spawn(env.launcher, [], {
      stdio: ['ignore', 'inherit', 'inherit'],
      detached: true,
      env: { ...process.env, HOME: machine.home, XDG_DATA_HOME: machine.dataHome, XDG_CONFIG_HOME: path.join(machine.home, 'config') },
    });
    try {
      await sleep(ms);
      child.kill(name);
      assert.equal(await exited(child, 10_000, 'the launcher'), 0, `${name} ${ms} ms after start`);
    } finally {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    }
  }
});

test('a page that does not answer keeps the closing window only a moment', async () => {
  // The promise's resolver stays reachable: a promise nothing can settle is collected, and WebKit
  // reports that as an answer of its own.
  await page(() => (window.__QL_IPC__.flush = () => new Promise((resolve) => (window.__qlNeverCalled = resolve))));
  execFileSync(env.wmClose, [windowId()]);
  assert.equal(await launcher.waitExit(), '0');
  await launcher.browser.deleteSession().catch(() => {});
  assert.match(launcherLog(), /closing without the page's answer after 1000 ms/);
});
