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
// $END says: an exit code or a signal name.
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
  assert.deepEqual(leftovers(), []);
});

const noFuse = !fuseUsable() && 'FUSE cannot be used here';
test('--appimage-mount keeps the image mounted until it is told to stop', { skip: noFuse }, async () => {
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
    const ended = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
    child.kill('SIGINT');
    assert.equal(await ended, 0);
    assert.ok(!fuseMounts().includes(folder));
    assert.ok(!fs.existsSync(folder));
  } finally {
    child.kill('SIGKILL');
  }
});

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
