// Lots and expiry, cycle counts and reorder suggestions against the real
// binary: lot registration and the expiry alerts; a count opened from the
// stock the movements give, counted and closed in one transaction, after
// which the kardex and the on-hand stock agree with what was counted; a
// count closed twice, or by two requests at once, corrects once; reorder
// policies and suggestions; and bad input on the form routes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { probarEntradasMalas } from './bad-input.mjs';

let srv, master;
const q = (sql) => sqlite(srv.dir, sql);

function postar(path, campos) {
  return master.fetch(path, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': master.cookies.get('kovra_csrf'), accept: 'application/json' },
    body: new URLSearchParams(campos).toString(),
  });
}
async function json(p) { const res = await p; return { status: res.status, body: await res.json() }; }
const leer = async (path) => (await master.fetch(path)).json();
// On-hand stock of a product code in all warehouses, by the signed-sum rule.
const stock = (code) => Number(q(`SELECT COALESCE(SUM(CASE WHEN movement_type IN ('purchase','adjustment_add','return_customer','transfer_in')
  THEN quantity WHEN movement_type IN ('sale','delivery','adjustment_remove','return_supplier','consumo','transfer_out') THEN -quantity
  ELSE 0 END), 0) FROM stock_movement WHERE product_id = (SELECT id FROM product_information WHERE product_id = '${code}')`));
const entra = (code, qty, tipo = 'adjustment_add', wh = 'WH-MAIN') => q(`INSERT INTO stock_movement (movement_type, product_id,
  warehouse_id, quantity, unit_cost, reference_type, reference_id, date, is_posted, posted_at, created_at) SELECT '${tipo}', id,
  '${wh}', ${qty}, 1, 'adjustment', 0, '2026-01-10', 1, '2026-01-10', '2026-01-10' FROM product_information WHERE product_id = '${code}'`);

before(async () => {
  srv = await startServer();
  master = await entrar(srv.url, 'admin', 'tovik482');
  for (const [code, tipo] of [['101', 'venta'], ['102', 'venta'], ['103', 'consumo'], ['104', 'servicio'], ['201', 'venta']]) {
    const r = await postar('/product/save', { product_id: code, product_name: 'Artículo ' + code, item_type: tipo });
    assert.equal(r.status, 200);
  }
  q(`UPDATE product_information SET status = 1, cost = CASE product_id WHEN '101' THEN 2 WHEN '102' THEN 3 WHEN '103' THEN 1.5 ELSE 0 END`);
  entra('101', 10); entra('102', 6); entra('103', 4, 'adjustment_add', 'WH-CONSUMO');
  // A sale that the purchased-less-invoiced figure would not see: the count expects 6 − 1 = 5.
  entra('102', 1, 'sale');
});
after(async () => { await srv?.stop(); });

test('lotes: un segundo registro suma al mismo lote, las caducidades listan primero lo vencido', async () => {
  const alta = (campos) => json(postar('/inventory/lots', campos));
  const a = await alta({ product_id: '201', lot_code: ' L1 ', quantity: '10', unit_cost: '2', expiry_date: '2020-01-31' });
  assert.equal(a.status, 200, JSON.stringify(a.body));
  assert.equal(a.body.msg, 'Lote registrado');
  const b = await alta({ product_id: '201', lot_code: 'L1', quantity: '5', unit_cost: '0' });
  assert.equal(b.body.id, a.body.id);
  assert.equal(q(`SELECT quantity_received || '|' || quantity_available || '|' || unit_cost || '|' || expiry_date || '|' || status
    FROM product_lot WHERE id = ${a.body.id}`), '15.0|15.0|2.0|2020-01-31|active');
  const hoy = q(`SELECT date('now', 'localtime')`);
  const en10 = q(`SELECT date('now', 'localtime', '+10 days')`);
  const en45 = q(`SELECT date('now', 'localtime', '+45 days')`);
  assert.equal((await alta({ product_id: '201', lot_code: 'L2', quantity: '3', unit_cost: '4', expiry_date: en10 })).status, 200);
  assert.equal((await alta({ product_id: '201', lot_code: 'L3', quantity: '1', unit_cost: '1', expiry_date: en45 })).status, 200);
  assert.equal((await alta({ product_id: '201', lot_code: 'SIN', quantity: '2' })).status, 200);
  for (const [campos, msg] of [
    [{ product_id: '201', lot_code: 'X', quantity: '1', expiry_date: '31/12/2026' }, 'la fecha de caducidad "31/12/2026" no es una fecha'],
    [{ product_id: '201', lot_code: '   ', quantity: '1' }, 'el lote necesita un código'],
    [{ product_id: '201', lot_code: 'X', quantity: '0' }, 'Falta el producto o la cantidad'],
  ]) {
    const r = await alta(campos);
    assert.equal(r.status, 400);
    assert.equal(r.body.error, msg);
  }
  // Window 30: the expired lot first (critical), the one in 10 days warning; 45 days out is absent; no expiry never shows.
  const d = await leer('/inventory/expiry/data?dias=abc');
  assert.equal(d.dias, 30);
  assert.deepEqual(d.data.map((x) => [x.LotCode, x.Severidad]), [['L1', 'critical'], ['L2', 'warning']]);
  assert.ok(d.data[0].DaysLeft < 0);
  assert.equal(d.data[1].DaysLeft, 10);
  assert.equal(d.data[0].ProductName, 'Artículo 201');
  assert.equal(d.total, 15 * 2 + 3 * 4);
  assert.equal(d.critico, 30);
  const d60 = await leer('/inventory/expiry/data?dias=60');
  assert.deepEqual(d60.data.map((x) => [x.LotCode, x.Severidad]), [['L1', 'critical'], ['L2', 'warning'], ['L3', 'info']]);
  assert.ok(hoy.length === 10);
  const page = await master.fetch('/inventory/expiry');
  assert.equal(page.status, 200);
  assert.match(await page.text(), /Caducidades — FEFO/);
});

