// Our AppImage runtime (packaging/runtime) with a small AppDir whose AppRun records what it was
// given: variables, arguments, working folder, and the files it sees.
//
//   ctest --preset debug -R appimage_runtime

import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fuseMounts, fuseUsable, packAppImage, runtime } from './appimage-tools.mjs';

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ql-appimage-runtime-'));
const appdir = path.join(work, 'AppDir');
const elsewhere = path.join(work, 'elsewhere');
let image;
let mounted;

// AppRun writes what it got to $RECORD, lists the AppDir's files with their digests, and ends as
// $END says: an exit code, a signal name, or "wait" (it runs until it is ended).
const appRun = `#!/bin/sh
{
  echo "APPIMAGE=$APPIMAGE"
  echo "APPDIR=$APPDIR"
  echo "OWD=$OWD"
  echo "ARGV0=$ARGV0"
  echo "CWD=$(pwd)"
  echo "SELF=$0"
  for a in "$@"; do echo "ARG=$a"; done
} > "$RECORD"
(cd "$APPDIR" && find . -type f -exec sha256sum {} + | sort) > "$RECORD.files"
case "\${END:-0}" in
  [0-9]*) exit "\${END:-0}" ;;
  wait) exec sleep 600 ;;
  *) kill -s "$END" $$ ;;
esac
`;

before(() => {
  fs.mkdirSync(path.join(appdir, 'usr', 'share', 'doc'), { recursive: true });
  fs.mkdirSync(elsewhere);
  fs.writeFileSync(path.join(appdir, 'AppRun'), appRun, { mode: 0o755 });
  fs.writeFileSync(path.join(appdir, 'usr', 'share', 'doc', 'readme.txt'), 'hello\n');
  // Incompressible, so that cutting the file short really cuts the image's data.
  fs.writeFileSync(path.join(appdir, 'usr', 'share', 'doc', 'blob'), crypto.randomBytes(300_000));
  fs.symlinkSync('usr/share/doc/readme.txt', path.join(appdir, 'readme'));
  image = packAppImage(appdir, path.join(work, 'TestApp-x86_64.AppImage'));
  mounted = fuseUsable();
});

after(() => fs.rmSync(work, { recursive: true, force: true }));

function record(file) {
  const lines = fs.readFileSync(file, 'utf8').trim().split('\n');
  const vars = Object.fromEntries(lines.filter((l) => !l.startsWith('ARG=')).map((l) => l.split(/=(.*)/s).slice(0, 2)));
  return { ...vars, args: lines.filter((l) => l.startsWith('ARG=')).map((l) => l.slice(4)) };
}

// Runs the AppImage by a relative path from another folder; answers the run and what AppRun saw.
function run(args = [], env = {}) {
  const rec = path.join(work, `record-${Math.random().toString(36).slice(2)}`);
  const result = spawnSync(path.relative(elsewhere, image), args, {
    cwd: elsewhere,
    encoding: 'utf8',
    timeout: 60_000,
    env: { ...process.env, RECORD: rec, ...env },
  });
  const seen = fs.existsSync(rec) ? record(rec) : null;
  const files = fs.existsSync(`${rec}.files`) ? fs.readFileSync(`${rec}.files`, 'utf8') : null;
  return { result, seen, files };
}

const digests = (folder) =>
  execFileSync('sh', ['-c', 'find . -type f -exec sha256sum {} + | sort'], { cwd: folder, encoding: 'utf8' });

const leftovers = () => fs.readdirSync('/tmp').filter((f) => /^\.(mount|extract)_TestAp/.test(f));

