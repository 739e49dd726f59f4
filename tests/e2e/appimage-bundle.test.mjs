// The launcher's AppDir carries every library it needs beyond GTK 3 and WebKitGTK 4.1
// (packaging/check-bundle.sh), and starts where the host lacks one that Debian happens to have. Where
// the host lacks WebKitGTK itself, the AppImage says what to install instead of the loader's line.
//
//   ctest --preset debug -R appimage_bundle

import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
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
  for (const bin of fs.readdirSync(path.join(appdir, 'usr', 'bin'))) {
    fs.symlinkSync(path.join(appdir, 'usr', 'bin', bin), path.join(fake, 'usr', 'bin', bin));
  }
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

// A libstdc++ with every symbol version of the host's but the newest: as on a system whose C++
// library is older than GCC 12's. Only the loader's trace meets it, which runs no code.
function olderLibstdcxx() {
  const host = '/usr/lib/x86_64-linux-gnu/libstdc++.so.6';
  const definitions = execFileSync('objdump', ['-p', host], { encoding: 'utf8' });
  const nodes = [...definitions.matchAll(/^\d+ 0x00 0x[0-9a-f]+ (\S+)$/gm)].map((m) => m[1]);
  assert.ok(nodes.includes('GLIBCXX_3.4.30'), `${host} defines GLIBCXX_3.4.30`);
  const dir = fs.mkdtempSync(path.join(work, 'old-libstdcxx-'));
  fs.writeFileSync(path.join(dir, 'nodes.map'), nodes.filter((n) => n !== 'GLIBCXX_3.4.30').map((n) => `${n} { };\n`).join(''));
  fs.writeFileSync(path.join(dir, 'empty.c'), 'int ql_unused;\n');
  const lib = path.join(dir, 'libstdc++.so.6');
  execFileSync('cc', ['-shared', '-fPIC', '-o', lib, '-Wl,-soname,libstdc++.so.6', `-Wl,--version-script=${path.join(dir, 'nodes.map')}`, path.join(dir, 'empty.c')]);
  return lib;
}

const packages = (debian, fedora, arch, opensuse) => [
  'Install them with the system\'s package manager:',
  `  Debian, Ubuntu: sudo apt install ${debian}`,
  `  Fedora: sudo dnf install ${fedora}`,
  `  Arch: sudo pacman -S ${arch}`,
  `  openSUSE: sudo zypper install ${opensuse}`,
];

test('on a host that lacks a library or a symbol version the AppImage names each once, in a dialog too, and exits 127', { skip: notRoot }, () => {
  const image = path.resolve(process.env.QL_APPIMAGE ?? 'build/debug/Quarvelin_Launcher-1.3.4-x86_64.AppImage');
  const oldLibstdcxx = olderLibstdcxx();
  // The session's library path in each case (undefined: none), which the dialog must get unchanged.
  const cases = [
    {
      hide: ['libwebkit2gtk-4.1.so.0'],
      session: undefined,
      text: [
        'Quarvelin Launcher cannot start: this system lacks libraries it needs:',
        '  libwebkit2gtk-4.1.so.0',
        ...packages('libwebkit2gtk-4.1-0', 'webkit2gtk4.1', 'webkit2gtk-4.1', 'libwebkit2gtk-4_1-0'),
      ],
    },
    {
      // Needed by the launcher and by WebKitGTK: the loader's trace lists it under both.
      hide: ['libsoup-3.0.so.0'],
      session: '/opt/session/lib',
      text: [
        'Quarvelin Launcher cannot start: this system lacks libraries it needs:',
        '  libsoup-3.0.so.0',
        ...packages('libsoup-3.0-0', 'libsoup3', 'libsoup3', 'libsoup-3_0-0'),
      ],
    },
    {
      replace: { 'libstdc++.so.6': oldLibstdcxx },
      session: '',
      text: [
        'Quarvelin Launcher cannot start: libraries of this system are older than it needs:',
        '  libstdc++.so.6 lacks GLIBCXX_3.4.30',
        'Update the system with its package manager; if that brings no newer versions, this system is too old for Quarvelin Launcher.',
      ],
    },
  ];
  for (const { hide = [], replace = {}, session, text: lines } of cases) {
    const what = `${[...hide, ...Object.keys(replace)].join(', ')} (LD_LIBRARY_PATH ${JSON.stringify(session)})`;
    // The system's library folder as an overlay without the library (or with an older one), as where
    // it was never installed; and a zenity that records what it was asked to show and its library path.
    const layer = fs.mkdtempSync(path.join(work, 'layer-'));
    const tools = fs.mkdtempSync(path.join(work, 'tools-'));
    const shown = path.join(tools, 'zenity-args');
    fs.writeFileSync(
      path.join(tools, 'zenity'),
      `#!/bin/sh\nprintf '%s\\n' "$@" > '${shown}'\nprintf '%s' "\${LD_LIBRARY_PATH-(unset)}" > '${shown}.library-path'\n`,
      { mode: 0o755 },
    );
    const edits = [
      ...hide.map((lib) => `rm "$libs/${lib}"`),
      ...Object.entries(replace).map(([lib, file]) => `rm "$libs/${lib}" && cp '${file}' "$libs/${lib}"`),
    ];
    const script = `
set -e
libs=/usr/lib/x86_64-linux-gnu
mount -t tmpfs tmpfs "$LAYER"
mkdir "$LAYER/upper" "$LAYER/work"
mount -t overlay overlay -o "lowerdir=$libs,upperdir=$LAYER/upper,workdir=$LAYER/work" "$libs"
${edits.join('\n')}
exec "$@"
`;
    const vars = { PATH: `${tools}:${process.env.PATH}`, HOME: work, LANG: 'C.UTF-8', DISPLAY: ':99', LAYER: layer };
    if (session !== undefined) vars.LD_LIBRARY_PATH = session;
    const result = spawnSync('unshare', ['--mount', '--propagation', 'private', 'sh', '-c', script, 'sh', image], {
      encoding: 'utf8',
      timeout: 60_000,
      env: vars,
    });
    assert.equal(result.status, 127, `${what}: ${result.stderr}`);
    const text = lines.join('\n');
    assert.ok(result.stderr.includes(`${text}\n`), `${what}: ${result.stderr}`);
    assert.doesNotMatch(result.stderr, /error while loading shared libraries|not found/, what);
    assert.equal(fs.readFileSync(shown, 'utf8'), `--error\n--no-markup\n--title=Quarvelin Launcher\n--text=${text}\n`, what);
    assert.equal(fs.readFileSync(`${shown}.library-path`, 'utf8'), session ?? '(unset)', `${what}: the dialog's library path`);
  }
});
