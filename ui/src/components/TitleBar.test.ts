import { fireEvent, render, screen } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend } from '../test/fakeBackend';
import { englishReady, recordSounds, settle } from '../test/helpers';
import { locale } from '../lib/i18n';
import { launchOptionsModalOpen } from '../lib/launchOptions';
import { sound } from '../lib/sound';
import { defaultTheme, followTheme, theme } from '../lib/theme';
import TitleBar from './TitleBar.svelte';

beforeAll(englishReady);

let fake: FakeBackend;
let sounds: string[];

beforeEach(async () => {
  await locale.set('en');
  fake = new FakeBackend()
    .answer('get_environment', 'prod')
    .answer('set_locale', null)
    .answer('set_theme', null)
    .answer('set_sound', null)
    .install();
  sounds = recordSounds();
  sound.set({ enabled: true, volume: 0.5 });
  theme.set(defaultTheme);
  launchOptionsModalOpen.set(false);
  followTheme();
});

async function bar() {
  const view = render(TitleBar);
  await settle();
  return view;
}

const title = (c: HTMLElement) => c.querySelector('.title')?.textContent?.replace(/\s+/g, ' ').trim();

describe('title', () => {
  it('shows the product and version, and no badge in production', async () => {
    const { container } = await bar();
    expect(title(container)).toBe('Quarvelin v1.3.4');
    expect(container.querySelector('.env-badge')).toBeNull();
    expect(container.querySelector('.titlebar')?.hasAttribute('data-drag-region')).toBe(true);
    expect(container.querySelector('.title')?.hasAttribute('data-drag-region')).toBe(false);
  });

  it('shows a staging badge outside production', async () => {
    fake.answer('get_environment', 'staging');
    const { container } = await bar();
    expect(title(container)).toBe('Quarvelin v1.3.4 Staging');
  });

  it('shows neither version nor badge when the queries fail', async () => {
    fake.fail('plugin:app|version', 'Command plugin:app|version not allowed by ACL').fail('get_environment', 'x');
    const { container } = await bar();
    expect(title(container)).toBe('Quarvelin');
    expect(fake.names().slice(0, 2)).toEqual(['plugin:app|version', 'get_environment']);
  });
});

describe('window buttons', () => {
  it.each([
    ['Minimize', 'plugin:window|minimize'],
    ['Close', 'plugin:window|close'],
  ])('%s clicks and asks the shell', async (label, cmd) => {
    await bar();
    await fireEvent.click(screen.getByLabelText(label));
    await settle();
    expect(sounds).toEqual(['click']);
    expect(fake.names()).toContain(cmd);
  });

  it('the gear clicks and opens the launch options', async () => {
    await bar();
    await fireEvent.click(screen.getByLabelText('Game launch options'));
    expect(sounds).toEqual(['click']);
    expect(get(launchOptionsModalOpen)).toBe(true);
  });
});

