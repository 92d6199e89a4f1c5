// The home page in headless Chromium at desktop and phone width: the charts
// draw from their data, the tiles show today's figures, and the page never
// grows wider than the screen or throws a script error.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { launchBrowser, paginaConCookies } from './browser.mjs';

let srv, browser, cliente;
const hoy = new Date(Date.now() - 4 * 3600e3).toISOString().slice(0, 10);

before(async () => {
  srv = await startServer();
  browser = await launchBrowser();
  cliente = await entrar(srv.url, 'admin', 'tovik482');
  sqlite(srv.dir, `INSERT INTO customer_information (customer_id, customer_name, address2, status) VALUES (7, 'Cliente Siete', '', 1);
    INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, sales_by, invoice_details, status, payment_type, is_draft)
    VALUES (6001, 6001, 7, '${hoy}', 120.4, 100, 20.4, '1', '', 1, 1, 'no'), (6002, 6002, 7, '${hoy}', 10, 10, 0, '1', '', 1, 1, 'no');
    INSERT INTO invoice_details (invoice_details_id, invoice_id, product_id, quantity, total_price, status)
    VALUES ('a', '6001', 'P-1', 3, 90, 1);`);
});
after(async () => {
  await browser?.close();
  await srv?.stop();
});

for (const [ancho, alto] of [[1280, 800], [390, 844]]) {
  test(`a ${ancho} px: el inicio dibuja sus gráficos y cabe a lo ancho`, async () => {
    const { page, ctx, errores } = await paginaConCookies(browser, srv.url, cliente);
    await page.setViewportSize({ width: ancho, height: alto });
    const anchoPagina = () => page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);

    await page.goto(srv.url + '/');
    await page.waitForFunction(() => window.Chart && Object.keys(window.Chart.instances || {}).length === 2);
    const series = await page.evaluate(() => Object.values(window.Chart.instances).map((c) => c.data.datasets.map((d) => d.label)));
    assert.deepEqual(series.sort(), [['Cantidad'], ['Ventas (sin IVA)', 'Compras']]);
    assert.match(await page.textContent('#ventasHoy'), /130,40/);
    // Each figure under its caption, never run together ("Clientes2").
    const ficha = await page.locator('[data-widget=customers] .info-box-content').innerText();
    assert.match(ficha, /^Clientes\s*\n\s*\d+$/);
    // The year's line goes straight from month to month, in solid colours,
    // and a point shows its month's figure on hover.
    const linea = await page.evaluate(() => {
      const c = Object.values(window.Chart.instances).find((x) => x.config.type === 'line');
      return { tension: c.data.datasets.map((d) => d.lineTension), colores: c.data.datasets.map((d) => d.borderColor),
        modo: c.options.tooltips.mode, puntos: c.data.datasets.map((d) => d.pointRadius) };
    });
    assert.deepEqual(linea.tension, [0, 0]);
    assert.ok(linea.colores.every((x) => /^rgb\(/.test(x)), `colores resueltos: ${linea.colores}`);
    assert.equal(linea.modo, 'index');
    assert.ok(linea.puntos.every((r) => r > 0));
    assert.ok(await anchoPagina() <= 1, 'el inicio cabe a lo ancho');

    assert.deepEqual(errores, []);
    await ctx.close();
  });
}
