// Mechanical checks of the eleven catalogues: keys, placeholders, plural categories, fixed texts.
import { parse, TYPE, type MessageFormatElement } from '@formatjs/icu-messageformat-parser';
import { describe, expect, it } from 'vitest';
import { loadCatalogue, localeFlags, localeNames, supportedLocales, type SupportedLocale } from './index';

const catalogues = Object.fromEntries(
  await Promise.all(supportedLocales.map(async (code) => [code, (await loadCatalogue(code)).default])),
) as Record<SupportedLocale, Record<string, string>>;

const english = catalogues.en;
const englishKeys = Object.keys(english);
const shortKeys = englishKeys.filter((k) => !k.startsWith('launchoptions.'));

/** "name:kind" for every argument, and "name:plural:categories" for plurals, nested ones included. */
function argumentsOf(elements: MessageFormatElement[], out = new Set<string>()): Set<string> {
  for (const el of elements) {
    if (el.type === TYPE.argument || el.type === TYPE.number) out.add(`${el.value}:simple`);
    if (el.type === TYPE.plural) {
      out.add(`${el.value}:plural`);
      for (const option of Object.values(el.options)) argumentsOf(option.value, out);
    }
    if (el.type === TYPE.select) out.add(`${el.value}:select`);
  }
  return out;
}

function pluralCategories(elements: MessageFormatElement[]): string[][] {
  return elements.filter((el) => el.type === TYPE.plural).map((el) => Object.keys(el.options).sort());
}

describe('catalogue', () => {
  it('lists the languages with their own names and flags, in menu order', () => {
    expect(supportedLocales).toEqual(['en', 'fr', 'de', 'el', 'es', 'hi', 'it', 'pl', 'pt', 'ru', 'tr']);
    expect(Object.values(localeNames)).toEqual([
      'English', 'Francais', 'Deutsch', 'Ελληνικά', 'Espanol', 'हिन्दी', 'Italiano', 'Polski', 'Portugues', 'Русский', 'Turkce',
    ]);
    expect(Object.values(localeFlags)).toEqual(['🇬🇧', '🇫🇷', '🇩🇪', '🇬🇷', '🇪🇸', '🇮🇳', '🇮🇹', '🇵🇱', '🇵🇹', '🇷🇺', '🇹🇷']);
  });

  it('has 73 English keys, 17 of them for the launch-options dialog', () => {
    expect(englishKeys).toHaveLength(73);
    expect(shortKeys).toHaveLength(56);
    expect(english['status.outdated']).toBe(
      'Update available · {files, plural, one {# file} other {# files}} · {size} GB',
    );
  });

  it.each(supportedLocales)('%s holds exactly its keys, in the English order', (code) => {
    const expected = code === 'en' || code === 'fr' ? englishKeys : shortKeys;
    expect(Object.keys(catalogues[code])).toEqual(expected);
    for (const text of Object.values(catalogues[code])) expect(text.trim()).not.toBe('');
  });

  it.each(supportedLocales.filter((c) => c !== 'en'))('%s keeps the placeholders and plural categories', (code) => {
    const manyForms = code === 'pl' || code === 'ru';
    for (const [key, text] of Object.entries(catalogues[code])) {
      const ast = parse(text);
      const englishAst = parse(english[key]);
      expect([...argumentsOf(ast)].sort(), key).toEqual([...argumentsOf(englishAst)].sort());
      for (const categories of pluralCategories(ast)) {
        expect(categories, key).toEqual(manyForms ? ['few', 'many', 'one', 'other'] : ['one', 'other']);
      }
    }
  });

  it.each(supportedLocales)('%s has no apostrophe that the message syntax would swallow', (code) => {
    const literal = (elements: MessageFormatElement[]): string =>
      elements
        .map((el) =>
          el.type === TYPE.literal ? el.value : el.type === TYPE.plural ? Object.values(el.options).map((o) => literal(o.value)).join('') : '',
        )
        .join('');
    const count = (s: string) => s.split("'").length - 1;
    for (const [key, text] of Object.entries(catalogues[code])) {
      expect(count(literal(parse(text))), key).toBe(count(text));
    }
  });

  it('keeps the product name, the staging badge and Discord the same everywhere', () => {
    for (const code of supportedLocales) {
      expect(catalogues[code]['titlebar.title']).toBe('Quarvelin');
      expect(catalogues[code]['titlebar.env_staging']).toBe('Staging');
      expect(catalogues[code]['community.discord']).toBe('Discord');
    }
  });

  it('writes the size unit as each language does', () => {
    const unit: Partial<Record<SupportedLocale, string>> = { fr: 'Go', ru: 'ГБ' };
    for (const code of supportedLocales) {
      expect(catalogues[code]['status.outdated'], code).toMatch(new RegExp(`\\{size\\} ${unit[code] ?? 'GB'}$`));
    }
  });

  it('writes the play button in capitals', () => {
    expect(catalogues.en['button.play']).toBe('PLAY');
    expect(catalogues.fr['button.play']).toBe('JOUER');
    for (const code of supportedLocales) {
      const text = catalogues[code]['button.play'];
      expect(text, code).toBe(text.toLocaleUpperCase(code));
    }
  });
});