describe('pop-ups', () => {
  const current = (c: HTMLElement, cls: string) => c.querySelector(`.${cls} .current`)!;
  const isOpen = (c: HTMLElement, cls: string) => c.querySelector(`.${cls}`)!.classList.contains('open');

  it('opening one closes the others, and a click elsewhere closes all, silently', async () => {
    const { container } = await bar();
    await fireEvent.click(current(container, 'lang-selector'));
    expect(isOpen(container, 'lang-selector')).toBe(true);
    await fireEvent.click(current(container, 'theme-selector'));
    expect(isOpen(container, 'lang-selector')).toBe(false);
    expect(isOpen(container, 'theme-selector')).toBe(true);
    await fireEvent.click(current(container, 'sound-selector'));
    expect(isOpen(container, 'theme-selector')).toBe(false);
    expect(isOpen(container, 'sound-selector')).toBe(true);
    await fireEvent.click(document.body);
    expect(isOpen(container, 'sound-selector')).toBe(false);
    expect(sounds).toEqual([]);
  });

  it.each(['lang-selector', 'theme-selector', 'sound-selector'])('closes %s on Escape, focus back on its button', async (cls) => {
    const { container } = await bar();
    const button = current(container, cls) as HTMLElement;
    button.focus();
    await fireEvent.click(button);
    expect(isOpen(container, cls)).toBe(true);
    const inside = container.querySelector<HTMLElement>(`.${cls} .option, .${cls} .toggle`)!;
    inside.focus();
    await fireEvent.keyDown(inside, { key: 'Escape' });
    expect(isOpen(container, cls)).toBe(false);
    expect(document.activeElement).toBe(button);
    expect(sounds).toEqual([]);
  });

  it('lists the languages and switches to a chosen one', async () => {
    const { container } = await bar();
    const button = current(container, 'lang-selector');
    expect(button.textContent?.trim()).toBe('EN');
    expect(button.getAttribute('title')).toBe('English');
    expect(button.getAttribute('aria-label')).toBe('Change language');
    await fireEvent.click(button);
    const options = [...container.querySelectorAll('.lang-selector .option')];
    expect(options.map((o) => o.textContent?.replace(/\s+/g, ' ').trim())).toEqual([
      '🇬🇧 English', '🇫🇷 Francais', '🇩🇪 Deutsch', '🇬🇷 Ελληνικά', '🇪🇸 Espanol', '🇮🇳 हिन्दी', '🇮🇹 Italiano', '🇵🇱 Polski', '🇵🇹 Portugues', '🇷🇺 Русский', '🇹🇷 Turkce',
    ]);
    expect(options[0].classList.contains('active')).toBe(true);
    await fireEvent.click(options[2]);
    await settle();
    expect(fake.callsOf('set_locale')).toEqual([{ locale: 'de' }]);
    await vi.waitFor(() => expect(get(locale)).toBe('de'));
    expect(isOpen(container, 'lang-selector')).toBe(false);
    expect(current(container, 'lang-selector').textContent?.trim()).toBe('DE');
    expect(sounds).toEqual([]);
  });

  it('chooses a preset theme, saving it and marking the document', async () => {
    const { container } = await bar();
    await fireEvent.click(current(container, 'theme-selector'));
    const options = [...container.querySelectorAll('.theme-selector [role="menuitemradio"]')];
    expect(options.map((o) => o.textContent?.trim())).toEqual(['Red', 'Blue', 'Yellow', 'Green']);
    expect(options[0].getAttribute('aria-checked')).toBe('true');
    await fireEvent.click(options[1]);
    await settle();
    expect(fake.callsOf('set_theme')).toEqual([{ theme: 'blue' }]);
    expect(document.documentElement.dataset.theme).toBe('blue');
    expect(isOpen(container, 'theme-selector')).toBe(false);
  });

  it('previews picked colours live and saves only the committed one', async () => {
    const { container } = await bar();
    await fireEvent.click(current(container, 'theme-selector'));
    const picker = container.querySelector<HTMLInputElement>('.theme-selector input[type="color"]')!;
    expect(picker.value).toBe('#e63946');
    picker.value = '#00ff00';
    await fireEvent.input(picker);
    expect(document.documentElement.dataset.theme).toBe('custom');
    expect(document.documentElement.style.getPropertyValue('--accent')).toBe('#00ff00');
    expect(fake.callsOf('set_theme')).toEqual([]);
    picker.value = '#000080';
    await fireEvent.input(picker);
    await fireEvent.change(picker);
    await settle();
    expect(fake.callsOf('set_theme')).toEqual([{ theme: '#000080' }]);
    expect(isOpen(container, 'theme-selector')).toBe(true);
    expect(container.querySelector('.theme-selector .hex')?.textContent).toBe('#2a59ce');
    expect(container.querySelector('.theme-selector .hint')?.textContent).toBe('Lightened so it stays readable');
    expect(container.querySelector('.custom')?.classList.contains('active')).toBe(true);
    expect(sounds).toEqual([]);
  });

  it.each([
    [true, 0, 'mute'],
    [false, 0.8, 'mute'],
    [true, 0.2, 'low'],
    [true, 0.5, 'mid'],
    [true, 0.66, 'high'],
  ])('sound enabled %s at %s shows the %s icon', async (enabled, volume, level) => {
    sound.set({ enabled, volume });
    const { container } = await bar();
    expect(container.querySelector('.sound-selector svg')?.getAttribute('data-level')).toBe(level);
  });

  it('toggles sound, clicking only when it was just turned on', async () => {
    const { container } = await bar();
    await fireEvent.click(current(container, 'sound-selector'));
    const toggle = container.querySelector('.toggle')!;
    expect(toggle.textContent?.trim()).toBe('ON');
    await fireEvent.click(toggle);
    expect(toggle.textContent?.trim()).toBe('OFF');
    expect(sounds).toEqual([]);
    expect(container.querySelector<HTMLInputElement>('.vslider')?.disabled).toBe(true);
    await fireEvent.click(toggle);
    expect(sounds).toEqual(['click']);
    await settle();
    expect(fake.callsOf('set_sound')).toEqual([
      { enabled: false, volume: 0.5 },
      { enabled: true, volume: 0.5 },
    ]);
  });

  it('saves the volume on each slider move and plays a sample on release', async () => {
    const { container } = await bar();
    await fireEvent.click(current(container, 'sound-selector'));
    const slider = container.querySelector<HTMLInputElement>('.vslider')!;
    slider.value = '30';
    await fireEvent.input(slider);
    slider.value = '0';
    await fireEvent.input(slider);
    expect(container.querySelector('.sound-selector svg')?.getAttribute('data-level')).toBe('mute');
    expect(slider.disabled).toBe(false);
    await fireEvent.change(slider);
    expect(sounds).toEqual([]);
    slider.value = '74';
    await fireEvent.input(slider);
    await fireEvent.change(slider);
    await settle();
    expect(sounds).toEqual(['click']);
    expect(container.querySelector('.sound-selector .value')?.textContent).toBe('74%');
    expect(fake.callsOf('set_sound').map((a) => a.volume)).toEqual([0.3, 0, 0.74]);
  });
});

