// Rendered pages over HTTP: the dashboard inside the layout after login, the
// menu cut to the user's permissions, fingerprinted static links, templates
// replaced on disk, template errors, saved views and the appearance.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { createHash } from 'node:crypto';
import { startServer, setCookies } from './harness.mjs';
import { sembrarCajero, entrar } from './pages-support.mjs';

let srv;

before(async () => {
  srv = await startServer();
  sembrarCajero(srv.dir);
});
after(async () => { await srv?.stop(); });

test('el tablero va dentro del layout y cada enlace estático lleva su huella', async () => {
  const admin = await entrar(srv.url, 'admin', 'tovik482');
  for (const path of ['/', '/home']) {
    const r = await admin.fetch(path);
    assert.equal(r.status, 200);
    assert.equal(r.headers.get('content-type'), 'text/html; charset=utf-8');
    assert.equal(r.headers.get('cache-control'), 'no-store, must-revalidate');
    const html = await r.text();
    assert.match(html, /<html lang="es" data-theme="light" data-density="comfortable">/);
    assert.match(html, /<title>Inicio<\/title>/);
    assert.match(html, /id="pagejs-host"/);
    for (const label of ['Solo usuarios', 'Solo roles', 'Gestión común']) assert.ok(html.includes(label), label);
  }
  const html = await (await admin.fetch('/')).text();
  const links = [...html.matchAll(/(?:href|src)="(\/static\/[^"]+)"/g)].map((m) => m[1].replaceAll('&amp;', '&'));
  assert.ok(links.length > 30, `enlaces estáticos: ${links.length}`);
  // jQuery and Chart.js carry their version, as the layout has always linked them.
  const porVersion = { '/static/lib/jquery/jquery.min.js': '3.4.1', '/static/lib/chartjs/Chart.min.js': '2.5' };
  for (const link of new Set(links)) {
    const [path, q] = link.split('?');
    const v = new URLSearchParams(q || '').get('v');
    if (porVersion[path]) assert.equal(v, porVersion[path], link);
    else assert.match(v || '', /^[0-9a-f]{10}$/, `huella de ${link}`);
    const r = await admin.fetch(link);
    assert.equal(r.status, 200, `se sirve ${link}`);
    const cuerpo = Buffer.from(await r.arrayBuffer());
    if (!porVersion[path]) assert.equal(createHash('sha256').update(cuerpo).digest('hex').slice(0, 10), v, link);
  }
});

test('una dirección que no existe responde 404 dentro del layout, en español y con un camino de vuelta', async () => {
  const admin = await entrar(srv.url, 'admin', 'tovik482');
  const cajero = await entrar(srv.url, 'cajero', 'clave123');
  for (const [quien, cliente] of [['admin', admin], ['cajero', cajero]]) {
    const nada = await cliente.fetch('/no/existe');
    assert.equal(nada.status, 404, quien);
    assert.equal(nada.headers.get('content-type'), 'text/html; charset=utf-8');
    const html = await nada.text();
    assert.match(html, /id="pagejs-host"/, `${quien}: dentro del layout`);
    assert.match(html, /La página que busca no existe/);
    assert.match(html, /id="volverDesdeError" href="\/home"/);
    assert.ok(!html.includes('page not found'), quien);
  }
  // Scripts keep a JSON error; files and the unauthenticated keep theirs.
  const xhr = await admin.fetch('/no/existe', { headers: { Accept: 'application/json' } });
  assert.equal(xhr.status, 404);
  assert.ok((await xhr.json()).error.includes('no existe'));
  assert.equal((await admin.fetch('/static/no-existe.js')).status, 404);
  const anonimo = await fetch(`${srv.url}/no/existe`, { redirect: 'manual' });
  assert.notEqual(anonimo.status, 200);
  assert.ok(!(await anonimo.text()).includes('id="pagejs-host"'));
});

test('el menú muestra solo lo que el rol permite', async () => {
  const cajero = await entrar(srv.url, 'cajero', 'clave123');
  const html = await (await cajero.fetch('/home')).text();
  assert.ok(html.includes('Solo usuarios'));
  assert.ok(html.includes('Gestión común'));
  assert.ok(!html.includes('Solo roles'), 'sin permiso roles');
  assert.ok(!html.includes('href="/invoice/new"'), 'sin botón Factura');
  assert.ok(!html.includes('id="outOfStockCount"'), 'sin campana de existencias');
  assert.ok(!html.includes('contraseña de fábrica'), 'un empleado nunca ve el aviso de fábrica');
});

