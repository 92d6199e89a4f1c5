// The payroll as an HR clerk runs it through the screens' routes, seeded:
// employees hired and leaving on random days (the leaving day typed on the
// employee form), fortnight after fortnight computed, sometimes a rate row
// corrected before publishing (the draft then refuses to publish until it
// is computed again), published from cash or from a bank account, sometimes
// cancelled. After every step, recomputed apart from the server:
//   - each payslip's salary line is half the monthly salary for the days
//     employed, by the day rule, to the cent; nobody outside the period;
//   - cash and the bank's ledger head each carry minus the net of the
//     published runs they paid, and nothing else;
//   - the bank's book (its own screen) lists each bank-paid run's net on the
//     run's last day, and its movement equals its ledger head's;
//   - a cancelled run's payslip prints marked ANULADA.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { enviar } from './crash.mjs';
import { generador, SEED } from './property-support.mjs';

let srv, c;
const q = (sql) => sqlite(srv.dir, sql);
const post = (path, form) => enviar(c, { path, form });
const r2 = (x) => Math.round(x * 100) / 100;
// The negative of an amount, with no negative zero.
const menos = (x) => (x === 0 ? 0 : -x);
const CAJA = '1020101';

before(async () => {
  srv = await startServer();
  c = await entrar(srv.url, 'admin', 'tovik482');
});
after(async () => { await srv?.stop(); });

// Days from a to b, both included (YYYY-MM-DD texts).
const dias = (a, b) => Math.round((Date.parse(b) - Date.parse(a)) / 86400000) + 1;
const diaMas = (d, n) => new Date(Date.parse(d) + n * 86400000).toISOString().slice(0, 10);
const saldo = (cuenta) => Number(q(`SELECT IFNULL(ROUND(SUM(Debit) - SUM(Credit), 2), 0) FROM acc_transaction WHERE COAID = '${cuenta}'`));

// The fortnights of 2026 in order: 1–15 and 16–last.
function quincena(k) {
  const mes = String(Math.floor(k / 2) + 1).padStart(2, '0');
  if (k % 2 === 0) return [`2026-${mes}-01`, `2026-${mes}-15`];
  const ultimo = new Date(Date.UTC(2026, Math.floor(k / 2) + 1, 0)).toISOString().slice(0, 10);
  return [`2026-${mes}-16`, ultimo];
}

