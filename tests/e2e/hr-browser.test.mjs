// The HR screens in headless Chromium: an employee saved from its form and
// listed, a rate validated from the rates page, a leave registered, the
// concepts listed, a payroll run computed from the payroll page and shown.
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
  sqlite(srv.dir, "INSERT INTO fiscal_setting (`key`, `value`) VALUES ('ut_value', '9') ON CONFLICT(`key`) DO UPDATE SET `value` = '9'");
});
after(async () => {
  await browser?.close();
  await srv?.stop();
});

test('las pantallas de RRHH guardan, listan, validan y calculan', async () => {
  const { page, errores } = await paginaConCookies(browser, srv.url, cliente);
  aceptarDialogos(page);

  await page.goto(srv.url + '/hr/employee/add');
  assert.equal(await page.inputValue('#code'), 'E-001');
  await page.fill('#first_name', 'Rosa');
  await page.fill('#last_name', 'Mora');
  await page.fill('#national_id', 'V-55');
  await page.fill('#hire_date', '2025-02-01');
  await page.fill('#base_salary', '1200');
  await page.click('button[data-accion="exit"]');
  await page.waitForURL(/\/hr\/employee\/list$/);
  await page.locator('#tablaEmpleados tbody tr', { hasText: 'Rosa Mora' }).waitFor();
  assert.match(await page.textContent('#tablaEmpleados tbody'), /Bs\. 1\.200,00/);

  await page.goto(srv.url + '/hr/tax-rates');
  const validar = page.locator('#tablaTasas .btn-validar', { hasText: 'Validar' }).first();
  await validar.waitFor();
  await validar.click();
  await page.locator('#tablaTasas .label-success').first().waitFor();
  assert.equal(sqlite(srv.dir, 'SELECT COUNT(*) FROM tax_rate_table WHERE verified = 1'), '1');

  await page.goto(srv.url + '/hr/leave');
  await page.selectOption('#employee_id', { label: 'E-001 — Rosa Mora' });
  await page.fill('#from_date', '2026-03-02');
  await page.fill('#to_date', '2026-03-04');
  await page.selectOption('#paid', '0');
  await page.click('#formAusencia button[type=submit]');
  await page.locator('#tablaAusencias .btn-anular').first().waitFor();
  assert.equal(sqlite(srv.dir, 'SELECT days FROM hr_leave'), '3');

  await page.goto(srv.url + '/hr/conceptos');
  await page.locator('#tablaConceptos tbody tr', { hasText: '(SALARIO)' }).first().waitFor();
  assert.match(await page.textContent('#tablaConceptos tbody'), /Salario normal/);

  await page.goto(srv.url + '/hr/payroll');
  await page.fill('#period_from', '2026-03-01');
  await page.fill('#period_to', '2026-03-15');
  await page.click('#btnCalcular');
  await page.locator('#corridaCalculada').waitFor();
  // The run's figures and rates as people read them: 1.234,56 and "4 %".
  assert.match(await page.textContent('#corridaCalculada'), /Bruto Bs\. \d{1,3}(\.\d{3})*,\d{2}, .*neto a pagar Bs\. \d{1,3}(\.\d{3})*,\d{2}/);
  await page.locator('#avisoTasas').waitFor();
  const tasas = await page.textContent('#avisoTasas');
  assert.match(tasas, /\)0,5 %/);
  assert.doesNotMatch(tasas, /\d\.\d+ ?%/);
  await page.locator('#tablaCorridas tbody tr', { hasText: 'Borrador' }).waitFor();
  await page.goto(srv.url + '/hr/payroll/view/1');
  assert.match(await page.textContent('#tablaRecibos'), /Rosa Mora/);

  await page.goto(srv.url + '/hr');
  assert.match(await page.textContent('#rrhh'), /1 empleados activos de 1/);
  assert.deepEqual(errores, []);
});
