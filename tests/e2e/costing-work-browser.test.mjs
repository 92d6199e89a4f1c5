// The cost work screens in headless Chromium: the home's product search and
// menu links, the product screen's live breakdown, a production order
// created, consumed and closed from its page (its script sends the one-time
// value, so a double click closes once), the billable-hours screens with a
// task and hours entered from the project page, and the report pages.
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
  sqlite(srv.dir, `UPDATE labor_grade SET base_salary_annual = 20800, overhead_pct = 34, hours_per_year = 2080, productivity_factor = 0 WHERE code = 'maestro';
    INSERT INTO product_information (product_id, product_name, cost, status) VALUES ('HARW', 'Harina web', 2, 1), ('PANW', 'Pan web', 0, 1), ('SALW', 'Sal web', 1, 1);
    INSERT INTO product_recipe (product_id, component_id, quantity, unit, loss_factor, step_order, version, active) VALUES ('PANW', 'HARW', 3, 'kg', 0, 1, 1, 1);
    INSERT INTO product_cost_config (product_id, costing_method, loss_factor) VALUES ('PANW', 'RECIPE', 0);`);
});
after(async () => {
  await browser?.close();
  await srv?.stop();
});

async function esperar(sql, valor) {
  for (let i = 0; i < 60 && sqlite(srv.dir, sql) !== valor; i++) await new Promise((r) => setTimeout(r, 100));
  assert.equal(sqlite(srv.dir, sql), valor, sql);
}

test('inicio: enlaces del menú, búsqueda de productos y desglose en la ficha', async () => {
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, cliente);
  await page.goto(srv.url + '/cost');
  for (const url of ['/cost/production', '/cost/proyectos', '/cost/timesheet', '/cost/period'])
    assert.ok(await page.locator(`a[href="${url}"]`).count() > 0, `enlace del menú ${url}`);
  await page.fill('#c_buscar', 'w');
  assert.equal(await page.locator('#c_resultados tr').count(), 0);
  await page.fill('#c_buscar', 'web');
  await page.locator('#c_resultados a[href="/cost/product/PANW"]').waitFor();
  await page.fill('#c_buscar', 'zzzz');
  await page.locator('#c_resultados', { hasText: 'Ningún producto coincide.' }).waitFor();

  await page.goto(srv.url + '/cost/product/PANW?periodo=2026-03');
  assert.match(await page.textContent('#p_faltantes'), /Este producto tiene todo lo que necesita su método\./);
  await page.fill('#b_cantidad', '2');
  await page.click('#b_calcular');
  await page.locator('#b_totales').waitFor();
  assert.match(await page.textContent('#b_totales'), /Costo unitario final\s*6,00/);

  // The recipe from its section: a material typed with its loss in percent, a labour line, one deleted.
  await page.locator('#r_cuerpo tr', { hasText: 'HARW' }).waitFor();
  await page.fill('#r_form input[name=component_id]', 'SALW');
  await page.fill('#r_form input[name=quantity]', '0.5');
  await page.fill('#r_merma', '5');
  await page.click('#r_form button[type=submit]');
  await esperar("SELECT loss_factor FROM product_recipe WHERE product_id = 'PANW' AND component_id = 'SALW'", '0.05');
  await page.selectOption('#r_tipo', 'mano');
  await page.selectOption('#r_form select[name=labor_grade]', 'maestro');
  await page.fill('#r_form input[name=hours]', '0.25');
  await page.click('#r_form button[type=submit]');
  await esperar("SELECT hours FROM product_recipe WHERE product_id = 'PANW' AND labor_grade = 'maestro'", '0.25');
  await page.locator('#r_cuerpo tr', { hasText: 'mano de obra' }).waitFor();
  await page.locator('#r_cuerpo tr', { hasText: 'SALW' }).locator('.r_borrar').click();
  await esperar("SELECT COUNT(*) FROM product_recipe WHERE product_id = 'PANW' AND component_id = 'SALW'", '0');
  await page.fill('#y_form input[name=output_product_id]', 'HARW');
  await page.fill('#y_form input[name=expected_pct]', '72');
  await page.click('#y_form button[type=submit]');
  await page.locator('#y_cuerpo tr', { hasText: '72,00' }).waitFor();
  assert.deepEqual(errores, []);
  await ctx.close();
});

