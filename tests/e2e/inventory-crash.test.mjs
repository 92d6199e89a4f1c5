// Inventory adjustments in the crash harness: a burst of adjustments (each
// with a voucher), SIGKILL in the middle, a restart; every acknowledged
// adjustment is there once, none twice, and the stock and the books agree
// with the rows. With the resend, every adjustment ends up there once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BIN, sqlite } from './harness.mjs';
import { probarCaida, enviar } from './crash.mjs';

// Adjustment i: adds i + 1 units of a product that costs 3, referenced by i.
const peticion = (i) => ({
  path: '/adjustment/save',
  body: new URLSearchParams([['adjustment_date', '2025-07-15'], ['reference', `CAIDA-${i}`],
    ['product_id', 'CR-1'], ['adjust_type', 'add'], ['quantity', String(i + 1)]]).toString(),
  headers: { 'content-type': 'application/x-www-form-urlencoded' },
});
const veces = (dir, i) => Number(sqlite(dir, `SELECT COUNT(*) FROM store_adjustment WHERE reference = 'CAIDA-${i}'`));

async function preparar({ srv, cliente }) {
  const r = await enviar(cliente, { path: '/product/save', form: { product_id: 'CR-1', product_name: 'Caída' } });
  assert.equal(r.status, 200);
  sqlite(srv.dir, `CREATE TABLE IF NOT EXISTS product_purchase (id INTEGER PRIMARY KEY, purchase_id TEXT, purchase_date TEXT);
    CREATE TABLE IF NOT EXISTS product_purchase_details (purchase_id TEXT, product_id TEXT, quantity REAL, rate REAL, total_amount REAL);
    INSERT INTO product_purchase (id, purchase_id, purchase_date, chalan_no, supplier_id, status, payment_type) VALUES (1, 900001, '2025-01-01', '', 1, 1, 1);
    INSERT INTO product_purchase_details (purchase_id, product_id, quantity, rate, total_amount) VALUES (900001, 'CR-1', 1, 3, 3)`);
}

// Stock, numbers and vouchers agree with the adjustments that exist.
function consistente(dir) {
  const filas = sqlite(dir, `SELECT COALESCE(SUM(d.quantity), 0) || '|' || COUNT(*) || '|' || COUNT(DISTINCT a.adjustment_no)
    FROM store_adjustment a JOIN store_adjustment_details d ON d.adjustment_no = a.adjustment_no`);
  const [cantidad, renglones, numeros] = filas.split('|').map(Number);
  assert.equal(renglones, numeros, 'un renglón por ajuste, ningún número repetido');
  assert.equal(Number(sqlite(dir, `SELECT COALESCE(SUM(quantity), 0) FROM stock_movement`)), cantidad, 'stock = suma de los ajustes');
  assert.equal(Number(sqlite(dir, `SELECT ROUND(COALESCE(SUM(Debit), 0), 2) FROM acc_vaucher WHERE Narration = 'Inventory Adjustment (Add)'`)),
    cantidad * 3, 'comprobantes = valor de los ajustes');
  const [d, c] = sqlite(dir, `SELECT ROUND(COALESCE(SUM(Debit),0),2) || '|' || ROUND(COALESCE(SUM(Credit),0),2) FROM acc_transaction`).split('|');
  assert.equal(d, c, 'el libro cuadra');
}

test('una caída en medio de la ráfaga de ajustes no pierde ni duplica ninguno', async () => {
  await probarCaida({ peticion, preparar, bin: BIN, total: 60, matarTras: 20,
    veces: (dir, i) => { if (i === 0) consistente(dir); return veces(dir, i); } });
});

test('reenviar el mismo ajuste tras la caída lo guarda exactamente una vez', async () => {
  await probarCaida({ peticion, preparar, bin: BIN, total: 60, matarTras: 20, reenviar: true,
    veces: (dir, i) => { if (i === 0) consistente(dir); return veces(dir, i); } });
});

