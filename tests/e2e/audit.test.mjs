// The audit chain as a user and an auditor see it over HTTP: one row for
// every changing request before its handler runs, closed months sealed at
// the first change of a later month, verification that names the edited row,
// and the CSV export.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { join } from 'node:path';
import { startServer, sqlite, Client } from './harness.mjs';
import { launchBrowser, paginaConCookies } from './browser.mjs';

const PASSWORD = 'tovik482';

const q = (s) => `'${String(s).replace(/'/g, "''")}'`;

// Two closed months, three and two months back, so the first change of
// this month seals both.
function mes(atras) {
  const d = new Date();
  d.setUTCDate(1);
  d.setUTCMonth(d.getUTCMonth() - atras);
  return `${d.getUTCFullYear()}-${String(d.getUTCMonth() + 1).padStart(2, '0')}`;
}
const A = mes(3);
const B = mes(2);
const ultimoDia = (p) => new Date(Date.UTC(+p.slice(0, 4), +p.slice(5, 7), 0)).getUTCDate();

// Rows written before the chain had a master key (plain hash form), linked
// from "GENESIS": ids 1-2 in month A, 3-4 in month B. Without the key mark
// the next start marks the chain as keyed from the row after them.
function sembrarMeses(dir) {
  const filas = [
    [`${A}-05 09:00:00`, 'carla', 'create', 'Clientes', 'customer', '7', '', '{"nombre":"Ana, C.A."}'],
    [`${A}-20 17:30:00`, 'carla', 'update', 'Clientes', 'customer', '7', '{"nombre":"Ana, C.A."}', '{"nombre":"Ana"}'],
    [`${B}-02 08:00:00`, 'system', 'create', 'Facturación', 'invoice', '41', '', '{"total":116}'],
    [`${B}-28 12:00:00`, 'system', 'delete', 'Productos', '/product/delete/3', '', '', ''],
  ];
  let prev = 'GENESIS';
  const sql = ['DELETE FROM audit_log;', "DELETE FROM sqlite_sequence WHERE name='audit_log';", 'DELETE FROM audit_chain_blocks;',
    'DELETE FROM audit_chain_key;'];
  filas.forEach(([at, user, action, module, table, record, oldV, newV], i) => {
    const id = i + 1, ip = '127.0.0.1';
    const hash = createHash('sha256')
      .update([prev, id, user, action, module, table, record, oldV, newV, ip, at].join('|'), 'utf8')
      .digest('hex');
    sql.push(`INSERT INTO audit_log (id, user_id, action, module, table_name, record_id, old_value, new_value, ip_address, created_at, prev_hash, record_hash)
      VALUES (${id}, ${q(user)}, ${q(action)}, ${q(module)}, ${q(table)}, ${q(record)}, ${q(oldV)}, ${q(newV)}, ${q(ip)}, ${q(at)}, ${q(prev)}, ${q(hash)});`);
    prev = hash;
  });
  sqlite(dir, sql.join('\n'));
}

async function login(srv) {
  const c = new Client(srv.url);
  const r = await c.fetch('/login', {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: `username=admin&password=${PASSWORD}`,
  });
  assert.equal(r.status, 302, 'login');
  await c.fetch('/home'); // hands out the anti-forgery cookie
  return c;
}

function enviar(c, method, path, { csrf = true } = {}) {
  const headers = { 'content-type': 'application/json', 'X-Requested-With': 'XMLHttpRequest' };
  if (csrf) headers['X-CSRF-Token'] = c.cookies.get('kovra_csrf');
  return c.fetch(path, { method, headers, body: method === 'GET' || method === 'HEAD' ? undefined : '{}' });
}

let srv, admin;
const filas = () => Number(sqlite(srv.dir, 'SELECT COUNT(*) FROM audit_log'));
const ultima = () =>
  sqlite(srv.dir, "SELECT user_id||'|'||action||'|'||module||'|'||table_name||'|'||record_id||'|'||old_value||'|'||new_value||'|'||ip_address FROM audit_log ORDER BY id DESC LIMIT 1");

before(async () => {
  const first = await startServer();
  await first.stop('SIGTERM', { keepDir: true });
  sembrarMeses(first.dir);
  srv = await startServer({ dir: first.dir });
  admin = await login(srv);
});
after(async () => { await srv?.stop(); });

