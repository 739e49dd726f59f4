// @vitest-environment node
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

// The hero logo as the asset table lists it: a 1080 by 1080 RGBA PNG, 8 bits per channel, carrying
// its colour profile (tools/make-media draws it).
describe('the logo asset', () => {
  const bytes = readFileSync(new URL('./assets/logo.png', import.meta.url));
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const chunks: string[] = [];
  for (let at = 8; at < bytes.length; ) {
    const length = view.getUint32(at);
    chunks.push(String.fromCharCode(...bytes.subarray(at + 4, at + 8)));
    at += 12 + length;
  }

  it('is a 1080 px square RGBA PNG of 8 bits per channel', () => {
    expect([...bytes.subarray(0, 8)]).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    expect(chunks[0]).toBe('IHDR');
    expect([view.getUint32(16), view.getUint32(20), bytes[24], bytes[25]]).toEqual([1080, 1080, 8, 6]);
  });

  it('embeds its colour profile before the image data', () => {
    expect(chunks).toContain('iCCP');
    expect(chunks.indexOf('iCCP')).toBeLessThan(chunks.indexOf('IDAT'));
  });
});
