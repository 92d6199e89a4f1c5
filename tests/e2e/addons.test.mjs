// The add-on host end to end: manifests signed with a key made by openssl,
// a schema.sql that tries to touch core tables, a real add-on program
// (tests/e2e/fakes/addon.mjs) reached through /mod/, writing through the
// verb channel and receiving "factura.emitida" across a restart, and
// misbehaving add-ons that must never block or crash the server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync, existsSync, mkdirSync, rmSync, realpathSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, sqlite, tempDir } from './harness.mjs';
import { entrarComo, enviar } from './crash.mjs';
import { huellaBD, probarEntradasMalas } from './bad-input.mjs';
import { cincoRenglones, sembrar } from './invoice-support.mjs';
import { escribirAddon, manifiestoDe } from './fakes/addon.mjs';

const espera = (ms) => new Promise((r) => setTimeout(r, ms));
async function hasta(fn, ms, que) {
  const fin = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > fin) throw new Error(`no ocurrió a tiempo: ${que}`);
    await espera(100);
  }
}
const estado = async (c) => (await c.fetch('/module/addons/data', { headers: { accept: 'application/json' } })).json();
const addonDe = (doc, id) => doc.addons.find((a) => a.id === id);

// An Ed25519 key pair made by openssl: the public key as 64 hex digits and
// a signer of a file's exact bytes.
function llaveOpenSSL(dir) {
  const pem = join(dir, 'clave.pem');
  execFileSync('openssl', ['genpkey', '-algorithm', 'ed25519', '-out', pem]);
  const der = execFileSync('openssl', ['pkey', '-in', pem, '-pubout', '-outform', 'DER']);
  return {
    publica: der.subarray(der.length - 32).toString('hex'),
    firmar: (archivo) => execFileSync('openssl', ['pkeyutl', '-sign', '-rawin', '-inkey', pem, '-in', archivo]).toString('hex'),
  };
}

