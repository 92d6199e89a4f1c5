// Credit notes, debit notes, service invoices, returns and cycle-count
// closes through the single writer, each in a burst with the server killed
// by SIGKILL in the middle and started again on the same folder; every
// request that got no answer is sent again with its page's one-time value.
// Every act is then there once, the documents' numbers (and the notes'
// control numbers) run without gap or repeat, and stock and books agree
// with what was applied.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { probarCaida, enviar } from './crash.mjs';
import { BIN, sqlite } from './harness.mjs';
import { cincoRenglones, productoNumerico, sembrar } from './invoice-support.mjs';

const TOTAL = 100;
const form = (campos) => ({ body: new URLSearchParams(campos).toString(),
  headers: { 'content-type': 'application/x-www-form-urlencoded' } });

// One issued invoice big enough for every note of a burst: 1,000 units of
// P1 on line 1 (10,000 + 550 − 10 + VAT).
async function facturaGrande(srv, cliente) {
  sembrar(srv.dir, 100000);
  const r = await enviar(cliente, { path: '/invoice/save', ...form(cincoRenglones({ cantidad1: 1000, nota: 'grande' })) });
  const d = await r.json();
  assert.equal(r.status, 200, JSON.stringify(d));
  return Number(sqlite(srv.dir, `SELECT id FROM invoice WHERE invoice = ${d.invoice_id}`));
}

// Numbers 1 … n of a series and its control numbers, each once.
function sinHuecos(dir, tabla) {
  const q = (sql) => sqlite(dir, sql);
  const n = Number(q(`SELECT COUNT(*) FROM ${tabla}`));
  assert.ok(n > 0);
  assert.equal(q(`SELECT MIN(note_no) || '-' || MAX(note_no) || '-' || COUNT(DISTINCT note_no) FROM ${tabla}`), `1-${n}-${n}`);
  assert.equal(q(`SELECT COUNT(DISTINCT control_no) FROM ${tabla}`), String(n));
  // Every note of the burst (all alike) has the same vouchers, each number
  // taken once: none doubled by a replay, none lost.
  const kind = tabla === 'credit_note' ? 'NC' : 'ND';
  assert.equal(q(`SELECT COUNT(DISTINCT c) FROM (SELECT COUNT(*) AS c FROM note_voucher WHERE kind = '${kind}' GROUP BY note_id)`), '1');
  assert.equal(q(`SELECT COUNT(DISTINCT note_id) FROM note_voucher WHERE kind = '${kind}'`), String(n));
  assert.equal(q(`SELECT COUNT(DISTINCT VNo) FROM note_voucher WHERE kind = '${kind}'`), q(`SELECT COUNT(*) FROM note_voucher WHERE kind = '${kind}'`));
}

for (const credito of [true, false]) {
  const tabla = credito ? 'credit_note' : 'debit_note';
  test(`${credito ? 'credit' : 'debit'} notes survive a crash mid-burst: once each, numbers without gaps`, async () => {
    let factura = 0, comprobado = false;
    await probarCaida({
      bin: BIN, total: TOTAL, paralelas: 8, matarTras: 25, reenviar: true,
      preparar: async ({ srv, cliente }) => { factura = await facturaGrande(srv, cliente); },
      peticion: (i) => ({ path: credito ? '/creditnote/save' : '/debitnote/save', ...form([
        ['invoice_id', String(factura)], ['customer_id', '7'], ['reason', `caida ${i}`],
        [credito ? 'item_id' : 'item_desc', credito ? '' : 'Mora'], ['item_qty', '1'], ['item_rate', '1'], ['item_vat', '16'],
        ['form_unavez', `nota-${i}`]]) }),
      veces: (dir, i) => {
        if (!comprobado) { comprobado = true; sinHuecos(dir, tabla); }
        return Number(sqlite(dir, `SELECT COUNT(*) FROM ${tabla} WHERE reason = 'caida ${i}'`));
      },
    });
  });
}

test('customer returns survive a crash mid-burst: once each, stock back by what was applied', async () => {
  let doc = '', comprobado = false;
  await probarCaida({
    bin: BIN, total: TOTAL, paralelas: 8, matarTras: 25, reenviar: true,
    preparar: async ({ srv, cliente }) => {
      await facturaGrande(srv, cliente);
      doc = sqlite(srv.dir, "SELECT reference_id FROM stock_movement WHERE movement_type = 'sale' AND product_id = 1");
    },
    peticion: (i) => ({ path: '/return/customer/save',
      ...form({ invoice_id: doc, product_id: '1', quantity: '1', reason: `caida ${i}`, form_unavez: `dev-${i}` }) }),
    veces: (dir, i) => {
      if (!comprobado) {
        comprobado = true;
        const q = (sql) => sqlite(dir, sql);
        // Every request was applied once in the end: 100 units back in.
        assert.equal(q("SELECT COUNT(*) FROM stock_return"), String(TOTAL));
        assert.equal(q("SELECT SUM(quantity) FROM stock_movement WHERE movement_type = 'return_customer'"), String(TOTAL));
        assert.equal(q('SELECT COUNT(*) FROM product_return'), String(TOTAL));
      }
      return Number(sqlite(dir, `SELECT COUNT(*) FROM stock_return WHERE reason = 'caida ${i}'`));
    },
  });
});

