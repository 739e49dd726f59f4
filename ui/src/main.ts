import { startPage } from './lib/start';

startPage(document.getElementById('app')!);
