// Goods leaving stock never leave more than is on hand, and the inventory
// book reads right: a delivery order ships only what its warehouse holds, a
// shipped order is neither rewritten nor cancelled, a return to a supplier
// takes out no more than is on hand; the kardex of a period opens with the
// balance carried to its first day (one product and all products, each date
// bound alone), and a customer return stored without cost enters at the
// running average. Inventory inputs refuse dates before 1900.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { huellaBD, probarEntradasMalas } from './bad-input.mjs';
import { crearProducto, idDeProducto, movimiento } from './stock-support.mjs';

let srv, master;
const q = (sql) => sqlite(srv.dir, sql);

const postar = (path, campos) => master.postForm(path, campos, { accept: 'application/json' });
async function json(p) { const res = await p; return { status: res.status, body: await res.json() }; }
const leer = async (path) => (await master.fetch(path)).json();
const id = (code) => idDeProducto(srv.dir, code);
const stock = (code, wh = 'WH-MAIN') => Number(q(`SELECT COALESCE(SUM(CASE WHEN movement_type IN ('purchase','adjustment_add',
  'return_customer','transfer_in') THEN quantity WHEN movement_type IN ('sale','delivery','adjustment_remove','return_supplier',
  'consumo','transfer_out') THEN -quantity ELSE 0 END), 0) FROM stock_movement WHERE product_id = ${id(code)} AND warehouse_id = '${wh}'`));
const mov = (...datos) => movimiento(srv.dir, ...datos);

before(async () => {
  srv = await startServer();
  master = await entrar(srv.url, 'admin', 'tovik482');
  for (const code of ['301', '302', '303', '304']) await crearProducto(master, srv.dir, code, 'Artículo ' + code);
  q(`INSERT INTO customer_information (customer_id, customer_name, address2, status) VALUES (701, 'Cliente Entregas', '', 1)`);
  mov('301', 'purchase', 10, 2, '2026-01-05');
  mov('302', 'purchase', 3, 4, '2026-01-05');
});
after(async () => { await srv?.stop(); });

async function orden(lineas) {
  const f = new URLSearchParams({ customer_id: '701', warehouse_id: 'WH-MAIN', date: '2026-02-01' });
  for (const [p, c] of lineas) { f.append('product_id', p); f.append('quantity', String(c)); }
  const r = await json(postar('/delivery_order/save', f));
  assert.equal(r.status, 200, JSON.stringify(r.body));
  return r.body.id;
}
async function avanzar(idOrden, hasta) {
  for (const e of ['confirmed', 'picking', 'packed', 'shipped'].slice(0, ['confirmed', 'picking', 'packed', 'shipped'].indexOf(hasta) + 1)) {
    const r = await json(postar(`/delivery_order/update-status/${idOrden}`, { status: e }));
    if (r.status !== 200) return r;
  }
  return { status: 200 };
}

