import { startPage } from './lib/start';

void startPage(document.getElementById('app')!).then(markContentShown);

// The window benchmark (bench/window) times the start-up to this line: the screen mounted, its images
// decoded and the frame after that painted. The shell prints it only while tracing the start-up.
async function markContentShown(): Promise<void> {
  await Promise.all([...document.images].map((img) => img.decode().catch(() => {})));
  requestAnimationFrame(() => setTimeout(() => console.info(`startup: content-shown ${Date.now()}`)));
}
