// A write sent again is answered as a repeat, whichever door it came by:
// the API keys an invoice by the caller's Idempotency-Key (or, without one,
// by its user and body for the two minutes a retry takes), and the second
// answer is the first one with "duplicado": true; the same key with another
// body is refused. Updates and deletes are applied every time. MCP answers no notification and runs no tool for one,
// and keeps a tool name to its length. An agent's invoice leaves its own
// audit entry. A fiscal document is not dated after tomorrow, and an old one
// that was does not hold its series back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { startServer, sqlite } from './harness.mjs';
import { entrarComo, enviar } from './crash.mjs';
import { cincoRenglones, sembrar } from './invoice-support.mjs';
import { agenteConToken, conectarMCP, llamarMCP } from './ai-tools-support.mjs';
import { sucursalConClaves } from './pos-support.mjs';
import { CajaOffline } from './pos-till.mjs';

let srv, c;
const q = (sql) => sqlite(srv.dir, sql);
const n = (sql) => Number(q(sql));
const CLAVE_API = 'kovra2_api_' + '4e'.repeat(32);

before(async () => {
  srv = await startServer();
  sembrar(srv.dir, 1000);
  const hash = createHash('sha256').update(CLAVE_API).digest('hex');
  q(`INSERT INTO users (user_id, last_name, first_name, status, api_enabled) VALUES ('70', 'API', 'integrador', 1, 1);
     INSERT INTO user_login (user_id, username, user_type, status) VALUES ('70', 'integrador', 1, 1);
     INSERT INTO api_tokens (user_id, nombre, token_hash) VALUES ('70', 'integrador', '${hash}');`);
  c = await entrarComo(srv.url);
});
after(async () => { await srv?.stop(); });

async function api(ruta, cuerpo, cabeceras = {}) {
  const r = await fetch(srv.url + ruta, { method: 'POST', body: JSON.stringify(cuerpo),
    headers: { authorization: `Bearer ${CLAVE_API}`, 'content-type': 'application/json', ...cabeceras } });
  return { http: r.status, ...(await r.json()) };
}

// P1 × 1 at 10 with its 16 %: 11.60, on credit.
const OTRO_CUERPO = 'La clave de idempotencia ya se usó para otra petición con otros datos; use una clave nueva.';
const factura = (nota) => ({ cliente_id: '7', tipo_venta: 'credit_sale', lineas: [{ producto: 'P1', cantidad: '1', precio: '10.00', iva_porc: '16', descripcion: nota }] });

test('la API contesta una repetición como repetición: sin cabecera, con la misma Idempotency-Key y con dos distintas', async () => {
  const antes = n('SELECT COUNT(*) FROM invoice');
  // The same body twice without a header: one invoice, the second answer
  // the first one's members with "duplicado": true.
  const a = await api('/api/v1/facturas', factura('sin cabecera'));
  const b = await api('/api/v1/facturas', factura('sin cabecera'));
  assert.equal(a.http, 200, JSON.stringify(a));
  assert.equal(a.duplicado, undefined);
  assert.deepEqual(b, { ...a, duplicado: true });
  assert.equal(n('SELECT COUNT(*) FROM invoice') - antes, 1);

  // Two different keys: two invoices of the same body.
  const x = await api('/api/v1/facturas', factura('con cabecera'), { 'Idempotency-Key': 'pedido-1' });
  const y = await api('/api/v1/facturas', factura('con cabecera'), { 'Idempotency-Key': 'pedido-2' });
  assert.deepEqual([x.http, y.http, x.duplicado, y.duplicado], [200, 200, undefined, undefined], JSON.stringify([x, y]));
  assert.notEqual(x.invoice_id, y.invoice_id);
  // The same key again with the same body: the first answer; with another
  // body: refused, nothing written.
  assert.deepEqual(await api('/api/v1/facturas', factura('con cabecera'), { 'Idempotency-Key': 'pedido-1' }), { ...x, duplicado: true });
  const z = await api('/api/v1/facturas', { ...factura('otra cosa'), cliente_id: '7' }, { 'Idempotency-Key': 'pedido-1' });
  assert.deepEqual(z, { http: 422, error: OTRO_CUERPO });
  assert.equal(n('SELECT COUNT(*) FROM invoice') - antes, 3);
  assert.equal(n("SELECT COUNT(*) FROM invoice_details WHERE description = 'otra cosa'"), 0);

  // A credit note through the API's generic resource, keyed by its header.
  const id = q(`SELECT id FROM invoice WHERE invoice = ${x.invoice_id}`);
  const nota = { invoice_id: id, reason: 'Descuento', lineas: [{ producto: 'P1', descripcion: 'Producto 1', cantidad: '1', precio: '5.00', iva: '16' }] };
  const n1 = await api('/api/v1/notas_credito', nota, { 'Idempotency-Key': 'nota-1' });
  const n2 = await api('/api/v1/notas_credito', nota, { 'Idempotency-Key': 'nota-1' });
  assert.equal(n1.status, 1, JSON.stringify(n1));
  assert.deepEqual(n2, { ...n1, duplicado: true });
  assert.equal(n(`SELECT COUNT(*) FROM credit_note WHERE invoice_id = ${id}`), 1);
});

