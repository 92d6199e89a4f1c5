// The cost screens in headless Chromium: a grade, a centre, a route station
// and a unit conversion saved, listed, edited and deleted from their pages,
// where the page's script is what sends an unticked box as 0 and an edited
// station as the one it came from.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { launchBrowser, paginaConCookies } from './browser.mjs';
import { aceptarDialogos } from './recorrido.mjs';

let srv, browser, cliente;

before(async () => {
  srv = await startServer();
  browser = await launchBrowser();
  cliente = await entrar(srv.url, 'admin', 'tovik482');
});
after(async () => {
  await browser?.close();
  await srv?.stop();
});

async function esperar(dir, sql, valor) {
  for (let i = 0; i < 60 && sqlite(dir, sql) !== valor; i++) await new Promise((r) => setTimeout(r, 100));
  assert.equal(sqlite(dir, sql), valor, sql);
}

test('grados y centros: se guardan, se listan con su tarifa y se editan desde su pantalla', async () => {
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, cliente);
  await page.goto(srv.url + '/cost/grades');
  await page.fill('#g_code', 'oficial');
  await page.fill('#g_name', 'Oficial');
  await page.fill('#g_sal', '20800');
  await page.fill('#g_carga', '34');
  await page.fill('#g_prod', '1.25');
  await page.uncheck('#g_activo');
  await page.click('#gradoForm button[type=submit]');
  await esperar(srv.dir, "SELECT base_salary_annual || '|' || active FROM labor_grade WHERE code = 'oficial'", '20800|0');
  // The page reloads with the grade and its rate: 1.34 × 20800 / 2080 × 1.25.
  const fila = page.locator('#tablaGrados tr[data-code="oficial"]');
  await fila.waitFor();
  assert.equal(await fila.locator('td.tasa').textContent(), '16,75');
  await fila.locator('a.editar').click();
  assert.equal(await page.textContent('#gradoTitulo'), 'Editando oficial');
  assert.equal(await page.locator('#g_code').getAttribute('readonly'), '');
  await page.check('#g_activo');
  await page.click('#gradoForm button[type=submit]');
  await esperar(srv.dir, "SELECT COUNT(*) || '|' || MAX(active) FROM labor_grade WHERE code = 'oficial'", '1|1');

  await page.goto(srv.url + '/cost/centers');
  await page.fill('#c_code', 'HORNO');
  await page.fill('#c_name', 'Horno');
  await page.selectOption('#c_type', 'service');
  await page.fill('#c_hora', '36');
  await page.click('#centroForm button[type=submit]');
  await esperar(srv.dir, "SELECT type || '|' || overhead_rate_hour FROM cost_center WHERE code = 'HORNO'", 'service|36');
  await page.locator('#tablaCentros tr[data-code="HORNO"]').waitFor();
  assert.deepEqual(errores, []);
  await ctx.close();
});

test('una estación de ruta se agrega, se edita sin duplicarse y se borra desde la pantalla', async () => {
  sqlite(srv.dir, "INSERT INTO cost_center (code, name, overhead_rate_hour) VALUES ('TALLER', 'Taller', 36)");
  const centro = sqlite(srv.dir, "SELECT id FROM cost_center WHERE code = 'TALLER'");
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, cliente);
  await page.goto(srv.url + '/cost/routes?product_id=MESA');
  await page.selectOption('#r_centro', centro);
  await page.fill('#r_run', '1800');
  await page.selectOption('#r_grado', 'maestro');
  await page.click('#rutaForm button[type=submit]');
  await esperar(srv.dir, "SELECT COUNT(*) FROM process_route WHERE product_id = 'MESA'", '1');
  const fila = page.locator('#tablaRutas tr[data-id]');
  await fila.waitFor();
  assert.match(await fila.textContent(), /Taller/);

  await fila.locator('a.editar').click();
  assert.equal(await page.textContent('#rutaTitulo'), 'Editando estación 1');
  await page.fill('#r_seq', '3');
  await page.uncheck('#r_activo');
  await page.click('#rutaForm button[type=submit]');
  await esperar(srv.dir, "SELECT COUNT(*) || '|' || MAX(sequence) || '|' || MAX(active) FROM process_route WHERE product_id = 'MESA'", '1|3|0');

  await page.reload();
  aceptarDialogos(page);
  await page.locator('#tablaRutas a.borrar').click();
  await esperar(srv.dir, "SELECT COUNT(*) FROM process_route WHERE product_id = 'MESA'", '0');
  await page.locator('#tablaRutas', { hasText: 'Sin estaciones definidas.' }).waitFor();
  assert.deepEqual(errores, []);
  await ctx.close();
});

test('unidades y conversiones de un producto: guardar, ver y borrar desde sus pantallas', async () => {
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, cliente);
  await page.goto(srv.url + '/cost/uom');
  await page.fill('#u_code', 'caja');
  await page.fill('#u_name', 'Caja');
  await page.uncheck('#u_dec');
  await page.click('#uomForm button[type=submit]');
  await esperar(srv.dir, "SELECT name || '|' || allows_decimal FROM unit_of_measure WHERE code = 'caja'", 'Caja|0');
  await page.locator('#tablaUoM', { hasText: 'Caja' }).waitFor();

  await page.fill('#u_producto', 'TORNILLO 3/8');
  await page.click('#convIr button[type=submit]');
  await page.waitForURL(/\/cost\/uom\/TORNILLO%203%2F8\/conversions$/);
  await page.fill('#v_de', 'caja');
  await page.fill('#v_a', 'un');
  await page.fill('#v_factor', '12');
  await page.click('#convForm button[type=submit]');
  await esperar(srv.dir, "SELECT product_id || '|' || from_uom || '|' || to_uom || '|' || factor FROM product_uom_conversion", 'TORNILLO 3/8|caja|un|12');
  const fila = page.locator('#tablaConv tr[data-id]');
  await fila.waitFor();
  assert.match(await fila.textContent(), /12\.000000/);
  aceptarDialogos(page);
  await fila.locator('a.borrar').click();
  await esperar(srv.dir, 'SELECT COUNT(*) FROM product_uom_conversion', '0');
  await page.locator('#tablaConv', { hasText: 'Sin conversiones definidas.' }).waitFor();
  assert.deepEqual(errores, []);
  await ctx.close();
});
