// The daily closing of a day of real documents, saved through their own
// screens: a cash sale, a sale paid part in cash and part by bank transfer,
// a sale on credit and a purchase paid from the cash box. The closing must
// add up to the cent with the cash parts of the forms as they were typed:
// 638.00 + 200.00 in, 55.55 out, plus the counted difference.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar, postarComoPagina } from './pages-support.mjs';
import { cincoRenglones, sembrar } from './invoice-support.mjs';

let srv, c;
const hoy = new Date(Date.now() - 4 * 3600e3).toISOString().slice(0, 10);
const q = (sql) => sqlite(srv.dir, sql);

const postar = (path, campos) => postarComoPagina(c, path, campos);

before(async () => {
  srv = await startServer();
  c = await entrar(srv.url, 'admin', 'tovik482');
  sembrar(srv.dir);
  q(`UPDATE web_setting SET is_autoapprove_v = 1;
     INSERT INTO supplier_information (supplier_id, supplier_name, address2, status) VALUES (5, 'Proveedor', '', 1);`);
  await postar('/bank/save', { bank_name: 'Banco A', ac_number: '01-1', opening_balance: '0' });
  const head = q("SELECT a.HeadCode FROM acc_coa a JOIN bank_information b ON b.bank_id = a.bank_id WHERE b.bank_name = 'Banco A'");
  const caja = q('SELECT cashCode FROM acc_predefine_account ORDER BY id LIMIT 1');
  q(`INSERT INTO payment_method (id, code, name, coa_id, is_active) VALUES (70, 'EFE', 'Efectivo', ${caja}, 1), (71, 'TRF', 'Transferencia', ${head}, 1);`);
  await ventasDeAyer();
});
after(async () => { await srv?.stop(); });

test('el cierre de un día con efectivo, pago mixto, crédito y compra de contado cuadra al céntimo', async () => {
  const contado = await postar('/invoice/save', cincoRenglones({ nota: 'contado' }));
  assert.equal(contado.status, 1, JSON.stringify(contado));
  const mixto = cincoRenglones({ saleType: 'multi-pay', nota: 'mixto' });
  mixto.append('multipaytype', '70'); mixto.append('pamount_by_method', '200.00');
  mixto.append('multipaytype', '71'); mixto.append('pamount_by_method', '438.00');
  assert.equal((await postar('/invoice/save', mixto)).status, 1);
  assert.equal((await postar('/invoice/save', cincoRenglones({ saleType: 'credit_sale', nota: 'crédito' }))).status, 1);
  const compra = await postar('/purchase/save', [['supplier_id', '5'], ['chalan_no', 'C-1'], ['document_kind', 'nota_entrega'],
    ['purchase_date', hoy], ['grand_total_price', '55.55'], ['total_vat_amnt', '0.00'], ['paid_amount', '55.55'], ['due_amount', '0.00'],
    ['product_id', 'P1'], ['product_quantity', '1'], ['product_rate', '55.55'], ['total_price', '55.55']]);
  assert.equal(compra.status, 1, JSON.stringify(compra));

  const r = await postar('/reports/daily-closing', { date: hoy, adjustment: '-0.45' });
  assert.equal(r.status, 1);
  const [entradas, salidas, anterior] = q("SELECT cash_in || '|' || cash_out || '|' || last_day_closing FROM daily_closing")
    .split('|').map(Number);
  assert.equal(entradas, 838, 'entradas: la venta de contado y la parte en efectivo del pago mixto');
  assert.equal(salidas, 55.55, 'salidas: la compra de contado');
  assert.equal(anterior, 0);
  // 638 + 200 − 55.55 − 0.45
  assert.equal(r.amount, 782);
  // The page shows the same expected cash before any adjustment.
  const html = await (await c.fetch('/reports/daily-closing?date=' + hoy)).text();
  assert.match(html, /id="cierreEsperado">[^<]*782,45</);
});

