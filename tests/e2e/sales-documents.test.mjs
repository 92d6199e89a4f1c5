// Quotations, sale orders, delivery orders and returns over HTTP against the
// real binary: sixteen orders racing for the last units (one reserves, the
// others are refused and available stock never goes below zero), a double
// click on a delivery's state button (one change), the pages, and the
// bad-input table of every form route.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrarComo } from './crash.mjs';
import { probarEntradasMalas } from './bad-input.mjs';

let srv, c;
function post(path, form = {}) {
  return c.fetch(path, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': c.cookies.get('kovra_csrf'), accept: 'application/json' },
    body: new URLSearchParams(form).toString(),
  });
}
const valor = (q) => Number(sqlite(srv.dir, q));

// A customer and three products by numeric code: 2001 with 3 units, 2002
// with 50 units, 2003 a service.
before(async () => {
  srv = await startServer();
  sqlite(srv.dir, `
    INSERT INTO customer_information (customer_id, customer_name, address2, status, rif, documento_tipo)
      VALUES (7, 'Ana Pérez', '', 1, 'V12345678', 'cedula');
    INSERT INTO acc_subcode (subTypeId, name, referenceNo, status) VALUES (3, 'Ana Pérez', 7, 1);
    INSERT INTO product_information (id, product_id, product_name, price, cost, status, item_type) VALUES
      (21, '2001', 'Bomba', '100', 40, 1, 'venta'), (22, '2002', 'Filtro', '10', 4, 1, 'venta'),
      (23, '2003', 'Montaje', '50', 0, 1, 'servicio');
    INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, unit_cost, reference_type, reference_id,
      reference_no, date, is_posted, posted_at, created_at) VALUES
      ('purchase', 21, 'WH-MAIN', 3, 40, 'purchase', 1, 'PUR-1', '2026-01-02', 1, '2026-01-02 00:00:00', '2026-01-02 00:00:00'),
      ('purchase', 22, 'WH-MAIN', 50, 4, 'purchase', 1, 'PUR-1', '2026-01-02', 1, '2026-01-02 00:00:00', '2026-01-02 00:00:00');
  `);
  c = await entrarComo(srv.url);
});
after(async () => { await srv?.stop(); });

test('sixteen orders for the last units: one reserves them, the others are refused', async () => {
  const ids = [];
  for (let i = 0; i < 16; i++) {
    const r = await post('/order/save', { customer_id: '7', product_id: '2001', quantity: '3', notes: `pedido ${i}` });
    assert.equal(r.status, 200);
    ids.push((await r.json()).id);
  }
  const respuestas = await Promise.all(ids.map((id) => post(`/order/confirm/${id}`)));
  const cuerpos = await Promise.all(respuestas.map((r) => r.json()));
  const ok = respuestas.filter((r) => r.status === 200);
  assert.equal(ok.length, 1, JSON.stringify(cuerpos));
  for (const [i, r] of respuestas.entries())
    if (r.status !== 200) {
      assert.equal(r.status, 409);
      assert.match(cuerpos[i].error, /^no se pudo reservar el stock del pedido: .+ tiene \d+,\d{2} disponibles y el pedido pide \d+,\d{2}$/);
    }
  assert.equal(valor("SELECT SUM(quantity) FROM stock_reservation WHERE status = 'pending' AND product_id = '21'"), 3);
  assert.equal(valor("SELECT COUNT(*) FROM sale_order WHERE status = 'confirmed'"), 1);
  // Available stock = 3 on hand − 3 reserved = 0, never below.
  sqlite(srv.dir, "UPDATE inventory_flow_config SET enable_reservation = 1");
  const busca = await (await c.fetch('/product/autocomplete?term=2001')).json();
  assert.equal(Number(busca[0].stock), 0);
  sqlite(srv.dir, "UPDATE inventory_flow_config SET enable_reservation = 0");
  // Cancelling the winner frees the units for a second order.
  const ganador = ids[respuestas.findIndex((r) => r.status === 200)];
  assert.equal((await post(`/order/cancel/${ganador}`)).status, 200);
  const otro = ids.find((id) => id !== ganador);
  assert.equal((await post(`/order/confirm/${otro}`)).status, 200);
  assert.equal((await post(`/order/cancel/${otro}`)).status, 200);
  const lista = await (await c.fetch('/order/data')).json();
  assert.equal(lista.data.length, 16);
  assert.match(lista.data[0].order_no, /^ORD-\d{6}$/);
});