test('cycle-count closes survive a crash mid-burst: each count corrected once', async () => {
  const conteos = [];
  let comprobado = false;
  await probarCaida({
    bin: BIN, total: TOTAL, paralelas: 8, matarTras: 25, reenviar: true,
    preparar: async ({ srv, cliente }) => {
      sembrar(srv.dir, 1000);
      productoNumerico(srv.dir, 1000);
      // One count a request, its line counted one unit short.
      for (let i = 0; i < TOTAL; i++) {
        let r = await enviar(cliente, { path: '/inventory/cycle-count/open', ...form({ scope: 'full', note: `c${i}` }) });
        const c = await r.json();
        assert.equal(r.status, 200, JSON.stringify(c));
        const datos = await (await enviar(cliente, { path: `/inventory/cycle-count/data?id=${c.id}`, method: 'GET' })).json();
        const l = datos.lineas[0];
        r = await enviar(cliente, { path: '/inventory/cycle-count/count',
          ...form({ cycle_id: String(c.id), line_id: String(l.linea_id), quantity: String(l.esperado - 1) }) });
        assert.equal(r.status, 200, await r.text());
        conteos.push(c.id);
      }
    },
    peticion: (i) => ({ path: '/inventory/cycle-count/close',
      ...form({ cycle_id: String(conteos[i]), reason: 'merma', form_unavez: `cierre-${i}` }) }),
    veces: (dir, i) => {
      if (!comprobado) {
        comprobado = true;
        const q = (sql) => sqlite(dir, sql);
        assert.equal(q("SELECT COUNT(*) FROM cycle_count WHERE status = 'closed'"), String(TOTAL));
        assert.equal(q('SELECT COUNT(*) FROM cycle_count_adjustment'), String(TOTAL));
        // One voucher a close, its number taken once.
        assert.equal(q("SELECT COUNT(DISTINCT voucher_id) FROM cycle_count_adjustment"), String(TOTAL));
      }
      return Number(sqlite(dir, `SELECT COUNT(*) FROM cycle_count_adjustment a JOIN cycle_count_line l ON l.id = a.cycle_line_id
        WHERE l.cycle_id = ${conteos[i]}`));
    },
  });
});

test('service invoices survive a crash mid-burst: once each, numbers and vouchers without gaps', async () => {
  let comprobado = false;
  await probarCaida({
    bin: BIN, total: TOTAL, paralelas: 8, matarTras: 25, reenviar: true,
    preparar: async ({ srv }) => {
      sembrar(srv.dir, 1000);
      sqlite(srv.dir, "INSERT INTO product_service (service_id, service_name, description, charge) VALUES (60, 'Soporte', '', 25)");
    },
    // Each invoice 2 × 25, 10 paid at once: a sale and a payment voucher.
    peticion: (i) => ({ path: '/service/invoice/save', ...form({ customer_id: '7', service_id: '60', qty: '2', charge: '25',
      total_amount: '50', paid_amount: '10', details: `caida ${i}`, form_unavez: `serv-${i}` }) }),
    veces: (dir, i) => {
      if (!comprobado) {
        comprobado = true;
        const q = (sql) => sqlite(dir, sql);
        const n = Number(q('SELECT COUNT(*) FROM service_invoice'));
        assert.equal(n, TOTAL);
        assert.equal(q("SELECT MIN(CAST(SUBSTR(voucher_no, 6) AS INTEGER)) || '-' || MAX(CAST(SUBSTR(voucher_no, 6) AS INTEGER)) "
          + '|| \'-\' || COUNT(DISTINCT voucher_no) FROM service_invoice'), `1-${n}-${n}`);
        assert.equal(q('SELECT COUNT(*) FROM service_invoice_details'), String(n));
        // Two vouchers an invoice, each number taken once, and what the
        // customers owe is what the invoices say is due.
        assert.equal(q("SELECT COUNT(DISTINCT VNo) FROM acc_vaucher WHERE referenceNo LIKE 'SINV-%'"), String(2 * n));
        assert.equal(q("SELECT COUNT(DISTINCT referenceNo) FROM acc_vaucher WHERE referenceNo LIKE 'SINV-%'"), String(n));
        assert.equal(Number(q("SELECT ROUND(SUM(CASE WHEN Vtype = 'CV' THEN Debit ELSE -Debit END), 2) FROM acc_vaucher "
          + "WHERE referenceNo LIKE 'SINV-%'")), Number(q('SELECT ROUND(SUM(due_amount), 2) FROM service_invoice')));
      }
      return Number(sqlite(dir, `SELECT COUNT(*) FROM service_invoice WHERE details = 'caida ${i}'`));
    },
  });
});
