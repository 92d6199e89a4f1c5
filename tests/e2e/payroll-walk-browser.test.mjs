// A payroll from a fresh company through the side menu alone, as a person
// clicks it: the tax unit and the minimum wage typed on the fiscal settings
// screen, two employees (one paid monthly, one fortnightly) added from the
// employee list, the seeded rates validated, a fortnight computed,
// published, cancelled and computed again, and the run's payslips read.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { launchBrowser, paginaConCookies } from './browser.mjs';
import { aceptarDialogos } from './recorrido.mjs';

let srv, browser, cliente, page, errores;
const q = (sql) => sqlite(srv.dir, sql);
// The seed's rates are in force from 1 January of the server's year.
const ANIO = new Date().getFullYear();

before(async () => {
  srv = await startServer();
  browser = await launchBrowser();
  cliente = await entrar(srv.url, 'admin', 'tovik482');
  ({ page, errores } = await paginaConCookies(browser, srv.url, cliente));
  aceptarDialogos(page);
});
after(async () => {
  await browser?.close();
  await srv?.stop();
});

async function irPorElMenu(etiqueta, ruta) {
  await page.goto(srv.url + '/home');
  const enlace = page.locator(`#sideMenu a[href="${ruta}"]`, { hasText: etiqueta });
  assert.equal(await enlace.count(), 1, `el menú lleva a ${ruta}`);
  await Promise.all([page.waitForURL(`**${ruta}`), enlace.evaluate((a) => a.click())]);
}

// The toast a step shows; an error toast ends the walk with its text.
async function aviso(patron) {
  const t = page.locator('.toast').filter({ hasText: patron }).or(page.locator('.toast-error')).first();
  await t.waitFor({ timeout: 15000 });
  assert.match((await t.textContent()) || '', patron);
  await page.evaluate(() => document.querySelectorAll('.toast').forEach((x) => x.remove()));
}

async function empleado({ nombre, apellido, cedula, salario, frecuencia }) {
  await irPorElMenu('Empleados', '/hr/employee/list');
  await Promise.all([page.waitForURL('**/hr/employee/add'), page.click('a[href="/hr/employee/add"]')]);
  await page.fill('#first_name', nombre);
  await page.fill('#last_name', apellido);
  await page.fill('#national_id', cedula);
  await page.fill('#hire_date', '2025-02-01');
  await page.fill('#base_salary', salario);
  await page.selectOption('#pay_frequency', frecuencia);
  await page.click('button[data-accion="exit"]');
  await page.waitForURL(/\/hr\/employee\/list$/);
  await page.locator('#tablaEmpleados tbody tr', { hasText: `${nombre} ${apellido}` }).waitFor();
}

async function calcular() {
  await irPorElMenu('Nómina', '/hr/payroll');
  await page.fill('#period_from', `${ANIO}-03-01`);
  await page.fill('#period_to', `${ANIO}-03-15`);
  await page.click('#btnCalcular');
  await page.locator('#corridaCalculada').waitFor();
  return page.textContent('#corridaCalculada');
}

test('la nómina de una empresa nueva, de los ajustes fiscales a la segunda corrida, por el menú', async () => {
  // Without a tax unit the payroll page says where to set it.
  await irPorElMenu('Nómina', '/hr/payroll');
  assert.match(await page.textContent('#avisoUT'), /Configuración → Ajustes Fiscales/);
  assert.equal(await page.locator('#avisoUT a[href="/settings/fiscal"]').count(), 1);

  await irPorElMenu('Ajustes Fiscales', '/settings/fiscal');
  await page.fill('#ut_value', '9,00');
  await page.fill('#minimum_wage', '130,00');
  await page.click('#fiscalForm button[value="save"]');
  await aviso(/Ajustes fiscales guardados/);
  assert.equal(q("SELECT value FROM fiscal_setting WHERE `key` = 'ut_value'"), '9.00');
  assert.equal(q("SELECT value FROM fiscal_setting WHERE `key` = 'minimum_wage'"), '130.00');

  await empleado({ nombre: 'Rosa', apellido: 'Mora', cedula: 'V-55', salario: '1200', frecuencia: 'quincenal' });
  await empleado({ nombre: 'Luis', apellido: 'Paz', cedula: 'V-56', salario: '3000', frecuencia: 'mensual' });

  await irPorElMenu('Tasas Fiscales', '/hr/tax-rates');
  for (;;) {
    const validar = page.locator('#tablaTasas .btn-validar', { hasText: /^Validar$/ });
    await page.locator('#tablaTasas .btn-validar').first().waitFor();
    if ((await validar.count()) === 0) break;
    const antes = Number(q('SELECT COUNT(*) FROM tax_rate_table WHERE verified = 1'));
    await validar.first().click();
    await aviso(/Tasa actualizada/);
    await page.waitForFunction((n) => document.querySelectorAll('#tablaTasas .label-success').length > n, antes);
  }
  assert.equal(q('SELECT COUNT(*) FROM tax_rate_table WHERE verified = 0'), '0');

  // Half the month for both: 600.00 + 1500.00.
  assert.match(await calcular(), /Bruto 2100\.00/);
  const borrador = page.locator('#tablaCorridas tbody tr', { hasText: 'Borrador' });
  await borrador.waitFor();
  await borrador.locator('.btn-publicar').click();
  await aviso(/Corrida publicada/);
  const publicada = page.locator('#tablaCorridas tbody tr', { hasText: 'Publicada' });
  await publicada.waitFor();
  await publicada.locator('.btn-cancelar').click();
  await aviso(/Corrida cancelada/);
  await page.locator('#tablaCorridas tbody tr', { hasText: 'Cancelada' }).waitFor();

  // Computed again once the published run is cancelled, and read.
  assert.match(await calcular(), /Bruto 2100\.00/);
  const id = q("SELECT MAX(id) FROM hr_payroll_run WHERE status = 'draft'");
  const ver = page.locator(`#tablaCorridas a[href="/hr/payroll/view/${id}"]`);
  await ver.waitFor();
  await Promise.all([page.waitForURL(`**/hr/payroll/view/${id}`), ver.click()]);
  const recibos = await page.locator('.recibo').allTextContents();
  assert.equal(recibos.length, 2);
  const luis = recibos.find((t) => t.includes('Luis Paz'));
  assert.match(luis, /Salario base[\s\S]*1\.500,00/);
  assert.match(luis, /Aporte del trabajador al FAOV|FAOV_WORKER/);
  assert.match(luis, /Neto a pagar/);
  const quien = q("SELECT TRIM(first_name || ' ' || last_name) FROM users WHERE user_id = (SELECT created_by FROM hr_payroll_run WHERE id = " + id + ')');
  assert.equal((await page.textContent('#generadaPor')).trim(), quien);
  const tasas = await page.textContent('#tasasCorrida');
  assert.match(tasas, new RegExp(`vigentes desde ${ANIO}-01-01`));
  assert.ok(!/[0-9a-f]{64}/.test(tasas), 'la huella se muestra abreviada');
  assert.equal((await page.getAttribute('#tasasCorrida code', 'title')).slice(0, 64),
    q(`SELECT tax_rate_version FROM hr_payroll_run WHERE id = ${id}`));
  assert.deepEqual(errores, []);
});
