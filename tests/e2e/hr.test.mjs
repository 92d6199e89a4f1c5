// HR and payroll over HTTP against the real binary: the seed of a fresh
// company, the employee and leave saves with their bad-input tables, the
// payroll run service with its vouchers, a role without HR rights, and a
// SIGKILL in the middle of a burst of payroll runs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BIN, startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { probarEntradasMalas } from './bad-input.mjs';
import { probarCaida, enviar } from './crash.mjs';

let srv, c;
const q = (sql) => sqlite(srv.dir, sql);
const post = (path, form) => enviar(c, { path, form });

before(async () => {
  srv = await startServer();
  c = await entrar(srv.url, 'admin', 'tovik482');
});
after(async () => { await srv?.stop(); });

test('una empresa nueva trae los conceptos, las siete tasas del año sin verificar y el departamento General', async () => {
  assert.equal(q('SELECT COUNT(*) FROM hr_payroll_concept'), '12');
  assert.equal(q('SELECT COUNT(*) FROM tax_rate_table WHERE verified = 0'), '7');
  assert.equal(q("SELECT COUNT(*) FROM tax_rate_table WHERE applies_to = 'worker'"), '3');
  assert.equal(q("SELECT COUNT(*) FROM hr_department WHERE code = 'GEN'"), '1');
  const home = await c.fetch('/hr');
  assert.equal(home.status, 200);
  assert.match(await home.text(), /7 tasa\(s\) sin verificar/);
});

test('empleado, ausencia y corrida del servicio: recibos, dos asientos pendientes y un segundo guardado que los reemplaza', async () => {
  q("INSERT INTO fiscal_setting (`key`, `value`) VALUES ('ut_value', '9') ON CONFLICT(`key`) DO UPDATE SET `value` = '9'");
  let r = await post('/hr/employee/save', { code: 'E-100', first_name: 'Ana', last_name: 'Díaz', national_id: 'V-100',
    hire_date: '2025-01-01', base_salary: '1000', pay_frequency: 'quincenal', status: '1' });
  assert.equal(r.status, 200, await r.text());
  const emp = q("SELECT id FROM hr_employee WHERE code = 'E-100'");
  r = await post('/hr/leave/save', { employee_id: emp, leave_type: 'permiso', from_date: '2026-03-13', to_date: '2026-03-15', paid: '0' });
  assert.equal(r.status, 200, await r.text());
  // 1000 a month, half in the fortnight: 500.00, less 3 unpaid days of 15 → 400.00.
  r = await post('/payroll/run/save', { period_from: '2026-03-01', period_to: '2026-03-15', frequency: 'quincenal', employee_ids: emp });
  const j = await r.json();
  assert.equal(r.status, 200, JSON.stringify(j));
  assert.equal(j.total_gross, '400.00');
  assert.ok(j.warning, 'las tasas sembradas están sin verificar');
  const [n, debe, haber, aprobados] = q(`SELECT COUNT(DISTINCT VNo) || '|' || ROUND(SUM(Debit), 2) || '|' || ROUND(SUM(Credit), 2) || '|' || SUM(isApproved) FROM acc_vaucher WHERE referenceNo = '${j.run_id}'`).split('|');
  assert.equal(n, '2');
  // The gross and the employer's charges debited, as much credited.
  assert.equal(Number(debe), Math.round((Number(j.total_gross) + Number(j.total_employer)) * 100) / 100);
  assert.equal(haber, debe);
  assert.equal(aprobados, '0', 'pendientes aunque la aprobación automática esté activa');
  r = await post('/payroll/run/save', { period_from: '2026-03-01', period_to: '2026-03-15', employee_ids: emp });
  assert.equal(r.status, 200);
  assert.equal(q(`SELECT COUNT(DISTINCT VNo) FROM acc_vaucher WHERE ledgerComment LIKE 'Payroll save%' AND referenceNo IN (SELECT CAST(id AS TEXT) FROM hr_payroll_run WHERE period_from = '2026-03-01')`), '2');
  assert.equal(q("SELECT COUNT(*) FROM hr_payroll_run WHERE period_from = '2026-03-01' AND status = 'draft'"), '1');
});

