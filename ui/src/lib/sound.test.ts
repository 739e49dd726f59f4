import { get } from 'svelte/store';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend } from '../test/fakeBackend';
import { clampVolume, followSoundVolume, loadSound, playClick, playUpdated, sound, updateSound } from './sound';

let played: HTMLMediaElement[];

beforeEach(() => {
  sound.set({ enabled: true, volume: 0.5 });
  played = [];
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(function (this: HTMLMediaElement) {
    played.push(this);
    return Promise.resolve();
  });
});

describe('clampVolume', () => {
  it.each([
    [0.25, 0.25],
    [1.7, 1],
    [-0.2, 0],
    [0, 0],
    [1, 1],
    [Number.NaN, 0],
    [Infinity, 1],
    ['0.5', 0],
    [null, 0],
    [undefined, 0],
  ])('%s gives %s', (input, expected) => {
    expect(clampVolume(input)).toBe(expected);
  });
});

describe('loadSound', () => {
  it('takes the saved settings, clamped', async () => {
    new FakeBackend().answer('get_sound', { enabled: false, volume: 1.7 }).install();
    await loadSound();
    expect(get(sound)).toEqual({ enabled: false, volume: 1 });
  });

  it('keeps sound on at half volume when the load fails or answers nothing', async () => {
    new FakeBackend().fail('get_sound', { code: 'IO', message: 'x', data: null }).install();
    await loadSound();
    expect(get(sound)).toEqual({ enabled: true, volume: 0.5 });
    new FakeBackend().answer('get_sound', null).install();
    await loadSound();
    expect(get(sound)).toEqual({ enabled: true, volume: 0.5 });
  });
});

describe('updateSound', () => {
  it('lays the change over the store and saves both fields', async () => {
    const fake = new FakeBackend().answer('set_sound', null).install();
    await updateSound({ volume: 1.4 });
    await updateSound({ enabled: false });
    expect(get(sound)).toEqual({ enabled: false, volume: 1 });
    expect(fake.callsOf('set_sound')).toEqual([
      { enabled: true, volume: 1 },
      { enabled: false, volume: 1 },
    ]);
  });

  it('keeps the change on screen when saving fails', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    new FakeBackend().fail('set_sound', 'Command set_sound not found').install();
    await updateSound({ volume: 0.2 });
    expect(get(sound).volume).toBe(0.2);
    expect(warn).toHaveBeenCalledWith('Failed to persist sound settings:', 'Command set_sound not found');
  });
});

describe('players', () => {
  it('plays nothing while sound is off or at volume 0', () => {
    sound.set({ enabled: true, volume: 0 });
    playClick();
    playUpdated();
    sound.set({ enabled: false, volume: 0.8 });
    playClick();
    playUpdated();
    expect(played).toEqual([]);
  });

  it('plays each sound from the start at the store volume, reusing one player per sound', () => {
    followSoundVolume();
    sound.set({ enabled: true, volume: 0.7 });
    playClick();
    const click = played[0];
    click.currentTime = 0.3;
    playClick();
    playUpdated();
    expect(played[1]).toBe(click);
    expect(played[2]).not.toBe(click);
    expect(click.src).toMatch(/Click.*\.wav$/);
    expect(played[2].src).toMatch(/Updated.*\.wav$/);
    expect(click.preload).toBe('auto');
    expect(click.currentTime).toBe(0);
    expect(click.volume).toBe(0.7);

    sound.set({ enabled: true, volume: 0.2 });
    expect(click.volume).toBe(0.2);
    expect(played[2].volume).toBe(0.2);
  });

  it('ignores a playback the webview refuses', async () => {
    vi.spyOn(HTMLMediaElement.prototype, 'play').mockRejectedValue(new DOMException('no gesture', 'NotAllowedError'));
    expect(() => playClick()).not.toThrow();
    await Promise.resolve();
  });
});
