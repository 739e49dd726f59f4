import { fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend } from '../test/fakeBackend';
import { englishReady, recordSounds, settle } from '../test/helpers';
import ErrorPanel from './ErrorPanel.svelte';

beforeAll(englishReady);

const error = { code: 'DOWNLOAD_FAILURES', message: '3 files failed', data: { count: 3, first: 'data/a b.pak' } };
const report = 'Launcher v1.3.4 (prod) | linux-x86_64 | locale=fr_FR.UTF-8 | base_url=https://dl.example';

let writeText: ReturnType<typeof vi.fn>;
let sounds: string[];

beforeEach(() => {
  vi.useFakeTimers();
  new FakeBackend().answer('get_error_report', report).install();
  writeText = vi.fn(async () => {});
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
  sounds = recordSounds();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('ErrorPanel', () => {
  it('offers retry only with a retry action', () => {
    const { container } = render(ErrorPanel, { error });
    expect(container.querySelector('.btn-retry')).toBeNull();
    expect(container.querySelector('.error-title')?.textContent).toBe('Error');
    expect(container.querySelector('.error-message')?.textContent).toBe(
      '3 files could not be downloaded after multiple attempts.',
    );
  });

  it('copies the report line with the error, and says so for 2,000 ms', async () => {
    render(ErrorPanel, { error, onretry: () => {} });
    await fireEvent.click(screen.getByText('Copy error report'));
    await settle();
    expect(writeText).toHaveBeenCalledWith(
      `${report}\ncode=DOWNLOAD_FAILURES\nmessage=3 files failed\ndata={"count":3,"first":"data/a b.pak"}`,
    );
    expect(sounds).toEqual(['click']);
    expect(screen.getByText('Report copied to clipboard')).toBeTruthy();
    await vi.advanceTimersByTimeAsync(1999);
    expect(screen.queryByText('Report copied to clipboard')).toBeTruthy();
    await vi.advanceTimersByTimeAsync(1);
    expect(screen.getByText('Copy error report')).toBeTruthy();
  });

  it('writes data null as null', async () => {
    render(ErrorPanel, { error: { code: 'CANCELLED', message: 'Cancelled', data: null } });
    await fireEvent.click(screen.getByText('Copy error report'));
    await settle();
    expect(writeText.mock.calls[0][0]).toMatch(/\ncode=CANCELLED\nmessage=Cancelled\ndata=null$/);
  });

  it('logs a refused clipboard write and stays as it was', async () => {
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    const refusal = new DOMException('denied', 'NotAllowedError');
    writeText.mockRejectedValue(refusal);
    render(ErrorPanel, { error });
    await fireEvent.click(screen.getByText('Copy error report'));
    await settle();
    expect(consoleError).toHaveBeenCalledWith('clipboard failed', refusal);
    expect(screen.getByText('Copy error report')).toBeTruthy();
  });
});

describe('a message taller than the footer can grow', () => {
  // jsdom lays nothing out: the box's sizes and the observer that reports them are stand-ins.
  function layout(scrollHeight: number, clientHeight: number) {
    const observers: (() => void)[] = [];
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(private readonly callback: () => void) {
          observers.push(() => this.callback());
        }
        observe() {}
        disconnect() {}
      },
    );
    const sizes = { scrollHeight, clientHeight };
    vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockImplementation(() => sizes.scrollHeight);
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(() => sizes.clientHeight);
    return {
      resize(next: number) {
        sizes.clientHeight = next;
        for (const notify of observers) notify();
      },
    };
  }

  afterEach(() => vi.unstubAllGlobals());

  it('scrolls in a box that the keyboard reaches, named by the title, only while it must', async () => {
    const sizes = layout(200, 120);
    const { container } = render(ErrorPanel, { error, onretry: () => {} });
    await settle();
    const box = container.querySelector<HTMLElement>('.error-content')!;
    expect([box.getAttribute('tabindex'), box.getAttribute('role'), box.getAttribute('aria-labelledby')]).toEqual(['0', 'region', 'error-title']);
    sizes.resize(200);
    await settle();
    expect(box.hasAttribute('tabindex')).toBe(false);
    expect(box.hasAttribute('role')).toBe(false);
  });
});

