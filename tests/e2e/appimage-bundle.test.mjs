// The launcher's AppDir carries every library it needs beyond GTK 3 and WebKitGTK 4.1
// (packaging/check-bundle.sh), and starts where the host lacks one that Debian happens to have. Where
// the host lacks WebKitGTK itself, the AppImage says what to install instead of the loader's line.
//
//   ctest --preset debug -R appimage_bundle

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';

const source = path.resolve(process.env.QL_SOURCE_DIR ?? '.');
const appdir = path.resolve(process.env.QL_APPDIR ?? 'build/debug/AppDir');
const check = path.join(source, 'packaging', 'check-bundle.sh');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ql-bundle-'));
after(() => fs.rmSync(work, { recursive: true, force: true }));

const runCheck = (dir) => spawnSync('sh', [check, dir], { encoding: 'utf8' });

test('every library a bundled file needs is bundled or comes with GTK 3 / WebKitGTK 4.1', () => {
  const result = runCheck(appdir);
  assert.equal(result.status, 0, result.stderr);
  assert.match(result.stdout, /^bundled: .*\blibsasl2\.so\.2\b/m);
  assert.match(result.stdout, /^newest glibc symbol version needed: 2\.\d+/m);
});

test('the check names a library that is neither bundled nor brought by GTK', () => {
  // The same AppDir through links, without libsasl2.so.2.
  const fake = path.join(work, 'AppDir');
  fs.mkdirSync(path.join(fake, 'usr', 'bin'), { recursive: true });
  fs.mkdirSync(path.join(fake, 'usr', 'lib'));
  fs.symlinkSync(path.join(appdir, 'usr', 'bin', 'quarvelin-launcher'), path.join(fake, 'usr', 'bin', 'quarvelin-launcher'));
  for (const lib of fs.readdirSync(path.join(appdir, 'usr', 'lib'))) {
    if (lib !== 'libsasl2.so.2') fs.symlinkSync(path.join(appdir, 'usr', 'lib', lib), path.join(fake, 'usr', 'lib', lib));
  }
  const result = runCheck(fake);
  assert.equal(result.status, 1, result.stdout);
  assert.match(result.stderr, /libldap-2\.5\.so\.0 needs libsasl2\.so\.2, which is neither in usr\/lib nor brought by GTK 3 \/ WebKitGTK 4\.1/);
});

const notRoot = process.getuid() !== 0 && 'needs root for a mount namespace';
test('on a host without libsasl2.so.2 the launcher starts from its AppDir', { skip: notRoot }, () => {
  const hostSasl = fs.realpathSync('/usr/lib/x86_64-linux-gnu/libsasl2.so.2');
  const empty = path.join(work, 'empty');
  fs.writeFileSync(empty, '');
  // Without a display the launcher ends in GTK's start-up with a message of its own: it was loaded.
  const started = 'Failed to initialize gtk backend!';
  for (const [what, program, loads] of [
    ['the launcher alone, on the host\'s libraries', path.join(appdir, 'usr', 'bin', 'quarvelin-launcher'), false],
    ['the AppDir\'s AppRun', path.join(appdir, 'AppRun'), true],
  ]) {
    const result = spawnSync(
      'unshare',
      ['--mount', '--propagation', 'private', 'sh', '-c', 'mount --bind "$1" "$2" && shift 2 && exec "$@"', 'sh', empty, hostSasl, program],
      {
        encoding: 'utf8',
        timeout: 60_000,
        env: { PATH: process.env.PATH, HOME: work, XDG_DATA_HOME: path.join(work, 'data'), LANG: 'C.UTF-8' },
      },
    );
    if (loads) {
      assert.notEqual(result.status, 127, `${what}: ${result.stderr}`);
      assert.match(result.stderr, new RegExp(started), what);
    } else {
      assert.equal(result.status, 127, `${what}: ${result.stderr}`);
      assert.match(result.stderr, /error while loading shared libraries: \S*libsasl2\.so\.2/, what);
    }
  }
});

test('on a host without WebKitGTK 4.1 the AppImage names what is missing, in a dialog too, and exits 127', { skip: notRoot }, () => {
  const image = path.resolve(process.env.QL_APPIMAGE ?? 'build/debug/Quarvelin_Launcher-1.3.4-x86_64.AppImage');
  // The system's library folder as an overlay without libwebkit2gtk-4.1.so.0, as where it was never
  // installed; and a zenity that records what it was asked to show.
  const layer = fs.mkdtempSync(path.join(work, 'layer-'));
  const tools = fs.mkdtempSync(path.join(work, 'tools-'));
  const shown = path.join(work, 'zenity-args');
  fs.writeFileSync(path.join(tools, 'zenity'), `#!/bin/sh\nprintf '%s\\n' "$@" > '${shown}'\n`, { mode: 0o755 });
  const hide = `
set -e
libs=/usr/lib/x86_64-linux-gnu
mount -t tmpfs tmpfs "$LAYER"
mkdir "$LAYER/upper" "$LAYER/work"
mount -t overlay overlay -o "lowerdir=$libs,upperdir=$LAYER/upper,workdir=$LAYER/work" "$libs"
rm "$libs/libwebkit2gtk-4.1.so.0"
exec "$@"
`;
  const result = spawnSync('unshare', ['--mount', '--propagation', 'private', 'sh', '-c', hide, 'sh', image], {
    encoding: 'utf8',
    timeout: 60_000,
    env: { PATH: `${tools}:${process.env.PATH}`, HOME: work, LANG: 'C.UTF-8', DISPLAY: ':99', LAYER: layer },
  });
  assert.equal(result.status, 127, result.stderr);
  const text = [
    'Quarvelin Launcher cannot start: this system lacks libraries it needs:',
    '  libwebkit2gtk-4.1.so.0',
    'Install them with the system\'s package manager:',
    '  Debian, Ubuntu: sudo apt install libwebkit2gtk-4.1-0',
    '  Fedora: sudo dnf install webkit2gtk4.1',
    '  Arch: sudo pacman -S webkit2gtk-4.1',
    '  openSUSE: sudo zypper install libwebkit2gtk-4_1-0',
  ].join('\n');
  assert.ok(result.stderr.includes(text), result.stderr);
  assert.doesNotMatch(result.stderr, /error while loading shared libraries/);
  assert.equal(fs.readFileSync(shown, 'utf8'), `--error\n--no-markup\n--title=Quarvelin Launcher\n--text=${text}\n`);
});
