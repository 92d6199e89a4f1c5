// The collection of a dollar invoice in bolívares as a person makes it in
// headless Chromium, through the visible widgets of "Nuevo cobro" only (the
// search boxes opened and picked from, the amount typed, "Registrar"
// clicked): an invoice of 11.60 USD issued at 50, collected with 696,00 Bs.
// on a day at 60, is settled and the 116,00 Bs. of difference are booked as
// an exchange gain; a credit note on it afterwards is the customer's balance
// in favour, which the balance sheet shows among the liabilities.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { sqlite } from './harness.mjs';
import { launchBrowser, paginaConCookies } from './browser.mjs';
import { empresaDelDia, postFormulario } from './divisas-support.mjs';
import { elegir } from './recorrido.mjs';

let srv, browser, c, hoy;
const q = (sql) => sqlite(srv.dir, sql);

const post = (path, campos) => postFormulario(c, path, campos);

before(async () => {
  ({ srv, c, hoy } = await empresaDelDia({ unidades: 100, tasa: 50 }));
  browser = await launchBrowser();
  // 10.00 + 16 % on credit, in dollars: 11.60 USD, 580,00 Bs. at 50.
  const r = await post('/invoice/save', [['customer_id', '7'], ['sale_type', 'credit_sale'], ['currency_code', 'USD'], ['product_id', 'P1'],
    ['product_quantity', '1'], ['product_rate', '10.00'], ['discount', '0'], ['discountvalue', '0.00'], ['vatpercent', '16'],
    ['vatvalue', '1.60'], ['total_price', '10.00'], ['desc', ''], ['total_vat_amnt', '1.60'], ['grand_total_price', '11.60']]);
  assert.equal(r.status, 200, await r.text());
  assert.equal((await post('/settings/tasas/bcv', { date: hoy, currency: 'USD', rate: '60' })).status, 200);
});
after(async () => {
  await browser?.close();
  await srv?.stop();
});

test('un cobro en bolívares de una factura en dólares desde «Nuevo cobro» la salda y asienta el diferencial; una nota luego es saldo a favor', async () => {
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, c);
  await page.goto(srv.url + '/cartera/list');
  await page.click('#btnNuevoCobro');
  // As a person does: the customer is picked once the dialog is open.
  await page.locator('#dlgCobro').waitFor({ state: 'visible' });
  await elegir(page, '#cobro_cliente', 'Ana Pérez');
  const fila = page.locator('#tablaReparto tbody tr[data-due]');
  await fila.first().waitFor();
  assert.match(await fila.first().textContent(), /11,60 USD/);
  // In dollars the IGTF goes on top: nothing until an amount is typed, then
  // 3 % of 11,60 = 0,35 and 11,95 to collect.
  await elegir(page, '#cobro_moneda', 'Dólares');
  assert.equal(await page.locator('#totalesCobro').isVisible(), true);
  assert.equal(await page.textContent('#cobro_total'), '0,00 USD');
  await page.locator('#cobro_monto').click();
  await page.keyboard.type('11,60');
  assert.equal(await page.textContent('#cobro_igtf'), '0,35 USD');
  assert.equal(await page.textContent('#cobro_total'), '11,95 USD');
  await page.locator('#cobro_monto').fill('');
  assert.equal(await page.textContent('#cobro_total'), '0,00 USD');
  // Paid in bolívares instead: converted at the day's rate, no IGTF.
  await elegir(page, '#cobro_moneda', 'Bolívares');
  await page.locator('#cobro_monto').click();
  await page.keyboard.type('696,00');
  // Both figures: 696,00 Bs. applied, 11,60 USD off the invoice.
  assert.equal(await page.inputValue('#tablaReparto .apply-amount'), '696,00');
  assert.equal(await fila.first().locator('.abona').textContent(), '11,60 USD');
  assert.equal(await page.textContent('#lineaCuadre'), 'Cuadra: se aplican 696,00 de 696,00.');
  const dma = (f) => f.split('-').reverse().join('/');
  assert.match(await page.textContent('#tasaCobro'), new RegExp(`Tasa del ${dma(hoy)}: 60,00 Bs\\. por USD`));
  assert.equal(await page.locator('#totalesCobro').isHidden(), true, 'no IGTF on bolívares');
  await page.click('#btnRegistrarCobro');
  await page.locator('#tablaCobros tbody tr', { hasText: '696,00' }).waitFor();

  assert.equal(q('SELECT due_amount FROM invoice WHERE invoice = 1000'), '0');
  assert.equal(q("SELECT amount || '|' || currency_code || '|' || applied_amount || '|' || exchange_diff FROM debt_collection"), '696|VES|11.6|116');
  const ganancia = q("SELECT printf('%.2f', SUM(Credit - Debit)) FROM acc_transaction WHERE COAID = (SELECT exchange_gain_code FROM acc_predefine_account)");
  assert.equal(ganancia, '116.00');

  // A credit note of 5.80 USD on the settled invoice: nothing is due, so it
  // is owed back to the customer (290,00 Bs. at the invoice's 50). The note
  // is sent by its route: picking its invoice in the note's search box is
  // the search-box change the browser widgets' mend brings.
  const nc = await post('/creditnote/save', [['invoice_id', q('SELECT id FROM invoice WHERE invoice = 1000')], ['reason', 'Descuento'],
    ['item_id', '1'], ['item_desc', 'Producto 1'], ['item_qty', '1'], ['item_rate', '5.00'], ['item_vat', '16']]);
  assert.equal(nc.status, 200, await nc.text());
  await page.goto(srv.url + '/account/balance-sheet');
  const pasivos = page.locator('#tablaPasivos');
  await pasivos.locator('tr', { hasText: 'Saldos a favor de clientes' }).waitFor();
  assert.match(await pasivos.locator('tr', { hasText: 'Saldos a favor de clientes' }).textContent(), /290,00/);
  assert.doesNotMatch(await page.locator('body').textContent(), /Clientes\s*-/);
  assert.deepEqual(errores, []);
  await ctx.close();
});