// The header is the key of every API write, the page saves it calls in
// process included: the same key twice is one document, and with another
// body it is refused.
test('la misma Idempotency-Key dos veces es un solo documento en cada escritura de la API', async () => {
  const casos = [
    ['/api/v1/inventario/ajustes', (i) => ({ almacen: 'WH-MAIN', nota: `n${i}`, items: [{ producto: 'P3', cantidad: String(i) }] }), 'store_adjustment'],
    ['/api/v1/cotizaciones', (i) => ({ customer_id: '7', lineas: [{ producto: 'P1', cantidad: String(i), precio: '10' }] }), 'quotation'],
    ['/api/v1/clientes', (i) => ({ nombre: `Cliente ${i}` }), 'customer_information'],
  ];
  for (const [ruta, cuerpo, tabla] of casos) {
    const antes = n(`SELECT COUNT(*) FROM ${tabla}`);
    const clave = { 'Idempotency-Key': `k-${tabla}` };
    const a = await api(ruta, cuerpo(1), clave);
    assert.ok(a.http < 300, `${ruta}: ${JSON.stringify(a)}`);
    assert.deepEqual(await api(ruta, cuerpo(1), clave), { ...a, duplicado: true }, ruta);
    assert.deepEqual(await api(ruta, cuerpo(2), clave), { http: 422, error: OTRO_CUERPO }, ruta);
    assert.equal(n(`SELECT COUNT(*) FROM ${tabla}`) - antes, 1, ruta);
    assert.ok((await api(ruta, cuerpo(3), { 'Idempotency-Key': `otra-${tabla}` })).http < 300, ruta);
    assert.equal(n(`SELECT COUNT(*) FROM ${tabla}`) - antes, 2, ruta);
  }
});

test('sin clave, el mismo cuerpo es repetición solo dentro de la ventana de reintento', async () => {
  // An identical sale two minutes after the first (its key row aged past
  // the window) is a second sale; within the window it is the first one's
  // answer.
  const antes = n('SELECT COUNT(*) FROM invoice');
  const a = await api('/api/v1/facturas', factura('segunda venta'));
  assert.equal(a.http, 200, JSON.stringify(a));
  assert.deepEqual(await api('/api/v1/facturas', factura('segunda venta')), { ...a, duplicado: true });
  q("UPDATE orchestrator_claves SET creada_en = datetime(creada_en, '-121 seconds') WHERE tabla = 'invoice'");
  const b = await api('/api/v1/facturas', factura('segunda venta'));
  assert.deepEqual([b.http, b.duplicado], [200, undefined], JSON.stringify(b));
  assert.notEqual(b.invoice_id, a.invoice_id);
  assert.deepEqual(await api('/api/v1/facturas', factura('segunda venta')), { ...b, duplicado: true });
  assert.equal(n('SELECT COUNT(*) FROM invoice') - antes, 2);

  // The page's form without its one-time value (a script's post) by the
  // same rule: a repeat within the window, a second sale after it.
  const f = cincoRenglones({ nota: 'segunda venta por la página' });
  const porPagina = async () => (await enviar(c, { path: '/invoice/save', body: f.toString(), headers: { 'content-type': 'application/x-www-form-urlencoded' } })).json();
  const p1 = await porPagina();
  assert.equal(p1.status, 1, JSON.stringify(p1));
  assert.deepEqual(await porPagina(), { ...p1, duplicado: true });
  q("UPDATE orchestrator_claves SET creada_en = datetime(creada_en, '-121 seconds') WHERE tabla = 'invoice'");
  const p2 = await porPagina();
  assert.deepEqual([p2.status, p2.duplicado], [1, undefined], JSON.stringify(p2));
  assert.notEqual(p2.invoice_id, p1.invoice_id);
  assert.equal(n("SELECT COUNT(DISTINCT invoice_id) FROM invoice_details WHERE description = 'segunda venta por la página'"), 2);
});

