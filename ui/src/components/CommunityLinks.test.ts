import { fireEvent, render, screen } from '@testing-library/svelte';
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { FakeBackend } from '../test/fakeBackend';
import { englishReady, recordSounds, settle } from '../test/helpers';
import CommunityLinks from './CommunityLinks.svelte';

beforeAll(englishReady);

let fake: FakeBackend;
let sounds: string[];

beforeEach(() => {
  sounds = recordSounds();
  fake = new FakeBackend().answer('open_url', null).install();
});

// What reaches the link, at a time in ms: a pointer click with the browser's count, or a key press of
// Enter (first or repeated), which WebKit turns into a click of count 0 unless the keydown is prevented.
type Input = { at: number; click: number } | { at: number; enter: 'press' | 'repeat' };

const held = (from: number, repeats: number): Input[] => [
  { at: from, enter: 'press' },
  ...Array.from({ length: repeats }, (_, i): Input => ({ at: from + 500 + i * 33, enter: 'repeat' })),
];

describe('a community link', () => {
  it.each<[string, number, Input[]]>([
    ['one Enter', 1, [{ at: 0, enter: 'press' }]],
    ['Enter held for a second (21 repeats)', 1, held(0, 21)],
    ['Enter pressed three times within 180 ms', 1, [0, 90, 180].map((at): Input => ({ at, enter: 'press' }))],
    ['Enter pressed twice, half a second apart', 2, [0, 500].map((at): Input => ({ at, enter: 'press' }))],
    ['Enter held, released and held again a second later', 2, [...held(0, 5), ...held(1_700, 5)]],
    ['a double click, then a triple click a second later', 2, [1, 2].map((click, i) => ({ at: i * 100, click })).concat([1, 2, 3].map((click, i) => ({ at: 1_000 + i * 100, click })))],
  ])('%s: opens it %i time(s)', async (_, opens, inputs) => {
    let now = 0;
    render(CommunityLinks, { now: () => now });
    const wiki = screen.getByText('Wiki');
    for (const input of inputs) {
      now = input.at;
      if ('click' in input) await fireEvent.click(wiki, { detail: input.click });
      else if (await fireEvent.keyDown(wiki, { key: 'Enter', repeat: input.enter === 'repeat' })) await fireEvent.click(wiki, { detail: 0 });
    }
    await settle();
    expect(fake.callsOf('open_url')).toEqual(Array(opens).fill({ url: 'https://quarvelin.com/wiki' }));
    expect(sounds).toEqual(Array(opens).fill('click'));
  });

  it('counts each link on its own', async () => {
    render(CommunityLinks, { now: () => 0 });
    for (const label of ['Discord', 'Wiki', 'Website']) await fireEvent.click(screen.getByText(label), { detail: 0 });
    await settle();
    expect(fake.callsOf('open_url')).toHaveLength(3);
  });
});
