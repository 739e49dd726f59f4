import '../app.css';
import { mount } from 'svelte';
import App from '../App.svelte';
import { startI18n } from './i18n';
import { installDragRegions } from './ipc';
import { followSoundVolume } from './sound';
import { followTheme } from './theme';

/** Start order: catalogues and English, the default palette, the sound players, then App once English is in. */
export async function startPage(target: HTMLElement): Promise<ReturnType<typeof mount>> {
  const english = startI18n();
  followTheme();
  followSoundVolume();
  installDragRegions();
  await english;
  return mount(App, { target });
}
