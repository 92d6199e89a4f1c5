// Requests built to hurt, against the real binary: nesting bombs, folded
// and oversized headers, ambiguous framing, bodies nobody asked for, form
// text that is not UTF-8. After each, the server still answers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';

let srv;

before(async () => { srv = await startServer(); });
after(async () => { await srv?.stop(); });

// Sends raw bytes and collects what comes back until the server closes or
// `ms` pass.
function raw(bytes, ms = 5000) {
  return new Promise((res, rej) => {
    const s = net.connect(srv.port, '127.0.0.1');
    const chunks = [];
    const t0 = Date.now();
    const timer = setTimeout(() => { s.destroy(); res({ text: Buffer.concat(chunks).toString('latin1'), ms: Date.now() - t0, timedOut: true }); }, ms);
    s.on('data', (d) => chunks.push(d));
    s.on('error', () => {});
    s.on('close', () => { clearTimeout(timer); res({ text: Buffer.concat(chunks).toString('latin1'), ms: Date.now() - t0 }); });
    s.on('connect', () => s.write(bytes));
    s.on('timeout', rej);
  });
}
const status = (text) => Number(text.slice(9, 12));

async function alive() {
  const r = await srv.fetch('/health');
  assert.equal(r.status, 200, 'the server still answers');
}

test('un objeto anidado 32.000 niveles no entra y uno ya guardado no tumba el servidor', async () => {
  const c = await entrar(srv.url, 'admin', 'tovik482');
  const tok = c.cookies.get('kovra_csrf');
  const bomba = '{"a":' + '['.repeat(32000) + ']'.repeat(32000) + '}';
  const r = await c.fetch('/user/view-pref/ventas', {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': tok, 'x-requested-with': 'XMLHttpRequest' },
    body: new URLSearchParams({ payload: bomba }).toString(),
  });
  assert.equal(r.status, 400);
  assert.match((await r.json()).error, /anida más de 64 niveles/);
  // A row stored before the limit existed is handed back as text.
  sqlite(srv.dir, `INSERT INTO user_view_pref (username, view_key, name, payload, updated_at)
    VALUES ('1', 'compras', '', '${bomba}', '2026-01-01 00:00:00')`);
  // The row was written by another process; once one read has seen it,
  // every later read must hand it back as text without harm.
  let v;
  for (let intento = 0; intento < 30; intento++) {
    const g = await c.fetch('/user/view-pref/compras');
    assert.equal(g.status, 200);
    v = await g.json();
    if (v.prefs !== undefined) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  for (let i = 0; i < 2; i++) {
    assert.equal(typeof v.prefs, 'string', JSON.stringify(v).slice(0, 200));
    assert.equal(v.prefs.length, bomba.length);
    const g = await c.fetch('/user/view-pref/compras');
    assert.equal(g.status, 200);
    v = await g.json();
  }
  await alive();
});

test('encabezados de parte plegados se rechazan al instante', async () => {
  const parte = 'Content-Disposition: form-data; name="username"\r\n' + ' x\r\n'.repeat(128 * 1024);
  const body = `--b\r\n${parte}\r\nadmin\r\n--b--\r\n`;
  const t0 = Date.now();
  const r = await srv.fetch('/login', { method: 'POST', headers: { 'content-type': 'multipart/form-data; boundary=b' }, body });
  assert.ok(Date.now() - t0 < 5000, `tardó ${Date.now() - t0} ms`);  // 80 ms measured on a loaded machine
  assert.ok(r.status < 500, `status ${r.status}`);
  await alive();
});

test('un encabezado de 64 KiB o más se sirve; por encima del límite, 431', async () => {
  for (const n of [65535, 65536, 200000]) {
    const r = await raw(`GET /health HTTP/1.1\r\nHost: x\r\nX-Big: ${'a'.repeat(n)}\r\nConnection: close\r\n\r\n`);
    assert.equal(status(r.text), 200, `valor de ${n}`);
  }
  const big = await raw(`GET /health HTTP/1.1\r\nHost: x\r\nX-Big: ${'a'.repeat((1 << 20) + 10)}\r\n\r\n`);
  assert.equal(status(big.text), 431);
  await alive();
});

test('sin Host, codificación desconocida o encabezado plegado: 400', async () => {
  const casos = [
    'GET /health HTTP/1.1\r\n\r\n',
    'POST /login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n',
    'POST /login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity, chunked\r\n\r\n0\r\n\r\n',
    'GET /health HTTP/1.1\r\nHost: x\r\nX-A: uno\r\n dos\r\n\r\n',
  ];
  for (const c of casos) {
    const r = await raw(c);
    assert.equal(status(r.text), 400, JSON.stringify(c));
  }
  await alive();
});

test('un cuerpo para una ruta que no lo toma no se lee', async () => {
  // 60 MiB announced, none sent: the answer comes without waiting for them.
  for (const path of ['/health', '/no/existe', '/admin/users']) {
    const r = await raw(`POST ${path} HTTP/1.1\r\nHost: x\r\nContent-Length: ${60 << 20}\r\n\r\n`, 4000);
    assert.ok(!r.timedOut, `${path}: respondió sin esperar el cuerpo`);
    assert.ok(status(r.text) >= 200, `${path}: ${r.text.slice(0, 40)}`);
    assert.match(r.text, /Connection: close/i);
  }
  await alive();
});

test('texto de formulario que no es UTF-8 se rechaza con un mensaje claro', async () => {
  const c = await entrar(srv.url, 'admin', 'tovik482');
  const tok = c.cookies.get('kovra_csrf');
  const antes = sqlite(srv.dir, 'SELECT COUNT(*) FROM user_view_pref');
  const r = await c.fetch('/user/view-pref/ventas', {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': tok, 'x-requested-with': 'XMLHttpRequest' },
    body: 'name=Pe%F1a&payload=%7B%7D',
  });
  assert.equal(r.status, 400);
  assert.match((await r.json()).error, /caracteres no válidos|UTF-8/);
  assert.equal(sqlite(srv.dir, 'SELECT COUNT(*) FROM user_view_pref'), antes);
});

test('HEAD de un archivo comprimible lleva las cabeceras de su GET', async () => {
  const head = await raw('HEAD /static/js/frame.js HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\nConnection: close\r\n\r\n');
  assert.equal(status(head.text), 200);
  assert.match(head.text, /Content-Encoding: gzip/);
  assert.doesNotMatch(head.text, /Content-Length/i);
  const get = await raw('GET /static/js/frame.js HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\nConnection: close\r\n\r\n');
  assert.match(get.text, /Content-Encoding: gzip/);
});
