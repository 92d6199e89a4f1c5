// The daily closing of a day of real documents, saved through their own
// screens: a cash sale, a sale paid part in cash and part by bank transfer,
// a sale on credit and a purchase paid from the cash box. The closing must
// add up to the cent with the cash parts of the forms as they were typed:
// 638.00 + 200.00 in, 55.55 out, plus the counted difference.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { cincoRenglones, sembrar } from './invoice-support.mjs';

let srv, c;
const hoy = new Date(Date.now() - 4 * 3600e3).toISOString().slice(0, 10);
const q = (sql) => sqlite(srv.dir, sql);

async function postar(path, campos) {
  const r = await c.fetch(path, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': c.cookies.get('kovra_csrf'), accept: 'application/json' },
    body: new URLSearchParams(campos).toString(),
  });
  const texto = await r.text();
  assert.equal(r.status, 200, `${path}: ${texto}`);
  return JSON.parse(texto);
}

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
  assert.match(html, /id="cierreEsperado">[^<]*782\.45</);
});
