import { fireEvent, render } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { FakeBackend } from '../test/fakeBackend';
import { englishReady, recordSounds, settle } from '../test/helpers';
import { defaultLaunchOptions, launchOptions, launchOptionsModalOpen, platform } from '../lib/launchOptions';
import App from '../App.svelte';
import { Launcher } from '../lib/launcher.svelte';

beforeAll(englishReady);

let sounds: string[];
let fake: FakeBackend;

beforeEach(() => {
  sounds = recordSounds();
  fake = new FakeBackend()
    .answer('get_locale', 'en')
    .answer('get_theme', null)
    .answer('get_sound', null)
    .answer('get_launch_options', null)
    .answer('get_os_platform', 'linux')
    .answer('check_launcher_update', null)
    .answer('game_is_running', true)
    .answer('get_environment', 'prod')
    .answer('set_launch_options', null)
    .install();
  launchOptionsModalOpen.set(false);
  launchOptions.set({ ...defaultLaunchOptions });
  platform.set('other');
  document.body.style.overflow = 'auto';
});

async function openDialog() {
  const view = render(App, { launcher: new Launcher() });
  await settle();
  await fireEvent.click(view.container.querySelector('.gear')!);
  await settle();
  sounds.length = 0;
  return view;
}

describe('launch-options dialog', () => {
  it('opens from the gear with a click, titled, holding the panel, and locks page scrolling', async () => {
    const { container } = await openDialog();
    expect(get(launchOptionsModalOpen)).toBe(true);
    const card = container.querySelector('.modal-card')!;
    expect(card.getAttribute('role')).toBe('dialog');
    expect(card.getAttribute('aria-modal')).toBe('true');
    expect(container.querySelector('#modal-title')?.textContent?.trim()).toBe('Game launch options');
    expect(container.querySelector('.panel .notice')).not.toBeNull();
    expect(document.body.style.overflow).toBe('hidden');
    expect(container.querySelector('main')!.classList.contains('behind-dialog')).toBe(true);
  });

  it.each([
    ['the close button', (c: HTMLElement) => fireEvent.click(c.querySelector('.close-btn')!)],
    ['a press and click on the backdrop', async (c: HTMLElement) => {
      const backdrop = c.querySelector('.modal-backdrop')!;
      await fireEvent.mouseDown(backdrop);
      await fireEvent.mouseUp(backdrop);
      await fireEvent.click(backdrop);
    }],
    ['Escape anywhere', () => fireEvent.keyDown(window, { key: 'Escape' })],
  ])('closes with %s, after a click sound, and gives scrolling back and the sharp page', async (_way, act) => {
    const { container } = await openDialog();
    await act(container);
    await settle();
    expect(get(launchOptionsModalOpen)).toBe(false);
    expect(container.querySelector('.modal-card')).toBeNull();
    expect(sounds).toEqual(['click']);
    expect(document.body.style.overflow).toBe('auto');
    expect(container.querySelector('main')!.classList.contains('behind-dialog')).toBe(false);
  });

  it('stays open for clicks inside the card, and Escape while closed does nothing', async () => {
    const { container } = await openDialog();
    await fireEvent.click(container.querySelector('.modal-body')!);
    expect(get(launchOptionsModalOpen)).toBe(true);
    await fireEvent.keyDown(window, { key: 'Escape' });
    sounds.length = 0;
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(sounds).toEqual([]);
  });

  it('creates its content anew at each opening, so the advanced section starts collapsed', async () => {
    const { container } = await openDialog();
    await fireEvent.click(container.querySelector('.advanced-toggle')!);
    expect(container.querySelector('#custom_args')).not.toBeNull();
    await fireEvent.keyDown(window, { key: 'Escape' });
    await settle();
    await fireEvent.click(container.querySelector('.gear')!);
    await settle();
    expect(container.querySelector('#custom_args')).toBeNull();
    expect(container.querySelector('.advanced-toggle')?.getAttribute('aria-expanded')).toBe('false');
  });

  // The area saves when it loses the focus; closing the dialog while it still has the focus must not
  // lose what was typed, whichever way the dialog closes.
  it.each([
    ['Escape', (c: HTMLElement) => fireEvent.keyDown(c.querySelector('#custom_args')!, { key: 'Escape' })],
    ['the close button', (c: HTMLElement) => fireEvent.click(c.querySelector('.close-btn')!)],
    ['the backdrop', async (c: HTMLElement) => {
      const backdrop = c.querySelector('.modal-backdrop')!;
      await fireEvent.mouseDown(backdrop);
      await fireEvent.click(backdrop);
    }],
    ['the store, as the gear sets it', () => launchOptionsModalOpen.set(false)],
  ])('saves the typed arguments once when closed by %s while the area has the focus', async (_way, close) => {
    const { container } = await openDialog();
    await fireEvent.click(container.querySelector('.advanced-toggle')!);
    const area = container.querySelector<HTMLTextAreaElement>('#custom_args')!;
    area.focus();
    await fireEvent.input(area, { target: { value: '-nosplash -windowed' } });
    expect(fake.callsOf('set_launch_options')).toEqual([]);
    await close(container);
    await settle();
    expect(container.querySelector('.modal-card')).toBeNull();
    expect(fake.callsOf('set_launch_options')).toEqual([{ opts: { ...defaultLaunchOptions, custom_args: '-nosplash -windowed' } }]);
    expect(get(launchOptions).custom_args).toBe('-nosplash -windowed');
  });

  it('saves an edit once when the area loses the focus, and not again on closing', async () => {
    const { container } = await openDialog();
    await fireEvent.click(container.querySelector('.advanced-toggle')!);
    const area = container.querySelector<HTMLTextAreaElement>('#custom_args')!;
    await fireEvent.input(area, { target: { value: '-a' } });
    await fireEvent.change(area);
    await fireEvent.keyDown(window, { key: 'Escape' });
    await settle();
    expect(fake.callsOf('set_launch_options').map((a) => (a.opts as { custom_args: string }).custom_args)).toEqual(['-a']);
  });

  it('saves nothing on closing when the text was not changed', async () => {
    launchOptions.set({ ...defaultLaunchOptions, custom_args: '-old' });
    const { container } = await openDialog();
    await fireEvent.click(container.querySelector('.advanced-toggle')!);
    const area = container.querySelector<HTMLTextAreaElement>('#custom_args')!;
    expect(area.value).toBe('-old');
    await fireEvent.input(area, { target: { value: '-old ' } });
    await fireEvent.input(area, { target: { value: '-old' } });
    await fireEvent.keyDown(window, { key: 'Escape' });
    await settle();
    expect(fake.callsOf('set_launch_options')).toEqual([]);
  });

  it('keeps the text within what the native side takes, however it is typed or pasted', async () => {
    const { container } = await openDialog();
    await fireEvent.click(container.querySelector('.advanced-toggle')!);
    const area = container.querySelector<HTMLTextAreaElement>('#custom_args')!;
    // 131,076 bytes of UTF-8 once the NUL is gone: the end goes, and the character cut in two goes whole.
    await fireEvent.input(area, { target: { value: `-a\u0000b ${'é'.repeat(65_536)}` } });
    expect(area.value).toBe(`-ab ${'é'.repeat(65_533)}`);
    await fireEvent.keyDown(window, { key: 'Escape' });
    await settle();
    const sent = (fake.callsOf('set_launch_options')[0].opts as { custom_args: string }).custom_args;
    expect(sent).toBe(area.value);
    expect(new TextEncoder().encode(sent).length).toBeLessThanOrEqual(131_071);
  });

  it('stays open when a press that began in the card ends on the backdrop', async () => {
    const { container } = await openDialog();
    await fireEvent.click(container.querySelector('.advanced-toggle')!);
    const area = container.querySelector('#custom_args')!;
    const backdrop = container.querySelector('.modal-backdrop')!;
    // Selecting text in the area and letting go outside the card: the browser clicks their common ancestor.
    await fireEvent.mouseDown(area);
    await fireEvent.mouseUp(backdrop);
    await fireEvent.click(backdrop);
    expect(get(launchOptionsModalOpen)).toBe(true);
    // A later press and click on the backdrop itself still closes it.
    await fireEvent.mouseDown(backdrop);
    await fireEvent.click(backdrop);
    expect(get(launchOptionsModalOpen)).toBe(false);
  });
});

