import { get } from 'svelte/store';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend } from '../../test/fakeBackend';
import {
  accentTokens,
  applyThemeToDocument,
  computeAccentTokens,
  contrastRatio,
  defaultTheme,
  followTheme,
  loadTheme,
  oklchToSrgb,
  parseHexColor,
  previewTheme,
  setTheme,
  srgbToOklch,
  theme,
  themeBaseColor,
  themeFromStored,
  themeToStored,
  toHexColor,
  type Theme,
} from './index';

const background = parseHexColor('#0d1326')!;

describe('parseHexColor', () => {
  it.each([
    ['#e63946', '#e63946'],
    ['E63946', '#e63946'],
    ['  #ABC ', '#aabbcc'],
    ['abc', '#aabbcc'],
  ])('%j reads as %s', (text, hex) => {
    expect(toHexColor(parseHexColor(text)!)).toBe(hex);
  });

  it.each(['', '#', '#abcd', '#12345', '#1234567', '##abc', 'red', '#ggg', '#abc def', '0xabc'])('rejects %j', (text) => {
    expect(parseHexColor(text)).toBeNull();
  });
});

describe('OKLCH', () => {
  it('matches the published OKLab values for white and the primaries', () => {
    const white = srgbToOklch(parseHexColor('#ffffff')!);
    expect(white.l).toBeCloseTo(1, 6);
    expect(white.c).toBe(0);
    const red = srgbToOklch(parseHexColor('#ff0000')!);
    expect(red.l).toBeCloseTo(0.627955, 5);
    expect(red.c).toBeCloseTo(0.257683, 5);
    expect(red.h).toBeCloseTo(29.2339, 3);
    const blue = srgbToOklch(parseHexColor('#0000ff')!);
    expect(blue.l).toBeCloseTo(0.452014, 5);
    expect(blue.h).toBeCloseTo(264.052, 2);
  });

  it('round-trips every 8-bit colour of a coarse grid exactly', () => {
    for (let r = 0; r < 256; r += 17)
      for (let g = 0; g < 256; g += 51)
        for (let b = 0; b < 256; b += 51) {
          const hex = toHexColor({ r: r / 255, g: g / 255, b: b / 255 });
          expect(toHexColor(oklchToSrgb(srgbToOklch(parseHexColor(hex)!)))).toBe(hex);
        }
  });

  it('reduces chroma, not lightness or hue, for colours outside the gamut', () => {
    const rgb = oklchToSrgb({ l: 0.9, c: 0.4, h: 264 });
    for (const ch of [rgb.r, rgb.g, rgb.b]) expect(ch).toBeGreaterThanOrEqual(0);
    const back = srgbToOklch(rgb);
    expect(back.l).toBeCloseTo(0.9, 3);
    expect(back.h).toBeCloseTo(264, 0);
    expect(back.c).toBeLessThan(0.4);
  });
});

describe('computeAccentTokens', () => {
  it.each([
    ['#e63946', '#e63946', '#ff5c61', '#c10029', '#ffffff', false, 4.43],
    ['#4682ff', '#4682ff', '#70a0ff', '#2962dc', '#ffffff', false, 5.18],
    ['#ffd166', '#ffd166', '#fff1d1', '#deb143', '#0d1326', false, 12.8],
    ['#77dd77', '#77dd77', '#91f890', '#56bc58', '#0d1326', false, 10.89],
    ['#000080', '#2a59ce', '#4072e9', '#0f39ac', '#ffffff', true, 1.15],
  ])('%s gives %s / %s / %s', (color, accent, light, dark, onAccent, adjusted, ownContrast) => {
    expect(contrastRatio(parseHexColor(color)!, background)).toBeCloseTo(ownContrast, 2);
    expect(computeAccentTokens(color)).toMatchObject({ accent, accentLight: light, accentDark: dark, onAccent, adjusted });
  });

  it('writes the glows from the accent channels', () => {
    const tokens = computeAccentTokens('#e63946');
    expect(tokens.accentGlow).toBe('rgba(230, 57, 70, 0.3)');
    expect(tokens.accentGlowStrong).toBe('rgba(230, 57, 70, 0.5)');
  });

  it('lifts black to a readable grey and keeps greys grey', () => {
    expect(computeAccentTokens('#000000').accent).toBe('#626262');
    for (const grey of ['#000000', '#101010', '#333333', '#808080']) {
      const tokens = computeAccentTokens(grey);
      for (const hex of [tokens.accent, tokens.accentLight, tokens.accentDark]) {
        expect(hex.slice(1, 3), `${grey} -> ${hex}`).toBe(hex.slice(3, 5));
        expect(hex.slice(3, 5)).toBe(hex.slice(5, 7));
      }
    }
  });

  it('caps the light shade of white below the accent', () => {
    const tokens = computeAccentTokens('#ffffff');
    expect(tokens.accent).toBe('#ffffff');
    expect(tokens.accentLight).toBe(toHexColor(oklchToSrgb({ l: 0.97, c: 0, h: 0 })));
    expect(tokens.accentLight < tokens.accent).toBe(true);
  });

  it('reaches contrast 3 on the 8-bit accent for a sweep of colours, changing readable ones not at all', () => {
    for (let r = 0; r < 256; r += 32)
      for (let g = 0; g < 256; g += 32)
        for (let b = 0; b < 256; b += 32) {
          const hex = toHexColor({ r: r / 255, g: g / 255, b: b / 255 });
          const tokens = computeAccentTokens(hex);
          expect(contrastRatio(parseHexColor(tokens.accent)!, background), hex).toBeGreaterThanOrEqual(3);
          if (contrastRatio(parseHexColor(hex)!, background) >= 3) {
            expect(tokens.accent).toBe(hex);
            expect(tokens.adjusted).toBe(false);
          } else {
            expect(tokens.adjusted).toBe(true);
          }
        }
  });

  it('falls back to red for a colour that does not parse', () => {
    expect(computeAccentTokens('nope').accent).toBe('#e63946');
    expect(computeAccentTokens('nope', '#4682ff').accent).toBe('#4682ff');
  });
});

