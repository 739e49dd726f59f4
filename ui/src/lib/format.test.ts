import { describe, expect, it } from 'vitest';
import { formatBytes, formatSpeed, formatTimeLeft, gigabytes, percentOf, shortenPath } from './format';

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1_048_575, '1024.0 KB'],
    [1_048_576, '1.0 MB'],
    [1_572_864, '1.5 MB'],
    [10_485_760, '10.0 MB'],
    [1_073_741_823, '1024.0 MB'],
    [1_073_741_824, '1.00 GB'],
    [5_905_580_032, '5.50 GB'],
  ])('%d gives %s', (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
});

describe('formatSpeed', () => {
  it.each([
    [0, '—'],
    [512, '512 B/s'],
    [1_258_291, '1.2 MB/s'],
  ])('%d gives %s', (n, text) => {
    expect(formatSpeed(n)).toBe(text);
  });
});

describe('formatTimeLeft', () => {
  it.each([
    [59, '59s'],
    [60, '1m 00s'],
    [65, '1m 05s'],
    [3599, '59m 59s'],
    [3600, '1h 00m'],
    [3659, '1h 00m'],
    [7380, '2h 03m'],
  ])('%d seconds left give %s', (seconds, text) => {
    expect(formatTimeLeft(seconds * 1000, 0, 1000)).toBe(text);
  });

  it('rounds halves up and is empty when nothing moves or nothing is left', () => {
    expect(formatTimeLeft(10_485_760, 1_572_864, 1_258_291)).toBe('7s');
    expect(formatTimeLeft(1500, 0, 1000)).toBe('2s');
    expect(formatTimeLeft(1499, 0, 1000)).toBe('1s');
    expect(formatTimeLeft(100, 0, 0)).toBe('');
    expect(formatTimeLeft(100, 100, 10)).toBe('');
    expect(formatTimeLeft(100, 120, 10)).toBe('');
  });
});

describe('shortenPath', () => {
  it('keeps up to 60 units and cuts longer paths to an ellipsis and the last 57', () => {
    const sixty = 'a/'.repeat(30);
    const sixtyOne = `x${sixty}`;
    expect(shortenPath(sixty)).toBe(sixty);
    expect(shortenPath(sixtyOne)).toBe(`…${sixtyOne.slice(-57)}`);
    expect(shortenPath(sixtyOne)).toHaveLength(58);
  });

  it('counts UTF-16 units', () => {
    const path = '😀'.repeat(31);
    expect(path).toHaveLength(62);
    expect(shortenPath(path)).toHaveLength(58);
  });
});

describe('sizes and shares', () => {
  it.each([
    [3 * 1024 * 1024, '0.00'],
    [1_610_612_736, '1.50'],
    [0, '0.00'],
  ])('%d bytes give %s GB', (bytes, text) => {
    expect(gigabytes(bytes)).toBe(text);
  });

  it('gives 0 percent for an unknown total', () => {
    expect(percentOf(5, 0)).toBe(0);
    expect(percentOf(1_572_864, 10_485_760)).toBe(15);
  });
});
