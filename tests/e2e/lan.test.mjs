// The server answers only the local network. Seen from a real peer: a test
// host in a network namespace of our own, joined to this machine by a veth
// pair that carries one private address (10.99.0.0/24) and one public
// documentation address (198.51.100.0/24). Needs root and `ip netns`;
// skipped where the sandbox forbids them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startServer } from './harness.mjs';

const ns = `kv${process.pid}`;
const vethHost = `kvh${process.pid % 100000}`;
const vethPeer = `kvp${process.pid % 100000}`;
let srv;
let ready = false;

function ip(...args) { execFileSync('ip', args, { stdio: 'pipe' }); }

before(async () => {
  try {
    ip('netns', 'add', ns);
    ip('link', 'add', vethHost, 'type', 'veth', 'peer', 'name', vethPeer);
    ip('link', 'set', vethPeer, 'netns', ns);
    ip('addr', 'add', '10.99.0.1/24', 'dev', vethHost);
    ip('addr', 'add', '198.51.100.1/24', 'dev', vethHost);
    ip('link', 'set', vethHost, 'up');
    ip('-n', ns, 'addr', 'add', '10.99.0.2/24', 'dev', vethPeer);
    ip('-n', ns, 'addr', 'add', '198.51.100.2/24', 'dev', vethPeer);
    ip('-n', ns, 'link', 'set', vethPeer, 'up');
    ip('-n', ns, 'link', 'set', 'lo', 'up');
    ready = true;
  } catch {
    ready = false;
  }
  if (ready) srv = await startServer();
});

after(async () => {
  await srv?.stop();
  try { ip('link', 'del', vethHost); } catch { /* gone with the namespace */ }
  try { ip('netns', 'del', ns); } catch { /* never made */ }
});

// One request from inside the namespace, from the given source address.
function fromPeer(source, target, path) {
  const out = execFileSync('ip', ['netns', 'exec', ns, 'curl', '-s', '-m', '5', '--interface', source,
    '-o', '-', '-w', '\n%{http_code}', `http://${target}:${srv.port}${path}`]).toString();
  const i = out.lastIndexOf('\n');
  return { body: out.slice(0, i), status: Number(out.slice(i + 1)) };
}

test('un cliente fuera de la red local recibe 403; uno de la red privada pasa', async (t) => {
  if (!ready) return t.skip('sin permiso para crear un espacio de red de prueba');
  const privado = fromPeer('10.99.0.2', '10.99.0.1', '/login');
  assert.equal(privado.status, 200, JSON.stringify(privado));
  // Paths that need a session are first sent to the login page, which then
  // refuses the peer; the public ones are refused at once.
  for (const path of ['/login', '/health', '/static/css/vedero-tema.css']) {
    const publico = fromPeer('198.51.100.2', '198.51.100.1', path);
    assert.equal(publico.status, 403, path);
    assert.equal(publico.body.trim(), 'Kovra2: Acceso solo permitido desde red local (LAN)', path);
  }
  const privada = fromPeer('198.51.100.2', '198.51.100.1', '/user/list');
  assert.notEqual(privada.status, 200);
  assert.ok(!privada.body.includes('<html'), 'ninguna página llega al cliente de fuera');
});
