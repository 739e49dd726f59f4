import { fireEvent, render } from '@testing-library/svelte';
import { beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import Select from './Select.svelte';

const options = [
  { value: 'auto', label: 'Auto (recommended)' },
  { value: 'nvidia', label: 'NVIDIA' },
  { value: 'amd', label: 'AMD' },
  { value: 'intel', label: 'Intel' },
];

let onchange: Mock<(value: string) => void>;

beforeEach(() => {
  onchange = vi.fn<(value: string) => void>();
});

function show(value = 'nvidia') {
  const view = render(Select, { id: 'gpu', labelledby: 'gpu-label', value, options, onchange });
  const box = view.container.querySelector<HTMLElement>('#gpu')!;
  box.focus();
  return { ...view, box };
}

async function press(box: HTMLElement, ...keys: string[]) {
  for (const key of keys) {
    const [mod, name] = key.includes('+') ? key.split('+') : [null, key];
    await fireEvent.keyDown(box, { key: name, altKey: mod === 'Alt' });
  }
}

const activeLabel = (box: HTMLElement) =>
  document.getElementById(box.getAttribute('aria-activedescendant') ?? '')?.textContent?.trim();

describe('Select', () => {
  it('is a combo box that owns a list box, named by its label and showing the chosen entry', async () => {
    const { box, container } = show();
    expect(box.getAttribute('role')).toBe('combobox');
    expect(box.getAttribute('aria-labelledby')).toBe('gpu-label');
    expect(box.getAttribute('aria-expanded')).toBe('false');
    expect(box.textContent?.trim()).toBe('NVIDIA');
    expect(container.querySelector('[role=listbox]')).toBeNull();

    await fireEvent.click(box);
    const list = container.querySelector('[role=listbox]')!;
    expect(box.getAttribute('aria-expanded')).toBe('true');
    expect(box.getAttribute('aria-controls')).toBe(list.id);
    expect([...list.querySelectorAll('[role=option]')].map((o) => o.getAttribute('aria-selected'))).toEqual([
      'false',
      'true',
      'false',
      'false',
    ]);
    expect(activeLabel(box)).toBe('NVIDIA');
  });

  it.each([
    ['Down then Enter takes the next entry', ['ArrowDown', 'ArrowDown', 'Enter'], 'amd'],
    ['Space opens and Space takes', [' ', 'ArrowUp', ' '], 'auto'],
    ['Up stops at the first entry', ['ArrowDown', 'ArrowUp', 'ArrowUp', 'ArrowUp', 'Enter'], 'auto'],
    ['End, then Down stays at the last', ['End', 'ArrowDown', 'Enter'], 'intel'],
    ['Home takes the first', ['ArrowDown', 'Home', 'Enter'], 'auto'],
    ['Alt+Up takes the entry under the cursor', ['ArrowDown', 'ArrowDown', 'Alt+ArrowUp'], 'amd'],
    ['Tab takes the entry under the cursor', ['ArrowDown', 'End', 'Tab'], 'intel'],
    ['a letter moves to the entry that starts with it', ['i', 'Enter'], 'intel'],
  ])('%s', async (_what, keys, picked) => {
    const { box, container } = show();
    await press(box, ...keys);
    expect(onchange.mock.calls).toEqual([[picked]]);
    expect(container.querySelector('[role=listbox]')).toBeNull();
    expect(box.getAttribute('aria-expanded')).toBe('false');
    expect(document.activeElement).toBe(box);
  });

  it.each([
    ['Escape', async (box: HTMLElement) => press(box, 'ArrowDown', 'ArrowDown', 'Escape')],
    ['taking the entry already chosen', async (box: HTMLElement) => press(box, 'ArrowDown', 'Enter')],
    ['a press outside', async (box: HTMLElement) => {
      await press(box, 'ArrowDown', 'ArrowDown');
      await fireEvent.mouseDown(document.body);
    }],
    ['leaving the box', async (box: HTMLElement) => {
      await press(box, 'ArrowDown', 'ArrowDown');
      await fireEvent.blur(box);
    }],
  ])('closes without a change on %s', async (_what, act) => {
    const { box, container } = show();
    await act(box);
    expect(container.querySelector('[role=listbox]')).toBeNull();
    expect(onchange).not.toHaveBeenCalled();
  });

  it('takes a clicked entry and keeps the focus on the box', async () => {
    const { box, container } = show();
    await fireEvent.click(box);
    const amd = container.querySelector<HTMLElement>('[data-value="amd"]')!;
    // The press is cancelled so that the box keeps the focus.
    expect(await fireEvent.mouseDown(amd)).toBe(false);
    await fireEvent.click(amd);
    expect(onchange.mock.calls).toEqual([['amd']]);
    expect(container.querySelector('[role=listbox]')).toBeNull();
  });

  it('cancels the Escape that closes its list, so a dialog around it stays open', async () => {
    const { box } = show();
    await press(box, 'ArrowDown');
    const escape = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    box.dispatchEvent(escape);
    expect(escape.defaultPrevented).toBe(true);
  });
});
