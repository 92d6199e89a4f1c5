// Publishing and cancelling payroll runs in the crash harness: sixty drafts
// of one-day periods, a burst of publications (every second one paid from a
// bank account), SIGKILL in the middle, a restart. Every acknowledged
// publication is in the books once (its vouchers approved, its bank payment
// listed once), none twice, and a run not published keeps its vouchers
// pending. Then the same with cancellations of published runs: each
// acknowledged one is out of the books once, its bank payment given back
// once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BIN, sqlite } from './harness.mjs';
import { probarCaida, enviar } from './crash.mjs';

const TOTAL = 60;
const dia = (i) => new Date(Date.UTC(2025, 0, 1 + i)).toISOString().slice(0, 10);

// An employee, the rates validated, a bank account with its ledger head,
// and the sixty drafts; their ids in `corridas`.
async function sembrar(srv, cliente, corridas) {
  const r = await enviar(cliente, { path: '/hr/employee/save', form: { code: 'P-1', first_name: 'Pública', hire_date: '2024-01-01',
    base_salary: '3000', pay_frequency: 'mensual', national_id: 'V-1' } });
  assert.equal(r.status, 200, await r.text());
  sqlite(srv.dir, `UPDATE tax_rate_table SET verified = 1;
    UPDATE acc_coa SET IsTransaction = 1, bank_id = 'BNC-C' WHERE HeadCode = 1020501;
    INSERT INTO bank_information (bank_id, bank_name, status) VALUES ('BNC-C', 'Banco Caída', 1);`);
  for (let i = 0; i < TOTAL; i++) {
    const c = await enviar(cliente, { path: '/payroll/run/save', form: { period_from: dia(i), period_to: dia(i), frequency: 'mensual' } });
    const j = await c.json();
    assert.equal(c.status, 200, JSON.stringify(j));
    corridas.push(j.run_id);
  }
}

// The bank's book and its ledger head move together.
function bancoCuadra(dir) {
  const libro = sqlite(dir, "SELECT IFNULL(ROUND(SUM(CASE transaction_type WHEN 'deposit' THEN -amount ELSE amount END), 2), 0) FROM bank_transaction WHERE bank_id = 'BNC-C'");
  const mayor = sqlite(dir, "SELECT IFNULL(ROUND(SUM(Credit) - SUM(Debit), 2), 0) FROM acc_transaction WHERE COAID = '1020501'");
  assert.equal(Number(libro), Number(mayor), 'libro del banco y su cuenta contable');
}

test('una caída en medio de una ráfaga de publicaciones de nómina no pierde ni duplica ninguna', async () => {
  const corridas = [];
  await probarCaida({
    bin: BIN, total: TOTAL, paralelas: 6, matarTras: 20,
    preparar: ({ srv, cliente }) => sembrar(srv, cliente, corridas),
    peticion: (i) => ({ path: `/hr/payroll/post/${corridas[i]}`, form: i % 2 ? { pay_bank: 'BNC-C' } : {} }),
    veces: (dir, i) => {
      if (i === 0) bancoCuadra(dir);
      const run = corridas[i];
      const [estado, banco] = sqlite(dir, `SELECT status || '|' || pay_bank_id FROM hr_payroll_run WHERE id = ${run}`).split('|');
      const pendientes = Number(sqlite(dir, `SELECT COUNT(*) FROM acc_vaucher WHERE referenceNo = '${run}' AND isApproved = 0`));
      const asientos = Number(sqlite(dir, `SELECT COUNT(DISTINCT VNo) FROM acc_vaucher WHERE referenceNo = '${run}'`));
      const pagos = Number(sqlite(dir, `SELECT COUNT(*) FROM bank_transaction WHERE reference = 'Nómina #${run}'`));
      // The pay voucher, and the employer's when it charges anything.
      const esperados = Number(sqlite(dir, `SELECT (total_gross > 0) + (total_employer > 0) FROM hr_payroll_run WHERE id = ${run}`));
      assert.equal(asientos, esperados, `corrida ${run}: su asiento de pago y el de la carga patronal`);
      if (estado === 'posted') {
        assert.equal(pendientes, 0, `corrida ${run} publicada con asientos pendientes`);
        assert.equal(pagos, i % 2 ? 1 : 0, `corrida ${run}: pagos en el libro del banco`);
        assert.equal(banco, i % 2 ? 'BNC-C' : '', `corrida ${run}: la cuenta que la pagó`);
        return 1;
      }
      assert.equal(estado, 'draft', `corrida ${run}`);
      assert.ok(pendientes > 0, `corrida ${run} en borrador con sus asientos aprobados`);
      assert.equal(pagos, 0, `corrida ${run} sin publicar con un pago en el banco`);
      return 0;
    },
  });
});

test('una caída en medio de una ráfaga de cancelaciones de nómina no pierde ni duplica ninguna', async () => {
  const corridas = [];
  await probarCaida({
    bin: BIN, total: TOTAL, paralelas: 6, matarTras: 20,
    preparar: async ({ srv, cliente }) => {
      await sembrar(srv, cliente, corridas);
      for (let i = 0; i < TOTAL; i++) {
        const r = await enviar(cliente, { path: `/hr/payroll/post/${corridas[i]}`, form: i % 2 ? { pay_bank: 'BNC-C' } : {} });
        assert.equal(r.status, 200, await r.text());
      }
    },
    peticion: (i) => ({ path: `/hr/payroll/cancel/${corridas[i]}`, form: {} }),
    veces: (dir, i) => {
      if (i === 0) bancoCuadra(dir);
      const run = corridas[i];
      const estado = sqlite(dir, `SELECT status FROM hr_payroll_run WHERE id = ${run}`);
      const reversos = Number(sqlite(dir, `SELECT COUNT(DISTINCT VNo) FROM acc_vaucher WHERE referenceNo = '${run}' AND ledgerComment LIKE 'Reverso de %'`));
      const devueltos = Number(sqlite(dir, `SELECT COUNT(*) FROM bank_transaction WHERE reference = 'Nómina #${run}' AND transaction_type = 'deposit'`));
      const originales = Number(sqlite(dir, `SELECT COUNT(DISTINCT VNo) FROM acc_vaucher WHERE referenceNo = '${run}' AND ledgerComment NOT LIKE 'Reverso de %'`));
      // The run's debits and credits in the ledger: nothing left once cancelled.
      const neto = Number(sqlite(dir, `SELECT IFNULL(ROUND(SUM(t.Debit) - SUM(t.Credit), 2), 0) FROM acc_transaction t JOIN acc_vaucher v ON v.id = t.vid WHERE v.referenceNo = '${run}' AND t.COAID = '1020101'`));
      if (estado === 'cancelled') {
        assert.equal(reversos, originales, `corrida ${run}: cada asiento reversado una vez`);
        assert.equal(devueltos, i % 2 ? 1 : 0, `corrida ${run}: el pago devuelto al banco`);
        assert.equal(neto, 0, `corrida ${run}: la caja sin rastro`);
        return 1;
      }
      assert.equal(estado, 'posted', `corrida ${run}`);
      assert.equal(reversos, 0, `corrida ${run} publicada con reversos`);
      assert.equal(devueltos, 0, `corrida ${run} publicada con el pago devuelto`);
      return 0;
    },
  });
});