async function abrir(extra = {}) {
  const r = await json(postar('/inventory/cycle-count/open', { scope: 'full', note: 'conteo', ...extra }));
  assert.equal(r.status, 200, JSON.stringify(r.body));
  return r.body;
}
async function lineas(id) { return (await leer(`/inventory/cycle-count/data?id=${id}`)).lineas; }
async function anotar(id, linea, cantidad) {
  const r = await json(postar('/inventory/cycle-count/count', { cycle_id: String(id), line_id: String(linea), quantity: String(cantidad) }));
  assert.equal(r.status, 200, JSON.stringify(r.body));
}

test('un conteo espera el stock de los movimientos y al cerrarlo el kárdex y el stock quedan en lo contado', async () => {
  const c = await abrir();
  assert.equal(c.msg, 'Conteo abierto');
  assert.equal(c.codigo, `CC-${String(c.id).padStart(6, '0')}`);
  const ls = await lineas(c.id);
  const por = (p) => ls.filter((l) => l.product_id === p);
  // Product lines expect the movements' stock; the service and lot-less products without stock get none;
  // the product with lots gets one line per lot holding stock.
  assert.equal(por(101)[0].esperado, 10);
  assert.equal(por(102)[0].esperado, 5);
  assert.equal(por(103)[0].esperado, 4);
  assert.equal(por(104).length, 0);
  assert.deepEqual(por(201).map((l) => l.lot_code).sort(), ['L1', 'L2', 'L3', 'SIN']);
  assert.equal(por(101)[0].costo_unitario, 2);
  // Counted: 101 two short, 102 two over, 103 as expected, lot L2 one short.
  await anotar(c.id, por(101)[0].linea_id, 8);
  await anotar(c.id, por(102)[0].linea_id, 7);
  await anotar(c.id, por(103)[0].linea_id, 4);
  const l2 = por(201).find((l) => l.lot_code === 'L2');
  await anotar(c.id, l2.linea_id, 2);
  const otra = await json(postar('/inventory/cycle-count/count', { cycle_id: String(c.id), line_id: String(por(101)[0].linea_id), quantity: '1' }));
  assert.equal(otra.status, 400);
  assert.equal(otra.body.error, 'la línea ya fue contada; no se puede volver a anotar');
  const resumen = (await leer(`/inventory/cycle-count/data?id=${c.id}`)).resumen;
  assert.equal(resumen.contadas, 4);
  assert.equal(resumen.descuadres, 3);
  assert.equal(resumen.exactitud, 25);
  // Another movement between opening and closing stays: the close corrects by the difference counted.
  const cerrar = await json(postar('/inventory/cycle-count/close', { cycle_id: String(c.id), reason: 'merma' }));
  assert.equal(cerrar.status, 200, JSON.stringify(cerrar.body));
  assert.equal(cerrar.body.msg, 'Conteo cerrado');
  assert.equal(cerrar.body.lineas, 3);
  // −2 × 2 + 2 × 3 − 1 × 4 = −2: a shortage, cost of goods sold debited against inventory.
  assert.equal(cerrar.body.valor, -2);
  assert.equal(stock('101'), 8);
  assert.equal(stock('102'), 7);
  assert.equal(stock('103'), 4);
  assert.equal(q(`SELECT quantity_available FROM product_lot WHERE id = ${l2.lot_id}`), '2.0');
  for (const [code, qty] of [['101', 8], ['102', 7]]) {
    const k = await leer(`/reports/kardex/data?product_id=${code}&from=2020-01-01&to=2099-12-31`);
    assert.equal(k.final_qty, qty, `kárdex de ${code}`);
  }
  const ref = c.codigo;
  assert.equal(q(`SELECT COUNT(*) FROM stock_movement WHERE reference_no = '${ref}'`), '3');
  assert.equal(q(`SELECT COUNT(*) FROM cycle_count_adjustment a JOIN cycle_count_line l ON l.id = a.cycle_line_id WHERE l.cycle_id = ${c.id}`), '3');
  assert.equal(q(`SELECT COUNT(*) FROM store_adjustment_details WHERE adjustment_no = '${ref}'`), '3');
  assert.equal(q(`SELECT VNo || '|' || Debit || '|' || Narration || '|' || LedgerComment FROM acc_vaucher WHERE referenceNo = '${ref}'`),
    `${cerrar.body.asiento}|2|Ajuste por inventario cíclico (faltante)|3 líneas ajustadas`);
  assert.equal(q(`SELECT status FROM cycle_count WHERE id = ${c.id}`), 'closed');
  // Closing again changes nothing.
  const otraVez = await json(postar('/inventory/cycle-count/close', { cycle_id: String(c.id) }));
  assert.equal(otraVez.status, 400);
  assert.equal(otraVez.body.error, `el conteo ${c.id} ya está closed y no se puede volver a cerrar`);
  assert.equal(q(`SELECT COUNT(*) FROM stock_movement WHERE reference_no = '${ref}'`), '3');
  const nada = await json(postar('/inventory/cycle-count/close', { cycle_id: '999999' }));
  assert.equal(nada.body.error, 'no se encontró el conteo 999999');
});

