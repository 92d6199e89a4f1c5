// The web frame seen from outside: the probe route, static files and their
// cache rules, anonymous requests sent to the login, compression, the
// request limits, and the first-start seed of the database.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { startServer, sqlite } from './harness.mjs';

const frameJs = '/* frame */\n' + 'window.Kovra = window.Kovra || {};\n'.repeat(40);
let srv;

before(async () => {
  srv = await startServer({
    files: {
      'static/js/frame.js': frameJs,
      'static/data/x.json': '{"secreto":true}',
      'static/app.PHP': '<?php echo 1;',
    },
  });
});
after(async () => { await srv?.stop(); });

// A raw GET with exactly the headers given (fetch adds Accept-Encoding and
// inflates bodies on its own).
function rawGet(path, headers = {}) {
  return new Promise((res, rej) => {
    const req = http.request({ host: '127.0.0.1', port: srv.port, path, headers }, (r) => {
      const chunks = [];
      r.on('data', (c) => chunks.push(c));
      r.on('end', () => res({ status: r.statusCode, headers: r.headers, body: Buffer.concat(chunks) }));
    });
    req.on('error', rej);
    req.end();
  });
}

test('health answers OK with the security headers', async () => {
  const r = await srv.fetch('/health');
  assert.equal(r.status, 200);
  assert.equal(await r.text(), 'OK');
  assert.equal(r.headers.get('content-type'), 'text/plain; charset=utf-8');
  assert.equal(r.headers.get('x-content-type-options'), 'nosniff');
  assert.equal(r.headers.get('x-frame-options'), 'SAMEORIGIN');
  assert.equal(r.headers.get('cache-control'), 'no-store');
});

test('static files: fingerprinted links cache for a year, others revalidate', async () => {
  const v = await srv.fetch('/static/js/frame.js?v=abc');
  assert.equal(v.status, 200);
  assert.equal(v.headers.get('cache-control'), 'public, max-age=31536000, immutable');
  assert.equal(v.headers.get('content-type'), 'application/javascript; charset=utf-8');
  assert.equal(await v.text(), frameJs);

  const plain = await srv.fetch('/static/js/frame.js');
  assert.equal(plain.headers.get('cache-control'), 'no-cache, must-revalidate');
  const etag = plain.headers.get('etag');
  assert.match(etag, /^"\d+-\d+"$/);
  const again = await srv.fetch('/static/js/frame.js', { headers: { 'if-none-match': etag } });
  assert.equal(again.status, 304);

  for (const p of ['/static/data/x.json', '/static/app.PHP', '/static/js/nada.js', '/static/../data/empresa.sqlite3']) {
    const r = await srv.fetch(p);
    assert.notEqual(r.status, 200, p);
    if (r.status === 404) assert.equal(await r.text(), '404 página no encontrada\n', p);
  }
  assert.equal((await srv.fetch('/static/data/x.json')).status, 404);
  assert.equal((await srv.fetch('/static/app.PHP')).status, 404);
});

test('anonymous pages go to the login; script calls get the JSON error', async () => {
  const r = await srv.fetch('/invoice/list?page=2');
  assert.equal(r.status, 302);
  assert.equal(r.headers.get('location'), '/login?next=%2Finvoice%2Flist%3Fpage%3D2');

  for (const p of ['/', '/home', '/no/existe']) {
    const h = await srv.fetch(p);
    assert.equal(h.status, 302, p);
  }
  assert.equal((await srv.fetch('/')).headers.get('location'), '/login');
  assert.equal((await srv.fetch('/uploadsX')).status, 302);

  const x = await srv.fetch('/invoice/list?page=2', { headers: { 'X-Requested-With': 'XMLHttpRequest' } });
  assert.equal(x.status, 401);
  assert.equal(x.headers.get('content-type'), 'application/json');
  assert.equal(await x.text(), '{"error":"Su sesión venció. Vuelva a iniciar sesión; su trabajo sigue en pantalla."}');

  const up = await srv.fetch('/uploads/EMP00/logo/a.png');
  assert.equal(up.status, 401);
  assert.equal(await up.text(), 'No autorizado\n');

  const pre = await srv.fetch('/api/v1/items', { method: 'OPTIONS' });
  assert.equal(pre.status, 200);
  assert.equal(pre.headers.get('access-control-allow-origin'), '*');
});