// The collection of a later day at that day's rate: the dialog shows the
// rate of the date typed and converts at it, and so does the collection.
test('«Nuevo cobro» fechado otro día toma la tasa de ese día', async () => {
  const manana = q("SELECT date('now', 'localtime', '+1 day')");
  assert.equal((await post('/settings/tasas/bcv', { date: manana, currency: 'USD', rate: '65' })).status, 200);
  // 10.00 + 16 % on credit in dollars, issued today at 60: 11,60 USD.
  const r = await post('/invoice/save', [['customer_id', '7'], ['sale_type', 'credit_sale'], ['currency_code', 'USD'], ['product_id', 'P2'],
    ['product_quantity', '1'], ['product_rate', '10,00'], ['discount', '0'], ['vatpercent', '16'], ['desc', '']]);
  assert.equal(r.status, 200, await r.clone().text());
  const n = (await r.json()).invoice_id;
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, c);
  await page.goto(srv.url + '/cartera/list');
  await page.click('#btnNuevoCobro');
  await page.locator('#dlgCobro').waitFor({ state: 'visible' });
  await elegir(page, '#cobro_cliente', 'Ana Pérez');
  await page.locator('#tablaReparto tbody tr[data-due]').first().waitFor();
  await elegir(page, '#cobro_moneda', 'Bolívares');
  await page.fill('#cobro_fecha', manana);
  const dma = (f) => f.split('-').reverse().join('/');
  await page.locator('#tasaCobro', { hasText: `Tasa del ${dma(manana)}: 65,00 Bs. por USD` }).waitFor();
  // 11,60 USD at 65 are 754,00 Bs.: that settles it (at today's 60 it
  // would be 696,00).
  await page.locator('#cobro_monto').click();
  await page.keyboard.type('754,00');
  assert.equal(await page.textContent('#lineaCuadre'), 'Cuadra: se aplican 754,00 de 754,00.');
  assert.equal(await page.locator('#tablaReparto tbody tr[data-due]').first().locator('.abona').textContent(), '11,60 USD');
  await page.click('#btnRegistrarCobro');
  await page.locator('#tablaCobros tbody tr', { hasText: '754,00' }).waitFor();
  assert.equal(q(`SELECT due_amount FROM invoice WHERE invoice = ${n}`), '0');
  assert.equal(q(`SELECT bank_bs || '|' || collection_date FROM debt_collection WHERE invoice_id = ${n}`), `754|${manana}`);
  assert.deepEqual(errores, []);
  await ctx.close();
});
