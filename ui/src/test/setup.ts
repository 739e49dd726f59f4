import { afterEach } from 'vitest';
import { setBackend } from '../lib/ipc';

afterEach(() => {
  setBackend(null);
});
