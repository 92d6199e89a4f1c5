// What a document still owes, in bolívares, on any day, over HTTP: a dollar
// invoice collected in bolívares on a day of another rate books the
// difference, a collection in dollars carries its IGTF, a purchase paid in
// bolívares the same, a credit note beyond the due leaves a balance in
// favour (a liability) that a later collection uses, a debit note is owed
// with its invoice, and /cartera/save posted twice is one collection.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { sqlite } from './harness.mjs';
import { FIXTURE_BIN } from './crash.mjs';
import { empresaDelDia, postFormulario } from './divisas-support.mjs';

let srv, c, hoy;
const q = (sql) => sqlite(srv.dir, sql);
const num = (sql) => Number(q(sql) || 0);

const post = (path, campos) => postFormulario(c, path, campos);
async function json(r) { return { status: r.status, body: await r.json() }; }
const tasa = (valor) => post('/settings/tasas/bcv', { date: hoy, currency: 'USD', rate: String(valor) });
const rol = (col) => q(`SELECT ${col} FROM acc_predefine_account ORDER BY id LIMIT 1`);
// What an account holds once approved, debits less credits.
const saldo = (cuenta) => num(`SELECT printf('%.2f', COALESCE(SUM(Debit - Credit), 0)) FROM acc_transaction WHERE COAID = '${cuenta}'`);

// One line of P1 at `precio` plus 16 % VAT, on credit, in `moneda`.
function factura(precio, moneda = 'USD') {
  const iva = Math.round(precio * 16) / 100, total = Math.round((precio + iva) * 100) / 100;
  return [['customer_id', '7'], ['sale_type', 'credit_sale'], ['currency_code', moneda], ['product_id', 'P1'], ['product_quantity', '1'],
    ['product_rate', precio.toFixed(2)], ['discount', '0'], ['discountvalue', '0.00'], ['vatpercent', '16'], ['vatvalue', iva.toFixed(2)],
    ['total_price', precio.toFixed(2)], ['desc', ''], ['total_vat_amnt', iva.toFixed(2)], ['grand_total_price', total.toFixed(2)]];
}
async function emitir(precio, moneda) {
  const r = await post('/invoice/save', factura(precio, moneda));
  assert.equal(r.status, 200, await r.clone().text());
  return q('SELECT MAX(invoice) FROM invoice');
}

before(async () => {
  ({ srv, c, hoy } = await empresaDelDia({ bin: FIXTURE_BIN, unidades: 1000, tasa: 50,
    sql: "INSERT INTO supplier_information (supplier_id, supplier_name, address2, status) VALUES (5, 'Proveedor', '', 1);" }));
});
after(async () => { await srv?.stop(); });

test('una factura en dólares a 50 cobrada en bolívares a 60 queda saldada y asienta el diferencial', async () => {
  const n = await emitir(10, 'USD');  // 11.60 USD, 580.00 Bs. at 50
  assert.equal(q(`SELECT due_amount || '|' || exchange_rate FROM invoice WHERE invoice = ${n}`), '11.6|50');
  const clientesAntes = saldo(rol('customerCode')), gananciaAntes = saldo(rol('exchange_gain_code'));
  await tasa(60);
  const r = await json(await post('/cartera/cobrar', [['customer_id', '7'], ['amount', '696,00'], ['currency_code', 'VES'],
    ['apply_invoice', n], ['apply_amount', '696,00'], ['reference', 'DIF-1']]));
  assert.equal(r.status, 200, JSON.stringify(r.body));
  assert.equal(r.body.msg, 'Cobro registrado y asentado');
  assert.deepEqual(r.body.applications, [{ invoice_id: Number(n), amount: '696.00', due_after: '0.00' }]);
  assert.equal(q(`SELECT due_amount FROM invoice WHERE invoice = ${n}`), '0');
  // The row says what came in and what it settled.
  assert.equal(q("SELECT amount || '|' || currency_code || '|' || applied_amount || '|' || applied_currency || '|' || bank_bs || '|' || receivable_bs || '|' || exchange_diff FROM debt_collection WHERE reference = 'DIF-1'"),
    '696|VES|11.6|USD|696|580|116');
  // The receivable falls by what the invoice put there; the gain is the rest.
  assert.equal(Math.round((saldo(rol('customerCode')) - clientesAntes) * 100) / 100, -580);
  assert.equal(Math.round((saldo(rol('exchange_gain_code')) - gananciaAntes) * 100) / 100, -116);
  const vno = q("SELECT voucher_no FROM debt_collection WHERE reference = 'DIF-1'");
  assert.equal(q(`SELECT printf('%.2f', SUM(Debit)) || '|' || printf('%.2f', SUM(Credit)) FROM acc_transaction WHERE VNo = '${vno}'`), '696.00|696.00');
  // The exchange-difference report lists it from that posting.
  const pagina = await (await c.fetch(`/reports/exchange-difference?from=${hoy}&to=${hoy}`)).text();
  assert.match(pagina, new RegExp(`<td>${n}</td>`));
  assert.match(pagina, /<td>116,00<\/td><td>116,00<\/td>/);
  // Paying it again is refused: nothing is left.
  const otra = await json(await post('/cartera/cobrar', { customer_id: '7', amount: '1', currency_code: 'VES', invoice_id: n }));
  assert.equal(otra.status, 400);
});

