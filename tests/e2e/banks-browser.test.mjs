// The receivables page in headless Chromium, where the page's script is the
// behaviour: the automatic split of a collection over the customer's open
// invoices (oldest first), the balance line, an unticked invoice leaving
// the form, the split check before anything is sent, and the collection
// registered from the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { launchBrowser, paginaConCookies } from './browser.mjs';

let srv, browser, cliente;

before(async () => {
  srv = await startServer();
  browser = await launchBrowser();
  cliente = await entrar(srv.url, 'admin', 'tovik482');
  sqlite(srv.dir, `INSERT INTO customer_information (customer_id, customer_name, address2, status) VALUES (7, 'Cliente Siete', '', 1);
    INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, sales_by, invoice_details, status, payment_type)
    VALUES (4001, 4001, 7, '2026-02-01', 100, 0, 100, '1', '', 1, 1), (4002, 4002, 7, '2026-02-15', 80, 0, 80, '1', '', 1, 1);`);
});
after(async () => {
  await browser?.close();
  await srv?.stop();
});

test('el cobro se reparte entre las facturas, un reparto que no cuadra no sale y uno que cuadra se registra', async () => {
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, cliente);
  await page.goto(srv.url + '/cartera/list');
  await page.click('#btnNuevoCobro');
  await page.selectOption('#cobro_cliente', '7');
  await page.locator('#tablaReparto tbody tr[data-due]').nth(1).waitFor();
  await page.fill('#cobro_monto', '150');
  const montos = () => page.$$eval('#tablaReparto .apply-amount', (xs) => xs.map((x) => x.value));
  assert.deepEqual(await montos(), ['100,00', '50,00']);
  assert.equal(await page.textContent('#lineaCuadre'), 'Cuadra: se aplican 150,00 de 150,00.');

  // Unticking the first invoice clears and disables it: the split no longer adds up.
  await page.locator('#tablaReparto .apply-tick').first().uncheck();
  assert.deepEqual(await montos(), ['', '50,00']);
  assert.equal(await page.locator('#tablaReparto .apply-invoice').first().isDisabled(), true);
  assert.equal(await page.textContent('#lineaCuadre'),
    'No cuadra: el reparto suma 50,00 y el cobro es 150,00 (diferencia -100,00). Ajuste los montos o el cobro.');
  await page.click('#btnRegistrarCobro');
  await page.waitForTimeout(300);
  assert.equal(sqlite(srv.dir, 'SELECT COUNT(*) FROM debt_collection'), '0', 'nada se envía con un reparto que no cuadra');

  // Typed amount of 50 for the one ticked invoice: it adds up and is registered.
  await page.fill('#cobro_monto', '50');
  assert.equal(await page.textContent('#lineaCuadre'), 'Cuadra: se aplican 50,00 de 50,00.');
  await page.click('#btnRegistrarCobro');
  await assert.doesNotReject((async () => {
    for (let i = 0; i < 50 && sqlite(srv.dir, 'SELECT COUNT(*) FROM debt_collection') !== '1'; i++)
      await new Promise((r) => setTimeout(r, 100));
  })());
  assert.equal(sqlite(srv.dir, 'SELECT invoice_id || \'|\' || amount FROM debt_collection'), '4002|50');
  assert.equal(sqlite(srv.dir, 'SELECT due_amount FROM invoice WHERE invoice_id = 4002'), '30');
  // The page's lists reload with the collection.
  await page.locator('#tablaCobros tbody tr', { hasText: '#4002' }).waitFor();
  assert.deepEqual(errores, []);
  await ctx.close();
});

test('la página de cuentas por pagar suma lo que se debe y paga una compra desde su diálogo', async () => {
  sqlite(srv.dir, `INSERT INTO supplier_information (supplier_id, supplier_name, address2, status) VALUES (5, 'Proveedor Cinco', '', 1);
    INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, paid_amount, due_amount, purchase_date, status, payment_type)
    VALUES (61, 'F-61', 5, 120, 0, 120, '2026-03-01', 1, 1);`);
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, cliente);
  await page.goto(srv.url + '/pagar/list');
  await page.locator('#totTotal', { hasText: '120,00' }).waitFor();
  await page.click('#tablaDocs .btn-pagar[data-id="61"]');
  assert.equal(await page.inputValue('#pago_amount'), '120,00');
  assert.equal(await page.textContent('#pago_saldo'), 'Saldo de la compra: Bs. 120,00');
  await page.fill('#pago_amount', '20');
  await page.click('#formPago button[type=submit]');
  await page.locator('#totTotal', { hasText: '100,00' }).waitFor();
  // The work goes on in the list: the focus is on what is left to pay, not
  // on the page's body.
  await page.waitForFunction(() => !!document.activeElement && !!document.activeElement.closest('#tablaDocs'));
  assert.equal(sqlite(srv.dir, 'SELECT paid_amount || \'|\' || due_amount FROM product_purchase WHERE purchase_id = 61'), '20|100');
  assert.deepEqual(errores, []);
  await ctx.close();
});

test('el formulario de transacción bancaria registra un depósito y lleva al libro', async () => {
  const r = await cliente.fetch('/bank/save', {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': cliente.cookies.get('kovra_csrf') },
    body: new URLSearchParams({ bank_name: 'Banco Página' }).toString(),
  });
  assert.equal(r.status, 200);
  const id = sqlite(srv.dir, "SELECT id FROM bank_information WHERE bank_name = 'Banco Página'");
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, cliente);
  await page.goto(srv.url + '/bank/transaction');
  await page.selectOption('#bank_id', id);
  await page.fill('#amount', '75.25');
  await page.fill('#reference', 'DEP-PAG');
  await page.click('#registrar');
  // The work goes on in that bank's book, the focus on it, not on the page.
  await page.waitForURL(/\/bank\/ledger\?bank_id=/);
  assert.equal(sqlite(srv.dir, "SELECT transaction_type || '|' || amount FROM bank_transaction WHERE reference = 'DEP-PAG'"), 'deposit|75.25');
  await page.locator('#resultado', { hasText: 'Cierre: 75,25' }).waitFor();
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'resultado');
  assert.equal(await page.inputValue('#bank_id'), id);
  assert.deepEqual(errores, []);
  await ctx.close();
});