describe('launch-options dialog and the keyboard', () => {
  async function openFromKeyboard() {
    const view = render(App, { launcher: new Launcher() });
    await settle();
    const gear = view.container.querySelector<HTMLElement>('.gear')!;
    gear.focus();
    await fireEvent.click(gear);
    await settle();
    sounds.length = 0;
    return { ...view, gear, card: view.container.querySelector<HTMLElement>('.modal-card')! };
  }

  // What the browser does with a Tab nobody cancelled: the next (or previous) control in the page.
  // Shift+Tab comes as it does from WebKitGTK when the X keymap lacks ISO_Left_Tab: key unidentified.
  async function tab(shift = false) {
    const key = shift ? 'Unidentified' : 'Tab';
    const event = new KeyboardEvent('keydown', { key, code: 'Tab', shiftKey: shift, bubbles: true, cancelable: true });
    (document.activeElement ?? document.body).dispatchEvent(event);
    if (event.defaultPrevented) return;
    const all = [...document.querySelectorAll<HTMLElement>('button, input, textarea, [tabindex="0"]')];
    const from = document.activeElement ?? document.body;
    const after = all.filter((e) => from.compareDocumentPosition(e) & Node.DOCUMENT_POSITION_FOLLOWING);
    const before = all.filter((e) => from.compareDocumentPosition(e) & Node.DOCUMENT_POSITION_PRECEDING);
    (shift ? (before.at(-1) ?? all.at(-1)) : (after[0] ?? all[0]))?.focus();
  }

  it('moves the focus into the dialog when it opens', async () => {
    const { card } = await openFromKeyboard();
    expect(card.contains(document.activeElement)).toBe(true);
  });

  it('keeps Tab and Shift+Tab inside the dialog, visiting each of its controls', async () => {
    const { card } = await openFromKeyboard();
    const controls = [...card.querySelectorAll<HTMLElement>('button, input, textarea, [tabindex="0"]')];
    const forward: Element[] = [];
    for (let i = 0; i < controls.length * 2; i++) {
      await tab();
      expect(card.contains(document.activeElement)).toBe(true);
      forward.push(document.activeElement!);
    }
    expect(new Set(forward).size).toBe(controls.length);
    expect(forward.slice(0, controls.length)).toEqual(controls);
    for (let i = 0; i < controls.length * 2; i++) {
      await tab(true);
      expect(card.contains(document.activeElement)).toBe(true);
    }
  });

  it('brings back focus that lands behind the backdrop', async () => {
    const { card, container } = await openFromKeyboard();
    container.querySelector<HTMLElement>('.ctrl.close')!.focus();
    expect(card.contains(document.activeElement)).toBe(true);
  });

  it.each([
    ['Escape', () => fireEvent.keyDown(document.activeElement!, { key: 'Escape' })],
    ['the close button', (c: HTMLElement) => fireEvent.click(c.querySelector('.close-btn')!)],
  ])('gives the focus back to the gear when closed with %s', async (_way, close) => {
    const { gear, card, container } = await openFromKeyboard();
    expect(card.contains(document.activeElement)).toBe(true);
    await close(container);
    await settle();
    expect(container.querySelector('.modal-card')).toBeNull();
    expect(document.activeElement).toBe(gear);
  });

  it('closes an open drop-down list with Escape and leaves the dialog open', async () => {
    const { container } = await openFromKeyboard();
    const vendor = container.querySelector<HTMLElement>('#gpu_vendor')!;
    vendor.focus();
    await fireEvent.keyDown(vendor, { key: 'ArrowDown' });
    expect(container.querySelector('#gpu_vendor-list')).not.toBeNull();
    await fireEvent.keyDown(vendor, { key: 'Escape' });
    expect(container.querySelector('#gpu_vendor-list')).toBeNull();
    expect(get(launchOptionsModalOpen)).toBe(true);
    expect(sounds).toEqual([]);
  });
});
