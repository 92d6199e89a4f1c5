// Publishing payroll runs in the crash harness: sixty drafts of one-day
// periods, a burst of publications (every second one paid from a bank
// account), SIGKILL in the middle, a restart. Every acknowledged publication
// is in the books once (its vouchers approved, its bank payment listed
// once), none twice, and a run not published keeps its vouchers pending.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BIN, sqlite } from './harness.mjs';
import { probarCaida, enviar } from './crash.mjs';

const TOTAL = 60;
const dia = (i) => new Date(Date.UTC(2025, 0, 1 + i)).toISOString().slice(0, 10);

test('una caída en medio de una ráfaga de publicaciones de nómina no pierde ni duplica ninguna', async () => {
  const corridas = [];
  await probarCaida({
    bin: BIN, total: TOTAL, paralelas: 6, matarTras: 20,
    preparar: async ({ srv, cliente }) => {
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
    },
    peticion: (i) => ({ path: `/hr/payroll/post/${corridas[i]}`, form: i % 2 ? { pay_bank: 'BNC-C' } : {} }),
    veces: (dir, i) => {
      if (i === 0) {
        // The bank's book and its ledger head move together.
        const libro = sqlite(dir, "SELECT IFNULL(ROUND(SUM(amount), 2), 0) FROM bank_transaction WHERE bank_id = 'BNC-C'");
        const mayor = sqlite(dir, "SELECT IFNULL(ROUND(SUM(Credit) - SUM(Debit), 2), 0) FROM acc_transaction WHERE COAID = '1020501'");
        assert.equal(Number(libro), Number(mayor), 'libro del banco y su cuenta contable');
      }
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
