// The add-on generator end to end: from the panel's form to a folder with
// manifest.json, main.go and schema.sql, built with the real Go tool chain
// (Debian's golang-go), registered, launched and served under /mod/<id>; the
// generated program's own contract (token, health, hooks); an add-on with
// read tables, whose SQLite driver Debian does not package, left unbuilt
// with the build's answer; and a server without go on its PATH.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync, readdirSync, rmSync, mkdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startServer, sqlite, tempDir } from './harness.mjs';
import { entrarComo, enviar } from './crash.mjs';
import { probarEntradasMalas } from './bad-input.mjs';

const estado = async (c) => (await c.fetch('/module/addons/data', { headers: { accept: 'application/json' } })).json();
const addonDe = (doc, id) => doc.addons.find((a) => a.id === id);
// One Go build cache for every run: the standard library is compiled once.
const GOCACHE = join(tmpdir(), 'kovra2-gocache');
const hayGo = (() => { try { execFileSync('go', ['version']); return true; } catch { return false; } })();

function puertoLibre() {
  return new Promise((ok) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => ok(p)); });
  });
}

// Runs a built add-on by hand with the given environment; resolves when it
// exits, with its status and standard error.
function correr(bin, env) {
  const p = spawn(bin, [], { env: { PATH: process.env.PATH, ...env }, stdio: ['ignore', 'ignore', 'pipe'] });
  let err = '';
  p.stderr.on('data', (d) => (err += d));
  return { p, fin: new Promise((ok) => p.on('exit', (code) => ok({ code, err }))) };
}