test('the file is a type-2 AppImage: the mark at byte 8, the image where the ELF file ends', () => {
  const head = Buffer.alloc(11);
  const fd = fs.openSync(image, 'r');
  fs.readSync(fd, head, 0, 11, 0);
  fs.closeSync(fd);
  assert.deepEqual([...head.subarray(8, 11)], [0x41, 0x49, 0x02]);
  const offset = Number(execFileSync(image, ['--appimage-offset'], { encoding: 'utf8' }).trim());
  assert.equal(offset, fs.statSync(runtime).size);
  const magic = Buffer.alloc(4);
  const fd2 = fs.openSync(image, 'r');
  fs.readSync(fd2, magic, 0, 4, offset);
  fs.closeSync(fd2);
  assert.equal(magic.toString('latin1'), 'hsqs');
  const sections = execFileSync('readelf', ['-S', '-W', runtime], { encoding: 'utf8' });
  assert.match(sections, /\.upd_info/);
  assert.match(sections, /\.sha256_sig/);
});

for (const [end, expected] of [
  ['0', { status: 0, signal: null }],
  ['7', { status: 7, signal: null }],
  ['TERM', { status: null, signal: 'SIGTERM' }],
]) {
  test(`started from another folder, AppRun gets the variables and arguments, and its end (${end}) is the AppImage's`, () => {
    const { result, seen } = run(['one', 'two words', ''], { END: end });
    assert.deepEqual({ status: result.status, signal: result.signal }, expected, result.stderr);
    const appDir = mounted ? /^\/tmp\/\.mount_TestAp[A-Za-z0-9]{6}$/ : /^\/tmp\/\.extract_TestAp[A-Za-z0-9]{6}$/;
    assert.match(seen.APPDIR, appDir);
    assert.equal(seen.APPIMAGE, image);
    assert.equal(seen.OWD, elsewhere);
    assert.equal(seen.CWD, elsewhere);
    assert.equal(seen.ARGV0, path.relative(elsewhere, image));
    assert.equal(seen.SELF, `${seen.APPDIR}/AppRun`);
    assert.deepEqual(seen.args, ['one', 'two words', '']);
    // Afterwards: no mount and no folder left.
    assert.ok(!fuseMounts().includes(seen.APPDIR), `${seen.APPDIR} is still mounted`);
    assert.ok(!fs.existsSync(seen.APPDIR), `${seen.APPDIR} is still there`);
  });
}

test('the mount, extract-and-run and --appimage-extract all give the AppDir\'s files', () => {
  const expected = digests(appdir);
  const direct = run();
  const viaOption = run(['--appimage-extract-and-run', 'x']);
  const viaVariable = run([], { APPIMAGE_EXTRACT_AND_RUN: '1' });
  assert.equal(direct.files, expected);
  assert.equal(viaOption.files, expected);
  assert.equal(viaVariable.files, expected);
  for (const extracted of [viaOption.seen, viaVariable.seen]) {
    assert.match(extracted.APPDIR, /^\/tmp\/\.extract_TestAp/);
    assert.ok(!fs.existsSync(extracted.APPDIR), 'the extracted copy is removed');
  }
  assert.deepEqual(viaOption.seen.args, ['x']);

  const out = spawnSync(image, ['--appimage-extract'], { cwd: elsewhere, encoding: 'utf8' });
  assert.equal(out.status, 0, out.stderr);
  const root = path.join(elsewhere, 'squashfs-root');
  assert.equal(digests(root), expected);
  assert.equal(fs.readlinkSync(path.join(root, 'readme')), 'usr/share/doc/readme.txt');
  assert.ok(fs.statSync(path.join(root, 'AppRun')).mode & 0o100, 'AppRun stays executable');
  fs.rmSync(root, { recursive: true });

  const some = spawnSync(image, ['--appimage-extract', '*.txt'], { cwd: elsewhere, encoding: 'utf8' });
  assert.equal(some.status, 0, some.stderr);
  assert.deepEqual(
    execFileSync('find', ['squashfs-root', '-type', 'f'], { cwd: elsewhere, encoding: 'utf8' }).trim().split('\n'),
    ['squashfs-root/usr/share/doc/readme.txt'],
  );
  fs.rmSync(root, { recursive: true });

  // A pattern that matches nothing is said so, fails, and leaves no empty squashfs-root behind.
  const none = spawnSync(image, ['--appimage-extract', 'nomatch*'], { cwd: elsewhere, encoding: 'utf8' });
  assert.equal(none.status, 1, none.stderr);
  assert.equal(none.stderr, 'TestApp-x86_64.AppImage: nothing in the image matches nomatch*\n');
  assert.equal(none.stdout, '');
  assert.ok(!fs.existsSync(root), 'an empty squashfs-root is left');
  assert.deepEqual(leftovers(), []);
});

