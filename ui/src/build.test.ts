// @vitest-environment node
// The built page is what the launcher embeds: 19 files, one script bundle, one style sheet and one
// module per language, each named "<name>-<hash>" with a hash free of "-".
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { expect, it } from 'vitest';

it('builds the 19 page files', { timeout: 60_000 }, async () => {
  const outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ql-page-'));
  try {
    await build({ root: fileURLToPath(new URL('..', import.meta.url)), logLevel: 'silent', build: { outDir, emptyOutDir: true } });
    const files = (fs.readdirSync(outDir, { recursive: true }) as string[])
      .filter((f) => fs.statSync(path.join(outDir, f)).isFile())
      .map((f) => `/${f}`)
      .sort();
    const shape = files.map((f) => f.replace(/-[a-z0-9]+\.(js|css|png|wav)$/, '-#.$1')).sort();
    expect(shape).toEqual(
      [
        '/index.html',
        '/favicon.svg',
        '/icons.svg',
        '/assets/index-#.js',
        '/assets/index-#.css',
        '/assets/logo-#.png',
        '/assets/Click-#.wav',
        '/assets/Updated-#.wav',
        ...['en', 'fr', 'de', 'el', 'es', 'hi', 'it', 'pl', 'pt', 'ru', 'tr'].map((l) => `/assets/${l}-#.js`),
      ].sort(),
    );

    const html = fs.readFileSync(path.join(outDir, 'index.html'), 'utf8');
    const bundle = files.find((f) => /index-.*\.js$/.test(f))!;
    const sheet = files.find((f) => f.endsWith('.css'))!;
    expect(html).toMatch(/<html lang="en">/);
    expect(html).toMatch(/<title>quarvelin-launcher-v2<\/title>/);
    expect(html).toMatch(/<link rel="icon" type="image\/svg\+xml" href="\.\/favicon\.svg"/);
    expect(html).toContain(`<script type="module" crossorigin src=".${bundle}"></script>`);
    expect(html).toContain(`<link rel="stylesheet" crossorigin href=".${sheet}">`);
    expect(html).toMatch(/<div id="app"><\/div>/);
    // Every other script is a catalogue loaded on demand, referenced by the bundle.
    const js = fs.readFileSync(path.join(outDir, bundle), 'utf8');
    for (const lang of files.filter((f) => f.endsWith('.js') && f !== bundle)) {
      expect(js).toContain(path.basename(lang));
    }
  } finally {
    fs.rmSync(outDir, { recursive: true, force: true });
  }
});