test('una actualización y un borrado se aplican cada vez; crear un código que existe es 409', async () => {
  const pedir = async (metodo, ruta, cuerpo, cabeceras = {}) => {
    const r = await fetch(srv.url + ruta, { method: metodo, body: cuerpo === undefined ? undefined : JSON.stringify(cuerpo),
      headers: { authorization: `Bearer ${CLAVE_API}`, 'content-type': 'application/json', ...cabeceras } });
    return { http: r.status, ...(await r.json()) };
  };
  const precio = () => q("SELECT price FROM product_information WHERE product_id = 'REP-1'");
  const nuevo = { codigo: 'REP-1', nombre: 'Repetible', precio: '30' };
  assert.equal((await pedir('POST', '/api/v1/productos', nuevo)).http, 200);
  assert.deepEqual(await pedir('POST', '/api/v1/productos', nuevo), { http: 409, error: 'API: ya existe un producto con ese código; use PUT para actualizarlo' });
  for (const p of ['20', '30', '20']) {
    const r = await pedir('PUT', '/api/v1/productos/REP-1', { precio: p });
    assert.deepEqual([r.http, r.duplicado], [200, undefined], JSON.stringify(r));
    assert.equal(Number(precio()), Number(p));
  }
  assert.equal((await pedir('DELETE', '/api/v1/productos/REP-1')).http, 200);
  assert.equal(n("SELECT COUNT(*) FROM product_information WHERE product_id = 'REP-1'"), 0);
  // Created again with the first body: a new product, not a repeat.
  const otra = await pedir('POST', '/api/v1/productos', nuevo);
  assert.deepEqual([otra.http, otra.duplicado], [200, undefined], JSON.stringify(otra));
  assert.equal(n("SELECT COUNT(*) FROM product_information WHERE product_id = 'REP-1'"), 1);

  // With a key: the same body is the first answer (not the 409 its own
  // product would give), another body under it is refused and writes
  // nothing; a repeated delete is the first delete's answer.
  const k = { 'Idempotency-Key': 'alta-P1' };
  const p1 = await pedir('POST', '/api/v1/productos', { codigo: 'REP-P1', nombre: 'Uno', precio: '5' }, k);
  assert.equal(p1.http, 200, JSON.stringify(p1));
  assert.deepEqual(await pedir('POST', '/api/v1/productos', { codigo: 'REP-P1', nombre: 'Uno', precio: '5' }, k), { ...p1, duplicado: true });
  assert.deepEqual(await pedir('POST', '/api/v1/productos', { codigo: 'REP-P2', nombre: 'Dos', precio: '5' }, k), { http: 422, error: OTRO_CUERPO });
  assert.equal(n("SELECT COUNT(*) FROM product_information WHERE product_id = 'REP-P2'"), 0);
  const sinCodigo = { 'Idempotency-Key': 'alta-sin-codigo' };
  const g1 = await pedir('POST', '/api/v1/productos', { nombre: 'Sin código', precio: '5' }, sinCodigo);
  assert.deepEqual(await pedir('POST', '/api/v1/productos', { nombre: 'Sin código', precio: '5' }, sinCodigo), { ...g1, duplicado: true });
  const kb = { 'Idempotency-Key': 'baja-P1' };
  const b1 = await pedir('DELETE', '/api/v1/productos/REP-P1', undefined, kb);
  assert.equal(b1.http, 200, JSON.stringify(b1));
  assert.deepEqual(await pedir('DELETE', '/api/v1/productos/REP-P1', undefined, kb), { ...b1, duplicado: true });
});

