import { get, writable } from 'svelte/store';
import clickUrl from '../assets/Click.wav';
import updatedUrl from '../assets/Updated.wav';
import { commands } from './commands';
import { latestSave } from './latestSave';

export interface SoundState {
  enabled: boolean;
  volume: number;
}

export const sound = writable<SoundState>({ enabled: true, volume: 0.5 });

/** Not a number (NaN included) gives 0; anything else is limited to 0..1. */
export function clampVolume(value: unknown): number {
  if (typeof value !== 'number' || Number.isNaN(value)) return 0;
  return Math.min(1, Math.max(0, value));
}

export async function loadSound(): Promise<void> {
  try {
    const answer = await commands.getSound();
    if (answer) sound.set({ enabled: Boolean(answer.enabled), volume: clampVolume(answer.volume) });
  } catch {
    // Keeps the start value: sound on at half volume.
  }
}

// The slider sends a save per movement: those made while one is on its way collapse into the newest.
const saves = latestSave((s: SoundState) => commands.setSound(s.enabled, s.volume));

export async function updateSound(change: Partial<SoundState>): Promise<void> {
  const current = get(sound);
  const next: SoundState = {
    enabled: change.enabled ?? current.enabled,
    volume: 'volume' in change ? clampVolume(change.volume) : current.volume,
  };
  sound.set(next);
  await saves.save(next, 'Failed to persist sound settings:');
}

const players: { click?: HTMLAudioElement; updated?: HTMLAudioElement } = {};
const sources = { click: clickUrl, updated: updatedUrl };

let following = false;

/** Keeps the players that exist at the store's volume; called once by the start sequence. */
export function followSoundVolume(): void {
  if (following) return;
  following = true;
  sound.subscribe(({ volume }) => {
    for (const player of Object.values(players)) if (player) player.volume = volume;
  });
}

function play(kind: keyof typeof players): void {
  const { enabled, volume } = get(sound);
  if (!enabled || volume === 0) return;
  let player = players[kind];
  if (!player) {
    player = new Audio(sources[kind]);
    player.preload = 'auto';
    players[kind] = player;
  }
  player.volume = volume;
  try {
    player.currentTime = 0;
    // A webview may refuse playback (no user gesture yet); a missing sound is not worth a message.
    player.play()?.catch(() => {});
  } catch {
    // Same as above, for players that throw instead of rejecting.
  }
}

export const playClick = (): void => play('click');
export const playUpdated = (): void => play('updated');