test('every allowed changing request leaves one row before its handler, reads leave none', async () => {
  const casos = [
    // The handler of an unknown path answers 404: the row is there anyway.
    ['POST', '/invoice/save', 'admin|create|Facturación|/invoice/save||||127.0.0.1'],
    ['PUT', '/customer/7', 'admin|update|Clientes|/customer/7||||127.0.0.1'],
    ['DELETE', '/cartera/cobro/3', 'admin|delete|cartera|/cartera/cobro/3||||127.0.0.1'],
    ['GET', '/invoice/save', null],
    ['HEAD', '/invoice/save', null],
    ['POST', '/customer/data', null],
    ['POST', '/product/check', null],
    ['POST', '/reports/audit-log/verify', null],
  ];
  for (const [method, path, fila] of casos) {
    const antes = filas();
    const r = await enviar(admin, method, path);
    await r.arrayBuffer();
    if (fila === null) {
      assert.equal(filas(), antes, `${method} ${path} no deja fila`);
    } else {
      assert.equal(filas(), antes + 1, `${method} ${path} deja una fila`);
      assert.equal(ultima(), fila);
    }
  }
  // A request refused before the audit layer (no anti-forgery token) is not
  // recorded; neither is a login.
  const antes = filas();
  const sinToken = await enviar(admin, 'POST', '/invoice/save', { csrf: false });
  assert.equal(sinToken.status, 403);
  await login(srv);
  assert.equal(filas(), antes);
});

test('closed months are sealed by the first change of a later month and verify', async () => {
  // The requests of the test above were this month's first web-side rows.
  const bloques = await (await admin.fetch('/reports/audit-log/blocks')).json();
  assert.deepEqual(bloques.data.map((b) => [b.period, b.first_id, b.last_id, b.record_count]), [
    [B, 3, 4, 2],
    [A, 1, 2, 2],
  ]);
  for (const periodo of [A, B]) {
    const v = await (await admin.fetch(`/reports/audit-log/verify?period=${periodo}`)).json();
    assert.equal(v.valid, true, v.reason);
    assert.equal(v.sealed, true);
    assert.equal(v.total, 2);
    assert.equal(v.broken_at, null);
    assert.equal(v.block_hash, bloques.data.find((b) => b.period === periodo).block_hash);
  }
  // The web side's rows of this month carry the keyed form and verify too.
  assert.match(sqlite(srv.dir, 'SELECT record_hash FROM audit_log ORDER BY id DESC LIMIT 1'), /^h2:[0-9a-f]{64}$/);
  const actual = await (await admin.fetch('/reports/audit-log/verify')).json();
  assert.equal(actual.valid, true, actual.reason);
  assert.equal(actual.sealed, false);
  assert.match(actual.reason, /\(se sella al cerrar el mes\)$/);

  const malo = await admin.fetch('/reports/audit-log/verify?period=2026-13');
  assert.equal(malo.status, 400);
  assert.deepEqual(await malo.json(), { error: 'período inválido: use el formato YYYY-MM' });
});

test('the CSV export of a month carries its file name, the byte-order mark and the header line', async () => {
  const desde = `${A}-01`, hasta = `${A}-${ultimoDia(A)}`;
  const r = await admin.fetch(`/reports/audit-log/export?from=${desde}&to=${hasta}`);
  assert.equal(r.status, 200);
  assert.equal(r.headers.get('content-type'), 'text/csv; charset=utf-8');
  assert.equal(r.headers.get('content-disposition'), `attachment; filename="auditoria_vedero_${desde}_${hasta}.csv"; filename*=UTF-8''auditoria_vedero_${desde}_${hasta}.csv`);
  const bytes = Buffer.from(await r.arrayBuffer());
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  const lineas = bytes.subarray(3).toString('utf8').split('\n');
  assert.equal(lineas[0], 'ID,Usuario,Acción,Módulo,Ruta/Tabla,Registro,Valor Anterior,Valor Nuevo,IP,Fecha,Hash Previo,Hash Registro');
  assert.equal(lineas.length, 4); // header, two rows, and the final line feed
  assert.ok(lineas[1].startsWith('1,carla,create,Clientes,customer,7,,"{""nombre"":""Ana, C.A.""}",127.0.0.1,'), lineas[1]);
  assert.ok(lineas[2].startsWith('2,carla,update,'), lineas[2]);
});