// The day before, in three currencies' worth: a bolívar sale paid with
// bolívar cash, dollar bills (a foreign method kept in the cash box, stated
// in bolívares at the day's rate) and Zelle (to the bank, with its IGTF), a
// dollar sale paid by Zelle, and a purchase paid from the box. Only the cash
// parts reach the box; the closing chains into today's.
// The day before's two sales, issued before today's: a fiscal series numbers
// its invoices in date order, so they cannot come after them.
const ayer = new Date(Date.now() - 28 * 3600e3).toISOString().slice(0, 10);
let r1;
async function ventasDeAyer() {
  q(`INSERT INTO exchange_rate_daily (rate_date, currency, source, buy_rate, official_rate, is_parallel) VALUES ('${ayer}', 'USD', 'BCV', 40, 40, 0);
     INSERT INTO payment_method (id, code, name, is_foreign, coa_id, is_active) VALUES
       (72, 'usd_efe', 'Dólares en efectivo', 1, ${q('SELECT cashCode FROM acc_predefine_account ORDER BY id LIMIT 1')}, 1);`);
  const pagos = [['cash', 1, '100.10'], ['usd_efe', 72, '199.90'], ['zelle', 5, '338.00']];
  const mixta = cincoRenglones({ saleType: 'multi-pay', nota: 'tres monedas' });
  mixta.set('invoice_date', ayer);
  for (const [codigo, id, monto] of pagos) { mixta.append('pay_method', codigo); mixta.append('multipaytype', String(id)); mixta.append('pamount_by_method', monto); }
  r1 = await postar('/invoice/save', mixta);
  const dolares = cincoRenglones({ saleType: 'multi-pay', nota: 'en dólares' });
  dolares.set('invoice_date', ayer); dolares.set('currency_code', 'USD');
  dolares.append('pay_method', 'zelle'); dolares.append('multipaytype', '5'); dolares.append('pamount_by_method', '638.00');
  assert.equal((await postar('/invoice/save', dolares)).status, 1);
}

test('un día de bolívares, dólares en efectivo y Zelle: la caja cuenta solo el efectivo, al céntimo', async () => {
  assert.equal(r1.status, 1, JSON.stringify(r1));
  // IGTF: 3 % of what came in foreign currency (199.90 + 338.00).
  assert.equal(r1.igtf, 16.14);
  const compra = await postar('/purchase/save', [['supplier_id', '5'], ['chalan_no', 'C-2'], ['document_kind', 'nota_entrega'],
    ['purchase_date', ayer], ['grand_total_price', '12.34'], ['total_vat_amnt', '0.00'], ['paid_amount', '12.34'], ['due_amount', '0.00'],
    ['product_id', 'P1'], ['product_quantity', '1'], ['product_rate', '12.34'], ['total_price', '12.34']]);
  assert.equal(compra.status, 1, JSON.stringify(compra));

  // Each payment row of the bolívar sale carries its dollar worth at 40.
  assert.equal(q(`SELECT group_concat(x, ' ') FROM (SELECT printf('%.2f/%.2f', amount, amount_usd) AS x FROM invoice_payment_summary p
    JOIN invoice i ON i.id = p.invoice_id WHERE i.invoice = ${r1.invoice_id} ORDER BY p.amount)`), '100.10/2.50 199.90/5.00 338.00/8.45');
  const html = await (await c.fetch('/reports/daily-closing?date=' + ayer)).text();
  const cifra = (id) => html.match(new RegExp(`id="${id}">[^<\\d-]*([-\\d.,]+)<`))[1];
  // In: 100.10 + 199.90; out: 12.34.
  assert.deepEqual(['cierreAnterior', 'cierreEntradas', 'cierreSalidas', 'cierreEsperado'].map(cifra), ['0,00', '300,00', '12,34', '287,66']);
  const r = await postar('/reports/daily-closing', { date: ayer, adjustment: '0.34' });
  assert.equal(r.amount, 288);
  // Saved after today's, yet for an earlier day: today's previous closing.
  const hoyHtml = await (await c.fetch('/reports/daily-closing?date=' + hoy)).text();
  assert.match(hoyHtml, /id="cierreAnterior">[^<]*288,00</);
});