test('dos cierres del mismo conteo a la vez corrigen el stock una sola vez', async () => {
  for (let ronda = 0; ronda < 3; ronda++) {
    const antes = stock('101');
    const c = await abrir();
    const l = (await lineas(c.id)).find((x) => x.product_id === 101);
    assert.equal(l.esperado, antes);
    await anotar(c.id, l.linea_id, antes + 3);
    const rs = await Promise.all([0, 1, 2].map(() => json(postar('/inventory/cycle-count/close', { cycle_id: String(c.id) }))));
    assert.deepEqual(rs.map((r) => r.status).sort(), [200, 400, 400], JSON.stringify(rs.map((r) => r.body)));
    assert.equal(stock('101'), antes + 3);
    assert.equal(q(`SELECT COUNT(*) FROM stock_movement WHERE reference_no = '${c.codigo}'`), '1');
    assert.equal(q(`SELECT COUNT(*) FROM acc_vaucher WHERE referenceNo = '${c.codigo}'`), '1');
  }
});

test('los rechazos al abrir y anotar, y las entradas malas', async () => {
  for (const [campos, msg] of [
    [{ scope: 'location', scope_value: 'x' }, 'ámbito de conteo no válido: location'],
    [{ scope: 'category', scope_value: ' ' }, 'indique el valor del ámbito category'],
    [{ scope: 'abc', scope_value: 'D' }, 'la clasificación ABC debe ser A, B o C'],
    [{ scope: 'abc', scope_value: 'a' }, 'el ámbito elegido no tiene ningún producto activo'],
    [{ scope: 'supplier', scope_value: '424242' }, 'el ámbito elegido no tiene ningún producto activo'],
  ]) {
    const r = await json(postar('/inventory/cycle-count/open', campos));
    assert.equal(r.status, 400, JSON.stringify(campos));
    assert.equal(r.body.error, msg);
  }
  const c = await abrir();
  const l = (await lineas(c.id))[0];
  for (const [cantidad, msg] of [['-1', 'la cantidad contada no puede ser negativa'], ['x', 'La cantidad contada no es un número']]) {
    const r = await json(postar('/inventory/cycle-count/count', { cycle_id: String(c.id), line_id: String(l.linea_id), quantity: cantidad }));
    assert.equal(r.status, 400);
    assert.equal(r.body.error, msg);
  }
  const ajena = await json(postar('/inventory/cycle-count/count', { cycle_id: '999999', line_id: String(l.linea_id), quantity: '1' }));
  assert.equal(ajena.body.error, `no se encontró la línea ${l.linea_id} del conteo 999999`);
  await probarEntradasMalas(master, srv.dir, {
    ruta: '/inventory/cycle-count/count', forma: 'form', numericos: ['cycle_id', 'line_id', 'quantity'],
    valido: { cycle_id: String(c.id), line_id: String(l.linea_id), quantity: '0' }, opcionales: { note: '' },
  });
  await probarEntradasMalas(master, srv.dir, {
    ruta: '/inventory/cycle-count/open', forma: 'form', valido: { scope: 'full' }, opcionales: { scope_value: '', note: '' },
  });
  const pagina = await master.fetch('/inventory/cycle-count');
  assert.match(await pagina.text(), /Cerrar y ajustar/);
});

