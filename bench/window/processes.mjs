// CPU of a launcher and its WebKit processes, read from /proc: shared by the window benchmarks.

import fs from 'node:fs';
import { sleep } from '../../tests/e2e/harness.mjs';

const HZ = 100; // USER_HZ on Linux x86-64

export function processTable() {
  const table = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      table.set(Number(entry), { ppid: Number(fields[1]), comm, ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // ended meanwhile
    }
  }
  return table;
}

// The launcher and its WebKit processes (not the game it started, nor the game's launch script).
export function launcherProcesses(root) {
  const table = processTable();
  const found = [root];
  for (let i = 0; i < found.length; i++) {
    for (const [pid, p] of table) if (p.ppid === found[i]) found.push(pid);
  }
  return found.filter((pid) => pid === root || table.get(pid)?.comm.startsWith('WebKit'));
}

export function descendants(root) {
  const table = processTable();
  const found = [root];
  for (let i = 0; i < found.length; i++) {
    for (const [pid, p] of table) if (p.ppid === found[i]) found.push(pid);
  }
  return found.slice(1).map((pid) => ({ pid, ...table.get(pid) }));
}

// PSS and private memory of one process, in KiB.
export function memoryOf(pid) {
  const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const kib = (name) => Number(rollup.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm'))?.[1] ?? 0);
  return { pss: kib('Pss'), priv: kib('Private_Clean') + kib('Private_Dirty') };
}

// Percent of one core used by the launcher and its WebKit processes over `seconds`.
export async function cpuPercent(root, seconds) {
  const pids = launcherProcesses(root);
  const ticksOf = (table, pid) => table.get(pid)?.ticks ?? 0;
  const before = processTable();
  const start = performance.now();
  await sleep(seconds * 1000);
  const elapsed = (performance.now() - start) / 1000;
  const after = processTable();
  let used = 0;
  for (const pid of pids) used += ticksOf(after, pid) - ticksOf(before, pid);
  return (100 * used) / HZ / elapsed;
}

export const median = (values) => {
  const v = values.filter((x) => typeof x === 'number').sort((a, b) => a - b);
  if (v.length === 0) return null;
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};
