// The engine's screens in headless Chromium: an asset saved from its page
// (an unticked "global" box sent as 0) and its month closed, hours entered
// and listed with the billable and non-billable totals apart, and a cost
// month closed and reopened from the close screen, whose script refuses a
// blank reason.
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

test('activos, horas y cierre del mes desde sus pantallas', async () => {
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, cliente);
  aceptarDialogos(page);
  await page.goto(srv.url + '/cost/assets');
  await page.fill('#a_code', 'HORNO');
  await page.fill('#a_name', 'Horno');
  await page.fill('#a_precio', '1200');
  await page.fill('#a_vida', '12');
  await page.fill('#a_fecha', '2026-03-15');
  assert.match(await page.textContent('#a_preview'), /100,0000/);
  await page.click('#activoForm button[type=submit]');
  await esperar(srv.dir, "SELECT active || '|' || is_global || '|' || purchase_date FROM fixed_asset WHERE code = 'HORNO'", '1|0|2026-03-15');
  await page.locator('#tablaActivos a.editar').waitFor();
  await page.fill('#a_periodo', '2026-03');
  await page.click('#a_cerrar');
  await page.waitForFunction(() => /calculada para 1 activo/.test(document.getElementById('a_resultado').textContent));

  sqlite(srv.dir, "INSERT INTO hr_employee (id, code, national_id, first_name, hire_date) VALUES (1, 'E-1', 'V-1', 'Ana', '2025-01-01')");
  await page.goto(srv.url + '/cost/timesheet?periodo=2026-03');
  await page.waitForSelector('#h_grado option[value="maestro"]', { state: 'attached' });
  for (const [horas, facturable] of [['2', true], ['1.5', false]]) {
    await page.fill('#h_emp', '1');
    await page.fill('#h_fecha', '2026-03-10');
    await page.fill('#h_horas', horas);
    await page.selectOption('#h_grado', 'maestro');
    if (!facturable) await page.uncheck('#horaForm input[name=billable]');
    await page.click('#horaForm button[type=submit]');
    await page.waitForFunction((n) => document.querySelectorAll('#h_filas tr').length === n, facturable ? 1 : 2);
  }
  assert.match(await page.textContent('#h_pie'), /Facturables: 2,00h — no facturables: 1,50h/);

  await page.goto(srv.url + '/cost/period?periodo=2026-03');
  await page.click('#p_cerrar');
  await esperar(srv.dir, "SELECT status FROM cost_period_close WHERE period = '2026-03'", 'cerrado');
  await page.waitForSelector('#p_reabrir');
  await page.click('#p_reabrir');
  await page.waitForTimeout(300);
  assert.equal(sqlite(srv.dir, "SELECT status FROM cost_period_close WHERE period = '2026-03'"), 'cerrado');
  await page.fill('#p_motivo', 'faltaron horas');
  await page.click('#p_reabrir');
  await esperar(srv.dir, "SELECT status || '|' || reopened_reason FROM cost_period_close WHERE period = '2026-03'", 'abierto|faltaron horas');
  assert.deepEqual(errores, []);
  await ctx.close();
});