// Polls `check` every 20 ms until it holds; fails naming `what` after `limitMs`.
async function waitFor(what, check, limitMs = 30_000) {
  const deadline = Date.now() + limitMs;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

test('--appimage-extract never writes through a squashfs-root that is a symbolic link', () => {
  for (const [what, target] of [
    ['a link to a folder', 'planted'],
    ['a link to nothing', 'missing'],
  ]) {
    const dir = fs.mkdtempSync(path.join(work, 'planted-'));
    const targetPath = path.join(dir, target);
    if (target === 'planted') fs.mkdirSync(targetPath);
    fs.symlinkSync(targetPath, path.join(dir, 'squashfs-root'));
    const out = spawnSync(image, ['--appimage-extract'], { cwd: dir, encoding: 'utf8' });
    assert.equal(out.status, 1, `${what}: ${out.stderr}`);
    assert.match(out.stderr, /^TestApp-x86_64\.AppImage: squashfs-root is a symbolic link; not extracting through it/, what);
    assert.equal(out.stdout, '', what);
    assert.equal(fs.readlinkSync(path.join(dir, 'squashfs-root')), targetPath, what);
    assert.deepEqual(fs.existsSync(targetPath) ? fs.readdirSync(targetPath) : 'missing', target === 'planted' ? [] : 'missing', what);
  }
  // A real folder is extracted into, and what was in it stays.
  const dir = fs.mkdtempSync(path.join(work, 'real-'));
  fs.mkdirSync(path.join(dir, 'squashfs-root'));
  fs.writeFileSync(path.join(dir, 'squashfs-root', 'mine.txt'), 'mine\n');
  const out = spawnSync(image, ['--appimage-extract'], { cwd: dir, encoding: 'utf8' });
  assert.equal(out.status, 0, out.stderr);
  assert.equal(fs.readFileSync(path.join(dir, 'squashfs-root', 'usr', 'share', 'doc', 'readme.txt'), 'utf8'), 'hello\n');
  assert.equal(fs.readFileSync(path.join(dir, 'squashfs-root', 'mine.txt'), 'utf8'), 'mine\n');
});

test('extract-and-run makes its copy in TMPDIR and removes it', () => {
  const tmp = fs.mkdtempSync(path.join(work, 'tmpdir-'));
  for (const args of [['--appimage-extract-and-run'], []]) {
    const env = args.length ? { TMPDIR: `${tmp}/` } : { TMPDIR: tmp, APPIMAGE_EXTRACT_AND_RUN: '1' };
    const { result, seen } = run(args, env);
    assert.equal(result.status, 0, result.stderr);
    assert.equal(path.dirname(seen.APPDIR), tmp);
    assert.match(path.basename(seen.APPDIR), /^\.extract_TestAp[A-Za-z0-9]{6}$/);
    assert.deepEqual(fs.readdirSync(tmp), []);
  }
  // A relative TMPDIR would name another folder once the application changes its own: /tmp instead.
  const { result, seen } = run(['--appimage-extract-and-run'], { TMPDIR: 'relative' });
  assert.equal(result.status, 0, result.stderr);
  assert.match(seen.APPDIR, /^\/tmp\/\.extract_TestAp/);
});

test('a TMPDIR that cannot hold the folder (missing, a file, a path a library path would cut, a link to one): /tmp instead', () => {
  const file = path.join(work, 'a-file');
  fs.writeFileSync(file, '');
  const colon = path.join(work, 'tmp:colon');
  const semicolon = path.join(work, 'tmp;semicolon');
  // The loader expands $LIB, $ORIGIN and $PLATFORM in a library path.
  const dollar = path.join(work, 'tmp$LIB');
  const origin = path.join(work, 'tmp$ORIGIN');
  const deep = path.join(work, 'deep:colon');
  for (const folder of [colon, semicolon, dollar, origin, path.join(deep, 'below')]) fs.mkdirSync(folder, { recursive: true });
  // Links whose own path is plain: what counts is where AppRun's `readlink -f` leads.
  const linkTo = (target, name) => {
    fs.symlinkSync(target, path.join(work, name));
    return path.join(work, name);
  };
  for (const [what, tmpdir] of [
    ['missing', path.join(work, 'gone')],
    ['a file', file],
    ["holding ':'", colon],
    ["holding ';'", semicolon],
    ["holding ':', a missing folder", '/run/user/1000/gone:/tmp'],
    ["holding '$'", dollar],
    ["a link to a folder holding ':'", linkTo(colon, 'link-colon')],
    ["a link to a folder holding ';'", linkTo(semicolon, 'link-semicolon')],
    ["a link to a folder holding '$'", linkTo(origin, 'link-origin')],
    ["a folder below a link to one holding ':'", path.join(linkTo(deep, 'link-deep'), 'below')],
  ]) {
    for (const args of [[], ['--appimage-extract-and-run']]) {
      const { result, seen } = run(args, { TMPDIR: tmpdir });
      assert.equal(result.status, 0, `${what} ${args}: ${result.stderr}`);
      const prefix = mounted && !args.length ? 'mount' : 'extract';
      assert.match(seen.APPDIR, new RegExp(`^/tmp/\\.${prefix}_TestAp[A-Za-z0-9]{6}$`), `${what} ${args}`);
      assert.doesNotMatch(result.stderr, /cannot make a folder/, `${what} ${args}`);
    }
  }
  assert.deepEqual([colon, semicolon, dollar, origin, path.join(deep, 'below')].map((f) => fs.readdirSync(f)), [[], [], [], [], []]);
  assert.deepEqual(leftovers(), []);
});

const noFuse = !fuseUsable() && 'FUSE cannot be used here';
for (const [how, args, skip] of [
  ['mounted', [], noFuse],
  ['extracted', ['--appimage-extract-and-run'], false],
]) {
  test(`a runtime killed with SIGKILL leaves nothing behind (${how}): what outlives it cleans up`, { skip }, async () => {
    for (let round = 0; round < 3; ++round) {
      const rec = path.join(work, `record-killed-${how}-${round}`);
      const child = spawn(image, args, { cwd: elsewhere, stdio: 'ignore', env: { ...process.env, RECORD: rec, END: 'wait' } });
      try {
        await waitFor('the application to start', () => fs.existsSync(`${rec}.files`));
        const seen = record(rec);
        assert.ok(fs.existsSync(path.join(seen.APPDIR, 'AppRun')), `${seen.APPDIR} holds the AppDir`);
        const ended = new Promise((resolve) => child.once('exit', (code, signal) => resolve(signal)));
        child.kill('SIGKILL');
        assert.equal(await ended, 'SIGKILL');
        await waitFor(`${seen.APPDIR} to be unmounted and removed`, () => !fuseMounts().includes(seen.APPDIR) && !fs.existsSync(seen.APPDIR));
      } finally {
        child.kill('SIGKILL');
      }
    }
    assert.deepEqual(leftovers(), []);
  });
}

test('--appimage-mount keeps the image mounted until it is told to stop, by any of the usual signals', { skip: noFuse }, async () => {
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP', 'SIGQUIT', 'SIGUSR1', 'SIGUSR2', 'SIGALRM']) {
    await mountUntil(signal);
  }
});

