// The invoice pages in headless Chromium: a user fills the form (customer
// and product searches, quantities, VAT), the page shows the lines and
// totals the server works out for them and posts what was typed, the
// invoice shows in the list and prints.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { cifrasAlDia, launchBrowser, paginaConCookies } from './browser.mjs';
import { sembrar } from './invoice-support.mjs';
import { aceptarDialogos } from './recorrido.mjs';

let srv, browser;

before(async () => {
  srv = await startServer();
  sembrar(srv.dir);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await srv?.stop();
});

test('an invoice made in the form is listed and printed', async () => {
  const c = await entrar(srv.url, 'admin', 'tovik482');
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, c);
  aceptarDialogos(page);

  await page.goto(srv.url + '/invoice/new');
  // The walk-in customer button fills the customer.
  await page.click('#btnContado');
  await page.waitForFunction(() => document.getElementById('customer_id').value !== '');

  // Line 1: 3 × P2 at 20.00 with 10 % discount and 16 % VAT:
  // 60 − 6 = 54.00, VAT 8.64.
  const fila1 = page.locator('tr.renglon').nth(0);
  await fila1.locator('.buscar-producto').fill('P2');
  await page.locator('.ui-autocomplete li', { hasText: 'P2' }).first().click();
  await fila1.locator('.product_quantity').fill('3');
  await fila1.locator('.discount').fill('10');
  await fila1.locator('.vatpercent').fill('16');
  // Line 2: 1 × P5 typed but not picked from the list (resolved on save):
  // 50.00, VAT 8.00 → total 54 + 8.64 + 50 + 8 = 120.64.
  await page.click('#btnAgregarRenglon');
  const fila2 = page.locator('tr.renglon').nth(1);
  await fila2.locator('.buscar-producto').fill('P5');
  await fila2.locator('.product_rate').fill('50');
  await fila2.locator('.vatpercent').fill('16');
  await cifrasAlDia(page);
  assert.equal(await fila1.locator('.total_price').inputValue(), '54,00');
  assert.equal(await fila1.locator('.vatvalue').inputValue(), '8,64');
  assert.equal(await page.inputValue('#grand_total_price'), '120,64');

  await Promise.all([
    page.waitForURL('**/invoice/details/**'),
    page.click('#btnGuardarSalir'),
  ]);
  assert.match(await page.textContent('#tituloFactura'), /FACTURA #1000/);
  assert.match(await page.textContent('#controlNo'), /00-00000001/);
  assert.match(await page.textContent('#totalFactura'), /120,64/);
  assert.equal(await page.locator('#lineasFactura tbody tr').count(), 2);
  assert.equal(sqlite(srv.dir, "SELECT COUNT(*) FROM stock_movement WHERE movement_type = 'sale'"), '2');

  // Printing: the print view hides the menu and the buttons.
  await page.emulateMedia({ media: 'print' });
  assert.equal(await page.locator('#btnImprimir').isVisible(), false);
  assert.equal(await page.locator('#factura').isVisible(), true);
  const pdf = await page.pdf({ format: 'A4' });
  assert.ok(pdf.length > 1000);
  await page.emulateMedia({ media: 'screen' });

  await page.goto(srv.url + '/invoice/list');
  const fila = page.locator('#tablaFacturas tbody tr', { hasText: '1000' });
  await fila.waitFor();
  assert.match(await fila.textContent(), /Bs\. 120,64/);
  assert.match(await fila.textContent(), /Facturada/);

  assert.deepEqual(errores, []);
  await ctx.close();
});