test('la nómina por las pantallas: prorrateos, pago por caja o banco, tasas cambiadas y recibos anulados', async () => {
  const g = generador(SEED);
  q("INSERT INTO fiscal_setting (`key`, `value`) VALUES ('ut_value', '9') ON CONFLICT(`key`) DO UPDATE SET `value` = '9'");
  // The seeded rates validated on the rates screen.
  for (const fila of q('SELECT concept_code || \'|\' || substr(CAST(effective_from AS TEXT), 1, 10) FROM tax_rate_table').split('\n')) {
    const [code, desde] = fila.split('|');
    const r = await post('/hr/tax-rates/verify', { concept_code: code, effective_from: desde, verified: '1' });
    assert.equal(r.status, 200, await r.text());
  }
  // A bank account with its ledger head, from the banks screen.
  let r = await post('/bank/save', { bank_name: 'Banco de Nómina', ac_number: '0102-77', bank_id: 'BNOM' });
  assert.equal(r.status, 200, await r.text());
  const cabeza = q("SELECT HeadCode FROM acc_coa WHERE bank_id = 'BNOM'");
  assert.ok(cabeza, 'la cuenta bancaria tiene su cuenta contable');

  // Employees: some hired during the year, some leaving on a day of it.
  const empleados = [];
  for (let i = 0; i < 6; i++) {
    const salario = g.monto(400, 6000);
    const ingreso = g.si(0.5) ? '2025-06-01' : diaMas('2026-01-01', g.entero(0, 150));
    const egreso = g.si(0.4) ? diaMas(ingreso, g.entero(5, 200)) : '';
    const form = { code: `PP-${i}`, first_name: `Empleado${i}`, national_id: `V-90${i}`, hire_date: ingreso,
      base_salary: String(salario).replace('.', ','), pay_frequency: 'quincenal', status: egreso ? '2' : '1', termination_date: egreso };
    r = await post('/hr/employee/save', form);
    assert.equal(r.status, 200, await r.text());
    empleados.push({ id: q(`SELECT id FROM hr_employee WHERE code = 'PP-${i}'`), salario, ingreso, egreso });
  }
  assert.ok(empleados.some((e) => e.egreso), 'la semilla deja al menos un egreso');

  const publicadas = new Map();  // run id → { neto, banco, hasta }
  let cambios = 0, anuladas = 0;
  for (let k = 0; k < 12; k++) {
    const [desde, hasta] = quincena(k);
    const P = dias(desde, hasta);
    const calcular = async () => {
      const x = await post('/hr/payroll/run', { period_from: desde, period_to: hasta, frequency: 'quincenal' });
      const j = await x.json();
      assert.equal(x.status, 200, JSON.stringify(j));
      return j.run_id;
    };
    let run = await calcular();
    // 1. Each payslip's salary, recomputed: half the month for the days
    //    between hire and termination.
    for (const e of empleados) {
      const a = e.ingreso > desde ? e.ingreso : desde;
      const b = e.egreso && e.egreso < hasta ? e.egreso : hasta;
      const trabajados = a <= b ? dias(a, b) : 0;
      const salario = q(`SELECT amount FROM hr_payroll_item WHERE run_id = ${run} AND employee_id = ${e.id} AND concept_code = 'SALARIO'`);
      if (trabajados === 0) { assert.equal(salario, '', `${desde}: ${e.id} no trabaja en el período`); continue; }
      const esperado = r2(Math.max(0, r2(e.salario * 0.5) * (1 - (P - trabajados) / P)));
      assert.equal(Number(salario), esperado, `${desde}: salario de ${e.id} (${trabajados} de ${P} días)`);
    }
    // 2. Sometimes a rate row is corrected after computing: the draft no
    //    longer publishes until it is computed again.
    if (g.si(0.3)) {
      cambios++;
      const pct = String(g.entero(3, 6));
      // From the period's second day: in force at its end, after every
      // earlier row (the seeded ones start on 1 January).
      const vigente = diaMas(desde, 1);
      r = await post('/hr/tax-rates/save', { concept_code: 'IVSS_WORKER', effective_from: vigente, rate_pct: pct,
        base_kind: 'salary', base_cap_sm: g.si() ? '5' : 'sin tope', legal_citation: 'Ley del Seguro Social' });
      assert.equal(r.status, 200, await r.text());
      r = await post('/hr/tax-rates/verify', { concept_code: 'IVSS_WORKER', effective_from: vigente, verified: '1' });
      assert.equal(r.status, 200, await r.text());
      r = await post(`/hr/payroll/post/${run}`, {});
      assert.equal(r.status, 409);
      assert.equal((await r.json()).error, 'las tasas cambiaron: calcule de nuevo la corrida');
      assert.equal(q(`SELECT status FROM hr_payroll_run WHERE id = ${run}`), 'draft');
      run = await calcular();
    }
    // 3. Published from cash or from the bank.
    const banco = g.si(0.5);
    r = await post(`/hr/payroll/post/${run}`, banco ? { pay_bank: 'BNOM' } : {});
    assert.equal(r.status, 200, await r.text());
    publicadas.set(run, { neto: Number(q(`SELECT total_net FROM hr_payroll_run WHERE id = ${run}`)), banco, hasta });
    // 4. Sometimes cancelled: its payslip prints ANULADA.
    if (g.si(0.25)) {
      r = await post(`/hr/payroll/cancel/${run}`, {});
      assert.equal(r.status, 200, await r.text());
      publicadas.delete(run);
      anuladas++;
      const recibo = q(`SELECT MIN(id) FROM hr_payslip WHERE run_id = ${run}`);
      const pagina = await (await c.fetch(`/hr/payroll/recibo/${recibo}`)).text();
      assert.match(pagina, /ANULADA/);
      assert.doesNotMatch(pagina, /Borrador: la corrida/);
    }
    // 5. Cash and the bank each carry the nets they paid, nothing else.
    const suma = (porBanco) => r2([...publicadas.values()].filter((p) => p.banco === porBanco).reduce((s, p) => s + p.neto, 0));
    assert.equal(saldo(CAJA), menos(suma(false)), `${desde}: caja`);
    assert.equal(saldo(cabeza), menos(suma(true)), `${desde}: la cuenta contable del banco`);
    // 6. The bank's book, on its own screen, lists each bank-paid run's net
    //    on the run's last day, and moves as its ledger head does.
    const libro = await (await c.fetch('/bank/ledger/data?bank_id=BNOM&from=2025-01-01&to=2027-12-31')).json();
    assert.equal(r2(Number(libro.closing) - Number(libro.opening)), saldo(cabeza), `${desde}: libro del banco y su cuenta`);
    for (const [id, p] of publicadas) {
      if (!p.banco) continue;
      const filas = libro.data.filter((m) => m.ref === `Nómina #${id}` && m.credit === p.neto);
      assert.equal(filas.length, 1, `${desde}: el libro lista el pago de la corrida ${id}`);
      assert.equal(filas[0].date.slice(0, 10), p.hasta);
    }
  }
  assert.ok(cambios > 0 && anuladas > 0, `la semilla cambia tasas (${cambios}) y anula corridas (${anuladas})`);
  assert.ok([...publicadas.values()].some((p) => p.banco) && [...publicadas.values()].some((p) => !p.banco),
    'la semilla paga por caja y por banco');
});
