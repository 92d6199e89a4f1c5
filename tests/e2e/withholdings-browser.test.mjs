// The withholding and book screens in headless Chromium, where the page's
// script is the behaviour: the month filter and the table with its TOTALES
// footer, the save without reload that refreshes the list, a refusal shown
// as a notice, and the file button's period.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { launchBrowser, paginaConCookies } from './browser.mjs';
import { compraACredito } from './purchase-support.mjs';

let srv, browser, cliente, compra1, compra2;

before(async () => {
  srv = await startServer();
  browser = await launchBrowser();
  cliente = await entrar(srv.url, 'admin', 'tovik482');
  sqlite(srv.dir, `
    INSERT INTO supplier_information (supplier_id, supplier_name, address2, status, rif, email_address)
      VALUES (801, 'Papelera <Sur>', '', 1, 'J300000010', 'pagos@papelera.ve'), (802, 'Sin Correo', '', 1, 'J400000010', '');
    INSERT INTO product_information (id, product_id, product_name, unit, price, status, item_type)
      VALUES (1, 'P1', 'Resma carta', 'und', '10', 1, 'venta');`);
  // A withholding is made on a purchase that still owes.
  compra1 = await compraACredito(cliente, { supplier: 801, factura: 'F-1', control: '00-1', fecha: '2026-03-02', base: 1000 });
  compra2 = await compraACredito(cliente, { supplier: 802, factura: 'F-2', control: '00-2', fecha: '2026-03-03', base: 100 });
});
after(async () => {
  await browser?.close();
  await srv?.stop();
});

test('VAT withholding screen: saves without reload, lists the month with totals, refuses with a notice', async () => {
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, cliente);
  await page.goto(srv.url + '/reports/vat-retention?month=3&year=2026');
  assert.equal(await page.inputValue('#retencionesIVA select[name="month"]'), '3');
  assert.equal(await page.locator('#retencionesIVA select[name="month"] option:checked').innerText(), 'Marzo');
  await page.locator('#retencionesIVA tfoot th', { hasText: 'TOTALES' }).waitFor();

  await page.fill('#ri_date', '2026-03-15');
  await page.selectOption('#ri_supplier', '801');
  assert.equal(await page.locator('#ri_supplier option:checked').innerText(), 'Papelera <Sur> (J300000010)');
  // The supplier's purchase brings its number and figures, and what 75 % withholds.
  await page.locator(`#ri_purchase option[value="${compra1}"]`).waitFor({ state: 'attached' });
  await page.selectOption('#ri_purchase', String(compra1));
  assert.equal(await page.inputValue('#ri_invoice'), 'F-1');
  assert.match(await page.textContent('#retencionesIVA .propuesta'), /base 1\.000,00, IVA 160,00 .*Se retendrá 120,00/);
  await page.fill('#ri_base', '1000');
  await page.fill('#ri_vat', '160');
  await page.click('#retencionesIVA button[value="save"]');
  const fila = page.locator('#retencionesIVA tbody tr', { hasText: '20260300000001' });
  await fila.waitFor();
  assert.deepEqual(await fila.locator('td').allInnerTexts(),
    // People read the date as dd/mm/aaaa, the RIF with its dashes and the rate as "75,00 %".
    ['15/03/2026', '20260300000001', 'J-30000001-0', 'Papelera <Sur>', 'F-1', '1.000,00', '160,00', '120,00', '75,00 %', 'Anular']);
  assert.deepEqual(await page.locator('#retencionesIVA tfoot th').allInnerTexts(),
    ['TOTALES', '', '', '', '', '1.000,00', '160,00', '120,00', '', '']);
  assert.equal(new URL(page.url()).pathname, '/reports/vat-retention');
  assert.equal(await page.inputValue('#ri_invoice'), '', 'el formulario queda limpio');

  // A supplier without e-mail: the server's refusal as a notice, nothing saved.
  await page.fill('#ri_date', '2026-03-16');
  await page.selectOption('#ri_supplier', '802');
  await page.locator(`#ri_purchase option[value="${compra2}"]`).waitFor({ state: 'attached' });
  await page.selectOption('#ri_purchase', String(compra2));
  await page.fill('#ri_invoice', 'F-2');
  await page.fill('#ri_base', '100');
  await page.fill('#ri_vat', '16');
  await page.click('#retencionesIVA button[value="save"]');
  await page.locator('.toast-error', { hasText: 'El proveedor no tiene correo electrónico registrado' }).waitFor();
  assert.equal(sqlite(srv.dir, 'SELECT COUNT(*) FROM vat_retention'), '1');

  // The file button asks for the chosen month as YYYYMM.
  const [peticion] = await Promise.all([
    page.waitForRequest((r) => r.url().includes('/reports/vat-retention/txt')),
    page.click('#retencionesIVA .archivo'),
  ]);
  assert.equal(new URL(peticion.url()).searchParams.get('periodo'), '202603');
  assert.deepEqual(errores, []);
  await ctx.close();
});

test('purchase book screen: the chosen month, its lines and totals', async () => {
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, cliente);
  await page.goto(srv.url + '/reports/book-purchases');
  await page.selectOption('#libroCompras select[name="month"]', '3');
  await page.fill('#libroCompras input[name="year"]', '2026');
  await page.click('#libroCompras button[type="submit"]');
  const fila = page.locator('#libroCompras tbody tr', { hasText: 'F-1' });
  await fila.waitFor();
  assert.deepEqual(await fila.locator('td').allInnerTexts(),
    ['02/03/2026', 'J-30000001-0', 'Papelera <Sur>', 'F-1', '00-1', '1.160,00', '0,00', '1.000,00', '160,00',
      '0,00', '0,00', '0,00', '0,00', '0,00', '120,00', '20260300000001']);
  assert.deepEqual(await page.locator('#libroCompras tfoot th').allInnerTexts(),
    // F-1 and the other supplier's F-2 (100 + 16 %, not withheld) of the same month.
    ['TOTALES', '', '', '', '', '1.276,00', '0,00', '1.100,00', '176,00', '0,00', '0,00', '0,00', '0,00', '0,00', '120,00', '']);
  const [popup] = await Promise.all([page.waitForEvent('popup'), page.click('#libroCompras .imprimir')]);
  await popup.waitForLoadState();
  assert.match(popup.url(), /\/reports\/book-purchases\/print\?month=3&year=2026$/);
  assert.match(await popup.content(), /LIBRO DE COMPRAS \(IVA\) - VENEZUELA/);
  assert.deepEqual(errores, []);
  await ctx.close();
});
