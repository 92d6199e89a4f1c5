// Online checkouts of 16 tills at once, written together: a sale refused in
// the middle of a burst (its stock taken by the sales before it) takes no
// number and leaves nothing, the others hold consecutive invoice and
// control numbers, and a sale sent twice at once is one invoice whose
// numbers both answers carry.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrarComo } from './crash.mjs';
import { sembrar } from './invoice-support.mjs';
import { Caja, sembrarCajeros, sucursalConClaves } from './pos-support.mjs';

const CAJAS = 16;
let srv, cajas;
const q = (sql) => sqlite(srv.dir, sql);

before(async () => {
  srv = await startServer();
  sembrar(srv.dir, 100);
  sembrarCajeros(srv.dir);
  const admin = await entrarComo(srv.url);
  const terminales = Array.from({ length: CAJAS }, (_, i) => `B${i + 1}`);
  const { claves } = await sucursalConClaves(admin, 'RAFAGA', terminales);
  cajas = [];
  for (const t of terminales) {
    const c = new Caja(srv.url);
    const r = await c.entrar({ terminal_id: t, api_key: claves[t] });
    assert.equal(r.status, 200, JSON.stringify(r.data));
    cajas.push(c);
  }
});
after(async () => { await srv?.stop(); });

const venta = (producto, cantidad, offline) => ({
  items: [{ product_id: producto, quantity: cantidad }],
  payments: [{ method: 'cash', amount: 1000 }],
  ...(offline ? { offline_id: offline } : {}),
});

test('a burst where the stock runs out: the refused sales leave no number, no row and no stock movement', async () => {
  // P4 has 100 units: of 16 sales of 10 at once, 10 are made, 6 refused.
  const rs = await Promise.all(cajas.map((c, k) => c.json('/api/pos/checkout', venta('P4', 10, `R-${k}`))));
  const hechas = rs.filter((r) => r.status === 200);
  const negadas = rs.filter((r) => r.status !== 200);
  assert.equal(hechas.length, 10, JSON.stringify(rs.map((r) => r.status)));
  for (const r of negadas) {
    assert.equal(r.status, 400);
    assert.match(r.data.error, /Stock insuficiente/);
  }
  const numeros = hechas.map((r) => r.data.invoice_id).sort((a, b) => a - b);
  assert.deepEqual(numeros, Array.from({ length: 10 }, (_, i) => numeros[0] + i));
  assert.equal(q('SELECT MIN(invoice) || \'-\' || MAX(invoice) FROM invoice'), `${numeros[0]}-${numeros[9]}`);
  const controles = hechas.map((r) => r.data.control_no).sort();
  assert.equal(new Set(controles).size, 10);
  assert.deepEqual(q("SELECT group_concat(control_no, ',') FROM (SELECT control_no FROM invoice ORDER BY control_no)").split(','), controles);
  // Nothing of the refused ones: their claims, invoices, movements, audit rows.
  assert.equal(q("SELECT COUNT(*) FROM pos_sale_idempotency WHERE offline_id LIKE 'R-%'"), '10');
  assert.equal(q("SELECT COUNT(*) FROM pos_sale_idempotency WHERE offline_id LIKE 'R-%' AND invoice_no = 0"), '0');
  assert.equal(q("SELECT COUNT(*) FROM invoice WHERE invoice_details = 'POS Terminal'"), '10');
  assert.equal(q("SELECT SUM(quantity) FROM stock_movement m JOIN product_information p ON p.id = m.product_id WHERE p.product_id = 'P4' AND m.movement_type = 'sale'"), '100');
  assert.equal(q("SELECT COUNT(*) FROM audit_log WHERE action = 'pos_sale'"), '10');
});

test('a sale sent twice in one burst is one invoice, and both answers carry its numbers', async () => {
  const antes = Number(q('SELECT COUNT(*) FROM invoice'));
  // Each till sends its sale twice at once, and every second till a third time.
  const envios = cajas.flatMap((c, k) => {
    const v = venta('P1', 1, `D-${k}`);
    return Array.from({ length: k % 2 ? 3 : 2 }, () => c.json('/api/pos/checkout', v).then((r) => ({ k, r })));
  });
  const rs = await Promise.all(envios);
  for (const { k, r } of rs) assert.equal(r.status, 200, `${k}: ${JSON.stringify(r.data)}`);
  assert.equal(Number(q('SELECT COUNT(*) FROM invoice')), antes + CAJAS);
  for (let k = 0; k < CAJAS; k++) {
    const suyas = rs.filter((x) => x.k === k).map((x) => x.r.data);
    assert.equal(suyas.filter((d) => !d.already_registered).length, 1, JSON.stringify(suyas));
    assert.equal(new Set(suyas.map((d) => `${d.invoice_id}/${d.control_no}`)).size, 1, JSON.stringify(suyas));
    assert.equal(q(`SELECT invoice_no || '/' || control_no FROM pos_sale_idempotency WHERE offline_id = 'D-${k}'`),
      `${suyas[0].invoice_id}/${suyas[0].control_no}`);
  }
});
