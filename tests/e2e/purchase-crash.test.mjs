// Purchases in the crash harness: a burst of purchases, SIGKILL in the
// middle, a restart on the same folder. Every acknowledged purchase is there
// once and none twice; purchase numbers run without repeat; stock and
// vouchers agree with the stored purchases. With the resend, each purchase
// ends up stored exactly once (the same form is the same command, and the
// fingerprint refuses a second copy of the same supplier document).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BIN, sqlite } from './harness.mjs';
import { probarCaida } from './crash.mjs';

// Purchase i: supplier document CAIDA-i, i + 1 units of CP-1 at 2, on credit.
const peticion = (i) => {
  const total = String((i + 1) * 2);
  return {
    path: '/purchase/save',
    body: new URLSearchParams([['supplier_id', '5'], ['chalan_no', `CAIDA-${i}`], ['purchase_date', '2025-07-15'],
      ['grand_total_price', total], ['due_amount', total], ['product_id', 'CP-1'], ['product_quantity', String(i + 1)],
      ['product_rate', '2'], ['total_price', total], ['line_item_type', ''], ['line_warehouse', ''], ['line_coa', ''],
      ['line_concept', '']]).toString(),
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
  };
};
const veces = (dir, i) => Number(sqlite(dir, `SELECT COUNT(*) FROM product_purchase WHERE chalan_no = 'CAIDA-${i}'`));

function preparar({ srv }) {
  sqlite(srv.dir, `INSERT INTO supplier_information (supplier_id, supplier_name, address2, status) VALUES (5, 'Proveedor Caída', '', 1);
    INSERT INTO product_information (id, product_id, product_name, status, item_type) VALUES (41, 'CP-1', 'Compra caída', 1, 'venta');`);
}

// Once the orchestrator has applied what its journal held (the count stops
// moving): numbers distinct, stock and vouchers match the purchases.
function consistente(dir) {
  const q = (sql) => sqlite(dir, sql);
  let antes = -1, quieto = 0;
  while (quieto < 3) {
    const ahora = Number(q('SELECT COUNT(*) FROM product_purchase'));
    quieto = ahora === antes ? quieto + 1 : 0;
    antes = ahora;
    Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 300);
  }
  const n = Number(q('SELECT COUNT(*) FROM product_purchase'));
  assert.ok(n > 0);
  assert.equal(q('SELECT COUNT(DISTINCT purchase_id) || \'|\' || COUNT(DISTINCT chalan_no) FROM product_purchase'), `${n}|${n}`);
  assert.equal(q('SELECT COUNT(*) FROM product_purchase_details'), String(n));
  assert.equal(Number(q("SELECT COALESCE(SUM(quantity), 0) FROM stock_movement WHERE movement_type = 'purchase' AND product_id = 41")),
    Number(q('SELECT COALESCE(SUM(quantity), 0) FROM product_purchase_details')), 'stock = suma de las compras');
  assert.equal(Number(q("SELECT ROUND(COALESCE(SUM(Debit), 0), 2) FROM acc_vaucher WHERE Narration = 'Comprobante de compra'")),
    Number(q('SELECT ROUND(COALESCE(SUM(grand_total_amount), 0), 2) FROM product_purchase')), 'comprobantes = total de las compras');
  assert.equal(q("SELECT COUNT(*) FROM acc_vaucher v WHERE Narration = 'Comprobante de compra' AND NOT EXISTS (SELECT 1 FROM product_purchase p WHERE CAST(p.purchase_id AS TEXT) = v.referenceNo)"), '0');
}

test('una caída en medio de la ráfaga de compras no pierde ni duplica ninguna', async () => {
  await probarCaida({ peticion, preparar, bin: BIN, total: 60, matarTras: 20,
    veces: (dir, i) => { if (i === 0) consistente(dir); return veces(dir, i); } });
});

test('reenviar la misma compra tras la caída la guarda exactamente una vez', async () => {
  await probarCaida({ peticion, preparar, bin: BIN, total: 60, matarTras: 20, reenviar: true,
    veces: (dir, i) => { if (i === 0) consistente(dir); return veces(dir, i); } });
});