describe('stored form', () => {
  it.each([
    [null, defaultTheme],
    ['', defaultTheme],
    ['blue', { kind: 'preset', id: 'blue' }],
    [' green ', { kind: 'preset', id: 'green' }],
    ['#ABC', { kind: 'custom', hex: '#aabbcc' }],
    ['  #4682FF', { kind: 'custom', hex: '#4682ff' }],
    ['Red', defaultTheme],
    ['e63946', defaultTheme],
    ['#12', defaultTheme],
  ])('%j reads as %j', (stored, expected) => {
    expect(themeFromStored(stored)).toEqual(expected);
  });

  it('writes presets by id and custom colours by value', () => {
    const custom: Theme = { kind: 'custom', hex: '#123456' };
    expect(themeToStored({ kind: 'preset', id: 'yellow' })).toBe('yellow');
    expect(themeToStored(custom)).toBe('#123456');
    expect(themeBaseColor({ kind: 'preset', id: 'yellow' })).toBe('#ffd166');
    expect(themeBaseColor(custom)).toBe('#123456');
  });
});

describe('theme store', () => {
  beforeEach(() => theme.set(defaultTheme));

  it('writes the palette and the theme name onto the document', () => {
    followTheme();
    const root = document.documentElement;
    expect(root.style.getPropertyValue('--accent')).toBe('#e63946');
    expect(root.dataset.theme).toBe('red');
    previewTheme({ kind: 'custom', hex: '#000080' });
    expect(root.style.getPropertyValue('--accent')).toBe('#2a59ce');
    expect(root.style.getPropertyValue('--accent-light')).toBe('#4072e9');
    expect(root.style.getPropertyValue('--accent-dark')).toBe('#0f39ac');
    expect(root.style.getPropertyValue('--accent-glow')).toBe('rgba(42, 89, 206, 0.3)');
    expect(root.style.getPropertyValue('--accent-glow-strong')).toBe('rgba(42, 89, 206, 0.5)');
    expect(root.style.getPropertyValue('--on-accent')).toBe('#ffffff');
    expect(root.dataset.theme).toBe('custom');
    expect(get(accentTokens).adjusted).toBe(true);
  });

  it('applies directly too', () => {
    applyThemeToDocument({ kind: 'preset', id: 'green' }, computeAccentTokens('#77dd77'));
    expect(document.documentElement.dataset.theme).toBe('green');
    expect(document.documentElement.style.getPropertyValue('--on-accent')).toBe('#0d1326');
  });

  it('loads the saved theme and ignores a failed load', async () => {
    new FakeBackend().answer('get_theme', 'blue').install();
    await loadTheme();
    expect(get(theme)).toEqual({ kind: 'preset', id: 'blue' });
    new FakeBackend().fail('get_theme', 'boom').install();
    await loadTheme();
    expect(get(theme)).toEqual({ kind: 'preset', id: 'blue' });
  });

  it('saves a chosen theme, never a previewed one', async () => {
    const fake = new FakeBackend().answer('set_theme', null).install();
    previewTheme({ kind: 'custom', hex: '#abcdef' });
    await setTheme({ kind: 'custom', hex: '#123456' });
    await setTheme({ kind: 'preset', id: 'yellow' });
    expect(fake.callsOf('set_theme')).toEqual([{ theme: '#123456' }, { theme: 'yellow' }]);
  });

  it('keeps the chosen theme when saving fails', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    new FakeBackend().fail('set_theme', 'denied').install();
    await setTheme({ kind: 'preset', id: 'green' });
    expect(get(theme)).toEqual({ kind: 'preset', id: 'green' });
    expect(warn).toHaveBeenCalledWith('Failed to persist theme:', 'denied');
  });
});