test('the page fills its table and shows the verdicts of its two buttons', async () => {
  const browser = await launchBrowser();
  try {
    const { page, errores } = await paginaConCookies(browser, srv.url, admin);
    await page.goto(`${srv.url}/reports/audit-log?from=${A}-01&to=${B}-28`);
    await page.waitForSelector('#tablaAuditoria tbody tr td .label');
    const filasTabla = await page.$$eval('#tablaAuditoria tbody tr', (trs) =>
      trs.map((tr) => [...tr.cells].map((td) => td.textContent.trim())));
    assert.deepEqual(filasTabla.map((f) => [f[0], f[3]]), [['4', 'eliminar'], ['3', 'crear'], ['2', 'editar'], ['1', 'crear']]);
    const hash = sqlite(srv.dir, 'SELECT record_hash FROM audit_log WHERE id=4');
    assert.equal(filasTabla[0][8], hash.slice(0, 12) + '…');
    assert.equal(await page.getAttribute('#tablaAuditoria tbody tr:first-child code', 'title'), hash);

    await page.selectOption('#auditPeriodo', A);
    await page.click('#btnVerificarBloque');
    await page.waitForSelector('#auditAviso .alert-success');
    assert.match(await page.textContent('#auditAviso'), new RegExp(`^bloque ${A} íntegro y sellado: 2 registros verificados, hash de bloque [0-9a-f]{16}… \\(2 registros\\)$`));

    // "Verificar Todo" asks first; a refusal sends nothing.
    let pedidos = 0;
    page.on('request', (r) => { if (r.url().includes('verify?all=1')) pedidos++; });
    // The question is the page's own dialog, answered with the mouse.
    let nativos = 0;
    page.on('dialog', (d) => { nativos++; d.dismiss(); });
    const pregunta = page.locator('dialog.kovra-pregunta[open]');
    await page.click('#btnVerificarTodo');
    await pregunta.waitFor();
    assert.match(await pregunta.locator('.kovra-pregunta-texto').textContent(), /^Se recorrerá TODA la cadena de auditoría/);
    await pregunta.locator('button', { hasText: 'Cancelar' }).click();
    await pregunta.waitFor({ state: 'detached' });
    await page.waitForTimeout(200);
    assert.equal(pedidos, 0);
    await page.click('#btnVerificarTodo');
    await pregunta.waitFor();
    assert.match(await pregunta.locator('.kovra-pregunta-texto').textContent(), /^Se recorrerá TODA la cadena de auditoría/);
    await pregunta.locator('button', { hasText: 'Aceptar' }).click();
    await page.waitForFunction(() => /cadena íntegra: \d+ registros verificados/.test(document.querySelector('#auditAviso').textContent));
    assert.equal(pedidos, 1);
    assert.equal(nativos, 0, 'ningún cuadro del navegador');
    assert.deepEqual(errores, []);
  } finally {
    await browser.close();
  }
});

test('editing one row with the sqlite3 tool makes verification name that row', async () => {
  sqlite(srv.dir, `UPDATE audit_log SET new_value='{"nombre":"Otra"}' WHERE id=2`);
  const mesA = await (await admin.fetch(`/reports/audit-log/verify?period=${A}`)).json();
  assert.deepEqual(
    { valid: mesA.valid, sealed: mesA.sealed, broken_at: mesA.broken_at, reason: mesA.reason },
    {
      valid: false,
      sealed: false,
      broken_at: 2,
      reason: 'contenido alterado en registro 2: el hash recalculado no coincide con el almacenado',
    },
  );
  const todo = await (await admin.fetch('/reports/audit-log/verify?all=1')).json();
  assert.equal(todo.valid, false);
  assert.equal(todo.scope, 'all');
  assert.equal(todo.broken_at, 2);

  // A keyed row of this month, edited the same way.
  const id = Number(sqlite(srv.dir, 'SELECT MAX(id) FROM audit_log'));
  sqlite(srv.dir, `UPDATE audit_log SET ip_address='10.9.9.9' WHERE id=${id}`);
  const actual = await (await admin.fetch('/reports/audit-log/verify?period=')).json();
  assert.equal(actual.valid, false);
  assert.equal(actual.broken_at, id);
  assert.equal(actual.reason, `contenido alterado en registro ${id}: el hash recalculado no coincide con el almacenado`);
});

