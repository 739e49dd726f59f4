import { get } from 'svelte/store';
import { waitLocale } from 'svelte-i18n';
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend } from '../../test/fakeBackend';
import { _, initLocale, locale, normalizeLocale, setLocale, startI18n, supportedLocales } from './index';

beforeAll(async () => {
  await startI18n();
});

beforeEach(async () => {
  await locale.set('en');
});

const t = (key: string, values?: Record<string, unknown>) =>
  get(_)(key, { values: values as Record<string, string | number> });

/** Texts are always formatted in the language on screen (the message library keeps one formatter per text). */
async function inLanguage<T>(code: string, fn: () => T): Promise<T> {
  await locale.set(code);
  return fn();
}

describe('normalizeLocale', () => {
  it.each([
    ['pt_BR', 'pt'],
    ['pt-BR', 'pt'],
    ['zh-CN', 'en'],
    ['', 'en'],
    [null, 'en'],
    ['DE', 'de'],
    ['el_GR.UTF-8', 'el'],
    ['C', 'en'],
    ['fr-CA', 'fr'],
  ])('%s gives %s', (tag, code) => {
    expect(normalizeLocale(tag)).toBe(code);
  });
});

describe('initLocale', () => {
  it('takes a saved language without asking the system', async () => {
    const fake = new FakeBackend().answer('get_locale', 'de').answer('get_os_locale', 'fr-FR').install();
    await initLocale();
    expect(get(locale)).toBe('de');
    expect(fake.names()).toEqual(['get_locale']);
    expect(document.documentElement.lang).toBe('de');
  });

  it.each([
    [null, 'pt_BR', 'pt'],
    ['pt-BR', 'ru_RU.UTF-8', 'ru'],
    ['EN', 'es-ES', 'es'],
    ['', 'zh-CN', 'en'],
    [null, '', 'en'],
  ])('passes over saved %j and follows the system locale %j', async (saved, os, expected) => {
    new FakeBackend().answer('get_locale', saved).answer('get_os_locale', os).install();
    await initLocale();
    expect(get(locale)).toBe(expected);
  });

  it('falls back to the webview language when a command fails', async () => {
    vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['it-IT', 'en-US']);
    new FakeBackend().fail('get_locale', { code: 'IO', message: 'x', data: null }).install();
    await initLocale();
    expect(get(locale)).toBe('it');

    vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['tr']);
    new FakeBackend().answer('get_locale', null).fail('get_os_locale', 'boom').install();
    await initLocale();
    expect(get(locale)).toBe('tr');
  });
});

describe('setLocale', () => {
  it('shows the language and saves it', async () => {
    const fake = new FakeBackend().answer('set_locale', null).install();
    await setLocale('hi');
    expect(get(locale)).toBe('hi');
    expect(fake.callsOf('set_locale')).toEqual([{ locale: 'hi' }]);
  });

  it('keeps the chosen language when saving fails, with a console warning', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const err = { code: 'IO', message: 'read-only', data: null };
    new FakeBackend().fail('set_locale', err).install();
    await setLocale('es');
    expect(get(locale)).toBe('es');
    expect(warn).toHaveBeenCalledWith('Failed to persist locale:', err);
  });

  it('keeps French on screen until the Greek catalogue has arrived', async () => {
    new FakeBackend().answer('set_locale', null).install();
    await setLocale('fr');
    expect(t('button.play')).toBe('JOUER');
    const switching = setLocale('el');
    expect(get(locale)).toBe('fr');
    expect(t('button.play')).toBe('JOUER');
    await switching;
    expect(get(locale)).toBe('el');
    expect(t('button.play')).toBe('ΠΑΙΞΕ');
    expect(document.documentElement.lang).toBe('el');
  });
});

describe('lookup and formatting', () => {
  beforeAll(async () => {
    for (const code of supportedLocales) await waitLocale(code);
  });

  it('formats the outdated line with a plural and a size text', () => {
    expect(t('status.outdated', { files: 1, size: '1.50' })).toBe('Update available · 1 file · 1.50 GB');
    expect(t('status.outdated', { files: 3, size: '0.00' })).toBe('Update available · 3 files · 0.00 GB');
  });

  it('groups digits in a plural number but not in a plain argument', () => {
    expect(t('error.download_failures', { count: 1234 })).toBe(
      '1,234 files could not be downloaded after multiple attempts.',
    );
    expect(t('error.download_failures', { count: 1 })).toMatch(/^1 file could not/);
    expect(t('status.verifying', { done: 1234, total: 5000 })).toBe('Verifying files... 1234/5000');
  });

  it.each([
    ['pl', 2, '2 pliki nie mogły zostać pobrane mimo wielu prób.'],
    ['pl', 5, '5 plików nie mogło zostać pobranych mimo wielu prób.'],
    ['pl', 22, '22 pliki nie mogły zostać pobrane mimo wielu prób.'],
    ['ru', 21, 'Не удалось загрузить 21 файл после нескольких попыток.'],
    ['ru', 3, 'Не удалось загрузить 3 файла после нескольких попыток.'],
    ['ru', 11, 'Не удалось загрузить 11 файлов после нескольких попыток.'],
    ['fr', 1, "1 fichier n'a pas pu être téléchargé après plusieurs tentatives."],
  ])('%s with count %d picks the language plural', async (lang, count, text) => {
    expect(await inLanguage(lang, () => t('error.download_failures', { count }))).toBe(text);
  });

  it('falls back to English for keys a language lacks, and to the key itself', async () => {
    await locale.set('de');
    expect(t('launchoptions.title')).toBe('Game launch options');
    expect(t('button.play')).toBe('SPIELEN');
    expect(get(_)('button.play', { locale: 'de-AT' })).toBe('SPIELEN');
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(t('no.such.key')).toBe('no.such.key');
  });

  it('shows a text as written when a placeholder has no value', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(t('error.network_status', { other: 1 })).toBe('Server returned HTTP {status}. Please try again later.');
  });

  it('fills every placeholder of every language', async () => {
    const values = { done: 1, total: 2, version: '1.0', files: 2, size: '1.00', status: 503, message: 'm', count: 2, processes: 'p', path: '/x' };
    for (const code of supportedLocales) {
      await locale.set(code);
      for (const key of ['status.verifying', 'status.up_to_date', 'status.outdated', 'error.network_status', 'error.io', 'error.download_failures', 'error.game_files_in_use', 'error.files_locked', 'error.install_not_writable', 'error.other', 'update.available']) {
        expect(t(key, values), `${code} ${key}`).not.toMatch(/[{}#]/);
      }
    }
  });
});
