// The operating-flow screen in headless Chromium: the script paints the
// alerts and the products the server wrote into the page, "Recalcular"
// stores the month's alerts and repaints the content in place with a sale
// registered meanwhile, "Ver" opens the month typed, and a month closed in
// costing shows its banner and has its recalculation refused.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { launchBrowser, paginaConCookies } from './browser.mjs';

let srv, browser, cliente;
const MES = '2026-03';

before(async () => {
  srv = await startServer();
  browser = await launchBrowser();
  cliente = await entrar(srv.url, 'admin', 'tovik482');
  // Bread sells above its cost, wine below it, salt has no cost.
  sqlite(srv.dir, `
    INSERT INTO product_information (id, product_id, product_name, cost) VALUES (1, 'P1', 'Pan', 2), (2, 'P2', 'Vino <tinto>', 9), (3, 'P3', 'Sal', 0);
    INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, sales_by, invoice_details, status, payment_type) VALUES
      (1, 1, 1, '${MES}-05', 300, 300, 0, '1', '', 1, 1);
    INSERT INTO invoice_details (invoice_details_id, invoice_id, product_id, quantity, total_price, status) VALUES
      ('a', '1', 'P1', 50, 150, 1), ('b', '1', 'P2', 10, 60, 1), ('c', '1', 'P3', 3, 90, 1);
  `);
});
after(async () => {
  await browser?.close();
  await srv?.stop();
});

test('la pantalla pinta alertas y productos, recalcula en su sitio y abre el mes pedido', async () => {
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, cliente);
  await page.goto(`${srv.url}/cost/flujo?periodo=${MES}`);
  assert.match(await page.textContent('#f_banner'), /Período abierto\./);
  const filas = page.locator('#f_productos tbody tr');
  assert.equal(await filas.count(), 3);
  // Highest sales first; the wine's loss and the salt without cost in danger.
  assert.deepEqual(await filas.locator('td:first-child').allTextContents(), ['Pan', 'Sal', 'Vino <tinto>']);
  assert.deepEqual(await filas.nth(1).locator('td').allTextContents(), ['Sal', '3,00', '90,00', '—', 'sin costo', '—', 'sin costo']);
  assert.deepEqual(await filas.nth(2).locator('td').allTextContents(), ['Vino <tinto>', '10,00', '60,00', '90,00', '-30,00', '-50,0%', 'ficha']);
  assert.equal(await filas.nth(2).locator('td.text-danger').count(), 1);
  const alertas = page.locator('#f_alertas tbody tr');
  assert.deepEqual(await alertas.locator('td:nth-child(2)').allTextContents(),
    ['Producto vendido con margen negativo', 'Ventas sin costo: el margen está inflado']);
  assert.equal(await alertas.first().locator('.label-warning').textContent(), 'Aviso');
  assert.equal(await page.textContent('#f_alertas_n'), '2 abiertas');

  // A sale registered meanwhile shows after the recalculation, without
  // leaving the page; the alerts are stored.
  sqlite(srv.dir, `INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, sales_by, invoice_details, status, payment_type)
    VALUES (2, 2, 1, '${MES}-20', 100, 100, 0, '1', '', 1, 1);`);
  await page.evaluate(() => { window.sinRecargar = true; });
  await page.click('#f_recalcular');
  await page.locator('.toast-message', { hasText: 'Flujo recalculado' }).waitFor();
  await page.locator('#f_ventas', { hasText: '400,00' }).waitFor();
  assert.equal(await page.evaluate(() => window.sinRecargar), true);
  assert.equal(await page.isDisabled('#f_recalcular'), false);
  assert.equal(sqlite(srv.dir, "SELECT COUNT(*) FROM finance_alert WHERE scope = 'ope' AND status = 'abierta'"), '2');

  // "Ver" opens the month typed; an empty month says so.
  await page.fill('#f_periodo', '2025-11');
  await page.click('#f_ver');
  await page.waitForURL(/periodo=2025-11/);
  assert.equal(await page.textContent('#f_productos tbody'), 'No hubo ventas de productos en 2025-11.');
  assert.equal(await page.textContent('#f_alertas tbody'), 'Sin alertas abiertas: el flujo del período está sano.');
  assert.equal(await page.textContent('#f_indice'), 'sin base');
  assert.deepEqual(errores, []);
  await ctx.close();
});

test('un mes cerrado muestra su foto y no deja recalcular', async () => {
  const r = await cliente.fetch('/cost/period/close', {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': cliente.cookies.get('kovra_csrf') },
    body: new URLSearchParams({ period: MES }).toString(),
  });
  assert.equal(r.status, 200);
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, cliente);
  await page.goto(`${srv.url}/cost/flujo?periodo=${MES}`);
  assert.match(await page.textContent('#f_banner'), /^Período congelado\. El mes 2026-03 está cerrado en Cierre de costos/);
  await page.click('#f_recalcular');
  await page.locator('.toast-message', { hasText: 'está cerrado: reábralo en Cierre de costos' }).waitFor();
  assert.equal(await page.isDisabled('#f_recalcular'), false);
  assert.deepEqual(errores, []);
  await ctx.close();
});
