// A payroll from a fresh company through the side menu alone, as a person
// clicks it: the tax unit and the minimum wage typed on the fiscal
// settings screen, a department and a position, two fortnightly employees
// (one hired in the middle of the fortnight), a rate corrected by a new
// dated row and the rates validated, the ISLR table entered, a fortnight
// computed (its vouchers pending, the vouchers screen unable to delete
// them), published (the vouchers approved in the ledger), one payslip
// printed on its own, and the run cancelled (the ledger back to nothing).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { sqlite } from './harness.mjs';
import { nominaEnNavegador } from './payroll-browser-support.mjs';

let srv, browser, cliente, page, errores;
const q = (sql) => sqlite(srv.dir, sql);
// The seed's rates are in force from 1 January of the server's year.
const ANIO = new Date().getFullYear();

before(async () => { ({ srv, browser, cliente, page, errores } = await nominaEnNavegador()); });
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
async function aviso(patron, { error = false } = {}) {
  const t = error ? page.locator('.toast-error').first()
    : page.locator('.toast').filter({ hasText: patron }).or(page.locator('.toast-error')).first();
  await t.waitFor({ timeout: 15000 });
  assert.match((await t.textContent()) || '', patron);
  await page.evaluate(() => document.querySelectorAll('.toast').forEach((x) => x.remove()));
}

// Picks an option of a list as a person does: opens the list and clicks it.
async function elegir(id, texto) {
  await page.click(`#select2-${id}-container`);
  await page.locator('.select2-results__option', { hasText: texto }).first().click();
}

async function empleado({ nombre, apellido, cedula, salario, ingreso }) {
  await irPorElMenu('Empleados', '/hr/employee/list');
  await Promise.all([page.waitForURL('**/hr/employee/add'), page.click('a[href="/hr/employee/add"]')]);
  await page.fill('#first_name', nombre);
  await page.fill('#last_name', apellido);
  await page.fill('#national_id', cedula);
  await page.fill('#hire_date', ingreso);
  await page.fill('#base_salary', salario);
  await elegir('department_id', 'Producción');
  await elegir('position_id', 'Panadero');
  await page.click('button[data-accion="exit"]');
  await page.waitForURL(/\/hr\/employee\/list$/);
  await page.locator('#tablaEmpleados tbody tr', { hasText: `${nombre} ${apellido}` }).waitFor();
}

// What a person must never read on a payroll page: a figure as 1234.56, a
// rate as 0.5 %, a date as aaaa-mm-dd.
const CRUDO = /(?<![\d.,/-])-?\d+\.\d{2}(?![\d.,%])|\d\.\d+ %|(?<![\d/-])\d{4}-\d{2}-\d{2}(?![\d-])/g;
const crudos = (texto) => [...texto.matchAll(CRUDO)].map((m) => texto.slice(Math.max(0, m.index - 20), m.index + m[0].length + 5));
const dma = (dia) => dia.split('-').reverse().join('/');

// Debits less credits of the ledger's approved postings on an account.
const saldo = (cuenta) => Number(q(`SELECT IFNULL(ROUND(SUM(Debit) - SUM(Credit), 2), 0) FROM acc_transaction WHERE COAID = '${cuenta}'`));

