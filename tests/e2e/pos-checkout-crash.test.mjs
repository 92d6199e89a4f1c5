// Online checkouts of 16 tills at once (written in groups, one transaction
// for the sales waiting together), the server killed with SIGKILL in the
// middle of the burst, started again on the same folder, and every sale
// that got no answer sent again with its offline id: each sale is one
// invoice, no acknowledged one is lost, and the numbers have no gap.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { probarCaida } from './crash.mjs';
import { BIN, sqlite } from './harness.mjs';
import { sembrar } from './invoice-support.mjs';
import { Caja, sembrarCajeros, sucursalConClaves } from './pos-support.mjs';

const TOTAL = 160, CAJAS = 16;
const terminales = Array.from({ length: CAJAS }, (_, i) => `K${i + 1}`);
const fichas = {};

const venta = (i) => ({
  items: [{ product_id: 'P1', quantity: 1 }, { product_id: 'P2', quantity: 2 }],
  payments: [{ method: 'card', amount: 20 }, { method: 'cash', amount: 40 }],
  offline_id: `C-${i}`,
});

test('online checkouts from 16 tills survive a crash mid-burst: nothing acknowledged lost, nothing doubled', async () => {
  let comprobado = false;
  await probarCaida({
    bin: BIN,
    total: TOTAL,
    paralelas: CAJAS,
    matarTras: 40,
    reenviar: true,
    preparar: async ({ srv, cliente }) => {
      sembrar(srv.dir, 100000);
      sembrarCajeros(srv.dir);
      const { claves } = await sucursalConClaves(cliente, 'CRC', terminales);
      for (const t of terminales) {
        const c = new Caja(srv.url);
        const r = await c.entrar({ terminal_id: t, api_key: claves[t] });
        assert.equal(r.status, 200, JSON.stringify(r.data));
        fichas[t] = c.token;
      }
    },
    peticion: (i) => ({ path: '/api/pos/checkout', json: venta(i), headers: { 'x-pos-token': fichas[terminales[i % CAJAS]] } }),
    veces: (dir, i) => {
      if (!comprobado) { comprobado = true; libros(dir); }
      return Number(sqlite(dir, `SELECT COUNT(*) FROM pos_sale_idempotency p JOIN invoice i ON i.invoice = p.invoice_no
        AND i.control_no = p.control_no WHERE p.terminal_id = '${terminales[i % CAJAS]}' AND p.offline_id = 'C-${i}'`));
    },
  });
});

// After the re-sends every sale is in once: one invoice, one claim with its
// numbers, one audit row and its stock movements each, numbers consecutive.
function libros(dir) {
  const q = (sql) => sqlite(dir, sql);
  assert.equal(q("SELECT COUNT(*) FROM invoice WHERE invoice_details = 'POS Terminal'"), String(TOTAL));
  assert.equal(q('SELECT COUNT(*) FROM pos_sale_idempotency WHERE invoice_no > 0'), String(TOTAL));
  assert.equal(q('SELECT COUNT(*) FROM pos_sale_idempotency WHERE invoice_no = 0'), '0');
  assert.equal(q('SELECT (MAX(invoice) - MIN(invoice) + 1) || \'-\' || COUNT(DISTINCT invoice) FROM invoice'), `${TOTAL}-${TOTAL}`);
  assert.equal(q('SELECT COUNT(DISTINCT control_no) FROM invoice'), String(TOTAL));
  assert.equal(q("SELECT control_next FROM fiscal_series WHERE code = 'FACT'"), String(TOTAL + 1));
  assert.equal(q("SELECT COUNT(*) FROM audit_log WHERE action = 'pos_sale'"), String(TOTAL));
  assert.equal(q("SELECT COUNT(*) FROM stock_movement WHERE movement_type = 'sale'"), String(2 * TOTAL));
  assert.equal(q("SELECT COUNT(*) FROM invoice i WHERE ABS((SELECT COALESCE(SUM(Debit), 0) FROM acc_vaucher v WHERE v.referenceNo = CAST(i.invoice AS TEXT) AND v.Vtype = 'CV') - i.total_amount) > 0.001"), '0');
}