test('un cobro en dólares lleva su IGTF encima, en el banco y en el IGTF por pagar', async () => {
  await tasa(60);
  const n = await emitir(100, 'USD');  // 116.00 USD at 60
  const igtfAntes = saldo(rol('igtf_code'));
  const r = await json(await post('/cartera/cobrar', { customer_id: '7', amount: '116', currency_code: 'USD', invoice_id: n, payment_method_id: '5', reference: 'ZELLE-1' }));
  assert.equal(r.status, 200, JSON.stringify(r.body));
  // 3 % of 116.00 = 3.48 USD, 208.80 Bs. at 60; the money is 116.00 + 3.48.
  assert.equal(q("SELECT igtf_amount || '|' || igtf_bs || '|' || bank_bs || '|' || exchange_diff FROM debt_collection WHERE reference = 'ZELLE-1'"), '3.48|208.8|6960|0');
  assert.equal(Math.round((saldo(rol('igtf_code')) - igtfAntes) * 100) / 100, -208.8);
  const vno = q("SELECT voucher_no FROM debt_collection WHERE reference = 'ZELLE-1'");
  assert.equal(q(`SELECT printf('%.2f', SUM(Debit)) FROM acc_transaction WHERE VNo = '${vno}' AND COAID = '${q("SELECT coa_id FROM payment_method WHERE id = 5")}'`), '7168.80');
});

test('una compra en dólares pagada en bolívares a otra tasa asienta el diferencial', async () => {
  await tasa(50);
  const r0 = await post('/purchase/save', [['supplier_id', '5'], ['chalan_no', 'C-DIF'], ['document_kind', 'nota_entrega'], ['purchase_date', hoy],
    ['currency_code', 'USD'], ['grand_total_price', '100.00'], ['total_vat_amnt', '0.00'], ['paid_amount', '0.00'], ['due_amount', '100.00'],
    ['product_id', 'P1'], ['product_quantity', '1'], ['product_rate', '100.00'], ['total_price', '100.00']]);
  assert.equal(r0.status, 200, await r0.clone().text());
  const id = q("SELECT purchase_id FROM product_purchase WHERE chalan_no = 'C-DIF'");
  await tasa(60);
  const perdidaAntes = saldo(rol('exchange_loss_code'));
  const r = await json(await post('/pagar/compra/pay', { purchase_id: id, amount: '6000', currency_code: 'VES', reference: 'PAGO-DIF' }));
  assert.equal(r.status, 200, JSON.stringify(r.body));
  assert.equal(r.body.due_amount, '0.00');
  // The payable falls 5000.00 (100 at 50); the bank paid 6000.00: 1000.00 lost.
  assert.equal(q("SELECT applied_amount || '|' || bank_bs || '|' || payable_bs || '|' || exchange_diff FROM accounts_payable WHERE reference = 'PAGO-DIF'"), '100|6000|5000|-1000');
  assert.equal(Math.round((saldo(rol('exchange_loss_code')) - perdidaAntes) * 100) / 100, 1000);
});

