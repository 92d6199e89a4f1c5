// The report screens in headless Chromium: an administrator writes a
// template with a date parameter and a chart on the form, it is given to one
// role through the save that gives roles, a user of that role runs it on the
// engine screen, sees the chart and downloads its CSV and PDF; a user of
// another role does not see it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { launchBrowser, paginaConCookies } from './browser.mjs';
import { enviar } from './crash.mjs';

let srv, browser, admin, norte, sur;
const md5 = (s) => createHash('md5').update(s).digest('hex');

before(async () => {
  srv = await startServer();
  browser = await launchBrowser();
  sqlite(srv.dir, `INSERT INTO customer_information (customer_name, address2, zip, city, status, create_date, create_by) VALUES
      ('Ana', '', '120.50', 'Caracas', 1, '2024-01-05', 'rep'), ('Beto', '', '80', 'Maracay', 1, '2024-01-20', 'rep');
    INSERT INTO users (user_id, first_name, last_name, status) VALUES ('940', 'N', 'N', 1), ('941', 'S', 'S', 1);
    INSERT INTO user_login (user_id, username, password, user_type, status) VALUES
      ('940', 'norte', '${md5('clave940')}', 2, 1), ('941', 'sur', '${md5('clave941')}', 2, 1);
    INSERT INTO sec_role (id, type, level) VALUES (940, 'Gerencia Norte', 'manager'), (941, 'Gerencia Sur', 'manager');
    INSERT INTO sec_userrole (user_id, roleid, createby, createdate) VALUES ('940', 940, '1', '2026-01-01'), ('941', 941, '1', '2026-01-01');
    -- Both roles hold the saved reports' screen and read the customer list,
    -- whose table the template reads.
    INSERT INTO role_permission (fk_module_id, role_id, \`create\`, \`read\`, \`update\`, \`delete\`)
      SELECT m.id, r.id, 1, 1, 1, 1 FROM sub_module m, sec_role r WHERE m.directory = 'custom_reports' AND r.id IN (940, 941);
    INSERT INTO role_permission (fk_module_id, role_id, \`create\`, \`read\`, \`update\`, \`delete\`)
      SELECT m.id, r.id, 0, 1, 0, 0 FROM sub_module m, sec_role r WHERE m.directory = 'manage_customer' AND r.id IN (940, 941);`);
  admin = await entrar(srv.url, 'admin', 'tovik482');
  norte = await entrar(srv.url, 'norte', 'clave940');
  sur = await entrar(srv.url, 'sur', 'clave941');
});
after(async () => {
  await browser?.close();
  await srv?.stop();
});

const DEF = {
  title: 'Montos por cliente',
  sql: "SELECT customer_name AS cliente, zip AS monto FROM customer_information WHERE create_by = 'rep' AND create_date >= :desde ORDER BY customer_id",
  columns: [{ key: 'cliente', label: 'Cliente' }, { key: 'monto', label: 'Monto' }],
  totals: ['monto'],
  params: [{ name: 'desde', label: 'Desde', type: 'date', required: true, default: '2024-01-01' }],
};

