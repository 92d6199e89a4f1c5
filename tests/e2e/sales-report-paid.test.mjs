// The sales report's paid beside its total: a credit note on an invoice
// already paid gives the customer a balance in favour, and its row takes
// that off what was paid, so the range's paid is never more than what stays
// billed; on an invoice still owing, the note lowers that invoice's due and
// takes nothing off the paid.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar, postarComoPagina } from './pages-support.mjs';

let srv, c;
const q = (sql) => sqlite(srv.dir, sql);

const postar = (path, campos) => postarComoPagina(c, path, campos);
const json = async (path) => JSON.parse(await (await c.fetch(path, { headers: { accept: 'application/json' } })).text());

before(async () => {
  srv = await startServer();
  c = await entrar(srv.url, 'admin', 'tovik482');
  q(`INSERT INTO customer_information (customer_id, customer_name, address2, status, rif, documento_tipo)
       VALUES (7, 'Ana Pérez', '', 1, 'V12345678', 'cedula');
     INSERT INTO acc_subcode (subTypeId, name, referenceNo, status) VALUES (3, 'Ana Pérez', 7, 1);
     INSERT INTO product_information (product_id, product_name, unit, price, cost, status, item_type)
       VALUES ('S1', 'Asesoría', 'und', '100', 0, 1, 'servicio');`);
});
after(async () => { await srv?.stop(); });

// An invoice of 100 + VAT 16 and a credit note of 50 + VAT 8 on it.
async function facturaConNota(saleType) {
  const r = await postar('/invoice/save', [['customer_id', '7'], ['sale_type', saleType], ['product_id', 'S1'], ['product_quantity', '1'],
    ['product_rate', '100.00'], ['discount', '0'], ['discountvalue', '0.00'], ['vatpercent', '16'], ['vatvalue', '16.00'],
    ['total_price', '100.00'], ['desc', ''], ['total_vat_amnt', '16.00'], ['grand_total_price', '116.00']]);
  const fila = q(`SELECT id FROM invoice WHERE invoice = ${r.invoice_id}`);
  await postar('/creditnote/save', [['invoice_id', fila], ['reason', 'Descuento posterior'], ['item_id', 'S1'], ['item_desc', 'Asesoría'],
    ['item_qty', '1'], ['item_rate', '50.00'], ['item_vat', '16']]);
  return r.invoice_id;
}

test('una nota de crédito sobre una factura pagada descuenta de lo pagado lo que deja a favor del cliente', async () => {
  const hoy = q("SELECT date('now', '-4 hours')");
  const contado = await facturaConNota('cash');
  const credito = await facturaConNota('credit_sale');
  const r = await json(`/reports/sales/data?from=${hoy}&to=${hoy}`);
  const filas = r.data.map((f) => [f.invoice, f.note ?? '', f.total, f.paid, f.due]);
  const notas = q("SELECT printf('NC-%08d', note_no) FROM credit_note ORDER BY id").split('\n');
  assert.deepEqual(filas.sort(), [
    [contado, '', 116, 116, 0], [contado, notas[0], -58, -58, 0],
    [credito, '', 116, 0, 58], [credito, notas[1], -58, 0, 0],
  ].sort());
  // Billed net of the notes, 116.00; paid 58.00 and owed 58.00.
  assert.deepEqual([r.total, r.paid, r.due], [116, 58, 58]);
});