test('signed manifests load verified, a changed byte or a bad schema keeps the add-on out and the books untouched', async () => {
  const dir = tempDir('kovra2-addons-');
  const addons = join(dir, 'addons');
  mkdirSync(addons, { recursive: true });
  const k = llaveOpenSSL(dir);
  writeFileSync(join(addons, 'pubkey.ed25519'), k.publica.toUpperCase() + '\n');
  // a: signed and intact. b: signed, then one byte changed. c: unsigned.
  const da = escribirAddon(addons, 'a', { manifiesto: manifiestoDe('firmado'), sinBinario: true });
  writeFileSync(join(da, 'manifest.sig'), k.firmar(join(da, 'manifest.json')));
  const db = escribirAddon(addons, 'b', { manifiesto: manifiestoDe('cambiado'), sinBinario: true });
  writeFileSync(join(db, 'manifest.sig'), k.firmar(join(db, 'manifest.json')));
  writeFileSync(join(db, 'manifest.json'), readFileSync(join(db, 'manifest.json'), 'utf8').replace('Addon cambiado', 'Addon cambiadO'));
  escribirAddon(addons, 'c', { manifiesto: manifiestoDe('sinfirma'), sinBinario: true });
  const srv = await startServer({ dir });
  try {
    const c = await entrarComo(srv.url);
    let doc = await estado(c);
    assert.equal(doc.firma_publica, true);
    assert.deepEqual(doc.addons.map((a) => [a.id, a.firma, a.estado]), [['firmado', 'verificada', 'sin binario']]);
    assert.deepEqual(doc.avisos, [
      'b: la firma de manifest.sig NO corresponde al manifest.json actual: el manifiesto cambió después de firmar y no se carga',
      'c: la clave pública del dueño está configurada y el addon NO trae manifest.sig: fírmelo con tools/firmaraddon, o pongo ADDONS_UNSIGNED=1 para desarrollo',
    ]);
    assert.equal(sqlite(dir, "SELECT is_core || is_active || ':' || path FROM modules WHERE id = 'firmado'"), '01:addons');
    assert.equal(sqlite(dir, "SELECT url || ' ' || status || ' ' || perm FROM menu WHERE module_id = 'firmado'"), '/mod/firmado 1 firmado_ver');
    assert.equal(sqlite(dir, "SELECT COUNT(*) FROM modules WHERE id IN ('cambiado', 'sinfirma')"), '0');

    // A schema.sql that tries to drop, alter or write a core table is
    // refused before it runs; nothing in the database changes.
    const antes = huellaBD(dir, ['addon_hook_out']);
    const malos = {
      borra: 'CREATE TABLE IF NOT EXISTS borra_x (a INT);\nDROP TABLE users;',
      altera: 'ALTER TABLE users ADD COLUMN robado TEXT',
      escribe: "CREATE TABLE IF NOT EXISTS escribe_x (a INT);\nUPDATE user_login SET password = 'x'",
      ajena: 'CREATE TABLE IF NOT EXISTS users (a INT)',
      comentario: '/* x */ CREATE TABLE IF NOT EXISTS comentario_x (a INT)',
    };
    for (const [id, schema] of Object.entries(malos)) {
      const d = escribirAddon(addons, `s-${id}`, { manifiesto: manifiestoDe(id, { tables_own: [`${id}_x`] }), schema, sinBinario: true });
      writeFileSync(join(d, 'manifest.sig'), k.firmar(join(d, 'manifest.json')));
    }
    const r = await enviar(c, { path: '/module/addons/rescan', form: {} });
    assert.equal(r.status, 200);
    doc = (await r.json()).estado;
    const avisos = doc.avisos.filter((a) => a.startsWith('s-'));
    assert.equal(avisos.length, 5, avisos.join('\n'));
    assert.ok(avisos.some((a) => a.startsWith('s-borra: schema.sql: solo se aceptan sentencias CREATE TABLE IF NOT EXISTS <tabla>; la sentencia DROP TABLE users… no pasa el candado')), avisos.join('\n'));
    assert.ok(avisos.some((a) => a.startsWith('s-ajena: la tabla "ajena_x" está en tables_own') || a.startsWith('s-ajena: schema.sql: crea la tabla "users"')), avisos.join('\n'));
    assert.equal(huellaBD(dir, ['addon_hook_out']), antes);
    assert.equal(sqlite(dir, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('borra_x', 'escribe_x', 'comentario_x')"), '0');
  } finally {
    await srv.stop();
  }
});

test('module registry: core rows are fixed, add-on rows are registered, switched, edited and deleted', async () => {
  const srv = await startServer();
  try {
    const c = await entrarComo(srv.url);
    const json = async (p) => { const r = await enviar(c, p); return { http: r.status, ...(await r.json()) }; };
    const lista = async () => (await (await c.fetch('/module/list/data', { headers: { accept: 'application/json' } })).json()).data;
    const l0 = await lista();
    assert.equal(l0.length, 10);
    assert.ok(l0.every((m) => m.is_core && m.is_active && m.menu_count === 0));
    assert.deepEqual(await json({ path: '/module/register', json: { id: 'x1', name: 'X', menus: [{ label: 'L', url: '/x1' }] } }),
      { http: 200, status: 1, msg: 'Módulo registrado correctamente', module: 'x1', menus: 1 });
    assert.equal(sqlite(srv.dir, "SELECT m.version || '|' || m.license_type || '|' || IFNULL(n.parent_id, 'null') FROM modules m JOIN menu n ON n.module_id = m.id WHERE m.id = 'x1'"), '||null');
    const casos = [
      [{ path: '/module/register', json: { id: 'x1', name: 'X' } }, 409, 'El módulo ya existe'],
      [{ path: '/module/register', json: { id: 'core_ventas', name: 'X' } }, 409, 'El módulo ya existe'],
      [{ path: '/module/register', json: { id: '', name: 'X' } }, 400, 'ID y nombre son obligatorios'],
      [{ path: '/module/register', json: { id: 'x2', name: 5 } }, 400, 'Datos inválidos'],
      [{ path: '/module/register', json: { id: 'x2', name: 'X', menus: [{ label: 'L', sort_order: 1.5 }] } }, 400, 'Datos inválidos'],
      [{ path: '/module/core_ventas/toggle', form: {} }, 403, 'Los módulos core no pueden desactivarse'],
      [{ path: '/module/core_ventas', method: 'PUT', json: { name: 'V' } }, 403, 'Los módulos core no pueden editarse'],
      [{ path: '/module/core_ventas', method: 'DELETE' }, 403, 'Los módulos core no pueden eliminarse'],
      [{ path: '/module/nada/toggle', form: {} }, 404, 'Módulo no encontrado'],
    ];
    for (const [p, status, error] of casos) assert.deepEqual(await json(p), { http: status, error }, JSON.stringify(p));
    assert.equal(sqlite(srv.dir, "SELECT COUNT(*) FROM modules WHERE id = 'x2'"), '0');
    assert.equal((await json({ path: '/module/x1/toggle', form: {} })).status, 1);
    assert.equal(sqlite(srv.dir, "SELECT is_active FROM modules WHERE id = 'x1'"), '0');
    assert.equal((await json({ path: '/module/x1', method: 'PUT', json: { name: 'Y', description: 'd', version: '2', menus: [] } })).status, 1);
    assert.equal(sqlite(srv.dir, "SELECT name || version || (SELECT COUNT(*) FROM menu WHERE module_id = 'x1') FROM modules WHERE id = 'x1'"), 'Y21');
    assert.equal((await json({ path: '/module/x1', method: 'DELETE' })).status, 1);
    assert.equal(sqlite(srv.dir, "SELECT (SELECT COUNT(*) FROM modules WHERE id = 'x1') || (SELECT COUNT(*) FROM menu WHERE module_id = 'x1')"), '00');
    assert.equal((await lista()).length, 10);
    await probarEntradasMalas(c, srv.dir, {
      ruta: '/module/register', forma: 'json',
      valido: { id: 'malo', name: 'Malo' },
      opcionales: { version: '1', description: 'd', path: 'p', author: 'a', license_type: 'MIT' },
    });
    sqlite(srv.dir, "INSERT INTO modules (id, name, is_core) VALUES ('ed', 'Ed', 0)");
    await probarEntradasMalas(c, srv.dir, {
      ruta: '/module/ed', metodo: 'PUT', forma: 'json',
      valido: {},
      opcionales: { name: 'Ed2', version: '1', description: 'd' },
    });
  } finally {
    await srv.stop();
  }
});

test('a real add-on: its screen through the proxy, a verb written by the orchestrator, the channel refusals and the panel', async () => {
  const dir = tempDir('kovra2-addons-');
  const addons = join(dir, 'addons');
  const hola = escribirAddon(addons, 'hola', {
    manifiesto: manifiestoDe('hola', {
      db_write: [{ verb: 'mensaje.registrar', perm: 'hola_ver' }],
      tables_own: ['hola_mensajes'],
      hooks_out: ['factura.emitida'],
      db_read: ['product_information'],
    }),
    schema: 'CREATE TABLE IF NOT EXISTS hola_mensajes (\n  id varchar(40) NOT NULL,\n  mensaje text,\n  usuario varchar(60),\n  empresa varchar(64),\n  creada varchar(32),\n  PRIMARY KEY (id)\n);',
  });
  // An add-on that also declares a core screen's path: it never takes it.
  escribirAddon(addons, 'sombra', { manifiesto: manifiestoDe('sombra', { routes: ['/sombra', '/invoice'] }) });
  const srv = await startServer({ dir, env: { KOVRA2_FIELD_KEY: 'secreto-del-servidor', KOVRA2_ADDONS_CICLO_MS: '300' } });
  try {
    const c = await entrarComo(srv.url);
    let doc = await estado(c);
    assert.equal(addonDe(doc, 'hola').estado, 'activo', JSON.stringify(doc));
    // The add-on's environment is an allow-list: none of the server's secrets.
    const arranque = JSON.parse(readFileSync(join(hola, 'arranques'), 'utf8').trim().split('\n').pop());
    assert.ok(arranque.env.includes('ERP_ADDON_TOKEN') && arranque.env.includes('ERP_CORE_URL'));
    assert.ok(!arranque.env.includes('KOVRA2_FIELD_KEY') && !arranque.env.includes('KOVRA2_ADDONS_CICLO_MS'), arranque.env.join(' '));

    // The screen: cookies stripped, identity headers set by the core.
    let r = await c.fetch('/mod/hola/a/b?x=1', { headers: { 'x-erp-user': '999', accept: 'application/json' } });
    assert.equal(r.status, 200);
    assert.equal(r.headers.get('x-del-addon'), 'si');
    const eco = await r.json();
    assert.equal(eco.ruta, '/hola/a/b?x=1');
    assert.equal(eco.cabeceras.cookie, undefined);
    assert.equal(eco.cabeceras['x-erp-user'], sqlite(dir, "SELECT user_id FROM user_login WHERE username = 'admin'"));
    assert.equal(eco.cabeceras['x-erp-perms'], '__master');
    assert.equal(eco.cabeceras['x-erp-tenant'], 'default');
    // No path of the data folder and no user's anti-forgery token reach the
    // add-on: it reads through the door with its own token.
    for (const h of ['x-erp-db', 'x-erp-auth-db', 'x-erp-csrf', 'x-csrf-token']) assert.equal(eco.cabeceras[h], undefined, h);
    assert.ok(!JSON.stringify(eco).includes(join(dir, 'data')), 'no path of the data folder');
    // Its read tables come through the core's read door, never as the file:
    // the declared table, and nothing else.
    assert.equal(arranque.dsn, undefined);
    assert.equal(arranque.lectura, srv.url.replace('localhost', '127.0.0.1') + '/__addon/hola/lectura');
    let leida = await (await c.fetch('/mod/hola/leer?t=product_information')).json();
    assert.equal(leida.status, 200, JSON.stringify(leida));
    assert.ok(leida.respuesta.columnas.includes('product_name'), JSON.stringify(leida));
    for (const t of ['customer_information', 'hr_employee', 'sqlite_master'])
      assert.equal((await (await c.fetch('/mod/hola/leer?t=' + t)).json()).status, 403, t);
    // Its process cannot open the database file, by its path nor through
    // the server's view of the disk, where the server runs as root (the
    // panel says which holds here), and the panel shows its complaint.
    const base = realpathSync(join(dir, 'data', 'empresa.sqlite3'));
    const hola1 = addonDe(await estado(c), 'hola');
    // (A container may refuse even root its own mount namespace: the panel
    // then says so, and the separation cannot be checked here.)
    if (process.getuid() === 0 && !/la máquina no permite/.test(hola1.aislamiento)) {
      assert.match(hola1.aislamiento, /^aislado: corre como nobody/, JSON.stringify(hola1));
      for (const q of ['', '&padre=1']) {
        const a = await (await c.fetch('/mod/hola/abrir?ruta=' + encodeURIComponent(base) + q)).json();
        assert.ok(a.error, `${q}: ${JSON.stringify(a)}`);
      }
      const conSalida = await hasta(async () => {
        const a = addonDe(await estado(c), 'hola');
        return a.salida.startsWith('no se pudo abrir la base de datos') && a;
      }, 5000, 'la queja del addon en el panel');
      assert.match(conSalida.salida, /: (ENOENT|EACCES)$/);
    } else {
      assert.match(hola1.aislamiento, /^sin aislamiento: /);
    }
    leida = await (await c.fetch('/mod/hola/leer?t=product_information')).json();
    assert.equal(leida.status, 200, JSON.stringify(leida));
    r = await c.fetch('/hola', { headers: { accept: 'application/json' } });
    assert.equal((await r.json()).ruta, '/hola');
    for (const p of ['/invoice', '/invoice/list']) {
      r = await c.fetch(p);
      assert.equal(r.headers.get('x-del-addon'), null, p);
      await r.arrayBuffer();
    }
    r = await c.fetch('/mod/sombra/x', { headers: { accept: 'application/json' } });
    assert.equal((await r.json()).ruta, '/sombra/x');
    // Without a session the chain sends the browser to the login.
    r = await fetch(srv.url + '/mod/hola', { redirect: 'manual' });
    assert.equal(r.status, 302);
    r = await c.fetch('/mod/otro', { headers: { accept: 'application/json' } });
    assert.deepEqual([r.status, await r.json()], [404, { error: 'Esa ruta no pertenece a ningún addon instalado.' }]);

    // A verb: the add-on calls the channel with its token; the core writes
    // the row through the orchestrator.
    r = await c.fetch('/mod/hola/escribir?m=' + encodeURIComponent('¡Buenos días!'));
    const v = await r.json();
    assert.equal(v.status, 200, JSON.stringify(v));
    assert.equal(v.respuesta.status, 1);
    assert.match(v.respuesta.peticion, /^addon-[0-9a-f]{16}$/);
    assert.equal(sqlite(dir, `SELECT mensaje || '|' || usuario || '|' || empresa FROM hola_mensajes WHERE id = '${v.respuesta.registro_id}'`), '¡Buenos días!|admin|default');
    assert.equal(sqlite(dir, `SELECT COUNT(*) FROM audit_log WHERE module = 'addon/hola'`), '1');

    // The channel's own checks.
    const canal = (headers, body = '{"mensaje":"x"}', verbo = 'mensaje.registrar') =>
      fetch(`${srv.url}/__addon/hola/${verbo}`, { method: 'POST', headers: { 'content-type': 'application/json', ...headers }, body });
    const userID = eco.cabeceras['x-erp-user'];
    const casos = [
      [{}, 403, 'Falta el token del addon (header X-ERP-Addon-Token).'],
      [{ 'x-erp-addon-token': 'f'.repeat(64), 'x-erp-user': userID }, 403, 'El token no es el de esta sesión del addon.'],
    ];
    for (const [h, st, error] of casos) {
      r = await canal(h);
      assert.deepEqual([r.status, await r.json()], [st, { error }]);
    }
    assert.equal(sqlite(dir, 'SELECT COUNT(*) FROM hola_mensajes'), '1');

    // Restarting from the panel gives a new token and port: the old token no
    // longer writes.
    const viejo = arranque.token;
    r = await enviar(c, { path: '/module/addons/hola/restart', form: {} });
    assert.equal((await r.json()).msg, 'Addon relanzado.');
    r = await canal({ 'x-erp-addon-token': viejo, 'x-erp-user': userID });
    assert.deepEqual([r.status, await r.json()], [403, { error: 'El token no es el de esta sesión del addon.' }]);
    r = await enviar(c, { path: '/module/addons/puertos', form: {} });
    assert.equal((await r.json()).msg, 'Puertos reasignados: 2 addon(es) relanzado(s) en un puerto loopback nuevo; los apagados no se tocan.');
    const lanzados = readFileSync(join(hola, 'arranques'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    assert.equal(lanzados.length, 3);
    assert.equal(new Set(lanzados.map((l) => l.token)).size, 3);
    r = await enviar(c, { path: '/module/addons/nada/restart', form: {} });
    assert.deepEqual([r.status, await r.json()], [404, { error: 'No hay un addon con id nada cargado en este arranque (re-escanea para verlo).' }]);

    // Switching the module off stops the child; the screen answers 404.
    r = await enviar(c, { path: '/module/hola/toggle', form: {} });
    assert.equal(r.status, 200);
    doc = await estado(c);
    assert.equal(addonDe(doc, 'hola').estado, 'detenido');
    r = await c.fetch('/mod/hola', { headers: { accept: 'application/json' } });
    assert.equal(r.status, 502);
    r = await enviar(c, { path: '/module/addons/hola/restart', form: {} });
    assert.equal(r.status, 409);
    await enviar(c, { path: '/module/hola/toggle', form: {} });
    doc = await estado(c);
    assert.equal(addonDe(doc, 'hola').estado, 'activo');

    // Its folder removed: a rescan kills the child and switches the module
    // and its menu rows off.
    const ultimo = JSON.parse(readFileSync(join(hola, 'arranques'), 'utf8').trim().split('\n').pop());
    rmSync(hola, { recursive: true, force: true });
    r = await enviar(c, { path: '/module/addons/rescan', form: {} });
    assert.deepEqual((await r.json()).estado.addons.map((a) => a.id), ['sombra']);
    assert.equal(sqlite(dir, "SELECT is_active || (SELECT MAX(status) FROM menu WHERE module_id = 'hola') FROM modules WHERE id = 'hola'"), '00');
    await hasta(() => { try { process.kill(ultimo.pid, 0); return false; } catch { return true; } }, 5000, 'hijo terminado');
  } finally {
    await srv.stop();
  }
});

test('factura.emitida reaches the subscribed add-on once, also across a restart between the save and the delivery', async () => {
  const dir = tempDir('kovra2-addons-');
  const addons = join(dir, 'addons');
  const hola = escribirAddon(addons, 'hola', { manifiesto: manifiestoDe('hola', { hooks_out: ['factura.emitida'] }) });
  escribirAddon(addons, 'otro', { manifiesto: manifiestoDe('otro') });
  // A long period: nothing is delivered before the stop.
  let srv = await startServer({ dir, env: { KOVRA2_ADDONS_CICLO_MS: '600000' } });
  sembrar(dir);
  let c = await entrarComo(srv.url);
  const r = await enviar(c, { path: '/invoice/save', form: cincoRenglones({ nota: 'con-hook' }) });
  const f = await r.json();
  assert.equal(r.status, 200, JSON.stringify(f));
  assert.equal(sqlite(dir, "SELECT addon_id || '|' || evento || '|' || status || '|' || payload_json FROM addon_hook_out"),
    `hola|factura.emitida|pending|{"control_no":"${f.control_no}","invoice_id":${f.invoice_id}}`);
  await srv.stop('SIGTERM', { keepDir: true });
  assert.ok(!existsSync(join(hola, 'hooks.log')));
  srv = await startServer({ dir, env: { KOVRA2_ADDONS_CICLO_MS: '300' } });
  try {
    await hasta(() => sqlite(dir, "SELECT status FROM addon_hook_out") === 'sent', 15000, 'hook entregado');
    await espera(1200);  // a few more passes: nothing is sent again
    const recibidos = readFileSync(join(hola, 'hooks.log'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    assert.deepEqual(recibidos, [{ evento: 'factura.emitida', empresa: 'default', cuerpo: { invoice_id: f.invoice_id, control_no: f.control_no } }]);
    c = await entrarComo(srv.url);
    const doc = await estado(c);
    assert.equal(doc.historia_hooks[0].status, 'sent');
    assert.equal(doc.historia_hooks[0].intentos, 1);
  } finally {
    await srv.stop();
  }
});

test('misbehaving add-ons are supervised and never block or crash the server', async () => {
  const dir = tempDir('kovra2-addons-');
  const addons = join(dir, 'addons');
  const oyente = { hooks_out: ['factura.emitida'] };
  escribirAddon(addons, 'cae', { manifiesto: manifiestoDe('cae', oyente), modo: 'cae' });
  escribirAddon(addons, 'rechaza', { manifiesto: manifiestoDe('rechaza', oyente), modo: 'rechaza' });
  escribirAddon(addons, 'enorme', { manifiesto: manifiestoDe('enorme'), modo: 'enorme' });
  escribirAddon(addons, 'inunda', { manifiesto: manifiestoDe('inunda'), modo: 'inunda' });
  const muere = escribirAddon(addons, 'muere', { manifiesto: manifiestoDe('muere'), modo: 'muere' });
  const srv = await startServer({ dir, env: { KOVRA2_ADDONS_CICLO_MS: '300' } });
  try {
    const c = await entrarComo(srv.url);
    let doc = await estado(c);
    const cae = addonDe(doc, 'cae');
    assert.equal(cae.estado, 'caído');
    assert.equal(cae.ultimo_error, 'el addon no respondió /healthz en el plazo de gracia');
    assert.equal(addonDe(doc, 'inunda').estado, 'activo');
    // An issued invoice: the add-on that is down gets its row discarded at
    // once; the one that answers 500 is retried later, not now.
    sembrar(dir);
    const f = await (await enviar(c, { path: '/invoice/save', form: cincoRenglones({ nota: 'hooks-malos' }) })).json();
    assert.equal(f.status, 1, JSON.stringify(f));
    await hasta(() => sqlite(dir, "SELECT COUNT(*) FROM addon_hook_out WHERE status <> 'pending' OR intentos > 0") === '2', 10000, 'dos filas tratadas');
    await espera(1000);
    assert.equal(sqlite(dir, "SELECT addon_id || '|' || status || '|' || intentos || '|' || ultimo_error || '|' || (proximo > creado) FROM addon_hook_out ORDER BY addon_id"),
      'cae|descartado|0|el addon cae ya no está cargado y activo en este arranque|0\n' +
      'rechaza|pending|1|el addon respondió 500 al hook|1');
    // A huge answer is refused, not buffered into the browser.
    let r = await c.fetch('/mod/enorme', { headers: { accept: 'application/json' } });
    assert.deepEqual([r.status, await r.json()], [502, { error: 'El addon está caído. Reinícialo en Configuración → Módulos → Addons.' }]);
    r = await c.fetch('/mod/cae', { headers: { accept: 'application/json' } });
    assert.deepEqual([r.status, await r.json()], [502, { error: 'El addon "cae" está caído y no responde. Reinícialo en Configuración → Módulos → Addons.' }]);
    // An add-on that dies after its first screen is found down and started
    // again on a new port by the supervision.
    const antes = addonDe(doc, 'muere');
    assert.equal(antes.estado, 'activo');
    r = await c.fetch('/mod/muere', { headers: { accept: 'application/json' } });
    assert.equal(r.status, 200);
    await hasta(async () => readFileSync(join(muere, 'arranques'), 'utf8').trim().split('\n').length >= 2 &&
      addonDe(await estado(c), 'muere').estado === 'activo', 20000, 'relanzado por la supervisión');
    // The server kept answering throughout, quickly.
    const t0 = Date.now();
    assert.equal((await fetch(srv.url + '/health')).status, 200);
    assert.ok(Date.now() - t0 < 5000, `respondió en ${Date.now() - t0} ms`);
    assert.equal(srv.exited, null);
  } finally {
    await srv.stop('SIGTERM', { keepDir: true });
  }
  // Every child died with the server: no add-on still listens.
  const pids = readFileSync(join(dir, 'addons', 'inunda', 'arranques'), 'utf8').trim().split('\n').map((l) => JSON.parse(l).pid);
  for (const pid of pids) assert.throws(() => process.kill(pid, 0), /ESRCH/);
  rmSync(dir, { recursive: true, force: true });
});

test('an add-on that never answers is given up after the grace period and the server serves on', async () => {
  const dir = tempDir('kovra2-addons-');
  escribirAddon(join(dir, 'addons'), 'cuelga', { manifiesto: manifiestoDe('cuelga'), modo: 'cuelga' });
  const srv = await startServer({ dir });
  try {
    const c = await entrarComo(srv.url);
    const a = addonDe(await estado(c), 'cuelga');
    assert.deepEqual([a.estado, a.ultimo_error], ['caído', 'el addon no respondió /healthz en el plazo de gracia']);
    const r = await c.fetch('/mod/cuelga', { headers: { accept: 'application/json' } });
    assert.equal(r.status, 502);
    assert.equal((await c.fetch('/home')).status, 200);
  } finally {
    await srv.stop();
  }
});
