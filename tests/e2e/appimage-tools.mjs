// What the AppImage tests share: packing an AppDir with our runtime, and looking at processes and
// mounts through /proc.
//
// Environment (set by tests/e2e/CMakeLists.txt): QL_APPIMAGE_RUNTIME, QL_SOURCE_DIR.

import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const runtime = path.resolve(process.env.QL_APPIMAGE_RUNTIME ?? 'build/debug/packaging/runtime/appimage-runtime');
const source = path.resolve(process.env.QL_SOURCE_DIR ?? '.');

export function packAppImage(appdir, output) {
  execFileSync('sh', [path.join(source, 'packaging', 'pack-appimage.sh'), runtime, appdir, output], {
    env: { ...process.env, PATH: `${process.env.PATH}:/usr/sbin:/sbin` },
  });
  return output;
}

// The mount points of FUSE file systems now, from the kernel's table.
export function fuseMounts() {
  return fs
    .readFileSync('/proc/self/mounts', 'utf8')
    .split('\n')
    .map((line) => line.split(' '))
    .filter((f) => f.length > 2 && f[2].startsWith('fuse'))
    .map((f) => f[1].replace(/\\040/g, ' '));
}

// Whether this machine lets the runtime mount: a tiny AppImage whose AppRun prints its APPDIR.
let fuseProbe;
export function fuseUsable() {
  if (fuseProbe !== undefined) return fuseProbe;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ql-fuse-probe-'));
  try {
    fs.mkdirSync(path.join(dir, 'AppDir'));
    fs.writeFileSync(path.join(dir, 'AppDir', 'AppRun'), '#!/bin/sh\necho "$APPDIR"\n', { mode: 0o755 });
    const image = packAppImage(path.join(dir, 'AppDir'), path.join(dir, 'probe.AppImage'));
    const run = spawnSync(image, [], { encoding: 'utf8', timeout: 30_000 });
    fuseProbe = run.status === 0 && run.stdout.startsWith('/tmp/.mount_');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
  if (!fuseProbe) console.log('# FUSE cannot be used here: the AppImages run through extract-and-run instead');
  return fuseProbe;
}

export const alive = (pid) => fs.existsSync(`/proc/${pid}`) && !/^State:\s+Z/m.test(readProc(pid, 'status'));

function readProc(pid, file) {
  try {
    return fs.readFileSync(`/proc/${pid}/${file}`, 'utf8');
  } catch {
    return '';
  }
}

export const environOf = (pid) =>
  Object.fromEntries(
    readProc(pid, 'environ')
      .split('\0')
      .filter(Boolean)
      .map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)]),
  );

export const cmdlineOf = (pid) => readProc(pid, 'cmdline').split('\0').filter(Boolean);

export const processes = () =>
  fs
    .readdirSync('/proc')
    .filter((name) => /^\d+$/.test(name))
    .map(Number);

// Every process below `pid`, its own children first.
export function descendants(pid) {
  const parentOf = new Map();
  for (const p of processes()) {
    const stat = readProc(p, 'stat');
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    parentOf.set(p, ppid);
  }
  const found = [];
  const queue = [pid];
  while (queue.length) {
    const current = queue.shift();
    for (const [child, parent] of parentOf) {
      if (parent === current) {
        found.push(child);
        queue.push(child);
      }
    }
  }
  return found;
}