test('a double click on a delivery state button makes one change and ships once', async () => {
  const r = await post('/delivery_order/save', { customer_id: '7', product_id: '2002', quantity: '4' });
  assert.equal(r.status, 200);
  const id = (await r.json()).id;
  for (const st of ['confirmed', 'picking', 'packed'])
    assert.equal((await post(`/delivery_order/update-status/${id}`, { status: st })).status, 200, st);
  const dos = await Promise.all([0, 1].map(() => post(`/delivery_order/update-status/${id}`, { status: 'shipped' })));
  assert.deepEqual(dos.map((x) => x.status).sort(), [200, 400]);
  const rechazo = await dos.find((x) => x.status === 400).json();
  assert.equal(rechazo.error, 'Transición de estado no permitida: shipped → shipped');
  assert.equal(valor(`SELECT COUNT(*) FROM stock_movement WHERE movement_type = 'delivery' AND reference_id = ${id}`), 1);
  assert.equal(valor(`SELECT quantity FROM stock_movement WHERE movement_type = 'delivery' AND reference_id = ${id}`), 4);
  const x = await post(`/delivery_order/update-status/${id}`, { status: 'draft' });
  assert.equal(x.status, 400);
  assert.equal((await x.json()).error, 'Transición de estado no permitida: shipped → draft');
  const d = await post(`/delivery_order/delete/${id}`);
  assert.equal(d.status, 400);
  assert.equal((await d.json()).error, 'Solo se pueden eliminar órdenes en estado borrador');
  const data = await (await c.fetch('/delivery_order/data?draw=1&start=0&length=10&search[value]=DO-')).json();
  assert.ok(data.data.some((o) => o.delivery_no === `DO-${id}` && o.status === 'shipped'));
});

test('a shipment sent again under its page\'s one-time value is its first answer, and stock leaves once', async () => {
  const r = await post('/delivery_order/save', { customer_id: '7', product_id: '2002', quantity: '2' });
  const id = (await r.json()).id;
  for (const st of ['confirmed', 'picking', 'packed'])
    assert.equal((await post(`/delivery_order/update-status/${id}`, { status: st })).status, 200, st);
  const envio = { status: 'shipped', form_unavez: `envio-${id}` };
  const primera = await post(`/delivery_order/update-status/${id}`, envio);
  assert.deepEqual([primera.status, await primera.json()], [200, { status: 1, msg: 'Estado actualizado a shipped' }]);
  const otra = await post(`/delivery_order/update-status/${id}`, envio);
  assert.deepEqual([otra.status, await otra.json()], [200, { status: 1, msg: 'Estado actualizado a shipped', duplicado: true }]);
  // Another submission of the same move is refused by the writer in the
  // chain's own words.
  const nueva = await post(`/delivery_order/update-status/${id}`, { status: 'shipped', form_unavez: `otro-envio-${id}` });
  assert.deepEqual([nueva.status, await nueva.json()], [400, { error: 'Transición de estado no permitida: shipped → shipped' }]);
  assert.equal(valor(`SELECT COUNT(*) FROM stock_movement WHERE movement_type = 'delivery' AND reference_id = ${id}`), 1);
  assert.equal(valor(`SELECT COUNT(*) FROM orchestrator_escrituras WHERE tabla = 'delivery_order' AND registro_id = ${id}`), 1);
});

test('a return caps goods and a credit note caps money: neither blocks the other', async () => {
  // 5 Filtros at 10.00 with 16 % VAT: 50 + 8 = 58.00.
  const f = new URLSearchParams({ customer_id: '7', sale_type: 'cash', product_id: '2002', product_quantity: '5',
    product_rate: '10.00', discount: '0', discountvalue: '0.00', vatpercent: '16', vatvalue: '8.00', total_price: '50.00',
    total_vat_amnt: '8.00', grand_total_price: '58.00' });
  const inv = await post('/invoice/save', f);
  assert.equal(inv.status, 200, await inv.clone().text());
  const factura = valor('SELECT MAX(id) FROM invoice');
  const devolver = (quantity) => post('/return/save', { return_type: 'sale', invoice_id: String(factura), product_id: '22', quantity, reason: 'defecto' });
  const nota = (rate) => post('/creditnote/save', { invoice_id: String(factura), reason: 'Ajuste', item_id: '2002',
    item_desc: 'Filtro', item_qty: '1', item_rate: rate, item_vat: '16' });
  // 2 goods back, then their refund: the return takes nothing from the
  // credit, which stays 58.00.
  assert.equal((await devolver('2')).status, 200);
  const mucho = await nota('50.01');
  assert.equal(mucho.status, 409);
  assert.equal((await mucho.json()).error, 'La nota excede lo facturado: de Bs. 58,00 facturados quedan Bs. 58,00 por acreditar');
  // 20 + 16 % = 23.20 for the 2 returned; then the other 3 come back too,
  // and the money for them fits in what is left (34.80).
  assert.equal((await nota('20.00')).status, 200);
  assert.equal((await devolver('3')).status, 200);
  assert.equal((await nota('30.00')).status, 200);
  // Goods: no more than were sold. Money: no more than was invoiced.
  const otra = await devolver('1');
  assert.equal(otra.status, 400);
  assert.equal((await nota('0.01')).status, 409);
  assert.equal(valor(`SELECT COUNT(*) FROM stock_return WHERE invoice_row_id = ${factura}`), 2);
  assert.equal(valor(`SELECT printf('%.2f', SUM(total_amount)) FROM credit_note WHERE invoice_id = ${factura}`), 58);
});