test('orden de producción desde su pantalla: crear, registrar consumo y cerrar una sola vez', async () => {
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, cliente);
  aceptarDialogos(page);
  await page.goto(srv.url + '/cost/production');
  await page.fill('#o_code', 'OP-WEB');
  await page.fill('#o_producto', 'PANW');
  await page.fill('#o_cantidad', '2');
  await page.click('#o_form button[type=submit]');
  await esperar("SELECT COUNT(*) FROM production_order WHERE code = 'OP-WEB'", '1');
  const id = sqlite(srv.dir, "SELECT id FROM production_order WHERE code = 'OP-WEB'");
  await page.locator(`.o_ver[data-id="${id}"]`).waitFor();
  await page.click(`.o_ver[data-id="${id}"]`);
  await page.locator('#l_cuerpo tr', { hasText: 'HARW' }).waitFor();
  await page.fill('#l_real', '7');
  await page.click('#l_form button[type=submit]');
  await page.locator('#l_cuerpo tr', { hasText: '7,0000' }).waitFor();
  assert.equal(await page.textContent('#l_total'), 'Costo total estimado: 14,00');
  await page.dblclick('#l_cerrar');
  await esperar(`SELECT status FROM production_order WHERE id = ${id}`, 'cerrada');
  await page.waitForLoadState('load');
  await esperar(`SELECT COUNT(*) || '|' || SUM(quantity) FROM stock_movement WHERE reference_type = 'production_order' AND reference_id = ${id}`, '2|9');
  assert.deepEqual(errores, []);
  await ctx.close();
});

test('horas facturables: lista del período, tarea y horas desde la ficha del proyecto', async () => {
  sqlite(srv.dir, "INSERT INTO cost_project (id, code, name, billing_type, hourly_rate, budget_hours) VALUES (501, 'WEB', 'Sitio web', 'horas', 20, 10)");
  sqlite(srv.dir, "INSERT INTO hr_employee (id, code, national_id, first_name, hire_date) VALUES (7, 'E-7', 'V-7', 'Eva', '2025-01-01')");
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, cliente);
  await page.goto(srv.url + '/cost/proyectos/501?periodo=2026-03');
  await page.fill('#t_form input[name=code]', 'DIS');
  await page.fill('#t_form input[name=name]', 'Diseño');
  await page.click('#t_form button[type=submit]');
  await esperar("SELECT name FROM cost_task WHERE project_id = 501 AND code = 'DIS'", 'Diseño');
  await page.goto(srv.url + '/cost/proyectos/501?periodo=2026-03');
  await page.fill('#h_emp', '7');
  await page.fill('#h_fecha', '2026-03-04');
  await page.fill('#h_horas', '12');
  await page.selectOption('#h_tarea', { label: 'DIS — Diseño' });
  await page.fill('#h_grado', 'maestro');
  await page.click('#h_form button[type=submit]');
  await esperar('SELECT COUNT(*) FROM cost_timesheet WHERE project_id = 501', '1');
  await page.locator('#p_excedido').waitFor();
  assert.match(await page.textContent('#p_importe'), /200,00/);

  await page.goto(srv.url + '/cost/proyectos?periodo=2026-03');
  await page.locator('#h_cuerpo tr[data-proyecto="WEB"]').waitFor();
  assert.equal(await page.textContent('#t_imp'), '200,00');
  assert.match(await page.textContent('#h_cuerpo tr[data-proyecto="WEB"]'), /presupuesto agotado/);
  assert.deepEqual(errores, []);
  await ctx.close();
});

test('las páginas de informes se abren sin errores', async () => {
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, cliente);
  await page.goto(srv.url + '/cost/report/cost-margin');
  await page.locator('#m_tabla').waitFor();
  await page.goto(srv.url + '/cost/report/cost-ventas?periodo=2019-01');
  await page.locator('#v_vacio').waitFor();
  await page.goto(srv.url + '/cost/report/conciliacion?periodo=2019-01');
  assert.match(await page.textContent('#k_banner'), /cuadran/);
  assert.deepEqual(errores, []);
  await ctx.close();
});
