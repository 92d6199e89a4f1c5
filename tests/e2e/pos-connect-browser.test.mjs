// The till pairing wizard in headless Chromium, where the page's script is
// the behaviour: a till added from the form gets its key, and the file the
// browser saves as ".env" carries it with the server address, the branch and
// the terminal id; the till then reaches the sync API with that key. Also
// the wizard's own routes: refusals, the branch found by name or code, and
// the later download without the key.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { enviar } from './crash.mjs';
import { launchBrowser, paginaConCookies } from './browser.mjs';
import { probarEntradasMalas } from './bad-input.mjs';

let srv, browser, admin;
const q = (sql) => sqlite(srv.dir, sql);

before(async () => {
  srv = await startServer();
  browser = await launchBrowser();
  admin = await entrar(srv.url, 'admin', 'tovik482');
});
after(async () => {
  await browser?.close();
  await srv?.stop();
});

test('the wizard pairs a till: its .env carries the new key, which opens the sync API', async () => {
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, admin);
  await page.goto(srv.url + '/pos/connect');
  assert.match(await page.textContent('#tablaCajas'), /Todavía no hay cajas\. Agrega la primera\./);
  assert.match(await page.textContent('#posServerURL'), /^http:\/\/[0-9.]+:\d+$/);
  assert.equal(await page.inputValue('#posCajaSucursal'), 'Casa central');
  await page.fill('#posCajaNombre', 'Caja  Ñandú 1');
  const [descarga] = await Promise.all([page.waitForEvent('download'), page.click('#btnConectarCaja')]);
  // Chromium turns a leading-dot name into env.txt; the server's own
  // download names the file .env (checked below).
  assert.match(descarga.suggestedFilename(), /env/);
  const env = await readFile(await descarga.path(), 'utf8');
  const lineas = env.split('\n');
  assert.equal(lineas.length, 12);
  assert.equal(lineas[0], '# Configuración generada por Kovra2 para la caja Caja  Ñandú 1.');
  assert.equal(lineas[3], 'POS_TERMINAL_ID=caja--nandu-1');
  assert.match(lineas[5], /^POS_API_KEY=kovra-[0-9a-f]{48}$/);
  const branch = q("SELECT id || '|' || code FROM branches WHERE name = 'Casa central'");
  assert.equal(branch, `${lineas[6].split('=')[1]}|casa-central`);
  assert.deepEqual(lineas.slice(7), ['POS_BRANCH_NAME=Casa central', 'POS_OFFLINE_ALLOWED=true', 'POS_SYNC_INTERVAL=30', 'POS_FISCAL_ENABLED=false', '']);
  // The key is kept only as its digest, and the till can use it.
  const clave = lineas[5].slice('POS_API_KEY='.length);
  assert.equal(q(`SELECT COUNT(*) FROM api_keys WHERE api_key = '${clave}'`), '0');
  const r = await fetch(srv.url + '/api/pos/ping', { headers: { 'x-api-key': clave } });
  assert.equal(r.status, 200);
  assert.equal((await r.json()).branch_name, 'Casa central');
  // The page comes back with the till in its list.
  await page.locator('#tablaCajas tbody tr', { hasText: 'Caja  Ñandú 1' }).waitFor();
  assert.match(await page.textContent('#tablaCajas'), /kovra-/);
  assert.match(await page.textContent('body'), /La clave de cada caja solo se muestra una vez/);
  assert.deepEqual(errores, []);
  await ctx.close();
});

test('the wizard routes: branch by name or code, refusals, and a later download without the key', async () => {
  const guardar = (form) => enviar(admin, { path: '/pos/connect/save', form });
  let r = await guardar({ name: 'Caja 2', branch_name: 'casa-central' });
  let d = await r.json();
  assert.equal(r.status, 200, JSON.stringify(d));
  assert.equal(q("SELECT COUNT(*) FROM branches"), '1', 'the code of the branch finds it');
  assert.equal(d.branch, 'casa-central');
  r = await guardar({ name: 'Caja 3', branch_name: 'Sucursal Este' });
  d = await r.json();
  assert.equal(q("SELECT code FROM branches WHERE name = 'Sucursal Este'"), 'sucursal-este');
  r = await fetch(srv.url + `/pos/connect/env/${d.id}`, { headers: { cookie: [...admin.cookies].map(([k, v]) => `${k}=${v}`).join('; ') } });
  assert.equal(r.status, 200);
  assert.equal(r.headers.get('content-disposition'), 'attachment; filename=".env"; filename*=UTF-8\'\'.env');
  const env = await r.text();
  assert.match(env, /\nPOS_TERMINAL_ID=caja-3\n/);
  // No empty key the till would fail with: the file says plainly where the
  // key is and how to get a new one, and so does the page.
  assert.doesNotMatch(env, /^POS_API_KEY=/m);
  assert.match(env, /^# POS_API_KEY: la clave de la caja solo se muestra una vez/m);
  for (const [id, st] of [['0', 400], ['abc', 400], ['99999', 404]])
    assert.equal((await enviar(admin, { path: `/pos/connect/env/${id}`, method: 'GET' })).status, st, id);
  r = await guardar({ name: '   ' });
  assert.equal(r.status, 400);
  assert.equal((await r.json()).error, 'El nombre de la caja es obligatorio');
  await probarEntradasMalas(admin, srv.dir, { ruta: '/pos/connect/save', forma: 'form', valido: { name: 'Caja X' }, opcionales: { branch_name: 'Norte' } });
});

test('two tills cannot share a terminal id: their sales would be told apart by it', async () => {
  let r = await enviar(admin, { path: '/pos/connect/save', form: { name: 'Caja Norte' } });
  assert.equal(r.status, 200);
  r = await enviar(admin, { path: '/pos/connect/save', form: { name: 'caja norte' } });
  assert.equal(r.status, 409);
  assert.equal((await r.json()).error, 'Ya hay una caja con el identificador caja-norte: use otro nombre');
  assert.equal(q("SELECT COUNT(*) FROM api_keys WHERE lower(name) = 'caja norte'"), '1');
});