async function hasta(fn, ms, que) {
  const fin = Date.now() + ms;
  for (;;) {
    try { const v = await fn(); if (v) return v; } catch { /* not yet */ }
    if (Date.now() > fin) throw new Error(`no ocurrió a tiempo: ${que}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

test('from the panel: an add-on is generated, built with Go, registered, launched and served under /mod/', { skip: !hayGo && 'sin go' }, async () => {
  const dir = tempDir('kovra2-addgen-');
  writeFileSync(join(dir, 'go.mod'), 'module kovraaddons\n\ngo 1.19\n');
  const srv = await startServer({ dir, env: { GOCACHE, GOPROXY: 'off', GOFLAGS: '', KOVRA2_ADDONS_CICLO_MS: '300' } });
  try {
    const c = await entrarComo(srv.url);
    let r = await enviar(c, {
      path: '/module/addons/scaffold',
      form: [['id', 'notas'], ['nombre', 'Notas rápidas'], ['descripcion', 'Apuntes <b>del</b> "equipo"'],
        ['tabla', 'notas_registros'], ['hooks_out', 'factura.emitida'], ['hooks_out', 'compra.registrada']],
    });
    const d = await r.json();
    assert.equal(r.status, 200, JSON.stringify(d));
    assert.equal(d.resultado.compilado, true, d.resultado.compilacion);
    assert.equal(d.msg, 'Addon notas creado. Compilado y re-escaneado: se sirve en /mod/notas.');
    assert.deepEqual(d.resultado.archivos, ['manifest.json', 'main.go', 'schema.sql']);
    assert.equal(d.resultado.dir, 'addons/notas');
    assert.equal(addonDe(d.estado, 'notas').estado, 'activo');
    assert.deepEqual(addonDe(d.estado, 'notas').hooks_out, ['factura.emitida', 'compra.registrada']);
    // Registered: its module and menu rows, its own table.
    assert.equal(sqlite(dir, "SELECT url || ' ' || perm FROM menu WHERE module_id = 'notas'"), '/mod/notas notas_ver');
    assert.equal(sqlite(dir, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'notas_registros'"), '1');

    // The screen, through the proxy, with the session's identity and no cookies.
    r = await c.fetch('/mod/notas');
    assert.equal(r.status, 200);
    assert.match(r.headers.get('content-type'), /^text\/html; charset=utf-8/);
    const html = await r.text();
    assert.match(html, /<h1>Notas rápidas<\/h1>/);
    assert.match(html, /Apuntes &lt;b&gt;del&lt;\/b&gt; &#34;equipo&#34;/);
    assert.match(html, /ninguna \(el núcleo las retiró, como exige el contrato\)/);
    assert.match(html, /Empresa activa: default/);
    assert.match(html, /<li>factura\.emitida<\/li><li>compra\.registrada<\/li>/);
    assert.match(html, /no declaró tablas de lectura/);

    // The program's own contract, run by hand.
    const bin = join(dir, 'addons', 'notas', 'erp-addon-notas.exe');
    let run = correr(bin, {});
    let fin = await run.fin;
    assert.equal(fin.code, 2);
    assert.match(fin.err, /notas: sin ERP_ADDON_PORT o ERP_ADDON_TOKEN: este binario lo lanza el ERP, no un humano\./);
    const port = await puertoLibre();
    run = correr(bin, { ERP_ADDON_TOKEN: 'tok', ERP_ADDON_PORT: String(port) });
    const base = `http://127.0.0.1:${port}`;
    const salud = await hasta(async () => (await fetch(base + '/healthz')).json(), 5000, 'healthz');
    assert.deepEqual(salud, { status: 'ok', addon: 'notas' });
    r = await fetch(base + '/hooks/factura.emitida');
    assert.deepEqual([r.status, (await r.text()).trim()], [405, 'El hook va por POST.']);
    r = await fetch(base + '/hooks/factura.emitida', { method: 'POST', headers: { 'x-erp-addon-token': 'otro' }, body: '{}' });
    assert.deepEqual([r.status, (await r.text()).trim()], [403, 'Sin el token de esta sesión no hay hook.']);
    r = await fetch(base + '/hooks/factura.emitida', { method: 'POST', headers: { 'x-erp-addon-token': 'tok' }, body: '{"n":1}' });
    assert.deepEqual([r.status, await r.json()], [200, { status: 1 }]);
    r = await fetch(base + '/hooks/retencion.emitida', { method: 'POST', headers: { 'x-erp-addon-token': 'tok' }, body: '{}' });
    assert.equal(r.status, 404);
    r = await fetch(base + '/shutdown', { headers: { 'x-erp-addon-token': 'otro' } });
    assert.equal(r.status, 403);
    r = await fetch(base + '/shutdown', { headers: { 'x-erp-addon-token': 'tok' } });
    assert.deepEqual(await r.json(), { status: 'apagando' });
    fin = await run.fin;
    assert.equal(fin.code, 0);

    // Refusals leave the disk as it was.
    const antes = readFileSync(join(dir, 'addons', 'notas', 'manifest.json'), 'utf8');
    const casos = [
      [[['id', 'notas'], ['nombre', 'Otro']],
        'ya existe la carpeta "addons/notas": el generador no sobrescribe addons existentes; elija otro id o edite el addon a mano'],
      [[['id', 'mis-notas'], ['nombre', 'X']], null],
      [[['id', 'ajeno'], ['nombre', 'X'], ['tabla', 'users']], null],
      [[['nombre', 'Sin id']], null],
    ];
    for (const [form, error] of casos) {
      r = await enviar(c, { path: '/module/addons/scaffold', form });
      const e = await r.json();
      assert.equal(r.status, 400, JSON.stringify(e));
      if (error) assert.equal(e.error, error);
      else assert.ok(e.error && e.error.length > 10, JSON.stringify(e));
    }
    assert.equal(readFileSync(join(dir, 'addons', 'notas', 'manifest.json'), 'utf8'), antes);
    assert.deepEqual(readdirSync(join(dir, 'addons')).sort(), ['notas']);

    // Read tables: the program reads them through the core's read door (no
    // database driver, no file), so it builds like any other; its screen
    // shows the declared table's rows.
    r = await enviar(c, { path: '/module/addons/scaffold', form: [['id', 'lector'], ['nombre', 'Lector'], ['db_read', 'product_information, customer_information']] });
    const l = await r.json();
    assert.equal(r.status, 200, JSON.stringify(l));
    assert.equal(l.resultado.compilado, true, l.resultado.compilacion);
    assert.deepEqual(l.resultado.archivos, ['manifest.json', 'main.go']);
    const mainGo = readFileSync(join(dir, 'addons', 'lector', 'main.go'), 'utf8');
    assert.match(mainGo, /var tablasLectura = \[\]string\{"product_information", "customer_information"\}/);
    assert.match(mainGo, /os\.Getenv\("ERP_DB_READ_URL"\)/);
    assert.doesNotMatch(mainGo, /sqlite|ERP_DB_READ_DSN/);
    assert.deepEqual(JSON.parse(readFileSync(join(dir, 'addons', 'lector', 'manifest.json'), 'utf8')).db_read,
      ['product_information', 'customer_information']);
    assert.equal(addonDe(l.estado, 'lector')?.estado, 'activo', JSON.stringify(l.estado));
    const pantalla = await (await c.fetch('/mod/lector')).text();
    assert.match(pantalla, /<th>customer_name<\/th>/);
    // A new add-on may not declare the personnel's tables.
    r = await enviar(c, { path: '/module/addons/scaffold', form: [['id', 'curioso'], ['nombre', 'Curioso'], ['db_read', 'hr_employee']] });
    const h = await r.json();
    assert.equal(r.status, 400, JSON.stringify(h));
    assert.match(h.error, /«?"?hr_employee"?»? guarda datos del personal o de la nómina: ningún addon puede leerla/);
  } finally {
    await srv.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('without go on the PATH the add-on is written and registered, and the answer says how to build it', async () => {
  const dir = tempDir('kovra2-addgen-');
  writeFileSync(join(dir, 'go.mod'), 'module kovraaddons\n\ngo 1.19\n');
  const vacio = join(dir, 'sin-go');
  mkdirSync(vacio);
  const srv = await startServer({ dir, env: { PATH: vacio } });
  try {
    const c = await entrarComo(srv.url);
    const r = await enviar(c, { path: '/module/addons/scaffold', form: { id: 'notas', nombre: 'Notas' } });
    const d = await r.json();
    assert.equal(r.status, 200, JSON.stringify(d));
    assert.equal(d.status, 1);
    assert.equal(d.resultado.compilado, false);
    assert.equal(d.resultado.compilacion,
      'No se compiló: el servidor no tiene el comando go en PATH. Los archivos quedaron listos; compile en una máquina con Go con:\n\n  go build -o addons/notas/erp-addon-notas ./addons/notas');
    assert.equal(addonDe(d.estado, 'notas')?.estado, 'sin binario', JSON.stringify(d.estado));
    assert.ok(existsSync(join(dir, 'addons', 'notas', 'main.go')));
    assert.equal(sqlite(dir, "SELECT COUNT(*) FROM modules WHERE id = 'notas'"), '1');

    await probarEntradasMalas(c, dir, {
      ruta: '/module/addons/scaffold', forma: 'form',
      valido: { id: 'malo', nombre: 'Malo' },
      opcionales: { version: '', descripcion: '', autor: '', ruta: '', menu_label: '', icono: '', permiso: '', tabla: '', db_read: '', hooks_out: '' },
      numericos: [],
    });
    assert.ok(!existsSync(join(dir, 'addons', 'malo')));
  } finally {
    await srv.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('an add-on the rescan refuses is reported as left out, with the scan\'s reason', { skip: !hayGo && 'sin go' }, async () => {
  const dir = tempDir('kovra2-addgen-');
  writeFileSync(join(dir, 'go.mod'), 'module kovraaddons\n\ngo 1.19\n');
  // A public key is installed: an unsigned manifest is refused.
  mkdirSync(join(dir, 'addons'), { recursive: true });
  const pem = join(dir, 'clave.pem');
  execFileSync('openssl', ['genpkey', '-algorithm', 'ed25519', '-out', pem]);
  const der = execFileSync('openssl', ['pkey', '-in', pem, '-pubout', '-outform', 'DER']);
  writeFileSync(join(dir, 'addons', 'pubkey.ed25519'), der.subarray(der.length - 32).toString('hex') + '\n');
  const srv = await startServer({ dir, env: { GOCACHE, GOPROXY: 'off', GOFLAGS: '' } });
  try {
    const c = await entrarComo(srv.url);
    const r = await enviar(c, { path: '/module/addons/scaffold', form: [['id', 'notas'], ['nombre', 'Notas']] });
    const d = await r.json();
    assert.equal(r.status, 200, JSON.stringify(d));
    assert.equal(d.resultado.compilado, true, d.resultado.compilacion);
    assert.match(d.msg, /^Addon notas creado\. Compilado, pero el re-escaneo no lo cargó y no se sirve: notas: .+\.$/);
    assert.equal(addonDe(d.estado, 'notas'), undefined);
    assert.notEqual((await c.fetch('/mod/notas')).status, 200);
  } finally {
    await srv.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the panel form creates, builds and opens an add-on in the browser', { skip: !hayGo && 'sin go' }, async () => {
  const { launchBrowser, paginaConCookies } = await import('./browser.mjs');
  const dir = tempDir('kovra2-addgen-');
  writeFileSync(join(dir, 'go.mod'), 'module kovraaddons\n\ngo 1.19\n');
  const srv = await startServer({ dir, env: { GOCACHE, GOPROXY: 'off' } });
  const browser = await launchBrowser();
  try {
    const c = await entrarComo(srv.url);
    const { page, ctx, errores } = await paginaConCookies(browser, srv.url, c);
    await page.goto(srv.url + '/module/addons');
    await page.fill('#genId', 'agenda');
    await page.fill('#genNombre', 'Agenda <del> equipo');
    await page.check('input[name="hooks_out"][value="retencion.emitida"]');
    await page.click('#genCrear');
    await page.waitForSelector('#addonsGenerado .alert-info', { timeout: 60000 });
    const zona = await page.textContent('#addonsGenerado');
    assert.match(zona, /Addon agenda creado\. Compilado y re-escaneado: se sirve en \/mod\/agenda\./);
    assert.match(zona, /Archivos: manifest\.json, main\.go/);
    assert.match(zona, /Binario compilado\./);
    await page.waitForFunction(() => /agenda/.test(document.querySelector('#tablaAddons tbody').textContent));
    const [ventana] = await Promise.all([page.waitForEvent('popup'), page.click('#addonsGenerado button')]);
    await ventana.waitForLoadState();
    assert.equal(await ventana.textContent('h1'), 'Agenda <del> equipo');
    assert.match(await ventana.textContent('body'), /retencion\.emitida/);
    assert.deepEqual(errores, []);
    await ctx.close();
  } finally {
    await browser.close();
    await srv.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