test('una nota de crédito por encima de lo que se debe deja saldo a favor, un pasivo que un cobro después usa', async () => {
  await tasa(50);
  const n = await emitir(100, 'VES');  // 116.00 Bs.
  const fila = q(`SELECT id FROM invoice WHERE invoice = ${n}`);
  assert.equal((await json(await post('/cartera/cobrar', { customer_id: '7', amount: '100', invoice_id: n, currency_code: 'VES' }))).status, 200);
  // 16.00 still due; a credit note of 58.00 lowers it to 0 and leaves 42.00 in favour.
  const nc = await json(await post('/creditnote/save', [['invoice_id', fila], ['reason', 'Descuento'], ['item_id', '1'], ['item_desc', 'Producto 1'],
    ['item_qty', '1'], ['item_rate', '50.00'], ['item_vat', '16']]));
  assert.equal(nc.status, 200, JSON.stringify(nc.body));
  assert.equal(q(`SELECT due_amount FROM invoice WHERE id = ${fila}`), '0');
  assert.equal(num('SELECT SUM(monto_bs) FROM saldo_favor_cliente WHERE customer_id = 7'), 42);
  assert.equal(saldo(rol('customer_favor_code')), -42);
  // The balance sheet shows it among the liabilities, not as a negative receivable.
  const balance = await (await c.fetch('/account/balance-sheet')).text();
  assert.match(balance, /5020801 - Saldos a favor de clientes/);
  // A debit note of 11.60 on that invoice is owed with it and collected with it.
  const nd = await json(await post('/debitnote/save', [['customer_id', '7'], ['invoice_id', fila], ['reason', 'Mora'], ['item_desc', 'Mora'],
    ['item_qty', '1'], ['item_rate', '10.00'], ['item_vat', '16']]));
  assert.equal(nd.status, 200, JSON.stringify(nd.body));
  assert.equal(q(`SELECT due_amount FROM invoice WHERE id = ${fila}`), '11.6');
  const sinFactura = await json(await post('/debitnote/save', [['customer_id', '7'], ['reason', 'Mora'], ['item_desc', 'Mora'],
    ['item_qty', '1'], ['item_rate', '10.00'], ['item_vat', '16']]));
  assert.equal(sinFactura.status, 400);
  assert.equal(sinFactura.body.error, 'Indique la factura de origen: la nota de débito se cobra sumada a lo que debe esa factura.');
  // Paid from the balance in favour: no money, the liability falls.
  const r = await json(await post('/cartera/cobrar', { customer_id: '7', amount: '11,60', invoice_id: n, usar_saldo_favor: '1' }));
  assert.equal(r.status, 200, JSON.stringify(r.body));
  assert.equal(q(`SELECT due_amount FROM invoice WHERE id = ${fila}`), '0');
  assert.equal(num('SELECT printf("%.2f", SUM(monto_bs)) FROM saldo_favor_cliente WHERE customer_id = 7'), 30.4);
  assert.equal(saldo(rol('customer_favor_code')), -30.4);
  const mucho = await json(await post('/cartera/cobrar', { customer_id: '7', amount: '40', invoice_id: await emitir(50, 'VES'), usar_saldo_favor: '1' }));
  assert.equal(mucho.status, 400);
  assert.equal(mucho.body.error, 'El cliente tiene Bs. 30,40 de saldo a favor; no se pueden aplicar Bs. 40,00.');
  // Every screen shows the same figure: what the invoices still owe in bolívares.
  const debe = num("SELECT printf('%.2f', SUM(CASE WHEN currency_code = 'USD' THEN round(due_amount * exchange_rate, 2) ELSE due_amount END)) FROM invoice WHERE customer_id = 7 AND due_amount > 0");
  const sub = q("SELECT id FROM acc_subcode WHERE subTypeId = 3 AND referenceNo = 7");
  const mayor = num(`SELECT printf('%.2f', SUM(Debit - Credit)) FROM acc_transaction WHERE COAID = '${rol('customerCode')}' AND subType = 3 AND subCode = ${sub}`);
  assert.equal(mayor, debe);
  const panel = await (await c.fetch('/cartera/por-cobrar')).json();
  assert.equal(Number(panel.clientes.find((x) => x.customer_id === 7).due), debe);
  assert.equal(Number(panel.clientes.find((x) => x.customer_id === 7).favor), 30.4);
  const estado = await (await c.fetch('/cartera/statement/7')).json();
  assert.equal(Number(estado.summary.balance), debe);
  assert.equal(estado.summary.saldo_a_favor, '30.40');
  const lista = await (await c.fetch('/customer/list/data?length=10')).json();
  assert.equal(Number(lista.data.find((x) => x.id === 7).balance), debe);
});

test('el cobro de una factura por /cartera/save enviado dos veces es un solo cobro con la misma respuesta', async () => {
  const n = await emitir(20, 'VES');
  const form = { customer_id: '7', invoice_id: n, amount: '10', reference: 'SAVE-2' };
  const a = await json(await post('/cartera/save', form));
  const b = await json(await post('/cartera/save', form));
  assert.equal(a.status, 200, JSON.stringify(a.body));
  assert.deepEqual(b, { ...a, body: { ...a.body, duplicado: true } });
  assert.equal(a.body.msg, 'Cobro registrado');
  assert.equal(String(a.body.collection_id), q("SELECT id FROM debt_collection WHERE reference = 'SAVE-2'"));
  assert.equal(a.body.voucher, q("SELECT voucher_no FROM debt_collection WHERE reference = 'SAVE-2'"));
  // The same collection as the receivables page records it: the stricter
  // rules of the one collection apply (an invoice it does not owe is refused).
  const r = await json(await post('/cartera/save', { customer_id: '7', invoice_id: n, amount: '100' }));
  assert.equal(r.status, 400);
  assert.match(r.body.error, /solo le quedan Bs\. 13,20 por cobrar/);
});

test('el formulario de compra lee sus montos con el lector único: «1e3» es mil y «12,5,0» se rechaza', async () => {
  const compra = (chalan, precio) => post('/purchase/save', [['supplier_id', '5'], ['chalan_no', chalan], ['document_kind', 'nota_entrega'],
    ['purchase_date', hoy], ['grand_total_price', precio], ['total_vat_amnt', '0'], ['paid_amount', '0'], ['due_amount', precio],
    ['product_id', 'P2'], ['product_quantity', '1'], ['product_rate', precio], ['total_price', precio]]);
  const mil = await compra('C-MIL', '1e3');
  assert.equal(mil.status, 200, await mil.clone().text());
  assert.equal(q("SELECT grand_total_amount || '|' || due_amount FROM product_purchase WHERE chalan_no = 'C-MIL'"), '1000|1000');
  const antes = q('SELECT COUNT(*) FROM product_purchase');
  const mala = await json(await compra('C-MALA', '12,5,0'));
  assert.equal(mala.status, 400);
  assert.equal(mala.body.error, 'El campo grand_total_price no es un número: «12,5,0»');
  assert.equal(q('SELECT COUNT(*) FROM product_purchase'), antes);
});
