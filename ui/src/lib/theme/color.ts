// Colour arithmetic for the accent palette: sRGB <-> OKLab/OKLCH (Björn Ottosson's published
// matrices), gamut mapping by chroma bisection, and WCAG relative luminance and contrast.

/** Gamma-encoded sRGB, channels 0..1. */
export interface Rgb {
  r: number;
  g: number;
  b: number;
}

export interface Oklch {
  l: number;
  c: number;
  h: number;
}

export function parseHexColor(text: string): Rgb | null {
  const m = /^#?([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/.exec(text.trim());
  if (!m) return null;
  const digits = m[1].length === 3 ? [...m[1]].map((d) => d + d).join('') : m[1];
  const v = parseInt(digits, 16);
  return { r: ((v >> 16) & 0xff) / 255, g: ((v >> 8) & 0xff) / 255, b: (v & 0xff) / 255 };
}

const clamp01 = (x: number): number => Math.min(1, Math.max(0, x));

export function toByte(channel: number): number {
  return Math.round(clamp01(channel) * 255);
}

export function toHexColor({ r, g, b }: Rgb): string {
  return '#' + [r, g, b].map((c) => toByte(c).toString(16).padStart(2, '0')).join('');
}

export function normalizeHexColor(text: string): string | null {
  const rgb = parseHexColor(text);
  return rgb ? toHexColor(rgb) : null;
}

export const srgbToLinear = (c: number): number => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
export const linearToSrgb = (c: number): number => (c <= 0.0031308 ? 12.92 * c : 1.055 * c ** (1 / 2.4) - 0.055);

export function srgbToOklch({ r, g, b }: Rgb): Oklch {
  const lr = srgbToLinear(r);
  const lg = srgbToLinear(g);
  const lb = srgbToLinear(b);
  const l = Math.cbrt(0.4122214708 * lr + 0.5363325363 * lg + 0.0514459929 * lb);
  const m = Math.cbrt(0.2119034982 * lr + 0.6806995451 * lg + 0.1073969566 * lb);
  const s = Math.cbrt(0.0883024619 * lr + 0.2817188376 * lg + 0.6299787005 * lb);
  const L = 0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s;
  const A = 1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s;
  const B = 0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s;
  let c = Math.sqrt(A * A + B * B);
  if (c < 0.000001) c = 0;
  let h = (Math.atan2(B, A) * 180) / Math.PI;
  if (h < 0) h += 360;
  return { l: L, c, h };
}

function oklchToLinear(L: number, c: number, h: number): [number, number, number] {
  const rad = (h * Math.PI) / 180;
  const A = c * Math.cos(rad);
  const B = c * Math.sin(rad);
  const l = (L + 0.3963377774 * A + 0.2158037573 * B) ** 3;
  const m = (L - 0.1055613458 * A - 0.0638541728 * B) ** 3;
  const s = (L - 0.0894841775 * A - 1.291485548 * B) ** 3;
  return [
    4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
    -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
    -0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s,
  ];
}

const inGamut = (rgb: [number, number, number]): boolean => rgb.every((c) => c >= -0.0001 && c <= 1.0001);

/** OKLCH to sRGB, giving up chroma (never hue or lightness) until the colour fits the gamut. */
export function oklchToSrgb({ l, c, h }: Oklch): Rgb {
  const L = clamp01(l);
  let linear = oklchToLinear(L, c, h);
  if (!inGamut(linear)) {
    let low = 0;
    let high = c;
    for (let i = 0; i < 24; i++) {
      const mid = (low + high) / 2;
      if (inGamut(oklchToLinear(L, mid, h))) low = mid;
      else high = mid;
    }
    linear = oklchToLinear(L, low, h);
  }
  const [r, g, b] = linear.map((x) => linearToSrgb(clamp01(x)));
  return { r, g, b };
}

export function relativeLuminance({ r, g, b }: Rgb): number {
  return 0.2126 * srgbToLinear(r) + 0.7152 * srgbToLinear(g) + 0.0722 * srgbToLinear(b);
}

export function contrastRatio(x: Rgb, y: Rgb): number {
  const a = relativeLuminance(x);
  const b = relativeLuminance(y);
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
}