test('gzip only for clients that accept it and bodies above the threshold', async () => {
  const z = await rawGet('/static/js/frame.js', { 'accept-encoding': 'gzip' });
  assert.equal(z.status, 200);
  assert.equal(z.headers['content-encoding'], 'gzip');
  // Any length sent is that of the compressed bytes.
  if (z.headers['content-length'] !== undefined) assert.equal(Number(z.headers['content-length']), z.body.length);
  const { gunzipSync } = await import('node:zlib');
  assert.equal(gunzipSync(z.body).toString(), frameJs);

  const id = await rawGet('/static/js/frame.js', { 'accept-encoding': 'identity' });
  assert.equal(id.headers['content-encoding'], undefined);
  assert.equal(id.body.toString(), frameJs);

  // "OK" is two bytes: never compressed.
  const small = await rawGet('/health', { 'accept-encoding': 'gzip' });
  assert.equal(small.headers['content-encoding'], undefined);
  assert.equal(small.body.toString(), 'OK');
});

test('a body over the limit is refused in Spanish and the server stays up', async () => {
  const answer = await new Promise((res, rej) => {
    const sock = net.connect(srv.port, '127.0.0.1', () => {
      sock.write('POST /health HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n' +
        `Content-Length: ${200 * 1024 * 1024}\r\n\r\n` + 'x'.repeat(1024));
    });
    let got = '';
    sock.on('data', (d) => { got += d; });
    sock.on('close', () => res(got));
    sock.on('error', () => res(got));
    setTimeout(() => { sock.destroy(); res(got); }, 5000);
  });
  assert.match(answer, /^HTTP\/1\.1 400/);
  assert.match(answer, /[áéíóúñ]|demasiado|grande|límite/i);
  const h = await srv.fetch('/health');
  assert.equal(h.status, 200);
});

test('the first start seeds the database once, in one go', async () => {
  const own = await startServer();
  try {
    await own.stop('SIGTERM', { keepDir: true });
    const counts = () => sqlite(own.dir,
      "SELECT (SELECT COUNT(*) FROM users)||','||(SELECT COUNT(*) FROM user_login)||','||" +
      "(SELECT COUNT(*) FROM company_information)||','||(SELECT COUNT(*) FROM financial_year)||','||" +
      "(SELECT COUNT(*) FROM sec_role)||','||(SELECT COUNT(*) FROM module)||','||(SELECT COUNT(*) FROM sub_module)||','||" +
      "(SELECT COUNT(*) FROM customer_information)||','||(SELECT COUNT(*) FROM acc_coa WHERE HeadCode=113100000001)");
    const first = counts();
    const [users, logins, companies, years, roles] = first.split(',').map(Number);
    assert.deepEqual([users, logins, companies, years], [1, 1, 1, 1]);
    assert.ok(roles >= 4);
    assert.equal(sqlite(own.dir, "SELECT company_name||'|'||vat_no FROM company_information"), 'Mi Empresa|J-00000000-0');
    assert.match(sqlite(own.dir, 'SELECT password FROM user_login'), /^\$2b\$10\$/);
    assert.equal(sqlite(own.dir, "SELECT roleid FROM sec_userrole WHERE user_id='1'"), '1');
    assert.match(own.stdout, /=== ADMIN USER CREATED ===/);
    // The banner says the built-in initial password, once; nothing else does.
    assert.equal((own.stdout + own.stderr).split('tovik482').length - 1, 1);
    assert.match(own.stdout, /  Clave        : tovik482\n/);

    const second = await startServer({ dir: own.dir });
    await second.stop('SIGTERM', { keepDir: true });
    assert.equal(counts(), first);
    assert.doesNotMatch(second.stdout, /ADMIN USER CREATED/);
  } finally {
    await own.stop();
  }
});