async function mountUntil(signal) {
  const child = spawn(image, ['--appimage-mount'], { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    const folder = await new Promise((resolve, reject) => {
      let out = '';
      child.stdout.on('data', (d) => {
        out += d;
        if (out.includes('\n')) resolve(out.trim());
      });
      child.once('exit', () => reject(new Error(`ended before mounting: ${out}`)));
    });
    assert.ok(fuseMounts().includes(folder));
    assert.equal(fs.readFileSync(path.join(folder, 'usr', 'share', 'doc', 'readme.txt'), 'utf8'), 'hello\n');
    assert.throws(() => fs.writeFileSync(path.join(folder, 'new'), 'x'), /EROFS|EACCES|EPERM|ENOSYS/);
    const ended = new Promise((resolve) => child.once('exit', (code, sig) => resolve({ code, sig })));
    child.kill(signal);
    assert.deepEqual(await ended, { code: 0, sig: null }, signal);
    assert.ok(!fuseMounts().includes(folder), `${signal}: ${folder} is still mounted`);
    assert.ok(!fs.existsSync(folder), `${signal}: ${folder} is still there`);
  } finally {
    child.kill('SIGKILL');
  }
}

const notRoot = process.getuid() !== 0 && 'needs root for a mount namespace';
test('without FUSE the AppImage says so and runs through extract-and-run', { skip: notRoot }, () => {
  // A private mount namespace where /dev/fuse is an empty file: the mount fails as on a machine
  // without FUSE.
  const rec = path.join(work, 'no-fuse');
  const fake = path.join(work, 'not-fuse');
  fs.writeFileSync(fake, '');
  const masked = 'mount --bind "$1" /dev/fuse && exec "$2" arg';
  const result = spawnSync('unshare', ['--mount', '--propagation', 'private', 'sh', '-c', masked, 'sh', fake, image], {
    cwd: elsewhere,
    encoding: 'utf8',
    timeout: 60_000,
    env: { ...process.env, RECORD: rec },
  });
  assert.equal(result.status, 0, result.stderr);
  assert.match(result.stderr, /FUSE cannot be used here, so the AppImage runs from a temporary extracted copy instead/);
  const seen = record(rec);
  assert.match(seen.APPDIR, /^\/tmp\/\.extract_TestAp/);
  assert.deepEqual(seen.args, ['arg']);
  assert.deepEqual(leftovers(), []);
});

test('a /tmp that does not allow programs or is read-only: the runtime says to point TMPDIR elsewhere, in a command that pastes, and uses TMPDIR', { skip: notRoot }, () => {
  // A private mount namespace: /tmp mounted noexec or read-only, and an executable tmpfs for TMPDIR
  // (below the test's folder, so that it is still reachable through /tmp). There the AppImage lies in
  // a folder whose name a shell would split and unquote, and AppRun's record is written.
  const exec = fs.mkdtempSync(path.join(work, 'exec-'));
  const fake = path.join(work, 'not-fuse');
  fs.writeFileSync(fake, '');
  const script = `
mount -t tmpfs tmpfs "$EXEC" || exit 1
mkdir "$EXEC/Test App's" "$EXEC/record" "$EXEC/tmp:colon" && ln -s "$EXEC/tmp:colon" "$EXEC/link-colon" || exit 1
cp "$IMAGE" "$APP" && cp -R "$TOOLS" "$EXEC/tools" || exit 1
mount --rbind /tmp /tmp && mount -o "remount,bind,$TMP_MOUNT" /tmp || exit 1
[ "$FUSE" = yes ] || mount --bind "$FAKE" /dev/fuse || exit 1
[ -z "$READ_ONLY" ] || { mkdir -p "$READ_ONLY" && mount --bind "$READ_ONLY" "$READ_ONLY" && mount -o remount,bind,ro "$READ_ONLY"; } || exit 1
sh -c "$RUN arg"
status=$?
cat "$RECORD" 2>/dev/null
exit $status
`;
  const app = path.join(exec, "Test App's", 'TestApp-x86_64.AppImage');
  // The dialog tools of a desktop (copied to the executable tmpfs): a zenity that cannot start (as
  // without GTK), and a kdialog that records what it was asked to show.
  const tools = fs.mkdtempSync(path.join(work, 'tools-'));
  const shown = path.join(work, 'kdialog-args');
  fs.writeFileSync(path.join(tools, 'zenity'), '#!/bin/sh\nexit 127\n', { mode: 0o755 });
  fs.writeFileSync(path.join(tools, 'kdialog'), `#!/bin/sh\nprintf '%s\\n' "$@" > '${shown}'\n`, { mode: 0o755 });
  const inNamespace = ({ tmp, fuse, tmpdir, home = work, run = '"$APP"', readOnly = '', dialogs = tools }) => {
    const vars = { ...process.env, RECORD: path.join(exec, 'record', 'run'), EXEC: exec, IMAGE: image, APP: app, FAKE: fake };
    Object.assign(vars, { TOOLS: dialogs, DISPLAY: ':99', PATH: `${exec}/tools:${process.env.PATH}`, TMP_MOUNT: tmp, FUSE: fuse, RUN: run, HOME: home });
    vars.READ_ONLY = readOnly;
    delete vars.TMPDIR;
    if (tmpdir) vars.TMPDIR = tmpdir;
    return spawnSync('unshare', ['--mount', '--propagation', 'private', 'sh', '-c', script], { cwd: elsewhere, encoding: 'utf8', timeout: 60_000, env: vars });
  };
  const ranIn = (result, folder, what) => {
    assert.equal(result.status, 0, `${what}: ${result.stderr}`);
    const lines = result.stdout.trim().split('\n');
    const seen = Object.fromEntries(lines.filter((l) => !l.startsWith('ARG=')).map((l) => l.split(/=(.*)/s).slice(0, 2)));
    assert.equal(path.dirname(seen.APPDIR), folder, what);
    assert.deepEqual(lines.filter((l) => l.startsWith('ARG=')), ['ARG=arg'], what);
    return seen;
  };

  // noexec without FUSE: nothing extracted to /tmp could start, so the runtime says what to run.
  const refused = inNamespace({ tmp: 'noexec', fuse: 'no' });
  assert.equal(refused.status, 127, refused.stderr);
  const said = /cannot run from a temporary copy in \/tmp: that folder is on a file system mounted noexec, where programs cannot start\. Point TMPDIR at another folder, for example: (TMPDIR="\$HOME" .*)$/m;
  const [message, command] = refused.stderr.match(said) ?? [];
  assert.equal(command, `TMPDIR="$HOME" '${app.replaceAll("'", "'\\''")}'`, refused.stderr);
  assert.equal(refused.stdout, '', 'AppRun ran');
  assert.deepEqual(fs.readFileSync(shown, 'utf8').split('\n').slice(0, 4), ['--title', 'TestApp-x86_64.AppImage', '--error', message]);
  // The suggested command, pasted into a shell whose HOME allows programs, runs the AppImage.
  ranIn(inNamespace({ tmp: 'noexec', fuse: 'no', home: exec, run: command }), exec, 'the pasted command');

  // A read-only /tmp with TMPDIR set: the mount folder (or, without FUSE, the extracted copy) is made
  // under TMPDIR too.
  for (const fuse of ['yes', 'no']) {
    const seen = ranIn(inNamespace({ tmp: 'ro', fuse, tmpdir: exec }), exec, `read-only /tmp, FUSE ${fuse}`);
    const prefix = fuse === 'yes' && mounted ? '.mount_' : '.extract_';
    assert.match(path.basename(seen.APPDIR), new RegExp(`^${prefix.replace('.', '\\.')}TestAp[A-Za-z0-9]{6}$`), `FUSE ${fuse}`);
  }

  // A read-only TMPDIR: /tmp instead, FUSE or not.
  const readOnly = path.join(exec, 'read-only');
  for (const fuse of ['yes', 'no']) {
    ranIn(inNamespace({ tmp: 'rw', fuse, tmpdir: readOnly, readOnly }), '/tmp', `read-only TMPDIR, FUSE ${fuse}`);
  }

  // Nowhere to make the folder: the player is told which folders were tried and what to set, in a dialog
  // too (here a zenity that prints what it was asked to show: nothing else can be written), and AppRun
  // never runs.
  const zenityTools = fs.mkdtempSync(path.join(work, 'tools-'));
  fs.writeFileSync(path.join(zenityTools, 'zenity'), `#!/bin/sh\nprintf '%s\\n' "$@"\n`, { mode: 0o755 });
  const nowhere = inNamespace({ tmp: 'ro', fuse: 'yes', tmpdir: readOnly, readOnly, dialogs: zenityTools });
  assert.equal(nowhere.status, 1, nowhere.stderr);
  const quoted = `'${app.replaceAll("'", "'\\''")}'`;
  const text =
    `cannot make a folder to run from: ${readOnly}: Read-only file system; /tmp: Read-only file system. ` +
    `Set TMPDIR to a folder where you can write, for example: TMPDIR="$HOME" ${quoted}`;
  assert.equal(nowhere.stderr, `TestApp-x86_64.AppImage: ${text}\n`);
  assert.equal(nowhere.stdout, `--error\n--no-markup\n--title=TestApp-x86_64.AppImage\n--text=${text}\n`, 'the dialog alone, AppRun never');
  // A TMPDIR that is not used is named as such.
  const skipped = inNamespace({ tmp: 'ro', fuse: 'yes', tmpdir: 'relative', dialogs: zenityTools });
  assert.equal(skipped.status, 1, skipped.stderr);
  assert.match(skipped.stderr, /cannot make a folder to run from: \/tmp: Read-only file system \(TMPDIR=relative is not used: it is not an absolute path\)\. Set TMPDIR/);
  // So is one that leads to a folder a library path would cut.
  const linked = inNamespace({ tmp: 'ro', fuse: 'yes', tmpdir: `${exec}/link-colon`, dialogs: zenityTools });
  assert.equal(linked.status, 1, linked.stderr);
  assert.ok(
    linked.stderr.includes(
      `cannot make a folder to run from: /tmp: Read-only file system (TMPDIR=${exec}/link-colon is not used: it leads to ${exec}/tmp:colon, ` +
        "and its path holds ':' or ';', which a library path cannot hold). Set TMPDIR",
    ),
    linked.stderr,
  );
  assert.deepEqual(leftovers(), []);
});

// Where the image must be extracted (FUSE hidden, or asked for), a TMPDIR without room is passed over
// for /tmp; with /tmp full too, the player is told each folder and its error, in a dialog too. In a
// private mount namespace: a small tmpfs as TMPDIR at /var/tmp and, for the second, another over /tmp,
// each filled to the last byte.
test('a full TMPDIR where the image must be extracted: /tmp instead; with /tmp full too, a message naming both', { skip: notRoot }, () => {
  const fake = path.join(work, 'not-fuse');
  fs.writeFileSync(fake, '');
  const tools = fs.mkdtempSync(path.join(work, 'tools-'));
  fs.writeFileSync(path.join(tools, 'zenity'), `#!/bin/sh\nprintf '%s\\n' "$@"\n`, { mode: 0o755 });
  const script = `
mount -t tmpfs -o size=4m tmpfs /var/tmp && mkdir /var/tmp/tools || exit 1
cp "$IMAGE" /var/tmp/TestApp-x86_64.AppImage && cp "$TOOLS/zenity" /var/tmp/tools/ || exit 1
[ "$FUSE" = yes ] || mount --bind "$FAKE" /dev/fuse || exit 1
[ -z "$FULL_TMP" ] || mount -t tmpfs -o size=1m tmpfs /tmp || exit 1
fill() { cat /dev/zero > "$1/fill" 2>/dev/null; [ "$(df --output=avail "$1" | tail -1)" -eq 0 ]; }
fill /var/tmp && { [ -z "$FULL_TMP" ] || fill /tmp; } || { echo "cannot fill the folders" >&2; exit 1; }
/var/tmp/TestApp-x86_64.AppImage $ARGS arg
status=$?
ls -A /var/tmp /tmp | grep -E '^\\.(extract|mount)_TestAp' | sed 's/^/LEFT=/'
cat "$RECORD" 2>/dev/null
exit $status
`;
  const inNamespace = ({ fuse, args, fullTmp = '' }) => {
    const vars = { ...process.env, RECORD: path.join(work, `record-full-${Math.random().toString(36).slice(2)}`), IMAGE: image, FAKE: fake };
    Object.assign(vars, { TOOLS: tools, DISPLAY: ':99', PATH: `/var/tmp/tools:${process.env.PATH}`, TMPDIR: '/var/tmp', FUSE: fuse, ARGS: args, FULL_TMP: fullTmp });
    return spawnSync('unshare', ['--mount', '--propagation', 'private', 'sh', '-c', script], { cwd: '/', encoding: 'utf8', timeout: 60_000, env: vars });
  };
  for (const [what, fuse, args] of [
    ['FUSE hidden', 'no', ''],
    ['--appimage-extract-and-run', 'yes', '--appimage-extract-and-run'],
  ]) {
    const ran = inNamespace({ fuse, args });
    assert.equal(ran.status, 0, `${what}: ${ran.stderr}`);
    assert.doesNotMatch(ran.stderr, /cannot write/, what);
    const lines = ran.stdout.trim().split('\n');
    assert.deepEqual(lines.filter((l) => l.startsWith('LEFT=')), [], `${what}: nothing left behind`);
    assert.match(lines.find((l) => l.startsWith('APPDIR=')) ?? '', /^APPDIR=\/tmp\/\.extract_TestAp[A-Za-z0-9]{6}$/, what);
    assert.deepEqual(lines.filter((l) => l.startsWith('ARG=')), ['ARG=arg'], what);

    const nowhere = inNamespace({ fuse, args, fullTmp: 'yes' });
    assert.equal(nowhere.status, 1, `${what}: ${nowhere.stderr}`);
    const text =
      'cannot write a temporary copy to run from: /var/tmp: No space left on device; /tmp: No space left on device. ' +
      'Set TMPDIR to a folder where you can write, for example: TMPDIR="$HOME" /var/tmp/TestApp-x86_64.AppImage';
    // Before it, only what the attempt to mount said (FUSE hidden).
    const said = nowhere.stderr.trim().split('\n');
    assert.equal(said.at(-1), `TestApp-x86_64.AppImage: ${text}`, what);
    assert.deepEqual(said.slice(0, -1).filter((l) => !/fuse/i.test(l)), [], what);
    assert.equal(nowhere.stdout, `--error\n--no-markup\n--title=TestApp-x86_64.AppImage\n--text=${text}\n`, `${what}: the dialog alone, nothing left, AppRun never`);
  }
});

test('a damaged or truncated AppImage is refused with a message', () => {
  const whole = fs.readFileSync(image);
  const offset = fs.statSync(runtime).size;
  const imageBytes = whole.length - offset;
  const zeroMagic = Buffer.from(whole);
  zeroMagic.fill(0, offset, offset + 4);
  const cases = [
    ['half of the image', whole.subarray(0, offset + Math.floor(imageBytes / 2)), /the file is truncated/],
    ['nothing after the runtime', whole.subarray(0, offset), /nothing follows the runtime/],
    ['the image\'s mark overwritten', zeroMagic, /no SquashFS image follows the runtime/],
  ];
  for (const [what, bytes, message] of cases) {
    const file = path.join(work, 'Damaged.AppImage');
    fs.writeFileSync(file, bytes, { mode: 0o755 });
    for (const args of [[], ['--appimage-extract'], ['--appimage-extract-and-run']]) {
      const result = spawnSync(file, args, { cwd: elsewhere, encoding: 'utf8', timeout: 30_000 });
      assert.equal(result.signal, null, `${what} ${args}: ended by ${result.signal}`);
      assert.equal(result.status, 1, `${what} ${args}`);
      assert.match(result.stderr, message, `${what} ${args}`);
      assert.match(result.stderr, /^Damaged\.AppImage: /);
    }
    fs.rmSync(file);
  }
  assert.ok(!fs.existsSync(path.join(elsewhere, 'squashfs-root')));
  assert.deepEqual(leftovers(), []);
});
