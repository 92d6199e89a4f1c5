// Offline sales uploaded by 8 tills at once, the server killed with SIGKILL
// in the middle of the burst, started again on the same folder, and every
// upload that got no answer sent again: each sale is registered once, with
// the number its till printed from its block, and the books agree.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { probarCaida } from './crash.mjs';
import { BIN, sqlite } from './harness.mjs';
import { sembrar } from './invoice-support.mjs';
import { sucursalConClaves } from './pos-support.mjs';

const TOTAL = 120, CAJAS = 8;
const terminales = Array.from({ length: CAJAS }, (_, i) => `C${i + 1}`);
let claves = {}, sucursal = 0;
const bloques = {};

// Upload i: till i % 8, its (i / 8)-th sale with the next number of its block.
function venta(i) {
  const t = terminales[i % CAJAS];
  const k = Math.floor(i / CAJAS);
  return {
    terminal_id: t, branch_id: sucursal, sale_local_id: `${t}-${k + 1}`,
    items: [{ product_code: 'P1', quantity: 1, unit_price: 10, tax_rate: 16 }, { product_code: 'P2', quantity: 2, unit_price: 20 }],
    payments: [{ method: 'efectivo', amount: 51.6 }], total: 51.6,
    fiscal_number: String(bloques[t].block_start + k),
  };
}

test('offline sales from 8 tills survive a crash mid-burst: nothing lost, nothing doubled', async () => {
  let comprobado = false;
  await probarCaida({
    bin: BIN,
    total: TOTAL,
    paralelas: CAJAS,
    matarTras: 30,
    reenviar: true,
    preparar: async ({ srv, cliente }) => {
      sembrar(srv.dir, 100000);
      const s = await sucursalConClaves(cliente, 'CRA', terminales);
      claves = s.claves;
      sucursal = s.branch.id;
      for (const t of terminales) {
        const r = await fetch(srv.url + '/api/pos/fiscal-block/reserve', {
          method: 'POST', headers: { 'x-api-key': claves[t], 'content-type': 'application/json' },
          body: JSON.stringify({ terminal_id: t, block_size: TOTAL / CAJAS }),
        });
        bloques[t] = await r.json();
        assert.equal(bloques[t].success, true, JSON.stringify(bloques[t]));
      }
    },
    peticion: (i) => ({ path: '/api/pos/sync/sale', json: venta(i), headers: { 'x-api-key': claves[terminales[i % CAJAS]] } }),
    veces: (dir, i) => {
      if (!comprobado) { comprobado = true; libros(dir); }
      const v = venta(i);
      return Number(sqlite(dir, `SELECT COUNT(*) FROM invoice i JOIN pos_sale_sync p ON p.invoice_no = i.invoice
        WHERE p.terminal_id = '${v.terminal_id}' AND p.sale_local_id = '${v.sale_local_id}'
        AND i.control_no = '00-${v.fiscal_number.padStart(8, '0')}' AND i.series = 'CONT'`));
    },
  });
});

// After the re-uploads every sale is in: one invoice each, with its own
// printed number, consecutive invoice numbers, stock and vouchers agreeing.
function libros(dir) {
  const q = (sql) => sqlite(dir, sql);
  assert.equal(q("SELECT COUNT(*) FROM invoice WHERE series = 'CONT'"), String(TOTAL));
  assert.equal(q("SELECT COUNT(DISTINCT control_no) FROM invoice"), String(TOTAL));
  assert.equal(q("SELECT COUNT(*) FROM pos_sale_sync WHERE status = 'synced' AND invoice_no > 0"), String(TOTAL));
  assert.equal(q('SELECT MIN(invoice) || \'-\' || MAX(invoice) || \'-\' || COUNT(DISTINCT invoice) FROM invoice'),
    `1000-${1000 + TOTAL - 1}-${TOTAL}`);
  assert.equal(q("SELECT COUNT(*) FROM stock_movement WHERE movement_type = 'sale'"), String(2 * TOTAL));
  assert.equal(q("SELECT SUM(quantity) FROM stock_movement WHERE movement_type = 'sale' AND product_id = 2"), String(2 * TOTAL));
  assert.equal(q("SELECT COUNT(*) FROM invoice i WHERE ABS((SELECT COALESCE(SUM(Debit), 0) FROM acc_vaucher v WHERE v.referenceNo = CAST(i.invoice AS TEXT) AND v.Vtype = 'CV') - i.total_amount) > 0.001"), '0');
  assert.equal(q('SELECT COUNT(*) FROM acc_vaucher WHERE VNo NOT IN (SELECT VNo FROM invoice_voucher)'), '0');
  // The series' own control counter only moved for the blocks.
  assert.equal(q("SELECT control_next FROM fiscal_series WHERE code = 'FACT'"), String(TOTAL + 1));
}