test('punto de pedido: la política, la sugerencia con su caja y el estado de lo guardado', async () => {
  const hub = await master.fetch('/inventory', { redirect: 'manual' });
  assert.equal(hub.status, 302);
  assert.equal(hub.headers.get('location'), '/inventory/reorder');
  const pol = await json(postar('/inventory/reorder/policy', { product_id: '101', lead_time_days: '3', safety_days: '2', min_order_qty: '-5',
    pack_size: '12', action: 'save' }));
  assert.equal(pol.status, 200, JSON.stringify(pol.body));
  assert.equal(pol.body.msg, 'Política guardada');
  assert.equal(q(`SELECT min_order_qty || '|' || pack_size || '|' || active FROM reorder_policy WHERE product_id = 101`), '0.0|12.0|1');
  const cero = await json(postar('/inventory/reorder/policy', { product_id: '102', lead_time_days: '0' }));
  assert.equal(cero.status, 400);
  assert.equal(cero.body.error, 'indique el plazo del proveedor en días; con 0 el punto de pedido no significa nada');
  // An average of 4 a day computed today is kept; the stock of 101 is what the counts left.
  const h = stock('101');
  q(`UPDATE reorder_policy SET avg_daily_demand = 4, computed_on = date('now', 'localtime') WHERE product_id = 101`);
  const d = await leer('/inventory/reorder/data');
  assert.equal(d.revision, 7);
  const g = d.data.find((x) => x.product_id === 101);
  assert.ok(g, JSON.stringify(d));
  assert.equal(g.on_hand, h);
  assert.equal(g.reorder_point, 20);
  // (3 + 2 + 7) × 4 − h, rounded up to boxes of 12.
  assert.equal(g.suggested_qty, Math.ceil((48 - h) / 12) * 12);
  assert.equal(g.estimated_cost, g.suggested_qty * 2);
  assert.equal(g.urgencia, h / 4 <= 3 ? 'critical' : 'warning');
  assert.equal(d.politicas.find((p) => p.ProductID === 101).PackSize, 12);
  const guardar = await json(postar('/inventory/reorder/suggestions', {}));
  assert.equal(guardar.status, 200);
  assert.equal(guardar.body.productos, d.productos);
  const id = q(`SELECT MAX(id) FROM reorder_suggestion WHERE product_id = 101`);
  const sin = await json(postar('/inventory/reorder/suggestion/status', { id, status: 'dismissed', reason: '' }));
  assert.equal(sin.body.error, 'indique por qué se descarta la sugerencia');
  const malo = await json(postar('/inventory/reorder/suggestion/status', { id, status: 'comprado' }));
  assert.equal(malo.body.error, 'estado de sugerencia no válido: comprado');
  const ok = await json(postar('/inventory/reorder/suggestion/status', { id, status: 'ordered', reason: '' }));
  assert.equal(ok.status, 200);
  assert.equal(q(`SELECT status FROM reorder_suggestion WHERE id = ${id}`), 'ordered');
  await probarEntradasMalas(master, srv.dir, {
    ruta: '/inventory/reorder/policy', forma: 'form',
    numericos: ['product_id', 'lead_time_days', 'safety_days', 'min_order_qty', 'pack_size'],
    valido: { product_id: '102', lead_time_days: '3' },
    opcionales: { safety_days: '2', min_order_qty: '0', pack_size: '1', note: '' },
  });
  const pagina = await master.fetch('/inventory/reorder');
  assert.match(await pagina.text(), /Punto de pedido y reposición/);
});