test('la página contesta el mismo envío dos veces como ya registrado', async () => {
  const f = cincoRenglones({ nota: 'un envío' });
  f.set('form_unavez', 'pagina-1');
  const enviarlo = async () => (await enviar(c, { path: '/invoice/save', body: f.toString(), headers: { 'content-type': 'application/x-www-form-urlencoded' } })).json();
  const a = await enviarlo(), b = await enviarlo();
  assert.equal(a.status, 1, JSON.stringify(a));
  assert.deepEqual(b, { ...a, duplicado: true });
  assert.equal(n("SELECT COUNT(*) FROM invoice_details WHERE description = 'un envío'"), 1);
});

test('MCP: una notificación no tiene respuesta ni ejecuta la herramienta; un nombre enorme se recorta', async () => {
  const agente = await agenteConToken(c, srv.dir, 'Avisos', { operador: '1', crear: ['new_invoice', 'manage_invoice'] });
  const rpc = (cuerpo) => fetch(srv.url + '/mcp', { method: 'POST', body: JSON.stringify(cuerpo),
    headers: { authorization: `Bearer ${agente.token}`, 'content-type': 'application/json', accept: 'application/json, text/event-stream' } });
  const borradores = () => n("SELECT COUNT(*) FROM invoice WHERE is_draft = 'yes'");
  const antes = borradores();
  const aviso = await rpc({ jsonrpc: '2.0', method: 'tools/call',
    params: { name: 'invoice_create_draft', arguments: { customer_id: 7, items: [{ product_id: 'P1', quantity: 1, rate: 10 }] } } });
  assert.deepEqual([aviso.status, await aviso.text()], [202, '']);
  assert.equal(borradores(), antes, 'no draft was written for a notification');
  // The same call with an id runs, and is answered.
  const pedido = await rpc({ jsonrpc: '2.0', id: 9, method: 'tools/call',
    params: { name: 'invoice_create_draft', arguments: { customer_id: 7, items: [{ product_id: 'P1', quantity: 1, rate: 10 }] } } });
  const respuesta = await pedido.json();
  assert.equal(JSON.parse(respuesta.result.content[0].text).status, 'ok', JSON.stringify(respuesta));
  assert.equal(borradores(), antes + 1);

  // A name of a mebibyte: answered and audited cut to 64 bytes and "…".
  const enorme = 'x'.repeat(1 << 20);
  const r = await rpc({ jsonrpc: '2.0', id: 10, method: 'tools/call', params: { name: enorme, arguments: {} } });
  const texto = await r.text();
  assert.equal(r.status, 200);
  assert.ok(texto.length < 2000, `answer of ${texto.length} bytes`);
  assert.equal(JSON.parse(texto).result.isError, true);
  assert.ok(texto.includes('x'.repeat(64) + '…'));
  const accion = q("SELECT action FROM audit_log WHERE action LIKE 'mcp_tools_call:x%' ORDER BY id DESC LIMIT 1");
  assert.equal(accion, 'mcp_tools_call:' + 'x'.repeat(64) + '…');
});

