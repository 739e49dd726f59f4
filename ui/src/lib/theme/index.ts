import { derived, get, writable } from 'svelte/store';
import { commands } from '../commands';
import { latestSave } from '../latestSave';
import { normalizeHexColor } from './color';
import { computeAccentTokens, type AccentTokens } from './palette';

export * from './color';
export * from './palette';

export const themePresets = [
  { id: 'red', color: '#e63946' },
  { id: 'blue', color: '#4682ff' },
  { id: 'yellow', color: '#ffd166' },
  { id: 'green', color: '#77dd77' },
] as const;

export type PresetId = (typeof themePresets)[number]['id'];
export type Theme = { kind: 'preset'; id: PresetId } | { kind: 'custom'; hex: string };

export const defaultTheme: Theme = Object.freeze({ kind: 'preset', id: 'red' });

export const theme = writable<Theme>(defaultTheme);
export const accentTokens = derived(theme, (t) => computeAccentTokens(themeBaseColor(t)));

export function themeFromStored(stored: string | null | undefined): Theme {
  if (!stored) return defaultTheme;
  const text = stored.trim();
  const preset = themePresets.find((p) => p.id === text);
  if (preset) return { kind: 'preset', id: preset.id };
  if (text.startsWith('#')) {
    const hex = normalizeHexColor(text);
    if (hex) return { kind: 'custom', hex };
  }
  return defaultTheme;
}

export function themeToStored(t: Theme): string {
  return t.kind === 'preset' ? t.id : t.hex;
}

export function themeBaseColor(t: Theme): string {
  if (t.kind === 'custom') return t.hex;
  return themePresets.find((p) => p.id === t.id)?.color ?? themePresets[0].color;
}

const cssVariables: [keyof AccentTokens, string][] = [
  ['accent', '--accent'],
  ['accentLight', '--accent-light'],
  ['accentDark', '--accent-dark'],
  ['accentGlow', '--accent-glow'],
  ['accentGlowStrong', '--accent-glow-strong'],
  ['onAccent', '--on-accent'],
];

export function applyThemeToDocument(t: Theme, tokens: AccentTokens): void {
  if (typeof document === 'undefined') return;
  const root = document.documentElement;
  for (const [token, variable] of cssVariables) root.style.setProperty(variable, String(tokens[token]));
  root.dataset.theme = t.kind === 'preset' ? t.id : 'custom';
}

let applying = false;

/** Keeps the document's palette in step with `theme`, the default one at once; called by the start sequence. */
export function followTheme(): void {
  if (applying) return;
  applying = true;
  accentTokens.subscribe((tokens) => applyThemeToDocument(get(theme), tokens));
}

export async function loadTheme(): Promise<void> {
  try {
    theme.set(themeFromStored(await commands.getTheme()));
  } catch {
    // Keeps the theme in force.
  }
}

const saves = latestSave((stored: string) => commands.setTheme(stored));

export async function setTheme(t: Theme): Promise<void> {
  theme.set(t);
  await saves.save(themeToStored(t), 'Failed to persist theme:');
}

/** Shows a theme without saving it (the colour picker while it moves). */
export function previewTheme(t: Theme): void {
  theme.set(t);
}