test('a delivery order ships only what its warehouse holds; shipped, it is neither rewritten nor cancelled', async () => {
  // 5 of 301 (10 on hand) and 4 of 302 (3 on hand): the whole shipment is refused.
  const o = await orden([['301', 5], ['302', 4]]);
  const antes = huellaBD(srv.dir);
  let r = await avanzar(o, 'packed');
  assert.equal(r.status, 200);
  const empacada = huellaBD(srv.dir);
  r = await json(postar(`/delivery_order/update-status/${o}`, { status: 'shipped' }));
  assert.deepEqual(r, { status: 400, body: { error: 'Stock insuficiente para producto Artículo 302 (302): disponible 3,00, solicitado 4,00' } });
  assert.equal(huellaBD(srv.dir), empacada, 'nothing of the refused shipment remains');
  assert.notEqual(empacada, antes);
  assert.equal(stock('301'), 10);

  // Lowered to what is on hand (the order is not shipped yet: it can be rewritten), it ships.
  r = await json(postar('/delivery_order/save', new URLSearchParams([['id', String(o)], ['customer_id', '701'],
    ['warehouse_id', 'WH-MAIN'], ['date', '2026-02-01'], ['product_id', '301'], ['quantity', '5'], ['product_id', '302'], ['quantity', '3']])));
  assert.equal(r.status, 200);
  r = await json(postar(`/delivery_order/update-status/${o}`, { status: 'shipped' }));
  assert.equal(r.status, 200);
  assert.equal(stock('301'), 5);
  assert.equal(stock('302'), 0);

  // Shipped: a rewrite and a cancel are refused and change nothing.
  const enviada = huellaBD(srv.dir);
  r = await json(postar('/delivery_order/save', new URLSearchParams([['id', String(o)], ['customer_id', '701'],
    ['warehouse_id', 'WH-MAIN'], ['product_id', '301'], ['quantity', '1']])));
  assert.deepEqual(r, { status: 409, body: { error: `La orden DO-${o} ya fue enviada y su mercancía salió del inventario: no se puede modificar` } });
  r = await json(postar(`/delivery_order/update-status/${o}`, { status: 'cancelled' }));
  assert.equal(r.status, 400);
  assert.match(r.body.error, new RegExp(`^La orden DO-${o} ya fue enviada y no se puede cancelar`));
  assert.equal(huellaBD(srv.dir), enviada);
  // Delivered, it is still the record of what left.
  assert.equal((await json(postar(`/delivery_order/update-status/${o}`, { status: 'delivered' }))).status, 200);
  r = await json(postar('/delivery_order/save', { id: String(o), customer_id: '701' }));
  assert.equal(r.status, 409);
  assert.equal(stock('301'), 5);

  // A second order cannot take the 5 units the first already shipped twice over.
  const o2 = await orden([['301', 6]]);
  r = await avanzar(o2, 'shipped');
  assert.deepEqual(r, { status: 400, body: { error: 'Stock insuficiente para producto Artículo 301 (301): disponible 5,00, solicitado 6,00' } });
  // Cancelling before shipping is still allowed and moves nothing.
  assert.equal((await json(postar(`/delivery_order/update-status/${o2}`, { status: 'cancelled' }))).status, 200);
  assert.equal(stock('301'), 5);
});

test('a return to a supplier takes out no more than the warehouse holds', async () => {
  // 303: bought 8 (PUR 9001, on credit at 3.00), 6 already sold: 2 on hand.
  assert.equal((await postar('/supplier/save', { supplier_name: 'Proveedor Devoluciones' })).status, 200);
  q(`INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, purchase_date, grand_total_amount, paid_amount, due_amount, status, payment_type)
       SELECT 9001, 'F-9001', supplier_id, '2026-01-06', 24, 0, 24, 1, 1 FROM supplier_information WHERE supplier_name = 'Proveedor Devoluciones';
     INSERT INTO product_purchase_details (purchase_detail_id, purchase_id, product_id, quantity, rate, total_amount, status)
       VALUES ('d9001', 9001, '303', 8, 3, 24, 1);`);
  mov('303', 'purchase', 8, 3, '2026-01-06', 'PUR-9001', 9001, 'purchase');
  mov('303', 'sale', 6, 3, '2026-01-07');
  // The writer keeps its own record of a command it refused: no business row.
  const antes = huellaBD(srv.dir, ['orquestador_fallos']);
  let r = await json(postar('/return/supplier/save', { purchase_id: '9001', product_id: id('303'), quantity: '3', reason: 'dañado' }));
  assert.deepEqual(r, { status: 400, body: { error: 'Stock insuficiente para producto Artículo 303 (303): disponible 2,00, solicitado 3,00' } });
  assert.equal(huellaBD(srv.dir, ['orquestador_fallos']), antes);
  r = await json(postar('/return/supplier/save', { purchase_id: '9001', product_id: id('303'), quantity: '2', reason: 'dañado' }));
  assert.equal(r.status, 200, JSON.stringify(r.body));
  assert.equal(stock('303'), 0);
  // Its voucher: the supplier debited 6.00, the inventory credited the same
  // (the average is the purchase price), and the purchase owes 18.00.
  const filas = q(`SELECT printf('%.2f|%d|%s', Debit, SubType, RevCodde) FROM acc_vaucher WHERE ReferenceNo = '${r.body.id}'`);
  assert.equal(filas, `6.00|4|${q('SELECT inventoryCode FROM acc_predefine_account ORDER BY id LIMIT 1')}`);
  assert.equal(q('SELECT printf(\'%.2f\', due_amount) FROM product_purchase WHERE purchase_id = 9001'), '18.00');
});

