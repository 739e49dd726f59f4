import {
  contrastRatio,
  oklchToSrgb,
  parseHexColor,
  srgbToOklch,
  toByte,
  toHexColor,
  type Oklch,
  type Rgb,
} from './color';

export const contrastBackground = '#0d1326';
export const white = '#ffffff';
export const minContrast = 3;

const background = parseHexColor(contrastBackground)!;
const whiteRgb = parseHexColor(white)!;

export interface AccentTokens {
  accent: string;
  accentLight: string;
  accentDark: string;
  accentGlow: string;
  accentGlowStrong: string;
  onAccent: '#ffffff' | '#0d1326';
  adjusted: boolean;
}

/** Contrast against the page background as the screen will show it: on the 8-bit colour. */
function scoreAt(lch: Oklch, l: number): number {
  const quantised = parseHexColor(toHexColor(oklchToSrgb({ ...lch, l })))!;
  return contrastRatio(quantised, background);
}

/** The lowest lightness (to bisection precision) at which the colour reads against the background. */
export function findReadableLightness(lch: Oklch): number {
  if (scoreAt(lch, lch.l) >= minContrast) return lch.l;
  let low = lch.l;
  let high = 1;
  for (let i = 0; i < 24; i++) {
    const mid = (low + high) / 2;
    if (scoreAt(lch, mid) >= minContrast) high = mid;
    else low = mid;
  }
  return high;
}

function glow(rgb: Rgb, alpha: string): string {
  return `rgba(${toByte(rgb.r)}, ${toByte(rgb.g)}, ${toByte(rgb.b)}, ${alpha})`;
}

export function computeAccentTokens(color: string, fallback = '#e63946'): AccentTokens {
  const base = parseHexColor(color) ?? parseHexColor(fallback) ?? parseHexColor('#e63946')!;
  const lch = srgbToOklch(base);
  const L = findReadableLightness(lch);
  const accent = oklchToSrgb({ ...lch, l: L });
  const light = oklchToSrgb({ ...lch, l: Math.min(0.97, L + 0.08) });
  const dark = oklchToSrgb({ ...lch, l: Math.max(0.15, L - 0.1) });
  return {
    accent: toHexColor(accent),
    accentLight: toHexColor(light),
    accentDark: toHexColor(dark),
    accentGlow: glow(accent, '0.3'),
    accentGlowStrong: glow(accent, '0.5'),
    onAccent: contrastRatio(accent, whiteRgb) >= minContrast ? '#ffffff' : '#0d1326',
    adjusted: L > lch.l + 0.000001,
  };
}
