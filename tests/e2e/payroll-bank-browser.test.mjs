// A fortnight paid by bank transfer, as a clerk does it on the run's page:
// the account picked in "Pagar el neto desde", "Publicar" confirmed; the
// page then says which account paid it, the bank's book lists the payment
// and cash is untouched. Cancelled from the list, the run's payslip prints
// marked ANULADA.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { sqlite } from './harness.mjs';
import { nominaEnNavegador } from './payroll-browser-support.mjs';
import { enviar } from './crash.mjs';

let srv, browser, cliente, page, errores;
const q = (sql) => sqlite(srv.dir, sql);
const saldo = (cuenta) => Number(q(`SELECT IFNULL(ROUND(SUM(Debit) - SUM(Credit), 2), 0) FROM acc_transaction WHERE COAID = '${cuenta}'`));

before(async () => { ({ srv, browser, cliente, page, errores } = await nominaEnNavegador()); });
after(async () => {
  await browser?.close();
  await srv?.stop();
});

test('una quincena pagada por transferencia desde la página de la corrida, y su recibo anulado', async () => {
  let r = await enviar(cliente, { path: '/bank/save', form: { bank_name: 'Banco del Sur', ac_number: '0157-11', bank_id: 'BSUR' } });
  assert.equal(r.status, 200, await r.text());
  r = await enviar(cliente, { path: '/hr/employee/save', form: { code: 'BT-1', first_name: 'Marta', last_name: 'Gil', national_id: 'V-81',
    hire_date: '2025-01-01', base_salary: '2400', pay_frequency: 'quincenal', status: '1' } });
  assert.equal(r.status, 200, await r.text());
  q('UPDATE tax_rate_table SET verified = 1');
  r = await enviar(cliente, { path: '/hr/payroll/run', form: { period_from: '2026-04-01', period_to: '2026-04-15', frequency: 'quincenal' } });
  const { run_id: run, total_net: neto } = await r.json();
  assert.equal(r.status, 200);
  const cabeza = q("SELECT HeadCode FROM acc_coa WHERE bank_id = 'BSUR'");

  await page.goto(`${srv.url}/hr/payroll/view/${run}`);
  await page.selectOption('#pay_bank', { label: 'Banco del Sur — 0157-11' });
  await page.click('#btnPublicar');
  await page.locator('#pagadaDesde').waitFor({ timeout: 15000 });
  // Published, the focus waits on the first payslip's "Imprimir".
  await page.waitForFunction(() => document.activeElement?.classList.contains('btn-imprimir-recibo'));
  assert.match(await page.textContent('#pagadaDesde'), /Banco del Sur — 0157-11/);
  assert.equal(saldo(cabeza), -Number(neto), 'la cuenta contable del banco');
  assert.equal(saldo('1020101'), 0, 'la caja no se mueve');
  const libro = await (await cliente.fetch('/bank/ledger/data?bank_id=BSUR&from=2026-01-01&to=2026-12-31')).json();
  assert.deepEqual(libro.data.map((m) => [m.date.slice(0, 10), m.ref, m.credit]), [['2026-04-15', `Nómina #${run}`, Number(neto)]]);

  await page.goto(`${srv.url}/hr/payroll`);
  const fila = page.locator('#tablaCorridas tbody tr', { hasText: 'Publicada' });
  await fila.waitFor();
  await fila.locator('.btn-cancelar').click();
  await page.locator('#tablaCorridas tbody tr', { hasText: 'Cancelada' }).waitFor({ timeout: 15000 });
  assert.equal(saldo(cabeza), 0);
  await page.goto(`${srv.url}/hr/payroll/view/${run}`);
  const [impreso] = await Promise.all([page.waitForEvent('popup'), page.locator('.btn-imprimir-recibo').first().click()]);
  await impreso.waitForLoadState();
  assert.match(await impreso.textContent('#reciboAnulado'), /ANULADA/);
  await impreso.close();
  assert.deepEqual(errores, []);
});
