// A burst of invoices from 16 clients, the server killed with SIGKILL in the
// middle, started again on the same folder: every acknowledged invoice is
// there once; the invoice numbers and the FACT control numbers run without
// gap or repeat; stock, lines and vouchers agree with the invoices.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { probarCaida } from './crash.mjs';
import { BIN, sqlite } from './harness.mjs';
import { cincoRenglones, sembrar } from './invoice-support.mjs';

const TOTAL = 160;

test('invoices survive a crash mid-burst with consecutive numbers and consistent books', async () => {
  let comprobado = false;
  await probarCaida({
    bin: BIN,
    total: TOTAL,
    paralelas: 16,
    matarTras: 40,
    preparar: ({ srv }) => sembrar(srv.dir, 100000),
    // Each invoice carries its own note, so each is its own command.
    peticion: (i) => ({ path: '/invoice/save', body: cincoRenglones({ nota: `caida ${i}` }).toString(),
      headers: { 'content-type': 'application/x-www-form-urlencoded' } }),
    veces: (dir, i) => {
      if (!comprobado) { comprobado = true; libros(dir); }
      return Number(sqlite(dir, `SELECT COUNT(*) FROM invoice_details WHERE description = 'caida ${i}'`));
    },
  });
});

// What the rows must agree on after the restart, once the orchestrator has
// applied the commands it found in its journal (the count stops moving).
function libros(dir) {
  const q = (sql) => sqlite(dir, sql);
  let antes = -1, quieto = 0;
  while (quieto < 3) {
    const ahora = Number(q('SELECT COUNT(*) FROM invoice'));
    quieto = ahora === antes ? quieto + 1 : 0;
    antes = ahora;
    Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 300);
  }
  const n = Number(q('SELECT COUNT(*) FROM invoice'));
  assert.ok(n > 0);
  // Numbers 1000 … 1000+n−1 and control numbers 1 … n, each once.
  assert.equal(q('SELECT MIN(invoice) || \'-\' || MAX(invoice) || \'-\' || COUNT(DISTINCT invoice) FROM invoice'),
    `1000-${1000 + n - 1}-${n}`);
  assert.equal(q("SELECT COUNT(DISTINCT control_no) FROM invoice WHERE control_no GLOB '00-[0-9]*'"), String(n));
  assert.equal(q("SELECT MAX(CAST(substr(control_no, 4) AS INTEGER)) FROM invoice"), String(n));
  // Five lines and five 'sale' movements per invoice; stock is the seed
  // minus what the lines sold.
  assert.equal(q('SELECT COUNT(*) FROM invoice_details'), String(5 * n));
  assert.equal(q("SELECT COUNT(*) FROM stock_movement WHERE movement_type = 'sale'"), String(5 * n));
  for (let i = 1; i <= 5; i++) {
    const vendido = Number(q(`SELECT COALESCE(SUM(quantity), 0) FROM invoice_details WHERE product_id = 'P${i}'`));
    const stock = Number(q(`SELECT SUM(CASE movement_type WHEN 'purchase' THEN quantity WHEN 'sale' THEN -quantity ELSE 0 END) FROM stock_movement WHERE product_id = ${i}`));
    assert.equal(stock, 100000 - vendido, `P${i}`);
  }
  // Each invoice's cash voucher carries its total; every voucher row of an
  // invoice is linked to it.
  assert.equal(q("SELECT COUNT(*) FROM invoice i WHERE ABS((SELECT COALESCE(SUM(Debit), 0) FROM acc_vaucher v WHERE v.referenceNo = CAST(i.invoice AS TEXT) AND v.COAID = 1020101) - i.total_amount) > 0.001"), '0');
  assert.equal(q('SELECT COUNT(*) FROM acc_vaucher WHERE VNo NOT IN (SELECT VNo FROM invoice_voucher)'), '0');
  // Each applied invoice command, those the restart applied from the journal
  // too, has its request's audit row right before its own.
  assert.equal(q("SELECT COUNT(*) FROM orchestrator_escrituras e WHERE e.tabla = 'invoice' AND NOT EXISTS (SELECT 1 FROM audit_log a WHERE a.id = e.audit_id - 1 AND a.table_name = '/invoice/save' AND a.action = 'create')"), '0');
}
