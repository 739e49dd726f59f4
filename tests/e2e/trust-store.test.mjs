// The HTTP client trusts the CAs where the machine's distribution keeps them, not only where Debian
// does: `qlrun check_launcher_update` against a loopback HTTPS server whose CA (made here) is trusted
// only through the store under test. Mount namespaces (root) give the process a Fedora-like /etc;
// without them those cases are skipped with a message.
//
//   ctest --preset debug -R http_trust_store

import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

const qlrun = path.resolve(process.env.QL_QLRUN ?? 'build/debug/tools/qlrun/qlrun');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ql-trust-'));
const home = path.join(work, 'home');
let server;
let baseUrl;

function openssl(...args) {
  execFileSync('openssl', args, { cwd: work, stdio: ['ignore', 'ignore', 'pipe'] });
}

before(async () => {
  fs.mkdirSync(home);
  // A CA of this test alone: neither the system store nor the CA compiled into the build holds it.
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  openssl('req', '-x509', ...ec, '-days', '2', '-subj', '/CN=Trust store test CA', '-addext',
    'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign', '-keyout', 'ca.key', '-out', 'ca.pem');
  openssl('req', ...ec, '-subj', '/CN=127.0.0.1', '-keyout', 'server.key', '-out', 'server.csr');
  fs.writeFileSync(path.join(work, 'ext.cnf'), 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n');
  openssl('x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-days', '2',
    '-extfile', 'ext.cnf', '-out', 'server.pem');
  // A hashed folder as OpenSSL looks CAs up: <subject hash>.0
  const hash = execFileSync('openssl', ['x509', '-hash', '-noout', '-in', path.join(work, 'ca.pem')], { encoding: 'utf8' }).trim();
  fs.mkdirSync(path.join(work, 'hashed'));
  fs.copyFileSync(path.join(work, 'ca.pem'), path.join(work, 'hashed', `${hash}.0`));
  fs.mkdirSync(path.join(work, 'empty'));
  // A CA that signed nothing the server shows.
  openssl('req', '-x509', ...ec, '-days', '2', '-subj', '/CN=Unrelated CA', '-keyout', 'other.key', '-out', 'other.pem');

  // Every path answers 404: the launcher update check then answers that there is no update.
  server = https.createServer(
    { key: fs.readFileSync(path.join(work, 'server.key')), cert: fs.readFileSync(path.join(work, 'server.pem')) },
    (req, res) => {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not here\n');
    },
  );
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  baseUrl = `https://127.0.0.1:${server.address().port}`;
});

after(() => {
  server?.close();
  fs.rmSync(work, { recursive: true, force: true });
});

// The test's environment (sanitizer options included) without the variables under test.
const inherited = Object.fromEntries(Object.entries(process.env).filter(([name]) => !/^SSL_CERT_(FILE|DIR)$/.test(name)));

// Runs qlrun (through `prefix`, e.g. unshare) without blocking this process, which serves the requests.
function check(env = {}, prefix = []) {
  // The retry pauses pass at once: a refused handshake is retried, and the test need not wait for it.
  const command = [...prefix, qlrun, '--base-url', baseUrl, '--timeout', '60', '--skip-retry-pauses', 'check_launcher_update'];
  return new Promise((resolve, reject) => {
    const child = spawn(command[0], command.slice(1), {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...inherited, HOME: home, XDG_DATA_HOME: path.join(home, 'data'), ...env },
    });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (out += d));
    child.once('error', reject);
    child.once('exit', (status) => resolve({ status, out }));
  });
}

const succeeded = (run) => run.status === 0 && /^ok /m.test(run.out);

test('the server is trusted through SSL_CERT_FILE, and not without it', async () => {
  const without = await check();
  assert.ok(!succeeded(without), `trusted without the CA: ${without.out}`);
  const run = await check({ SSL_CERT_FILE: path.join(work, 'ca.pem') });
  assert.ok(succeeded(run), run.out);
});

test('the server is trusted through SSL_CERT_DIR, a list whose last folder holds the hashed CA', async () => {
  const run = await check({ SSL_CERT_DIR: ['missing', 'empty', 'hashed'].map((d) => path.join(work, d)).join(':') });
  assert.ok(succeeded(run), run.out);
});

// A private mount namespace whose /etc is an overlay of the real one: Debian's store removed (its
// bundle and its hashed folder), and what `layout` says put in place. The real /etc is never written.
const fedoraLike = `
set -e
mount -t tmpfs tmpfs "$LAYER"
mkdir "$LAYER/upper" "$LAYER/work"
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$LAYER/upper,workdir=$LAYER/work" /etc
rm -rf /etc/ssl/certs /etc/ssl/cert.pem /etc/ssl/ca-bundle.pem /etc/pki
case "$LAYOUT" in
  fedora)
    mkdir -p /etc/pki/tls/certs
    cp "$CA" /etc/pki/tls/certs/ca-bundle.crt
    ln -s /etc/pki/tls/certs /etc/ssl/certs ;;
  opensuse)
    cp "$CA" /etc/ssl/ca-bundle.pem ;;
  nothing) ;;
esac
shift
exec "$@"
`;

function namespaceProblem() {
  if (process.getuid() !== 0) return 'needs root for a mount namespace';
  fs.mkdirSync(path.join(work, 'probe'), { recursive: true });
  const probe = spawnSync('unshare', ['--mount', '--propagation', 'private', 'sh', '-c', fedoraLike, 'sh', 'true', 'true'], {
    encoding: 'utf8',
    env: { ...process.env, LAYER: path.join(work, 'probe'), LAYOUT: 'nothing', CA: path.join(work, 'ca.pem') },
  });
  return probe.status === 0 ? false : `mount namespaces with an overlay are not allowed here: ${probe.stderr.trim()}`;
}

// Variables name files of this test's folder; /etc/... names the namespace's own /etc.
for (const [layout, env, trusted] of [
  ['fedora', {}, true],
  ['opensuse', {}, true],
  ['nothing', {}, false],
  ['nothing', { SSL_CERT_FILE: 'ca.pem' }, true],
  ['fedora', { SSL_CERT_DIR: 'empty' }, true],
  ['fedora', { SSL_CERT_DIR: '/etc/ssl/certs' }, true],
  ['fedora', { SSL_CERT_FILE: 'other.pem' }, false],
  ['nothing', { SSL_CERT_FILE: 'other.pem', SSL_CERT_DIR: 'hashed' }, true],
]) {
  const store = { fedora: 'Fedora\'s bundle', opensuse: 'openSUSE\'s bundle', nothing: 'no store at any known place' }[layout];
  const what = [store, ...Object.entries(env).map(([name, value]) => `${name}=${value}`)].join(', ');
  test(`with Debian's store hidden, ${what}: ${trusted ? 'trusted' : 'not trusted'}`, async (t) => {
    const problem = namespaceProblem();
    if (problem) {
      t.skip(problem);
      return;
    }
    const layer = fs.mkdtempSync(path.join(work, 'layer-'));
    const vars = { LAYER: layer, LAYOUT: layout, CA: path.join(work, 'ca.pem') };
    for (const [name, value] of Object.entries(env)) vars[name] = path.resolve(work, value);
    const run = await check(vars, ['unshare', '--mount', '--propagation', 'private', 'sh', '-c', fedoraLike, 'sh', layout]);
    assert.equal(succeeded(run), trusted, run.out);
    if (!trusted) assert.match(run.out, /^err /m);
  });
}
