import '../app.css';
import { mount } from 'svelte';
import App from '../App.svelte';
import logoUrl from '../assets/logo.png';
import { startI18n } from './i18n';
import { installDragRegions } from './ipc';
import { followSoundVolume } from './sound';
import { followTheme } from './theme';

/** Start order: catalogues and English, the default palette, the sound players, then App once English is in. */
export async function startPage(target: HTMLElement): Promise<ReturnType<typeof mount>> {
  const english = startI18n();
  warmImage(logoUrl);
  followTheme();
  followSoundVolume();
  installDragRegions();
  await english;
  return mount(App, { target });
}

// The logo is the largest picture on the first screen: fetching and decoding it while the English
// catalogue loads means the screen mounted afterwards finds it ready instead of waiting for it.
function warmImage(url: string): void {
  const image = new Image();
  image.src = url;
  image.decode?.().catch(() => {});
}