test('la corrida de las páginas de RRHH y la del servicio dejan los mismos recibos para un período sin ausencias', async () => {
  // A salary that does not halve evenly, so both doors round the same cents.
  const r0 = await post('/hr/employee/save', { code: 'E-101', first_name: 'Luis', last_name: 'Mora', national_id: 'V-101',
    hire_date: '2025-01-01', base_salary: '1234.57', pay_frequency: 'quincenal', status: '1' });
  assert.equal(r0.status, 200, await r0.text());
  const periodo = { period_from: '2026-08-01', period_to: '2026-08-15', frequency: 'quincenal' };
  const pagina = await (await post('/hr/payroll/run', periodo)).json();
  const servicio = await (await post('/payroll/run/save', periodo)).json();
  assert.equal(pagina.status, 1, JSON.stringify(pagina));
  assert.equal(servicio.status, 1, JSON.stringify(servicio));
  const filas = (id) => q(`SELECT employee_id || ':' || concept_code || ':' || kind || ':' || amount || ':' || IFNULL(rate_pct, '') || ':' || IFNULL(base_amount, '') FROM hr_payroll_item WHERE run_id = ${id} ORDER BY employee_id, kind, concept_code`);
  const recibos = (id) => q(`SELECT employee_id || ':' || net_pay FROM hr_payslip WHERE run_id = ${id} ORDER BY employee_id`);
  assert.ok(filas(pagina.run_id).length > 0);
  assert.equal(filas(servicio.run_id), filas(pagina.run_id));
  assert.equal(recibos(servicio.run_id), recibos(pagina.run_id));
  // One summary of the run at both doors, each with its own message.
  for (const k of ['employee_count', 'total_gross', 'total_deductions', 'total_net', 'total_employer', 'tax_rate_version'])
    assert.equal(servicio[k], pagina[k], k);
  assert.match(pagina.tax_rate_version, /\S/);
  assert.deepEqual(servicio.unverified_rates, pagina.unverified_rates);
  assert.notEqual(servicio.msg, pagina.msg);
});

test('un rol con CRM pero sin RRHH no ve salarios por ninguna ruta', async () => {
  q(`INSERT INTO sec_role (type, level, is_system) VALUES ('solo_crm', 'manager', 0);
     INSERT INTO users (user_id, first_name, last_name, status) VALUES ('950', 'Solo', 'CRM', 1);
     INSERT INTO user_login (user_id, username, password, user_type, status) SELECT '950', 'solocrm', password, 0, 1 FROM user_login WHERE username = 'admin';
     INSERT INTO sec_userrole (user_id, roleid, createby, createdate) SELECT '950', id, 't', '2026-01-01' FROM sec_role WHERE type = 'solo_crm';
     INSERT INTO user_company_access (user_id, tenant_code, role_id) SELECT '950', 'default', id FROM sec_role WHERE type = 'solo_crm';
     INSERT INTO tenant_users (tenant_code, username, status) VALUES ('default', 'solocrm', 1);
     INSERT INTO role_permission (role_id, fk_module_id, \`create\`, \`read\`, \`update\`, \`delete\`) SELECT r.id, m.id, 1, 1, 1, 1 FROM sec_role r, sub_module m WHERE r.type = 'solo_crm' AND m.directory = 'crm';`);
  const crm = await entrar(srv.url, 'solocrm', 'tovik482');
  for (const [metodo, path] of [['GET', '/hr'], ['GET', '/hr/employee/list/data'], ['GET', '/hr/employee/edit/1'],
    ['GET', '/hr/payroll/list/data'], ['GET', '/hr/leave/data'], ['POST', '/payroll/run/list'], ['POST', '/payroll/payslip/1'],
    ['POST', '/payroll/run/1']]) {
    const r = await enviar(crm, { path, method: metodo, form: metodo === 'POST' ? {} : undefined });
    const cuerpo = await r.text();
    assert.equal(r.status, 403, `${metodo} ${path}: ${cuerpo.slice(0, 100)}`);
    assert.ok(!cuerpo.includes('1000'), path);
  }
});

