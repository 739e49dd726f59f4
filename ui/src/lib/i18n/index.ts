import { init, locale, register, waitLocale } from 'svelte-i18n';
import { commands } from '../commands';
import { latestSave } from '../latestSave';

export { _, locale } from 'svelte-i18n';

/** Menu order. */
export const supportedLocales = ['en', 'fr', 'de', 'el', 'es', 'hi', 'it', 'pl', 'pt', 'ru', 'tr'] as const;
export type SupportedLocale = (typeof supportedLocales)[number];

export const localeNames: Record<SupportedLocale, string> = {
  en: 'English',
  fr: 'Francais',
  de: 'Deutsch',
  el: 'Ελληνικά',
  es: 'Espanol',
  hi: 'हिन्दी',
  it: 'Italiano',
  pl: 'Polski',
  pt: 'Portugues',
  ru: 'Русский',
  tr: 'Turkce',
};

export const localeFlags: Record<SupportedLocale, string> = {
  en: '🇬🇧',
  fr: '🇫🇷',
  de: '🇩🇪',
  el: '🇬🇷',
  es: '🇪🇸',
  hi: '🇮🇳',
  it: '🇮🇹',
  pl: '🇵🇱',
  pt: '🇵🇹',
  ru: '🇷🇺',
  tr: '🇹🇷',
};

type Catalogue = { default: Record<string, string> };

// One module per language, fetched the first time the language is needed.
const loaders: Record<SupportedLocale, () => Promise<Catalogue>> = {
  en: () => import('./locales/en'),
  fr: () => import('./locales/fr'),
  de: () => import('./locales/de'),
  el: () => import('./locales/el'),
  es: () => import('./locales/es'),
  hi: () => import('./locales/hi'),
  it: () => import('./locales/it'),
  pl: () => import('./locales/pl'),
  pt: () => import('./locales/pt'),
  ru: () => import('./locales/ru'),
  tr: () => import('./locales/tr'),
};

export function loadCatalogue(code: SupportedLocale): Promise<Catalogue> {
  return loaders[code]();
}

export function isSupportedLocale(code: unknown): code is SupportedLocale {
  return typeof code === 'string' && (supportedLocales as readonly string[]).includes(code);
}

let started = false;

/** Registers the loaders and starts in English; answers when the English catalogue is in. */
export function startI18n(): Promise<void> {
  if (!started) {
    started = true;
    for (const code of supportedLocales) register(code, loaders[code]);
    init({ fallbackLocale: 'en', initialLocale: 'en' });
  }
  return waitLocale('en');
}

export function normalizeLocale(tag: string | null | undefined): SupportedLocale {
  if (!tag) return 'en';
  const base = tag.split(/[-_]/, 1)[0].toLowerCase();
  return isSupportedLocale(base) ? base : 'en';
}

function applyLocale(code: string): Promise<void> {
  // The store changes once the catalogue has arrived, so the previous language stays until then.
  return Promise.resolve(locale.set(code)).catch((err) => console.error(`Failed to load language ${code}:`, err));
}

function webviewLanguage(): string | undefined {
  return navigator.languages?.[0] ?? navigator.language;
}

/** Chooses the language at start: the saved one when it is exactly a code, else the system's. */
export async function initLocale(): Promise<void> {
  let code: SupportedLocale;
  try {
    const saved = await commands.getLocale();
    // A saved value such as "pt-BR" or "EN" is not ours; let the system decide instead.
    code = saved && isSupportedLocale(saved) ? saved : normalizeLocale(await commands.getOsLocale());
  } catch {
    code = normalizeLocale(webviewLanguage());
  }
  await applyLocale(code);
}

const saves = latestSave((code: string) => commands.setLocale(code));

/** Changes the language now and saves it; a failed save only warns. */
export function setLocale(code: string): Promise<void> {
  const shown = applyLocale(code);
  const saved = saves.save(code, 'Failed to persist locale:');
  return Promise.all([shown, saved]).then(() => {});
}