test('definir, dar a un rol, ejecutar con gráfico y descargar; otro rol no lo ve', async () => {
  // 1. The administrator writes it on the form, with a bar chart.
  const a = await paginaConCookies(browser, srv.url, admin);
  await a.page.goto(srv.url + '/reports/custom/add');
  await a.page.fill('#nombreInforme', 'Montos por cliente');
  await a.page.fill('#definicionInforme', JSON.stringify(DEF));
  await a.page.click('#abrirGrafico');
  await a.page.selectOption('#graficoTipo', 'bar');
  await a.page.selectOption('#graficoX', 'cliente');
  await a.page.selectOption('#graficoY', 'monto');
  // Saved with role 940 only, by the save that gives a template its roles.
  await a.page.locator('.ia-rol[value="940"]').check();
  await Promise.all([a.page.waitForURL(/\/reports\/custom\/edit\/\d+$/), a.page.click('#iaGuardar')]);
  const id = sqlite(srv.dir, "SELECT id FROM report_template WHERE name = 'Montos por cliente'");
  assert.equal(a.page.url(), `${srv.url}/reports/custom/edit/${id}`);
  assert.match(sqlite(srv.dir, `SELECT definition FROM report_template WHERE id = ${id}`), /"chart": \{\n\s+"type": "bar"/);
  assert.equal(sqlite(srv.dir, `SELECT group_concat(role_id) FROM report_template_acl WHERE report_template_id = ${id}`), '940');
  assert.deepEqual(a.errores, []);

  // 2. A user of that role runs it: the form, the table, the chart.
  const n = await paginaConCookies(browser, srv.url, norte);
  await n.page.goto(srv.url + '/reports/engine');
  await n.page.locator('#listaInformes a', { hasText: 'Montos por cliente' }).waitFor();
  assert.equal(await n.page.inputValue('#p_desde'), '2024-01-01');
  await n.page.locator('#resultadoInforme table tbody tr').nth(1).waitFor();
  assert.equal(await n.page.textContent('#resultadoInforme tfoot'), 'TOTALES200,50');
  assert.equal(await n.page.isVisible('#graficoInforme'), true);
  // A later date leaves one customer.
  await n.page.fill('#p_desde', '2024-01-10');
  await n.page.click('#btnEjecutar');
  await n.page.waitForFunction(() => document.querySelectorAll('#resultadoInforme table tbody tr').length === 1);
  assert.equal(await n.page.textContent('#resultadoInforme table tbody'), 'Beto80');
  const [descarga] = await Promise.all([n.page.waitForEvent('download'), n.page.click('#btnExportar')]);
  assert.equal(descarga.suggestedFilename(), 'Montos_por_cliente.csv');
  assert.equal(readFileSync(await descarga.path(), 'utf8'), '\ufeffCliente,Monto\nBeto,80\nTOTALES,80.00\n');
  const pdf = await enviar(norte, { path: `/reports/engine/pdf/${id}`, form: { p_desde: '2024-01-10' } });
  assert.equal(pdf.status, 200);
  assert.equal(pdf.headers.get('content-type'), 'application/pdf');
  assert.equal(Buffer.from(await pdf.arrayBuffer()).subarray(0, 5).toString('latin1'), '%PDF-');
  assert.deepEqual(n.errores, []);

  // 3. Another role: nothing to list.
  const s = await paginaConCookies(browser, srv.url, sur);
  await s.page.goto(srv.url + '/reports/engine');
  await s.page.locator('#listaInformes', { hasText: 'Todavía no hay informes definidos.' }).waitFor();
  assert.deepEqual(s.errores, []);
  for (const x of [a, n, s]) await x.ctx.close();
});

test('una definición que la frontera rechaza muestra su mensaje en la página', async () => {
  const a = await paginaConCookies(browser, srv.url, admin);
  await a.page.goto(srv.url + '/reports/custom/add');
  await a.page.fill('#nombreInforme', 'Claves');
  await a.page.fill('#definicionInforme', JSON.stringify({ sql: 'SELECT username FROM user_login', columns: [{ key: 'username' }] }));
  await a.page.click('#btnGuardar');
  const caja = a.page.locator('#mensajeInforme .alert-danger');
  await caja.waitFor();
  assert.match(await caja.textContent(), /user_login/);
  assert.equal(sqlite(srv.dir, "SELECT count(*) FROM report_template WHERE name = 'Claves'"), '0');
  // Phone width: the same form still saves.
  await a.page.setViewportSize({ width: 390, height: 844 });
  await a.page.fill('#nombreInforme', 'Teléfono');
  await a.page.fill('#definicionInforme', JSON.stringify({ sql: 'SELECT customer_name AS n FROM customer_information', columns: [{ key: 'n' }] }));
  await a.page.click('#btnGuardar');
  await a.page.locator('#mensajeInforme .alert-success', { hasText: 'Informe creado' }).waitFor();
  // A second press updates the same template instead of writing another.
  await a.page.click('#btnGuardar');
  await a.page.locator('#mensajeInforme .alert-success', { hasText: 'Informe actualizado' }).waitFor();
  assert.equal(sqlite(srv.dir, "SELECT count(*) FROM report_template WHERE name = 'Teléfono'"), '1');
  assert.deepEqual(a.errores, []);
  await a.ctx.close();
});

test('cierre diario en el teléfono y reporte de ventas en el escritorio', async () => {
  sqlite(srv.dir, `INSERT INTO invoice (invoice_id, customer_id, date, total_amount, paid_amount, due_amount, invoice, sales_by, invoice_details, status, payment_type, is_draft) VALUES
      (61001, 1, '2024-10-01', 10.10, 10.10, 0, 61001, '1', '', 1, 1, 'no'), (61002, 1, '2024-10-02', 20.20, 5, 15.20, 61002, '1', '', 1, 1, 'no');`);
  const a = await paginaConCookies(browser, srv.url, admin);
  await a.page.setViewportSize({ width: 390, height: 844 });
  await a.page.goto(srv.url + '/reports/daily-closing?date=2024-10-01');
  await a.page.fill('#ajusteCierre', '12.34');
  await a.page.click('button[value="save"]');
  await a.page.locator('#tablaCierres tbody tr', { hasText: '01/10/2024' }).waitFor();
  assert.equal(sqlite(srv.dir, "SELECT amount FROM daily_closing WHERE date = '2024-10-01'"), '12.34');

  await a.page.setViewportSize({ width: 1280, height: 900 });
  await a.page.goto(srv.url + '/reports/sales?from=2024-10-01&to=2024-10-31');
  await a.page.locator('#tablaVentas tbody tr', { hasText: '#61002' }).waitFor();
  assert.equal(await a.page.textContent('#totalVentas'), '30,30');
  assert.equal(await a.page.textContent('#debeVentas'), '15,20');
  await a.page.goto(srv.url + '/reports/stock');
  await a.page.locator('#tablaStock').waitFor();
  assert.deepEqual(a.errores, []);
  await a.ctx.close();
});

test('el inicio dibuja el año de ventas y compras y los más vendidos', async () => {
  const a = await paginaConCookies(browser, srv.url, admin);
  await a.page.goto(srv.url + '/home');
  await a.page.waitForFunction(() => window.Chart && Object.keys(Chart.instances || {}).length === 2);
  const series = await a.page.evaluate(() => Object.values(Chart.instances).map((c) => c.data.datasets.map((d) => d.label).join('+')));
  assert.deepEqual(series.sort(), ['Cantidad', 'Ventas (sin IVA)+Compras']);
  assert.deepEqual(a.errores, []);
  await a.ctx.close();
});
