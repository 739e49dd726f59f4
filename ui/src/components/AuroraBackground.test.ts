import { render } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend } from '../test/fakeBackend';
import { settle } from '../test/helpers';
import AuroraBackground from './AuroraBackground.svelte';

let fake: FakeBackend;
let visibility: DocumentVisibilityState;

beforeEach(() => {
  fake = new FakeBackend().install();
  visibility = 'visible';
  vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
  vi.spyOn(document, 'hasFocus').mockReturnValue(true);
});

afterEach(() => {
  vi.restoreAllMocks();
});

async function aurora(props: { gameRunning?: boolean } = {}) {
  const view = render(AuroraBackground, props);
  await settle();
  const layer = view.container.querySelector<HTMLElement>('.aurora')!;
  return { ...view, layer, motion: () => layer.dataset.motion, blobs: () => [...layer.querySelectorAll('.blob')] };
}

const setVisibility = (state: DocumentVisibilityState) => {
  visibility = state;
  document.dispatchEvent(new Event('visibilitychange'));
};

// Each way the window stops being seen, and the way back.
const signals: { name: string; hide(): void; show(): void }[] = [
  { name: 'the window loses the focus', hide: () => window.dispatchEvent(new Event('blur')), show: () => window.dispatchEvent(new Event('focus')) },
  { name: 'the shell reports the window blurred', hide: () => fake.emit('window://blur'), show: () => fake.emit('window://focus') },
  { name: 'the shell reports the window minimised', hide: () => fake.emit('window://minimized', true), show: () => fake.emit('window://minimized', false) },
  { name: 'the page is hidden', hide: () => setVisibility('hidden'), show: () => setVisibility('visible') },
];

describe('AuroraBackground', () => {
  it('moves in a focused, visible window', async () => {
    const { layer, motion } = await aurora();
    expect(motion()).toBe('moving');
    expect(layer.classList.contains('paused')).toBe(false);
    expect(layer.getAttribute('aria-hidden')).toBe('true');
  });

  it.each(signals)('stops when $name and goes on after, with the same blobs', async ({ hide, show }) => {
    const { layer, motion, blobs } = await aurora();
    const before = blobs();
    hide();
    await settle();
    expect(motion()).toBe('paused');
    expect(layer.classList.contains('paused')).toBe(true);
    show();
    await settle();
    expect(motion()).toBe('moving');
    // The same elements: their animations resume where they stopped instead of starting over.
    expect(blobs()).toEqual(before);
    expect(blobs().every((b, i) => b === before[i])).toBe(true);
  });

  it('stands still while the game runs, whatever the window does', async () => {
    const { motion, rerender } = await aurora({ gameRunning: true });
    expect(motion()).toBe('paused');
    fake.emit('window://focus');
    await settle();
    expect(motion()).toBe('paused');
    await rerender({ gameRunning: false });
    expect(motion()).toBe('moving');
  });

  it('stays still until every reason to stop is gone', async () => {
    const { motion, rerender } = await aurora({ gameRunning: true });
    fake.emit('window://blur');
    fake.emit('window://minimized', true);
    await settle();
    await rerender({ gameRunning: false });
    expect(motion()).toBe('paused');
    fake.emit('window://minimized', false);
    await settle();
    expect(motion()).toBe('paused');
    fake.emit('window://focus');
    await settle();
    expect(motion()).toBe('moving');
  });

  it('starts still in a window that does not have the focus', async () => {
    vi.mocked(document.hasFocus).mockReturnValue(false);
    const { motion } = await aurora();
    expect(motion()).toBe('paused');
    window.dispatchEvent(new Event('focus'));
    await settle();
    expect(motion()).toBe('moving');
  });

  it('stops listening when it goes away', async () => {
    const { unmount } = await aurora();
    unmount();
    await settle();
    expect(fake.callsOf('plugin:event|unlisten').map((a) => a.event).sort()).toEqual(
      ['window://blur', 'window://focus', 'window://minimized'],
    );
  });
});
