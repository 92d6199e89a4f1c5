// The home page and every fixed report screen in headless Chromium at a
// laptop's width (1366) and a phone's (390): each fills in from its data,
// the filters work by touch as by mouse, the figures shown are those of the
// documents, and no page grows wider than the screen or throws a script
// error. Wide tables scroll inside their own box, never the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { launchBrowser, paginaConCookies } from './browser.mjs';

let srv, browser, admin;

before(async () => {
  srv = await startServer();
  browser = await launchBrowser();
  admin = await entrar(srv.url, 'admin', 'tovik482');
  sqlite(srv.dir, `
    INSERT INTO customer_information (customer_id, customer_name, address2, status) VALUES (71, 'Comercializadora de Víveres y Afines del Centro, C.A.', '', 1);
    INSERT INTO supplier_information (supplier_id, supplier_name, address2, status) VALUES (72, 'Distribuidora Nacional de Alimentos del Occidente, S.A.', '', 1);
    INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, total_vat_amnt, total_tax, sales_by, invoice_details, status, payment_type, is_draft) VALUES
      (81001, 81001, 71, '2025-11-03', 1160.10, 1000, 160.10, 160.01, 0, '1', '', 1, 1, 'no'),
      (81002, 81002, 71, '2025-11-04', 108.20, 108.20, 0, 8.02, 0.50, '1', '', 1, 1, 'no'),
      (81003, 81003, 71, '2025-12-01', 99, 0, 99, 0, 0, '1', '', 1, 1, 'no');
    INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, paid_amount, due_amount, purchase_date, status, payment_type) VALUES
      (82001, 'F-1', 72, 500.55, 500.55, 0, '2025-11-05', 1, 1), (82002, 'F-2', 72, 70.45, 0, 70.45, '2025-11-06', 1, 1);
    INSERT INTO product_information (id, product_id, product_name, product_model, unit, price, status, item_type) VALUES
      (8101, 'HAR-001', 'Harina de maíz precocida blanca 1 kg', 'Bulto de 20 unidades', 'und', '35.50', 1, 'venta'),
      (8102, 'GUA-001', 'Guantes de nitrilo talla M', '', 'caja', '12', 1, 'consumo');
    INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, reference_type, reference_id, date, is_posted, posted_at, created_at) VALUES
      ('purchase', 8101, 'WH-MAIN', 40, 'x', 1, '2025-11-01', 1, '2025-11-01', '2025-11-01'),
      ('sale', 8101, 'WH-MAIN', 36.5, 'x', 1, '2025-11-02', 1, '2025-11-02', '2025-11-02');
    INSERT INTO acc_transaction (VNo, Vtype, VDate, COAID, Debit, Credit, IsAppove)
      SELECT 'PB-1', 'CV', '2025-11-03', cashCode, 1000, 0, '1' FROM acc_predefine_account LIMIT 1;`);
});
after(async () => {
  await browser?.close();
  await srv?.stop();
});

const sobrante = (page) => page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);

for (const [ancho, alto] of [[1366, 768], [390, 844]]) {
  test(`a ${ancho} px: cada reporte se llena con sus cifras y cabe a lo ancho`, async () => {
    const { page, ctx, errores } = await paginaConCookies(browser, srv.url, admin);
    await page.setViewportSize({ width: ancho, height: alto });
    const cabe = async (ruta) => assert.ok(await sobrante(page) <= 1, `${ruta} a ${ancho} px se sale ${await sobrante(page)} px`);

    await page.goto(srv.url + '/reports');
    assert.equal(await page.locator('#inicioReportes a').count(), 8);
    await cabe('/reports');

    // Sales: the page opens on today; the range is typed and asked again.
    await page.goto(srv.url + '/reports/sales');
    await page.fill('#desdeVentas', '2025-11-01');
    await page.fill('#hastaVentas', '2025-11-30');
    await page.getByRole('button', { name: 'Consultar' }).click();
    await page.locator('#tablaVentas tbody tr', { hasText: '#81001' }).waitFor();
    assert.deepEqual(await Promise.all(['#totalVentas', '#pagadoVentas', '#debeVentas'].map((s) => page.textContent(s))),
      ['1.268,30', '1.108,20', '160,10']);
    assert.equal(await page.locator('#tablaVentas tbody tr', { hasText: '#81003' }).count(), 0);
    await cabe('/reports/sales');

    await page.goto(srv.url + '/reports/purchases?from=2025-11-01&to=2025-11-30');
    await page.locator('#tablaCompras tbody tr', { hasText: '#82002' }).waitFor();
    assert.deepEqual(await Promise.all(['#totalCompras', '#pagadoCompras', '#debeCompras'].map((s) => page.textContent(s))),
      ['571,00', '500,55', '70,45']);
    await cabe('/reports/purchases');

    // Stock: 40 − 36.5 left, shown as low; the type filter goes by GET.
    await page.goto(srv.url + '/reports/stock');
    await page.locator('#tablaStock tbody tr', { hasText: 'HAR-001' }).filter({ hasText: '3,50' }).waitFor();
    await page.selectOption('#tipoStock', 'consumo');
    await page.getByRole('button', { name: 'Filtrar' }).click();
    await page.waitForURL(/tipo=consumo/);
    assert.equal(await page.locator('#tablaStock tbody tr', { hasText: 'HAR-001' }).count(), 0);
    assert.equal(await page.locator('#tablaStock tbody tr', { hasText: 'GUA-001' }).count(), 1);
    await cabe('/reports/stock');

    await page.goto(srv.url + '/reports/tax?from=2025-11-01&to=2025-11-30');
    assert.equal(await page.textContent('#totalIVA'), '168,03');
    assert.equal(await page.textContent('#totalOtros'), '0,50');
    await cabe('/reports/tax');

    await page.goto(srv.url + '/reports/daily-closing?date=2025-11-03');
    assert.match(await page.textContent('#cierreEsperado'), /1\.000,00$/);
    await cabe('/reports/daily-closing');

    await page.goto(srv.url + '/');
    await page.waitForFunction(() => window.Chart && Object.keys(window.Chart.instances || {}).length === 2);
    await cabe('/');

    assert.deepEqual(errores, []);
    await ctx.close();
  });
}