// Internal consumption i: i + 1 units of a supply that costs 2, its concept
// naming i. The stock is far above the burst, so every request is valid.
const consumo = (i) => ({
  path: '/consumption/save',
  body: new URLSearchParams([['date', '2025-07-15'], ['concept', `CAIDA-${i}`], ['product_id', 'CC-1'],
    ['quantity', String(i + 1)]]).toString(),
  headers: { 'content-type': 'application/x-www-form-urlencoded' },
});
const vecesConsumo = (dir, i) => Number(sqlite(dir, `SELECT COUNT(*) FROM internal_consumption WHERE concept = 'CAIDA-${i}'`));

async function prepararConsumo({ srv, cliente }) {
  const r = await enviar(cliente, { path: '/product/save', form: { product_id: 'CC-1', product_name: 'Papel', item_type: 'consumo' } });
  assert.equal(r.status, 200);
  sqlite(srv.dir, `CREATE TABLE IF NOT EXISTS product_purchase (id INTEGER PRIMARY KEY, purchase_id TEXT, purchase_date TEXT);
    CREATE TABLE IF NOT EXISTS product_purchase_details (purchase_id TEXT, product_id TEXT, quantity REAL, rate REAL, total_amount REAL);
    INSERT INTO product_purchase (id, purchase_id, purchase_date, chalan_no, supplier_id, status, payment_type) VALUES (1, 900001, '2025-01-01', '', 1, 1, 1);
    INSERT INTO product_purchase_details (purchase_id, product_id, quantity, rate, total_amount) VALUES (900001, 'CC-1', 1, 2, 2);
    INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, unit_cost, reference_type, reference_id, date,
      is_posted, posted_at, created_at) SELECT 'purchase', id, 'WH-CONSUMO', 100000, 2, 'purchase', 1, '2025-01-01', 1,
      '2025-01-01', '2025-01-01' FROM product_information WHERE product_id = 'CC-1'`);
}

// Numbers are unique, every consumption has its line, its movement and its
// voucher row, and the stock left is the entry less what the rows took.
function consumoConsistente(dir) {
  const [docs, numeros, lineas, cantidad] = sqlite(dir, `SELECT COUNT(*) || '|' || COUNT(DISTINCT c.consumption_no) || '|' ||
    (SELECT COUNT(*) FROM internal_consumption_details) || '|' || (SELECT COALESCE(SUM(quantity), 0) FROM internal_consumption_details)
    FROM internal_consumption c`).split('|').map(Number);
  assert.equal(docs, numeros, 'ningún número repetido');
  assert.equal(lineas, docs, 'un renglón por consumo');
  assert.equal(Number(sqlite(dir, `SELECT COALESCE(SUM(quantity), 0) FROM stock_movement WHERE movement_type = 'consumo'`)), cantidad,
    'salidas = renglones');
  assert.equal(Number(sqlite(dir, `SELECT ROUND(COALESCE(SUM(Debit), 0), 2) FROM acc_vaucher WHERE Narration = 'Internal supplies consumption'`)),
    cantidad * 2, 'comprobantes = valor de los consumos');
  const [d, c] = sqlite(dir, `SELECT ROUND(COALESCE(SUM(Debit),0),2) || '|' || ROUND(COALESCE(SUM(Credit),0),2) FROM acc_transaction`).split('|');
  assert.equal(d, c, 'el libro cuadra');
}

test('una caída en medio de la ráfaga de consumos internos no pierde ni duplica ninguno', async () => {
  await probarCaida({ peticion: consumo, preparar: prepararConsumo, bin: BIN, total: 60, matarTras: 20, reenviar: true,
    veces: (dir, i) => { if (i === 0) consumoConsistente(dir); return vecesConsumo(dir, i); } });
});