test('la nómina de una empresa nueva, de los ajustes fiscales a la cancelación, por el menú', async () => {
  // Without a tax unit the payroll page says where to set it.
  await irPorElMenu('Nómina', '/hr/payroll');
  assert.match(await page.textContent('#avisoUT'), /Configuración → Ajustes Fiscales/);

  await irPorElMenu('Ajustes Fiscales', '/settings/fiscal');
  await page.fill('#ut_value', '9,00');
  // The field says what it will store before it is saved.
  await page.fill('#minimum_wage', '1.300');
  assert.equal((await page.textContent('#minimum_wage_lectura')).trim(), '«1.300» es ambiguo: escriba 1.300,00 para 1.300 o use la coma decimal.');
  await page.fill('#minimum_wage', '130,00');
  assert.equal((await page.textContent('#minimum_wage_lectura')).trim(), 'Se guardará como Bs. 130,00.');
  await page.click('#fiscalForm button[value="save"]');
  await aviso(/Ajustes fiscales guardados/);
  assert.equal(q("SELECT value FROM fiscal_setting WHERE `key` = 'minimum_wage'"), '130.00');

  // A department and a position in it.
  await irPorElMenu('Departamentos', '/hr/department');
  await page.fill('#dep_name', 'Producción');
  await page.fill('#dep_code', 'PRO');
  await page.click('#btnGuardarDep');
  await aviso(/Departamento guardado/);
  await page.locator('#tablaDepartamentos tbody tr', { hasText: 'Producción' }).waitFor();
  await irPorElMenu('Cargos', '/hr/position');
  await page.fill('#pos_name', 'Panadero');
  await elegir('pos_department', 'Producción');
  await page.fill('#pos_salary', '1.200,00');
  await page.click('#btnGuardarCargo');
  await aviso(/Cargo guardado/);
  await page.locator('#tablaCargos tbody tr', { hasText: 'Panadero' }).waitFor();
  assert.match(await page.textContent('#tablaCargos'), /1\.200,00/);
  assert.equal(q("SELECT d.name || '/' || p.base_salary FROM hr_position p JOIN hr_department d ON d.id = p.department_id"), 'Producción/1200');

  // Two fortnightly employees; Luis starts on the 9th of March.
  await empleado({ nombre: 'Rosa', apellido: 'Mora', cedula: 'V-55', salario: '1200', ingreso: '2025-02-01' });
  await empleado({ nombre: 'Luis', apellido: 'Paz', cedula: 'V-56', salario: '3000', ingreso: `${ANIO}-03-09` });
  assert.equal(q("SELECT COUNT(*) FROM hr_employee e JOIN hr_position p ON p.id = e.position_id WHERE p.name = 'Panadero'"), '2');
  await page.locator('#tablaEmpleados tbody tr', { hasText: 'Luis Paz' }).locator('a', { hasText: 'Editar' }).click();
  await page.waitForURL(/\/hr\/employee\/edit\//);
  assert.equal(await page.inputValue('#base_salary'), '3.000,00');

  // The seeded INCES charge corrected from February on; then every rate
  // in force validated.
  await irPorElMenu('Tasas Fiscales', '/hr/tax-rates');
  await elegir('concept_code', 'INCEPS');
  await page.fill('#tasa_desde', `${ANIO}-02-01`);
  await page.fill('#rate_pct', '2,00');
  await page.fill('#base_cap_sm', 'sin tope');
  await page.fill('#legal_citation', 'Ley del INCES, art. 14');
  await page.click('#btnNuevaTasa');
  await aviso(/registrada: queda sin verificar/);
  assert.equal(q(`SELECT rate_pct || '/' || verified FROM tax_rate_table WHERE concept_code = 'INCEPS' AND effective_from = '${ANIO}-02-01'`), '2/0');
  await page.fill('#as_of', `${ANIO}-03-15`);
  await page.click('#formVigencia button[type="submit"]');
  for (;;) {
    await page.locator('#tablaTasas .btn-validar').first().waitFor();
    const validar = page.locator('#tablaTasas .btn-validar', { hasText: /^Validar$/ });
    if ((await validar.count()) === 0) break;
    const antes = Number(q('SELECT COUNT(*) FROM tax_rate_table WHERE verified = 1'));
    await validar.first().click();
    await aviso(/Tasa actualizada/);
    await page.waitForFunction((n) => document.querySelectorAll('#tablaTasas .label-success').length > n, antes);
  }
  assert.equal(q('SELECT COUNT(*) FROM tax_rate_table WHERE verified = 0'), '0');

  // The ISLR table, from the bottom up.
  await irPorElMenu('Tramos de ISLR', '/hr/islr');
  await page.fill('#tramo_desde', `${ANIO}-01-01`);
  for (const [hasta, pct] of [['50', '0'], ['100', '6'], ['', '9']]) {
    await page.fill('#to_ut', hasta);
    await page.fill('#pct', pct);
    await page.click('#btnTramo');
    await aviso(/Tramo registrado/);
  }
  await page.locator('#tablaTramos tbody tr', { hasText: 'sin límite' }).waitFor();
  assert.deepEqual(crudos(await page.innerText('#tablaTramos')), []);
  assert.equal(q("SELECT GROUP_CONCAT(from_ut || '-' || IFNULL(to_ut, '') || ':' || pct, ' ') FROM islr_bracket"), '0-50:0 50-100:6 100-:9');

  // The fortnight: Rosa 600.00, Luis 1500.00 × 7 of 15 days = 700.00.
  await irPorElMenu('Nómina', '/hr/payroll');
  await page.fill('#period_from', `${ANIO}-03-01`);
  await page.fill('#period_to', `${ANIO}-03-15`);
  await page.click('#btnCalcular');
  await page.locator('#corridaCalculada').waitFor();
  assert.match(await page.textContent('#corridaCalculada'),
    /Bruto Bs\. 1\.300,00, deducciones Bs\. [\d.]+,\d{2}, neto a pagar Bs\. [\d.]+,\d{2}, costo empresa Bs\. [\d.]+,\d{2}\./);
  const run = q('SELECT MAX(id) FROM hr_payroll_run');
  const vouchers = q(`SELECT GROUP_CONCAT(DISTINCT VNo) FROM acc_vaucher WHERE referenceNo = '${run}'`).split(',');
  assert.equal(vouchers.length, 2);
  assert.equal(q('SELECT COUNT(*) FROM acc_transaction'), '0', 'un borrador no llega al libro');

  // The vouchers screen shows them pending and cannot delete them.
  await irPorElMenu('Comprobantes', '/account/vouchers');
  const fila = page.locator('#tablaComprobantes tbody tr', { hasText: vouchers[0] }).filter({ hasText: 'pago a empleados' });
  await fila.waitFor();
  assert.match(await fila.textContent(), /Pendiente/);
  await fila.locator('button[data-accion="delete"]').click();
  await aviso(/es de la corrida de nómina/, { error: true });
  assert.equal(q(`SELECT COUNT(DISTINCT VNo) FROM acc_vaucher WHERE referenceNo = '${run}'`), '2');

  // Published: the vouchers are approved and the ledger carries the run.
  await irPorElMenu('Nómina', '/hr/payroll');
  const borrador = page.locator('#tablaCorridas tbody tr', { hasText: 'Borrador' });
  await borrador.waitFor();
  assert.match(await borrador.textContent(), new RegExp(`${dma(`${ANIO}-03-01`)} → ${dma(`${ANIO}-03-15`)}`));
  await borrador.locator('.btn-publicar').click();
  await aviso(/Corrida publicada/);
  // The work goes on at the run, where its payslips are printed.
  await page.waitForFunction((id) => document.activeElement?.getAttribute('href') === `/hr/payroll/view/${id}`, run);
  const [bruto, patronal] = q(`SELECT total_gross || '|' || total_employer FROM hr_payroll_run WHERE id = ${run}`).split('|').map(Number);
  assert.equal(bruto, 1300);
  assert.equal(Math.round((saldo(4020501) + saldo(4020504)) * 100), Math.round((bruto + patronal) * 100));
  assert.equal(saldo(4020504), patronal);
  await irPorElMenu('Comprobantes', '/account/vouchers');
  await page.locator('#tablaComprobantes tbody tr', { hasText: vouchers[0] }).filter({ hasText: 'pago a empleados' })
    .filter({ hasText: 'Aprobado' }).waitFor();

  // The run's page says what each institution is owed, and prints one
  // payslip on a page of its own.
  await irPorElMenu('Nómina', '/hr/payroll');
  const ver = page.locator(`#tablaCorridas a[href="/hr/payroll/view/${run}"]`);
  await ver.waitFor();
  await Promise.all([page.waitForURL(`**/hr/payroll/view/${run}`), ver.click()]);
  assert.match(await page.textContent('#resumenInstituciones'), /IVSS[\s\S]*BANAVIH[\s\S]*INCES/);
  const luis = await page.locator('.recibo', { hasText: 'Luis Paz' }).textContent();
  assert.match(luis, /Salario base[\s\S]*700,00/);
  assert.match(luis, /Aporte FAOV del trabajador/);
  assert.match(luis, /Neto a pagar/);
  const quien = q("SELECT TRIM(first_name || ' ' || last_name) FROM users WHERE user_id = (SELECT created_by FROM hr_payroll_run WHERE id = " + run + ')');
  assert.equal((await page.textContent('#generadaPor')).trim(), quien);
  // The newest rate in force at the run's end is the corrected INCES row.
  const tasas = await page.textContent('#tasasCorrida');
  assert.match(tasas, new RegExp(`vigentes desde ${dma(`${ANIO}-02-01`)}`));
  assert.match(await page.textContent('#corrida'), new RegExp(`Período: ${dma(`${ANIO}-03-01`)} → ${dma(`${ANIO}-03-15`)}`));
  assert.deepEqual(crudos(await page.innerText('#corrida')), []);
  assert.ok(!/[0-9a-f]{64}/.test(tasas), 'la huella se muestra abreviada');
  assert.equal((await page.getAttribute('#tasasCorrida code', 'title')).slice(0, 64),
    q(`SELECT tax_rate_version FROM hr_payroll_run WHERE id = ${run}`));
  assert.ok(!/INCEPS\s+INCEPS/.test(await page.textContent('#corrida')), 'el código no se repite junto a su nombre');
  const reciboDeLuis = page.locator('.recibo', { hasText: 'Luis Paz' });
  const [impreso] = await Promise.all([page.waitForEvent('popup'), reciboDeLuis.locator('.btn-imprimir-recibo').click()]);
  await impreso.waitForLoadState();
  const texto = await impreso.textContent('body');
  assert.match(texto, /RECIBO DE PAGO/);
  assert.match(texto, /V-56/);
  assert.match(texto, new RegExp(dma(`${ANIO}-03-09`)));
  assert.deepEqual(crudos(await impreso.innerText('body')), []);
  assert.match(texto, /Panadero/);
  assert.match(texto, /RIF:/);
  assert.match(texto, /Firma del trabajador/);
  assert.ok(!texto.includes('Rosa Mora'), 'un solo recibo');
  await impreso.close();

  // Cancelled: the ledger no longer carries it.
  await irPorElMenu('Nómina', '/hr/payroll');
  const publicada = page.locator('#tablaCorridas tbody tr', { hasText: 'Publicada' });
  await publicada.waitFor();
  await publicada.locator('.btn-cancelar').click();
  await aviso(/Corrida cancelada/);
  await page.locator('#tablaCorridas tbody tr', { hasText: 'Cancelada' }).waitFor();
  for (const cuenta of [4020501, 4020504, 1020101, 5020703, 5020705, 5020706, 5020707, 5020708]) assert.equal(saldo(cuenta), 0, String(cuenta));
  assert.deepEqual(errores, []);
});