test('the page lists the months and links the export of its range', async () => {
  const r = await admin.fetch(`/reports/audit-log?from=${A}-01&to=${B}-10`);
  assert.equal(r.status, 200);
  const html = await r.text();
  assert.match(html, /Pista de Auditoría/);
  for (const p of [A, B]) assert.match(html, new RegExp(`<option value="${p}"`));
  assert.match(html, new RegExp(`/reports/audit-log/export\\?from=${A}-01&amp;to=${B}-10`));
  const datos = await (await admin.fetch(`/reports/audit-log/data?from=${A}-01&to=${B}-10`)).json();
  assert.deepEqual(datos.data.map((f) => f.id), [3, 2, 1]);
  // The time the user reads on a clock, not a UTC-labelled one.
  assert.equal(datos.data[2].created_at, `${A}-05 09:00:00`);
});

test('requests without a session leave no row; a session\'s row keeps a bounded, escaped path', async () => {
  const antes = filas();
  const grande = 'x'.repeat(200 * 1024);
  for (const path of ['/health', '/static/a%0D%0Ab.css', '/login/otra', '/no/existe', '/api/v1/x', `/static/${grande}`]) {
    const r = await srv.fetch(path, { method: 'POST', headers: { 'content-type': 'text/plain' }, body: grande });
    await r.arrayBuffer();
  }
  assert.equal(filas(), antes, 'sin sesión no se escribe nada');
  const r = await enviar(admin, 'POST', '/no/existe%0D%0AX-Falso:%201');
  await r.arrayBuffer();
  assert.equal(filas(), antes + 1, 'con sesión una ruta desconocida sí se registra');
  assert.equal(sqlite(srv.dir, 'SELECT table_name FROM audit_log ORDER BY id DESC LIMIT 1'), '/no/existe\\x0D\\x0AX-Falso: 1');
  const largo = await enviar(admin, 'DELETE', `/no/${'y'.repeat(5000)}`);
  await largo.arrayBuffer();
  assert.ok(Number(sqlite(srv.dir, 'SELECT length(table_name) FROM audit_log ORDER BY id DESC LIMIT 1')) <= 201);
});

test('a chain re-chained without the key fails verification; a folder restored without its key warns at start', async () => {
  const otro = await startServer();
  try {
    const c = await login(otro);
    await (await enviar(c, 'POST', '/invoice/save')).arrayBuffer();
    const ok = await (await c.fetch('/reports/audit-log/verify?all=1')).json();
    assert.equal(ok.valid, true, ok.reason);
    // Someone with the database file and without the key rewrites every
    // hash in the plain form: the chain links, but no longer verifies.
    const filasOtro = JSON.parse(sqlite(otro.dir, `SELECT json_group_array(json_array(id, user_id, action, module, table_name, record_id, old_value, new_value, ip_address, created_at)) FROM (SELECT * FROM audit_log ORDER BY id)`));
    let prev = 'GENESIS';
    const sql = [];
    for (const f of filasOtro) {
      const h = createHash('sha256').update([prev, ...f].join('|'), 'utf8').digest('hex');
      sql.push(`UPDATE audit_log SET prev_hash=${q(prev)}, record_hash=${q(h)} WHERE id=${f[0]};`);
      prev = h;
    }
    sqlite(otro.dir, sql.join('\n'));
    const roto = await (await c.fetch('/reports/audit-log/verify?all=1')).json();
    assert.equal(roto.valid, false);
    assert.match(roto.reason, /sin la firma de la clave maestra/);

    // The folder moved to a machine without data/master.key.
    await otro.stop('SIGTERM', { keepDir: true });
    sqlite(otro.dir, 'DELETE FROM audit_log; DELETE FROM audit_chain_key;');
    const sinClave = await startServer({ dir: otro.dir });
    try {
      const c2 = await login(sinClave);
      await (await enviar(c2, 'POST', '/invoice/save')).arrayBuffer();
      await sinClave.stop('SIGTERM', { keepDir: true });
    } finally {
      await sinClave.stop('SIGTERM', { keepDir: true });
    }
    const { rmSync } = await import('node:fs');
    rmSync(join(otro.dir, 'data', 'master.key'));
    const nueva = await startServer({ dir: otro.dir });
    try {
      await nueva.waitFor('firmada con otra clave maestra');
      assert.match(nueva.stdout, /la clave de data\/master\.key se acaba de crear/);
      assert.match(nueva.stdout, /Guarde siempre data\/master\.key junto con los respaldos/);
    } finally {
      await nueva.stop();
    }
  } finally {
    await otro.stop();
  }
});
