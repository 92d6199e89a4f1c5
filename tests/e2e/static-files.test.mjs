// The "/static/" overlay as a browser meets it: a file put on disk replaces
// the built-in one on the very next request (also when the folder "static"
// appears after the start), a changed file is served changed with a new
// entity tag, and a link leading out of the folder is never followed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync, readFileSync, rmSync, symlinkSync, utimesSync } from 'node:fs';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer } from './harness.mjs';
import { entrarComo } from './crash.mjs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const builtinFrame = readFileSync(join(repo, 'static/js/frame.js'), 'utf8');
let srv;

// The server starts without a folder "static": every file is built in.
before(async () => { srv = await startServer({ files: { 'secreto.txt': 'fuera de static' } }); });
after(async () => { await srv?.stop(); });

function put(name, content) {
  const p = join(srv.dir, name);
  mkdirSync(dirname(p), { recursive: true });
  writeFileSync(p, content);
  return p;
}

test('a disk file overrides the built-in one from the next request on, and its changes show at once', async () => {
  const builtin = await srv.fetch('/static/js/frame.js');
  assert.equal(builtin.status, 200);
  assert.equal(await builtin.text(), builtinFrame);
  assert.equal(builtin.headers.get('etag'), null);
  assert.equal(builtin.headers.get('last-modified'), null);

  const p = put('static/js/frame.js', '/* uno */');
  const first = await srv.fetch('/static/js/frame.js');
  assert.equal(await first.text(), '/* uno */');
  const etag = first.headers.get('etag');
  assert.match(etag, /^"\d+-9"$/);
  assert.equal((await srv.fetch('/static/js/frame.js', { headers: { 'if-none-match': etag } })).status, 304);

  // Same size, another time: the old tag no longer matches.
  writeFileSync(p, '/* dos */');
  utimesSync(p, new Date('2026-01-02T03:04:05Z'), new Date('2026-01-02T03:04:05Z'));
  const second = await srv.fetch('/static/js/frame.js', { headers: { 'if-none-match': etag } });
  assert.equal(second.status, 200);
  assert.equal(await second.text(), '/* dos */');
  assert.equal(second.headers.get('etag'), `"${Date.parse('2026-01-02T03:04:05Z')}000000-9"`);
  assert.equal(second.headers.get('last-modified'), 'Fri, 02 Jan 2026 03:04:05 GMT');

  const part = await srv.fetch('/static/js/frame.js', { headers: { range: 'bytes=3-5' } });
  assert.equal(part.status, 206);
  assert.equal(await part.text(), 'dos');
  const head = await srv.fetch('/static/js/frame.js', { method: 'HEAD' });
  assert.equal(head.headers.get('content-length'), '9');
  assert.equal(await head.text(), '');

  rmSync(p);
  assert.equal(await (await srv.fetch('/static/js/frame.js')).text(), builtinFrame);
});

test('links are followed only while they stay inside the folder', async () => {
  put('static/propio.js', 'propio');
  symlinkSync('propio.js', join(srv.dir, 'static/alias.js'));
  symlinkSync(join(srv.dir, 'secreto.txt'), join(srv.dir, 'static/secreto.txt'));
  symlinkSync(srv.dir, join(srv.dir, 'static/arriba'));
  // A link over a built-in name that leads outside does not serve the
  // outside file.
  symlinkSync(join(srv.dir, 'secreto.txt'), join(srv.dir, 'static/js/csrf.js'));

  const alias = await srv.fetch('/static/alias.js');
  assert.equal(alias.status, 200);
  assert.equal(await alias.text(), 'propio');
  for (const p of ['/static/secreto.txt', '/static/arriba/secreto.txt', '/static/js/csrf.js']) {
    const r = await srv.fetch(p);
    assert.equal(r.status, 404, p);
    assert.equal(await r.text(), '404 página no encontrada\n', p);
  }
});

test('a pipe under a built-in name is passed over, not opened', async () => {
  mkdirSync(join(srv.dir, 'static/js'), { recursive: true });
  execFileSync('mkfifo', [join(srv.dir, 'static/js/guardado.js')]);
  const r = await srv.fetch('/static/js/guardado.js', { signal: AbortSignal.timeout(5000) });
  assert.equal(r.status, 200);
  assert.equal(await r.text(), readFileSync(join(repo, 'static/js/guardado.js'), 'utf8'));
});

// Uploaded files are whatever someone sent: "/uploads/" lists no folder,
// never hands out the documents tree (received supplier documents, archived
// fiscal PDFs: their modules' guarded routes do), and serves every file
// inert, so a script disguised as a picture never runs in the site's name.
test('uploads: no listing, no documents tree, every file served inert', async () => {
  const emp = 'uploads/EMP00112233AABBCCDD';
  put(`${emp}/logo/logo.png`, '\x89PNG');
  put(`${emp}/productos/foto.svg`, '<svg xmlns="http://www.w3.org/2000/svg" onload="alert(1)"/>');
  put(`${emp}/productos/pagina.html`, '<script>alert(1)</script>');
  put(`${emp}/productos/shell.php.jpg`, '<?php system($_GET["c"]); ?>');
  put(`${emp}/productos/falsa.png`, '<html><script>alert(1)</script></html>');
  put(`${emp}/documentos/fiscales/f1.pdf`, '%PDF-1.4 fiscal');
  put(`${emp}/documentos/proveedor.xml`, '<factura/>');
  const c = await entrarComo(srv.url);
  assert.equal((await srv.fetch(`/${emp}/logo/logo.png`)).status, 401);
  for (const path of ['/uploads/', `/${emp}/`, `/${emp}/productos/`, `/${emp}/documentos/fiscales/f1.pdf`,
    `/${emp}/documentos/proveedor.xml`, `/${emp}/productos/../documentos/proveedor.xml`, `/${emp}/Documentos/proveedor.xml`]) {
    const r = await c.fetch(path);
    const cuerpo = await r.text();
    assert.equal(r.status, 404, path);
    assert.ok(!cuerpo.includes('href') && !cuerpo.includes('PDF') && !cuerpo.includes('factura'), path);
  }
  for (const [archivo, tipo, adjunto] of [
    ['logo/logo.png', 'image/png', false],
    ['productos/falsa.png', 'image/png', false],
    ['productos/shell.php.jpg', 'image/jpeg', false],
    ['productos/foto.svg', 'application/octet-stream', true],
    ['productos/pagina.html', 'application/octet-stream', true],
  ]) {
    const r = await c.fetch(`/${emp}/${archivo}`);
    await r.arrayBuffer();
    assert.equal(r.status, 200, archivo);
    assert.equal(r.headers.get('content-type'), tipo, archivo);
    assert.equal(r.headers.get('x-content-type-options'), 'nosniff', archivo);
    assert.match(r.headers.get('content-security-policy') || '', /default-src 'none'.*sandbox/, archivo);
    assert.equal((r.headers.get('content-disposition') || '').startsWith('attachment;'), adjunto, archivo);
  }
});