describe('pop-ups and the keyboard', () => {
  const current = (c: HTMLElement, cls: string) => c.querySelector<HTMLElement>(`.${cls} .current`)!;
  const isOpen = (c: HTMLElement, cls: string) => c.querySelector(`.${cls}`)!.classList.contains('open');
  const focused = () => document.activeElement as HTMLElement;
  const name = (el: Element) => el.getAttribute('aria-label') ?? el.textContent?.replace(/\s+/g, ' ').trim();
  // Enter or Space on a button is a click that counts 0; a click of the mouse counts 1.
  const press = (el: HTMLElement) => fireEvent.click(el, { detail: 0 });
  const key = (k: string, more: KeyboardEventInit = {}) => fireEvent.keyDown(focused(), { key: k, ...more });

  it('takes the keyboard into the theme menu and round it with the arrow keys, the colour picker included', async () => {
    const { container } = await bar();
    const button = current(container, 'theme-selector');
    button.focus();
    await press(button);
    expect(isOpen(container, 'theme-selector')).toBe(true);
    expect(name(focused())).toBe('Red');
    const seen = [];
    for (let i = 0; i < 5; i++) {
      await key('ArrowDown');
      seen.push(name(focused()));
    }
    expect(seen).toEqual(['Blue', 'Yellow', 'Green', 'Custom', 'Red']);
    await key('ArrowUp');
    expect(focused()).toBe(container.querySelector('.theme-selector input[type="color"]'));
    await key('Home');
    expect(name(focused())).toBe('Red');
    await key('End');
    expect(name(focused())).toBe('Custom');
  });

  it('lets Tab reach the colour picker, which the webview itself passes over', async () => {
    const { container } = await bar();
    await press(current(container, 'theme-selector'));
    await key('End');
    await key('ArrowUp');
    expect(name(focused())).toBe('Green');
    const tab = new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true });
    focused().dispatchEvent(tab);
    expect(tab.defaultPrevented).toBe(true);
    expect(focused()).toBe(container.querySelector('.theme-selector input[type="color"]'));
    // Shift+Tab as WebKitGTK may send it: the key unidentified, its code Tab.
    const back = new KeyboardEvent('keydown', { key: 'Unidentified', code: 'Tab', shiftKey: true, bubbles: true, cancelable: true });
    focused().dispatchEvent(back);
    expect(name(focused())).toBe('Green');
  });

  it.each([
    ['theme-selector', 'Blue', () => expect(fake.callsOf('set_theme')).toEqual([{ theme: 'blue' }])],
    ['lang-selector', 'Deutsch', () => expect(fake.callsOf('set_locale')).toEqual([{ locale: 'de' }])],
  ])('gives the focus back to the button of %s after a choice made with Enter', async (cls, choice, saved) => {
    const { container } = await bar();
    const button = current(container, cls);
    button.focus();
    await fireEvent.keyDown(button, { key: 'ArrowDown' });
    expect(isOpen(container, cls)).toBe(true);
    for (let i = 0; i < 12 && !name(focused())?.endsWith(choice); i++) await key('ArrowDown');
    await press(focused());
    await settle();
    saved();
    expect(isOpen(container, cls)).toBe(false);
    expect(focused()).toBe(button);
  });

  it('opens a menu from the mouse without moving the focus into it', async () => {
    const { container } = await bar();
    const button = current(container, 'lang-selector');
    button.focus();
    await fireEvent.click(button, { detail: 1 });
    expect(isOpen(container, 'lang-selector')).toBe(true);
    expect(focused()).toBe(button);
    await key('ArrowDown');
    expect(name(focused())).toBe('🇬🇧 English');
    await key('ArrowUp');
    expect(name(focused())).toBe('🇹🇷 Turkce');
  });

  it('closes the language menu when the focus leaves it', async () => {
    const { container } = await bar();
    await press(current(container, 'lang-selector'));
    expect(container.querySelector('.lang-selector')!.contains(focused())).toBe(true);
    await key('End');
    // Tab past the last language goes on to the next control of the bar, as the webview moves it.
    const tab = new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true });
    focused().dispatchEvent(tab);
    expect(tab.defaultPrevented).toBe(false);
    container.querySelector<HTMLElement>('.gear')!.focus();
    await settle();
    expect(isOpen(container, 'lang-selector')).toBe(false);
  });

  it('keeps the theme menu open while the native colour picker has the focus', async () => {
    vi.useFakeTimers();
    try {
      const { container } = await bar();
      await press(current(container, 'theme-selector'));
      await key('End');
      const picker = focused();
      // The picker's own window takes the focus: the page's element loses it to nothing in the page.
      const hasFocus = vi.spyOn(document, 'hasFocus').mockReturnValue(false);
      await fireEvent.focusOut(picker, { relatedTarget: null });
      await vi.advanceTimersByTimeAsync(10);
      expect(isOpen(container, 'theme-selector')).toBe(true);
      // A click on nothing in the page: the focus goes to the body, and the menu closes.
      hasFocus.mockReturnValue(true);
      picker.blur();
      await vi.advanceTimersByTimeAsync(10);
      expect(isOpen(container, 'theme-selector')).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });

  it('takes the keyboard into the sound pop-over, and Escape brings it back', async () => {
    const { container } = await bar();
    const button = current(container, 'sound-selector');
    button.focus();
    await press(button);
    expect(focused()).toBe(container.querySelector('.sound-selector .toggle'));
    expect(button.getAttribute('aria-pressed')).toBe('true');
    await key('Escape');
    expect(isOpen(container, 'sound-selector')).toBe(false);
    expect(focused()).toBe(button);
  });
});

