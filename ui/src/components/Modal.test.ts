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
  });

  it.each([
    ['the close button', (c: HTMLElement) => fireEvent.click(c.querySelector('.close-btn')!)],
    ['a click on the backdrop', (c: HTMLElement) => fireEvent.click(c.querySelector('.modal-backdrop')!)],
    ['Escape anywhere', () => fireEvent.keyDown(window, { key: 'Escape' })],
  ])('closes with %s, after a click sound, and gives scrolling back', async (_way, act) => {
    const { container } = await openDialog();
    await act(container);
    await settle();
    expect(get(launchOptionsModalOpen)).toBe(false);
    expect(container.querySelector('.modal-card')).toBeNull();
    expect(sounds).toEqual(['click']);
    expect(document.body.style.overflow).toBe('auto');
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

  it('does not save an edit still in focus when Escape closes it', async () => {
    const { container } = await openDialog();
    await fireEvent.click(container.querySelector('.advanced-toggle')!);
    const area = container.querySelector<HTMLTextAreaElement>('#custom_args')!;
    await fireEvent.input(area, { target: { value: '-nosplash' } });
    await fireEvent.keyDown(window, { key: 'Escape' });
    await settle();
    expect(fake.callsOf('set_launch_options')).toEqual([]);
  });
});