test('una factura emitida por un agente deja su entrada de auditoría con la factura', async () => {
  const agente = await agenteConToken(c, srv.dir, 'Emisor', { operador: '1', crear: ['new_invoice', 'manage_invoice'] });
  const mcp = await conectarMCP(srv, agente.token);
  try {
    const b = await llamarMCP(mcp, 'invoice_create_draft', { customer_id: 7, items: [{ product_id: 'P2', quantity: 1, rate: 20 }] });
    const p = await llamarMCP(mcp, 'invoice_post', { draft_id: b.draft_id });
    assert.equal(p.status, 'ok', JSON.stringify(p));
    const fila = q(`SELECT id FROM invoice WHERE invoice = ${p.invoice_id}`);
    assert.equal(q(`SELECT action || ' ' || module || ' ' || table_name || ' ' || record_id FROM audit_log
      WHERE table_name = 'invoice' AND module = 'facturacion' AND record_id = '${fila}'`), `create facturacion invoice ${fila}`);
  } finally {
    await mcp.close();
  }
});

test('un documento fiscal no se fecha después de hoy, y uno guardado así no detiene su serie', async () => {
  const hoy = q("SELECT date('now', 'localtime')");
  const pasado = q("SELECT date('now', 'localtime', '+2 days')");
  const manana = q("SELECT date('now', 'localtime', '+1 day')");
  // The page and the API refuse a date after today, naming both dates;
  // nothing is numbered. Tomorrow is refused too: an invoice dated tomorrow
  // would hold back every invoice of today.
  const numeradas = n('SELECT COUNT(*) FROM invoice');
  for (const fecha of [pasado, manana]) {
    const f = cincoRenglones();
    f.set('invoice_date', fecha);
    const rp = await enviar(c, { path: '/invoice/save', body: f.toString(), headers: { 'content-type': 'application/x-www-form-urlencoded' } });
    const bp = await rp.json();
    assert.equal(rp.status, 400, JSON.stringify(bp));
    assert.equal(bp.error, `La fecha de la factura (${fecha}) es posterior a hoy (${hoy}): un documento fiscal no se emite con una fecha que no ha llegado. Revise la fecha del documento.`);
    const ra = await api('/api/v1/facturas', { ...factura('futura'), fecha });
    assert.deepEqual([ra.http, ra.error], [400, bp.error]);
  }
  assert.equal(n('SELECT COUNT(*) FROM invoice'), numeradas);
  const fm = cincoRenglones();
  fm.set('invoice_date', hoy);
  assert.equal((await enviar(c, { path: '/invoice/save', body: fm.toString(), headers: { 'content-type': 'application/x-www-form-urlencoded' } })).status, 200);

  // An invoice stored before this rule, dated a year ahead of the day it
  // was issued (its vouchers' day): today's invoices go on, and it stays.
  const ultima = q('SELECT id FROM invoice ORDER BY invoice DESC LIMIT 1');
  q(`UPDATE invoice SET date = '2027-12-27' WHERE id = ${ultima}`);
  const fh = cincoRenglones();
  fh.set('invoice_date', hoy);
  const rh = await enviar(c, { path: '/invoice/save', body: fh.toString(), headers: { 'content-type': 'application/x-www-form-urlencoded' } });
  assert.equal(rh.status, 200, JSON.stringify(await rh.clone().json()));
  assert.equal(q(`SELECT date FROM invoice WHERE id = ${ultima}`), '2027-12-27');

  // A till's offline sale keeps the date it was printed with, a future one
  // too; it holds no series back either.
  const { branch, claves } = await sucursalConClaves(c, 'FEC', ['T1']);
  const caja = new CajaOffline(srv.url, { terminal: 'T1', branch: branch.id, apiKey: claves.T1 });
  assert.equal((await caja.reservarBloque(5)).status, 200);
  const venta = caja.vender([{ product_code: 'P1', quantity: 1, unit_price: 10, tax_rate: 16, description: 'adelantada' }],
    [{ method: 'efectivo', amount: 11.6 }], { created_at: `${pasado}T10:00:00-04:00` });
  const rv = await caja.subir(venta);
  assert.equal(rv.status, 200, JSON.stringify(rv.data));
  assert.equal(q('SELECT date FROM invoice WHERE offline_invoice_no IS NOT NULL'), pasado);
  assert.equal((await enviar(c, { path: '/invoice/save', body: fh.toString(), headers: { 'content-type': 'application/x-www-form-urlencoded' } })).status, 200);
});