test('the pages answer', async () => {
  const q = await post('/quotation/save', { customer_id: '7', quotdate: '2026-03-10', product_id: '2002', qty: '2', rate: '10' });
  assert.equal(q.status, 200);
  const qid = (await q.json()).id;
  for (const p of ['/quotation/list', '/quotation/new', `/quotation/edit/${qid}`, `/quotation/details/${qid}`,
    `/quotation/print/${qid}`, '/order/list', '/order/add', '/delivery_order/list', '/delivery_order/add',
    '/return/list', '/return/new', '/return/new?type=purchase'])
    assert.equal((await c.fetch(p)).status, 200, p);
  assert.equal((await c.fetch('/quotation/details/NOEXISTE')).status, 404);
  assert.equal((await c.fetch('/order/edit/999')).status, 404);
  assert.equal((await c.fetch('/delivery_order/edit/999')).status, 404);
  const l = await (await c.fetch('/quotation/list/data?draw=3&start=0&length=5000')).json();
  assert.equal(l.draw, 3);
  assert.equal(l.data[0].quot_no, 'QUOT-1');
  assert.equal(l.data[0].amount, 20);
});

test('the document saves refuse bad input with a clear 4xx and no change', async (t) => {
  sqlite(srv.dir, `INSERT INTO delivery_order (id, customer_id, status, date, created_at) VALUES (900, 7, 'draft', '2026-03-10', '2026-03-10 10:00:00')`);
  sqlite(srv.dir, `INSERT INTO quotation (quotation_id, quot_no, quot_description, customer_id, quotdate, item_total_amount, create_by, create_date, status)
    VALUES ('QTESTMALA001', 'QUOT-900', '', '7', '2026-03-10', 0, '1', '2026-03-10', 1)`);
  await t.test('/quotation/save', () => probarEntradasMalas(c, srv.dir, {
    ruta: '/quotation/save', forma: 'form',
    numericos: ['qty', 'rate', 'discount', 'service_qty', 'service_charge', 'line_id', 'drop_line_id'],
    // A quotation names its customer and quotes at least one line.
    valido: { customer_id: '7', product_id: '2002' },
    opcionales: { quotation_id: 'QTESTMALA001', quotdate: '2026-03-10', expire_date: '2026-04-10', quot_description: 'x',
      qty: '1', rate: '10', discount: '0', service_id: '1', service_qty: '1', service_charge: '5',
      line_id: '999999', drop_line_id: '999999' },
  }));
  await t.test('/order/save', () => probarEntradasMalas(c, srv.dir, {
    ruta: '/order/save', forma: 'form', numericos: ['customer_id', 'edit_id'],
    valido: { customer_id: '7' },
    opcionales: { date: '2026-03-10', notes: 'x', edit_id: '999999' },
  }));
  await t.test('/delivery_order/save', () => probarEntradasMalas(c, srv.dir, {
    ruta: '/delivery_order/save', forma: 'form', numericos: ['customer_id', 'id'],
    valido: { customer_id: '7' },
    opcionales: { warehouse_id: 'WH-MAIN', date: '2026-03-10', notes: 'x', id: '999999' },
  }));
  await t.test('/delivery_order/update-status', () => probarEntradasMalas(c, srv.dir, {
    ruta: '/delivery_order/update-status/900', forma: 'form', numericos: [],
    valido: { status: 'picking' },
  }));
  for (const ruta of ['/return/save', '/return/customer/save'])
    await t.test(ruta, () => probarEntradasMalas(c, srv.dir, {
      ruta, forma: 'form', numericos: ['product_id', 'quantity', 'usablity'],
      valido: { return_type: 'sale', invoice_id: '999', product_id: '22', quantity: '1' },
      opcionales: { reason: 'x', usablity: '1' },
    }));
  await t.test('/return/supplier/save', () => probarEntradasMalas(c, srv.dir, {
    ruta: '/return/supplier/save', forma: 'form', numericos: ['product_id', 'quantity'],
    valido: { purchase_id: '999', product_id: '22', quantity: '1' },
    opcionales: { reason: 'x' },
  }));
});
