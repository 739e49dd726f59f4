import { describe, expect, it } from 'vitest';
import { DownloadRate, RATE_SHOW_EVERY_MS, STALL_MS, type ShownRate } from './downloadRate';
import { formatSpeed, formatTimeLeft } from './format';

interface Seen extends ShownRate {
  at: number;
  text: string;
}

const textOf = (r: ShownRate) => `${formatSpeed(r.speed_bps)} ${formatTimeLeft(r.total_bytes, r.completed_bytes, r.speed_bps)}`;

/**
 * A download as the page hears of it: a report every 100 ms (give or take 20 ms), whose byte count
 * climbs in steps of `step` bytes as the native side writes what arrived at `bps` bytes per second.
 */
function download({ bps, step, total, seconds, from = 0 }: { bps: number; step: number; total: number; seconds: number; from?: number }) {
  let now = 0;
  const rate = new DownloadRate(() => now);
  const seen: Seen[] = [];
  for (let i = 1; i <= seconds * 10; i++) {
    now = i * 100 + (((i * 37) % 41) - 20);
    const arrived = Math.min(total - from, (bps * now) / 1000);
    const completed = from + Math.floor(arrived / step) * step;
    const shown = rate.add(Math.min(total, completed), total);
    seen.push({ at: now, ...shown, text: textOf(shown) });
  }
  return seen;
}

const changes = (seen: Seen[]) => seen.filter((s, i) => i > 0 && s.text !== seen[i - 1].text).length;

