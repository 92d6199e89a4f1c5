// The VAT withholding screen in headless Chromium: vouchers typed one after
// the other with the same data are separate submissions, so separate
// vouchers, each posted with the page's current one-time value.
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
  sqlite(srv.dir, `INSERT INTO supplier_information (supplier_id, supplier_name, address2, status, rif, email_address)
    VALUES (801, 'Papelera Sur', '', 1, 'J300000010', 'pagos@papelera.ve');`);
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
  for (const numero of ['20260300000001', '20260300000002', '20260300000003']) {
    await page.fill('#ri_date', '2026-03-15');
    await page.selectOption('#ri_supplier', '801');
    await page.fill('#ri_invoice', 'F-1');
    await page.fill('#ri_base', '1000');
    await page.fill('#ri_vat', '160');
    await page.click('#retencionesIVA button[value="save"]');
    await page.locator('#retencionesIVA tbody tr', { hasText: numero }).waitFor();
  }
  assert.equal(sqlite(srv.dir, "SELECT COUNT(*) FROM vat_retention WHERE invoice_no = 'F-1'"), '3');
  assert.equal(valores.length, 3);
  assert.ok(valores.every((v) => v.length === 1 && v[0]), JSON.stringify(valores));
  assert.equal(new Set(valores.map((v) => v[0])).size, 3, JSON.stringify(valores));
  assert.deepEqual(errores, []);
  await ctx.close();
});