// Deletions of internal consumptions, each with its page's one-time value,
// resent after the crash: each one is taken away exactly once (a second
// application would answer that the consumption is not there), with its
// ledger rows and stock movement, and what was not asked stays whole.
test('borrados de consumos internos reenviados tras la caída: cada uno una vez', async () => {
  const ids = [];
  await probarCaida({
    bin: BIN, total: 40, matarTras: 12, reenviar: true,
    preparar: async ({ srv, cliente }) => {
      await prepararConsumo({ srv, cliente });
      for (let i = 0; i < 41; i++) {
        const r = await enviar(cliente, consumo(i));
        assert.equal(r.status, 200, await r.text());
      }
      for (let i = 0; i < 41; i++) ids.push(sqlite(srv.dir, `SELECT id FROM internal_consumption WHERE concept = 'CAIDA-${i}'`));
    },
    peticion: (i) => ({ path: `/consumption/delete/${ids[i]}`, form: { form_unavez: `borra-consumo-${i}` } }),
    veces: (dir, i) => {
      if (i === 0) {
        consumoConsistente(dir);
        assert.equal(vecesConsumo(dir, 40), 1, 'lo que no se pidió borrar sigue');
        assert.equal(sqlite(dir, `SELECT COUNT(*) FROM stock_movement WHERE movement_type = 'consumo' AND reference_id NOT IN (SELECT id FROM internal_consumption)`), '0',
          'ninguna salida de un consumo borrado');
      }
      return 1 - vecesConsumo(dir, i);
    },
  });
});

// Delivery orders marked shipped, each with its page's one-time value,
// resent after the crash: each order's goods leave stock exactly once (a
// second application would be refused by the state chain, a second
// movement would show here), and every order shipped has its movement.
test('envíos de órdenes de entrega reenviados tras la caída: la mercancía de cada orden sale una vez', async () => {
  const ids = [];
  const TOTAL = 40;
  await probarCaida({
    bin: BIN, total: TOTAL, matarTras: 12, reenviar: true,
    preparar: async ({ srv, cliente }) => {
      let r = await enviar(cliente, { path: '/product/save', form: { product_id: '3001', product_name: 'Despacho', item_type: 'venta' } });
      assert.equal(r.status, 200);
      sqlite(srv.dir, `INSERT INTO customer_information (customer_id, customer_name, address2, status) VALUES (801, 'Cliente Despachos', '', 1);
        INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, unit_cost, reference_type, reference_id, date,
          is_posted, posted_at, created_at) SELECT 'purchase', id, 'WH-MAIN', 100000, 2, 'purchase', 1, '2025-01-01', 1,
          '2025-01-01', '2025-01-01' FROM product_information WHERE product_id = '3001'`);
      for (let i = 0; i < TOTAL; i++) {
        r = await enviar(cliente, { path: '/delivery_order/save',
          form: { customer_id: '801', warehouse_id: 'WH-MAIN', product_id: '3001', quantity: String(i + 1) } });
        const d = await r.json();
        assert.equal(r.status, 200, JSON.stringify(d));
        ids.push(d.id);
      }
      sqlite(srv.dir, "UPDATE delivery_order SET status = 'packed'");
    },
    peticion: (i) => ({ path: `/delivery_order/update-status/${ids[i]}`, form: { status: 'shipped', form_unavez: `envio-${i}` } }),
    veces: (dir, i) => {
      if (i === 0) {
        // Shipped orders and movements are the same set, each movement its
        // order's quantity, and the stock left is the entry less them.
        assert.equal(sqlite(dir, `SELECT COUNT(*) FROM delivery_order o WHERE (o.status = 'shipped') <>
          ((SELECT COUNT(*) FROM stock_movement m WHERE m.movement_type = 'delivery' AND m.reference_id = o.id) = 1)`), '0');
        assert.equal(sqlite(dir, `SELECT COUNT(*) FROM stock_movement m JOIN delivery_order_detail d ON d.delivery_order_id = m.reference_id
          WHERE m.movement_type = 'delivery' AND (m.quantity <> d.quantity OR m.reference_no <> 'DO-' || m.reference_id)`), '0');
        assert.equal(Number(sqlite(dir, `SELECT SUM(CASE WHEN movement_type = 'delivery' THEN -quantity ELSE quantity END) FROM stock_movement`)),
          100000 - Number(sqlite(dir, `SELECT COALESCE(SUM(d.quantity), 0) FROM delivery_order_detail d JOIN delivery_order o ON o.id = d.delivery_order_id WHERE o.status = 'shipped'`)));
      }
      return Number(sqlite(dir, `SELECT COUNT(*) FROM stock_movement WHERE movement_type = 'delivery' AND reference_id = ${ids[i]}`));
    },
  });
});