test('entradas malas de los formularios de RRHH', async () => {
  await probarEntradasMalas(c, srv.dir, {
    ruta: '/hr/employee/save', forma: 'form',
    valido: { code: 'E-900', first_name: 'Malo', hire_date: '2025-01-01', pay_frequency: 'mensual' },
    opcionales: { id: '', last_name: '', national_id: '', email: '', phone: '', address: '', base_salary: '0',
      department_id: '0', position_id: '0', status: '1' },
    numericos: [],
    textos: ['code', 'first_name', 'last_name', 'national_id', 'email', 'phone'],
  });
  await probarEntradasMalas(c, srv.dir, {
    ruta: '/hr/leave/save', forma: 'form',
    valido: { employee_id: q("SELECT id FROM hr_employee WHERE code = 'E-100'"), from_date: '2026-04-01', to_date: '2026-04-02' },
    opcionales: { leave_type: 'permiso', paid: '1', note: '' },
    numericos: ['employee_id'],
    textos: ['note'],
  });
  await probarEntradasMalas(c, srv.dir, {
    ruta: '/hr/department/save', forma: 'form',
    valido: { name: 'Malo' },
    opcionales: { id: '', code: '', status: '1' },
    numericos: [],
    textos: ['name', 'code'],
  });
  await probarEntradasMalas(c, srv.dir, {
    ruta: '/hr/position/save', forma: 'form',
    valido: { name: 'Malo' },
    opcionales: { id: '', department_id: '0', base_salary: '0', status: '1' },
    numericos: ['base_salary'],
    textos: ['name'],
  });
  await probarEntradasMalas(c, srv.dir, {
    ruta: '/hr/tax-rates/save', forma: 'form',
    valido: { concept_code: 'BPSI', effective_from: '2099-01-01', rate_pct: '0,5', base_kind: 'salary', legal_citation: 'Ley',
      base_cap_sm: '0' },
    opcionales: { label: '' },
    numericos: ['rate_pct', 'base_cap_sm'],
    textos: ['legal_citation', 'label'],
  });
  await probarEntradasMalas(c, srv.dir, {
    ruta: '/hr/tax-rates/end', forma: 'form',
    valido: { concept_code: 'BPSI', effective_from: '2099-01-01', effective_to: '2099-02-01' },
    opcionales: {},
    numericos: [], textos: ['concept_code'],
  });
  await probarEntradasMalas(c, srv.dir, {
    ruta: '/hr/islr/save', forma: 'form',
    valido: { effective_from: '2099-01-01', from_ut: '0', pct: '6' },
    opcionales: { to_ut: '50', legal_citation: '' },
    numericos: ['from_ut', 'to_ut', 'pct'],
    textos: ['legal_citation'],
  });
  // The account that pays a draft's net: nothing is published on a bad one.
  const borrador = q("SELECT MAX(id) FROM hr_payroll_run WHERE status = 'draft'");
  await probarEntradasMalas(c, srv.dir, {
    ruta: `/hr/payroll/post/${borrador}`, forma: 'form',
    valido: { pay_bank: 'NO-EXISTE' },
    opcionales: {},
    numericos: [], textos: ['pay_bank'],
    largos: { pay_bank: 30 },
    ignorar: ['orchestrator_claves', 'orchestrator_escrituras', 'orquestador_fallos', 'orquestador_salidas'],
  });
  await probarEntradasMalas(c, srv.dir, {
    ruta: '/payroll/run/save', forma: 'form',
    valido: { period_from: '2026-05-01', period_to: '2026-05-15' },
    opcionales: { frequency: 'quincenal' },
    numericos: [], textos: [],
  });
});

test('una caída en medio de una ráfaga de corridas deja cada corrida confirmada una vez, con sus asientos', async () => {
  const dia = (i) => new Date(Date.UTC(2025, 0, 1 + i)).toISOString().slice(0, 10);
  await probarCaida({
    bin: BIN, total: 60, paralelas: 6, matarTras: 20,
    preparar: async ({ cliente }) => {
      const r = await enviar(cliente, { path: '/hr/employee/save', form: { code: 'C-1', first_name: 'Caída', hire_date: '2024-01-01',
        base_salary: '3000', pay_frequency: 'mensual', national_id: 'V-1' } });
      assert.equal(r.status, 200);
    },
    peticion: (i) => ({ path: '/payroll/run/save', form: { period_from: dia(i), period_to: dia(i), frequency: 'mensual' } }),
    veces: (dir, i) => {
      const corridas = Number(sqlite(dir, `SELECT COUNT(*) FROM hr_payroll_run WHERE period_from = '${dia(i)}'`));
      const asientos = Number(sqlite(dir, `SELECT COUNT(DISTINCT VNo) FROM acc_vaucher WHERE referenceNo IN (SELECT CAST(id AS TEXT) FROM hr_payroll_run WHERE period_from = '${dia(i)}')`));
      const recibos = Number(sqlite(dir, `SELECT COUNT(*) FROM hr_payslip WHERE run_id IN (SELECT id FROM hr_payroll_run WHERE period_from = '${dia(i)}')`));
      // One voucher for the pay and one for the employer charges, when each is above 0.
      const esperados = Number(sqlite(dir, `SELECT IFNULL(SUM((total_gross > 0) + (total_employer > 0)), 0) FROM hr_payroll_run WHERE period_from = '${dia(i)}'`));
      assert.equal(asientos, esperados, `asientos de ${dia(i)}`);
      assert.equal(recibos, corridas, `recibos de ${dia(i)}`);
      return corridas;
    },
  });
});

test('guardados simultáneos del mismo período dejan un solo juego de asientos', async () => {
  const emp = q("SELECT id FROM hr_employee WHERE code = 'E-100'");
  const rs = await Promise.all(Array.from({ length: 6 }, () =>
    post('/payroll/run/save', { period_from: '2026-06-01', period_to: '2026-06-15', employee_ids: emp })));
  for (const r of rs) assert.equal(r.status, 200, await r.text());
  assert.equal(q("SELECT COUNT(*) FROM hr_payroll_run WHERE period_from = '2026-06-01' AND status = 'draft'"), '1');
  assert.equal(q("SELECT COUNT(*) FROM hr_payroll_run WHERE period_from = '2026-06-01'"), '6');
  assert.equal(q(`SELECT COUNT(DISTINCT VNo) FROM acc_vaucher WHERE referenceNo IN (SELECT CAST(id AS TEXT) FROM hr_payroll_run WHERE period_from = '2026-06-01')`), '2');
});