test('kardex: a period opens with the balance carried to its first day; a customer return without cost enters at the average', async () => {
  // 304: January buys 10 at 1 and 10 at 2 (20 at 1.50); February sells 4 and
  // a customer returns 2 stored at cost 0.
  mov('304', 'purchase', 10, 1, '2026-01-10', 'C-1');
  mov('304', 'purchase', 10, 2, '2026-01-20', 'C-2');
  mov('304', 'sale', 4, 0, '2026-02-05', 'V-1');
  mov('304', 'return_customer', 2, 0, '2026-02-06', 'RET-C-1');
  const uno = await leer('/reports/kardex/data?product_id=304&from=2026-02-01&to=2026-02-28');
  assert.deepEqual(uno.data.map((f) => [f.concept, f.qty_balance, f.avg_cost]),
    [['Saldo anterior', 20, 1.5], ['Venta', 16, 1.5], ['Devolución venta', 18, 1.5]]);
  assert.equal(uno.data[1].cost_out, 1.5, 'the sale leaves at the carried average, not at 0');
  assert.equal(uno.data[2].cost_in, 1.5, 'the return enters at the average');
  assert.equal(uno.final_qty, 18);
  assert.equal(uno.final_total, 27);

  // All products, each bound alone: "from" alone is a period, not the whole history.
  const bloque = async (qs) => (await leer('/reports/kardex/data?product_id=0&' + qs)).blocks.find((b) => b.ProductID === '304');
  const soloDesde = await bloque('from=2026-02-01');
  assert.deepEqual(soloDesde.Rows.map((f) => f.concept), ['Saldo anterior', 'Venta', 'Devolución venta']);
  assert.equal(soloDesde.QtyEntradas, 2);
  assert.equal(soloDesde.FinalTotal, 27);
  const soloHasta = await bloque('to=2026-01-31');
  assert.deepEqual(soloHasta.Rows.map((f) => f.concept), ['Compra', 'Compra']);
  const ambos = await bloque('from=2026-02-01&to=2026-02-05');
  assert.deepEqual(ambos.Rows.map((f) => [f.concept, f.qty_balance]), [['Saldo anterior', 20], ['Venta', 16]]);
  // A product without movement in the period gets no block.
  assert.equal(await bloque('from=2026-03-01'), undefined);
  // The page and the print carry the carried balance too.
  const pagina = await (await master.fetch('/reports/kardex?product_id=304&from=2026-02-01')).text();
  assert.match(pagina, /Saldo anterior/);
});

test('inventory forms refuse dates before 1900 or outside the calendar', async () => {
  const antes = huellaBD(srv.dir);
  for (const d of ['0000-01-01', '1899-12-31', '2026-02-30']) {
    const ajuste = await json(postar('/adjustment/save', new URLSearchParams([['adjustment_date', d], ['product_id', '301'],
      ['adjust_type', 'add'], ['quantity', '1'], ['warehouse_id', 'WH-MAIN']])));
    assert.equal(ajuste.status, 400, `ajuste ${d}`);
    assert.match(ajuste.body.error, /fecha/i);
    const consumo = await json(postar('/consumption/save', new URLSearchParams([['date', d], ['concept', 'Limpieza'],
      ['product_id', '301'], ['quantity', '1'], ['warehouse_id', 'WH-CONSUMO']])));
    assert.equal(consumo.status, 400, `consumo ${d}`);
    assert.match(consumo.body.error, /fecha/i);
  }
  assert.equal(huellaBD(srv.dir), antes);
});

test('bad input to the delivery order state change', () => probarEntradasMalas(master, srv.dir, {
  ruta: '/delivery_order/update-status/1',
  forma: 'form',
  valido: { status: 'shipped' },
}));