test('vistas guardadas y apariencia', async () => {
  const c = await entrar(srv.url, 'cajero', 'clave123');
  const tok = c.cookies.get('kovra_csrf');
  const post = (view, fields) => c.fetch(`/user/view-pref/${view}`, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': tok },
    body: new URLSearchParams(fields).toString(),
  });
  let r = await c.fetch('/user/view-pref/%20Dashboard%20');
  assert.equal(r.status, 200);
  assert.deepEqual(await r.json(), { saved: [], view: 'dashboard' });

  const casos = [
    ['a%21b', { payload: '{}' }, 400, 'Pantalla desconocida'],
    ['dashboard', { payload: '{}', name: 'x'.repeat(81) }, 400, 'El nombre de la vista no es válido'],
    ['dashboard', { payload: '[]' }, 400, 'La vista no es válida: la vista debe ser un objeto JSON'],
    ['dashboard', { payload: 'null' }, 400, 'La vista no es válida: la vista debe ser un objeto JSON'],
    ['dashboard', { payload: '{"a":"' + 'x'.repeat(65530) + '"}' }, 400, 'La vista no es válida: la vista es demasiado grande'],
    ['dashboard', { action: 'DELETE', name: '' }, 400, 'La vista activa no se borra: guarde otra para reemplazarla'],
    ['dashboard', { action: 'delete', name: 'nunca' }, 404, 'La plantilla no existe'],
  ];
  for (const [view, fields, status, error] of casos) {
    r = await post(view, fields);
    assert.equal(r.status, status, JSON.stringify(fields).slice(0, 60));
    assert.deepEqual(await r.json(), { error });
  }
  r = await post('dashboard', { payload: '{"hidden":["ventas"]}' });
  assert.deepEqual(await r.json(), { msg: 'Vista guardada', name: '', status: 1, view: 'dashboard' });
  r = await post('dashboard', { payload: '{"hidden":[]}', name: 'Limpia' });
  assert.deepEqual(await r.json(), { msg: 'Plantilla guardada', name: 'Limpia', status: 1, view: 'dashboard' });
  const vista = await (await c.fetch('/user/view-pref/dashboard')).json();
  assert.deepEqual(vista.prefs, { hidden: ['ventas'] });
  assert.deepEqual(vista.saved, ['Limpia']);
  r = await post('dashboard', { action: 'delete', name: 'Limpia' });
  assert.deepEqual(await r.json(), { msg: 'Plantilla eliminada', status: 1, view: 'dashboard' });

  // Without the token the save is refused before it reaches the store.
  r = await c.fetch('/user/view-pref/dashboard', { method: 'POST', body: new URLSearchParams({ payload: '{}' }) });
  assert.equal(r.status, 403);

  // Appearance: an array of two strings is accepted and the cookie follows.
  r = await post('appearance', { payload: '["dark","compact"]' });
  assert.deepEqual(await r.json(), { msg: 'Apariencia guardada', status: 1, view: 'appearance' });
  const galleta = setCookies(r).find((h) => h.startsWith('kovra_appearance='));
  assert.match(galleta, /^kovra_appearance=dark\.compact;/);
  assert.match(galleta, /Path=\//);
  assert.match(galleta, /Max-Age=31536000/);
  assert.match(galleta, /SameSite=Lax/);
  assert.doesNotMatch(galleta, /HttpOnly/);
  assert.match(await (await c.fetch('/')).text(), /data-theme="dark" data-density="compact"/);

  // A logged-in user's look comes from the store, not the cookie.
  const otro = await entrar(srv.url, 'admin', 'tovik482');
  otro.cookies.set('kovra_appearance', 'dark.compact');
  assert.match(await (await otro.fetch('/')).text(), /data-theme="light" data-density="comfortable"/);
});

test('una plantilla cambiada en disco vale desde la petición siguiente; un error da 500 sin media página', async () => {
  const admin = await entrar(srv.url, 'admin', 'tovik482');
  mkdirSync(join(srv.dir, 'templates'), { recursive: true });
  writeFileSync(join(srv.dir, 'templates/dashboard.html'), '{{define "content"}}<p id="nuevo">Hola {{.Username}}</p>{{end}}');
  let html = await (await admin.fetch('/')).text();
  assert.match(html, /<p id="nuevo">Hola admin<\/p>/);

  writeFileSync(join(srv.dir, 'templates/dashboard.html'), '{{define "content"}}<p>a</p>{{if}}{{end}}');
  let r = await admin.fetch('/');
  assert.equal(r.status, 500);
  assert.equal(r.headers.get('content-type'), 'text/plain; charset=utf-8');
  let texto = await r.text();
  assert.match(texto, /^template dashboard\.html: /);
  assert.ok(!texto.includes('<html'), 'no half page');

  writeFileSync(join(srv.dir, 'templates/dashboard.html'), '{{define "content"}}<p>antes</p>{{money "x"}}{{end}}');
  r = await admin.fetch('/');
  assert.equal(r.status, 500);
  texto = await r.text();
  assert.ok(!texto.includes('antes') && !texto.includes('<html'), texto);

  writeFileSync(join(srv.dir, 'templates/dashboard.html'), '{{define "content"}}ok{{end}}');
  writeFileSync(join(srv.dir, 'templates/layout.html'), '{{define "layout"}}LAYOUT-DISCO {{template "content" .}}{{end}}');
  html = await (await admin.fetch('/')).text();
  assert.equal(html, 'LAYOUT-DISCO ok');
});
