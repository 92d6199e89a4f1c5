// The VAT withholding screen in headless Chromium: vouchers typed one after
// the other with the same data are separate submissions, so separate
// vouchers, each posted with the page's current one-time value.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { launchBrowser, paginaConCookies } from './browser.mjs';
import { compraACredito } from './purchase-support.mjs';

let srv, browser, cliente;
const compras = [];

before(async () => {
  srv = await startServer();
  browser = await launchBrowser();
  cliente = await entrar(srv.url, 'admin', 'tovik482');
  sqlite(srv.dir, `INSERT INTO supplier_information (supplier_id, supplier_name, address2, status, rif, email_address)
    VALUES (801, 'Papelera Sur', '', 1, 'J300000010', 'pagos@papelera.ve');
    INSERT INTO product_information (id, product_id, product_name, unit, price, status, item_type)
      VALUES (1, 'P1', 'Resma carta', 'und', '10', 1, 'venta');`);
  // A purchase holds one VAT withholding: three purchases alike, one for each voucher.
  for (const factura of ['F-1', 'F-2', 'F-3'])
    compras.push(await compraACredito(cliente, { supplier: 801, factura, control: '00-' + factura, fecha: '2026-03-02', base: 1000 }));
});
after(async () => {
  await browser?.close();
  await srv?.stop();
});

test('the same voucher typed twice on the screen is saved twice, each with a fresh one-time value', async () => {
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, cliente);
  const valores = [];
  page.on('request', (r) => {
    if (r.url().endsWith('/reports/vat-retention/save')) valores.push(new URLSearchParams(r.postData()).getAll('form_unavez'));
  });
  await page.goto(srv.url + '/reports/vat-retention?month=3&year=2026');
  for (const [i, numero] of ['20260300000001', '20260300000002', '20260300000003'].entries()) {
    await page.fill('#ri_date', '2026-03-15');
    await page.selectOption('#ri_supplier', '801');
    await page.locator(`#ri_purchase option[value="${compras[i]}"]`).waitFor({ state: 'attached' });
    await page.selectOption('#ri_purchase', String(compras[i]));
    await page.fill('#ri_base', '1000');
    await page.fill('#ri_vat', '160');
    await page.click('#retencionesIVA button[value="save"]');
    await page.locator('#retencionesIVA tbody tr', { hasText: numero }).waitFor();
  }
  assert.equal(sqlite(srv.dir, 'SELECT group_concat(purchase_id || invoice_no) FROM (SELECT * FROM vat_retention ORDER BY id)'),
    compras.map((id, i) => `${id}F-${i + 1}`).join(','));
  assert.equal(valores.length, 3);
  assert.ok(valores.every((v) => v.length === 1 && v[0]), JSON.stringify(valores));
  assert.equal(new Set(valores.map((v) => v[0])).size, 3, JSON.stringify(valores));
  assert.deepEqual(errores, []);
  await ctx.close();
});