describe('DownloadRate', () => {
  const MiB = 1024 * 1024;
  // Rates from a throttled server (500 KB/s) to a fast line, in steps as small as one TLS record and as
  // large as the native side's write buffer; the last one steps less often than the window is long.
  it.each([
    { bps: 512_000, step: 256 * 1024 },
    { bps: 512_000, step: 16 * 1024 },
    { bps: 40 * MiB, step: MiB },
    { bps: 3_000_000, step: 512 * 1024 },
    { bps: 20_000, step: 256 * 1024, seconds: 60 },
  ])('shows $bps B/s read in steps of $step bytes truly, steadily and without gaps', ({ bps, step, seconds = 12 }) => {
    const total = 40 * MiB * 100;
    const seen = download({ bps, step, total, seconds });
    const firstStep = seen.findIndex((s) => s.completed_bytes > 0);
    expect(firstStep).toBeGreaterThanOrEqual(0);
    // Once bytes flow there is always a speed, so always a time left.
    const flowing = seen.slice(firstStep + 1);
    expect(flowing.every((s) => s.speed_bps > 0 && s.text.includes('/s '))).toBe(true);
    // A few seconds in, the speed is the true one (within 10 %), and so is the time left.
    const settled = seen.filter((s) => s.at >= Math.max(5_000, ((step * 3) / bps) * 1000));
    expect(settled.length).toBeGreaterThan(10);
    for (const s of settled) {
      expect(Math.abs(s.speed_bps - bps) / bps).toBeLessThan(0.1);
      const trueLeft = (s.total_bytes - s.completed_bytes) / bps;
      const shownLeft = (s.total_bytes - s.completed_bytes) / s.speed_bps;
      expect(Math.abs(shownLeft - trueLeft) / trueLeft).toBeLessThan(0.12);
    }
    // The text changes at most twice a second (and once more when the first speed becomes known).
    expect(changes(seen)).toBeLessThanOrEqual(seconds * 2 + 1);
  });

  it('changes the shown figures no more often than every half second', () => {
    const seen = download({ bps: 512_000, step: 16 * 1024, total: 40 * MiB, seconds: 12 });
    const updates = seen.filter((s, i) => i > 0 && s !== seen[i - 1] && s.speed_bps !== seen[i - 1].speed_bps);
    const times = updates.map((s) => s.at);
    for (let i = 2; i < times.length; i++) expect(times[i] - times[i - 1]).toBeGreaterThanOrEqual(RATE_SHOW_EVERY_MS);
  });

  it('shows the first speed as soon as the byte count moves, and nothing before', () => {
    let now = 0;
    const rate = new DownloadRate(() => now);
    // The first report may count bytes left by an earlier attempt: they are no speed.
    now = 100;
    expect(rate.add(5_000_000, 10_000_000).speed_bps).toBe(0);
    now = 200;
    expect(rate.add(5_000_000, 10_000_000).speed_bps).toBe(0);
    now = 600;
    expect(rate.add(5_262_144, 10_000_000)).toEqual({ speed_bps: 524_288, total_bytes: 10_000_000, completed_bytes: 5_262_144 });
  });

  it('slows down on screen when the bytes stop, never going up', () => {
    let now = 0;
    const rate = new DownloadRate(() => now);
    const speeds: number[] = [];
    for (let i = 0; i <= 100; i++) {
      now = i * 100;
      const completed = Math.min(i, 40) * 50_000; // 500,000 B/s for 4 s, then nothing
      speeds.push(rate.add(completed, 100_000_000).speed_bps);
    }
    expect(speeds[40]).toBe(500_000);
    const after = speeds.slice(40);
    expect(after.every((s, i) => i === 0 || s <= after[i - 1])).toBe(true);
    expect(speeds[100]).toBeLessThan(250_000);
  });

  // The server stops sending 3 s into the download and goes on 12 s later; reports keep coming.
  it.each([
    { bps: 512_000, step: 256 * 1024 },
    { bps: 512_000, step: 16 * 1024 },
    { bps: 3_000_000, step: 512 * 1024 },
  ])('at $bps B/s in steps of $step bytes, a pause shows 0 and no time left after 5 s without a byte, and the rate within 5 s of their return', ({ bps, step }) => {
    const [pause, resume] = [3_000, 15_000];
    let now = 0;
    const rate = new DownloadRate(() => now);
    const seen: (Seen & { moved: boolean })[] = [];
    let previous = 0;
    for (let i = 1; i <= 250; i++) {
      now = i * 100 + (((i * 37) % 41) - 20);
      const sending = Math.min(now, pause) + Math.max(0, now - resume);
      const completed = Math.floor((bps * sending) / 1000 / step) * step;
      const shown = rate.add(completed, 1_000_000_000);
      seen.push({ at: now, ...shown, text: textOf(shown), moved: completed !== previous });
      previous = completed;
    }
    const lastByte = seen.filter((s) => s.moved && s.at < resume).at(-1)!.at;
    const backAt = seen.find((s) => s.moved && s.at > resume)!.at;
    const firstSpeed = seen.findIndex((s) => s.speed_bps > 0);
    // Before 5 s without a byte: a speed and a time left; from then until bytes come: 0, "—", no time left.
    for (const s of seen.slice(firstSpeed).filter((s) => s.at < lastByte + STALL_MS)) expect(s.text).toMatch(/\/s \d/);
    const stalled = seen.filter((s) => s.at >= lastByte + STALL_MS && s.at < backAt);
    expect(stalled.length).toBeGreaterThan(50);
    for (const s of stalled) expect([s.speed_bps, s.text]).toEqual([0, '— ']);
    // The true rate again within 5 s of the bytes' return, and from then on.
    const again = seen.find((s) => s.at > backAt && s.speed_bps > 0)!;
    expect(again.at - resume).toBeLessThan(5_000);
    for (const s of seen.filter((s) => s.at >= resume + 5_000)) expect(Math.abs(s.speed_bps - bps) / bps).toBeLessThan(0.1);
  });

  it('takes a flow whose steps come further apart than 5 s for stalled only after twice its gap', () => {
    let now = 0;
    const rate = new DownloadRate(() => now);
    const speedAt = (at: number) => {
      now = at;
      // 262,144 bytes every 13.1 s (20 KB/s), the last step at 39.3 s.
      return rate.add(Math.floor(Math.min(at, 40_000) / 13_100) * 262_144, 100_000_000).speed_bps;
    };
    // Between its steps it always has a speed (from its second step on)…
    for (let at = 100; at < 39_300 + 26_200; at += 100) {
      const speed = speedAt(at);
      if (at >= 26_200) expect(speed, `at ${at} ms`).toBeGreaterThan(0);
    }
    // …and none 26.2 s after its last one.
    expect(speedAt(39_300 + 26_200)).toBe(0);
  });

  it('keeps the speed when a failed file starts again and its bytes stop counting', () => {
    let now = 0;
    const rate = new DownloadRate(() => now);
    const speeds: number[] = [];
    for (let i = 0; i <= 80; i++) {
      now = i * 100;
      const lost = i >= 40 ? 2_000_000 : 0; // 1,000,000 B/s all along; at 4 s a failed file's 2 MB go
      speeds.push(rate.add(i * 100_000 - lost, 500_000_000).speed_bps);
    }
    // The 100 ms in which the count fell cannot tell its own bytes from the lost ones: a few per cent.
    expect(speeds.slice(10).every((s) => Math.abs(s - 1_000_000) <= 50_000)).toBe(true);
  });

  it('forgets everything on reset', () => {
    let now = 0;
    const rate = new DownloadRate(() => now);
    rate.add(0, 10);
    now = 1_000;
    expect(rate.add(5, 10).speed_bps).toBe(5);
    rate.reset();
    now = 1_100;
    expect(rate.add(6, 10).speed_bps).toBe(0);
  });
});
