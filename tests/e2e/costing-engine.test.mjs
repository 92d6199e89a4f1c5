// The costing engine over HTTP against the real binary: a worked company (a
// two-level recipe, a product costed by hours, an oven bought mid-month, an
// imported product) whose unit costs match a hand recomputation to four
// decimals; the month close freezes them per unit, a closed month refuses a
// new calculation, a reopening needs a reason; and the bad-input table of
// every form of the engine that writes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar, postarComoPagina } from './pages-support.mjs';
import { probarEntradasMalas } from './bad-input.mjs';

let srv, c;

before(async () => {
  srv = await startServer();
  c = await entrar(srv.url, 'admin', 'tovik482');
});
after(async () => { await srv?.stop(); });

async function postar(ruta, campos) {
  const r = await c.fetch(ruta, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': c.cookies.get('kovra_csrf') },
    body: new URLSearchParams(campos).toString(),
  });
  return { status: r.status, json: await r.json() };
}
const ok = (ruta, campos) => postarComoPagina(c, ruta, campos);

test('una empresa de ejemplo cuesta lo que da el cálculo a mano, y el cierre lo congela por unidad', async () => {
  sqlite(srv.dir, `UPDATE labor_grade SET base_salary_annual = 20800 WHERE code = 'maestro';
    INSERT INTO product_information (product_id, product_name, cost) VALUES ('HARINA', 'Harina', 2), ('HUEVO', 'Huevo', 0.5),
      ('CAJA', 'Caja', 0.3), ('MASA', 'Masa', 0), ('TORTA', 'Torta', 0), ('REP', 'Repuesto', 40), ('SERV', 'Servicio', 0);
    INSERT INTO product_purchase_details (purchase_id, product_id, quantity) VALUES (77, 'REP', 150);
    INSERT INTO import_cost (purchase_id, freight, customs, insurance, other, received_qty) VALUES (77, 100, 150, 30, 20, 150);`);
  for (const [p, m, merma, ens] of [['MASA', 'RECIPE', '0', '0'], ['TORTA', 'RECIPE', '0.05', '1'], ['REP', 'IMPORT', '0', '0'], ['SERV', 'HOURS', '0', '0']])
    await ok('/cost/config/save', { product_id: p, costing_method: m, loss_factor: merma, is_assembled: ens });
  for (const l of [
    { product_id: 'MASA', component_id: 'HARINA', quantity: '0.5', loss_factor: '0.1', step_order: '1' },
    { product_id: 'MASA', component_id: 'HUEVO', quantity: '2', step_order: '1' },
    { product_id: 'MASA', labor_grade: 'maestro', hours: '0.5', step_order: '2' },
    { product_id: 'TORTA', component_id: 'MASA', quantity: '1.5', loss_factor: '0.02', step_order: '1' },
    { product_id: 'TORTA', component_id: 'CAJA', quantity: '1', step_order: '3' },
  ]) await ok('/cost/recipe/save', l);
  sqlite(srv.dir, "INSERT INTO hr_employee (id, code, national_id, first_name, hire_date) VALUES (1, 'E-001', 'V-1', 'Ana', '2024-01-01')");
  for (const h of [
    { employee_id: '1', work_date: '2026-03-10', hours: '2', product_id: 'TORTA', grade: 'maestro', billable: '1' },
    { employee_id: '1', work_date: '2026-03-11', hours: '3.5', product_id: 'SERV', grade: 'maestro' },
  ]) await ok('/cost/timesheet/save', h);
  const activo = await ok('/cost/assets/save', { code: 'HORNO', name: 'Horno', product_id: 'TORTA', purchase_price: '1200',
    residual_value: '0', useful_life_months: '12', purchase_date: '2026-03-15', active: '1' });
  assert.equal(activo.cuota, 100);

  // MASA 8.8 (2.1 material + 6.7 labour); TORTA at 10: 1.05 × (1.02 × 1.5 ×
  // 8.8 + 0.3) + 2 × 13.4 / 10 + 100 / 10 = 27.1322; REP 40 + 300 / 150 = 42;
  // SERV 3.5 × 13.4 = 46.9.
  const esperado = { MASA: ['1', 8.8], TORTA: ['10', 27.1322], REP: ['4', 42], SERV: ['1', 46.9] };
  for (const [p, [cantidad, final]] of Object.entries(esperado)) {
    const r = await ok('/cost/calculate', { period: '2026-03', product_id: p, cantidad });
    assert.equal(r.breakdown.final.toFixed(4), final.toFixed(4), p);
  }
  // Before the oven was bought, February has no depreciation for TORTA.
  const feb = await ok('/cost/calculate', { period: '2026-02', product_id: 'TORTA', cantidad: '10' });
  assert.equal(feb.breakdown.depreciation, 0);

  const cierre = await ok('/cost/period/close', { period: '2026-03' });
  assert.equal(cierre.msg, 'Período 2026-03 cerrado con 4 producto(s)');
  for (const [p, [, final]] of Object.entries(esperado))
    assert.equal(Number(sqlite(srv.dir, `SELECT final_cost FROM cost_snapshot WHERE period = '2026-03' AND product_id = '${p}'`)).toFixed(4), final.toFixed(4), p);

  const cerrado = await postar('/cost/calculate', { period: '2026-03', product_id: 'TORTA', cantidad: '10' });
  assert.deepEqual([cerrado.status, cerrado.json.error], [409, 'el período 2026-03 está cerrado: reabrirlo para recalcular']);
  const lineas = sqlite(srv.dir, "SELECT COUNT(*) FROM cost_component WHERE period = '2026-03'");
  // Nor does the closed month take new hours.
  const hora = await postar('/cost/timesheet/save', { employee_id: '1', work_date: '2026-03-12', hours: '1', product_id: 'SERV', grade: 'maestro' });
  assert.deepEqual([hora.status, hora.json.error], [409, 'el período 2026-03 está cerrado: reabrirlo para registrar horas']);
  assert.equal((await postar('/cost/calculate', { period: '2026-03', product_id: 'SERV' })).status, 409);
  assert.equal(sqlite(srv.dir, "SELECT COUNT(*) FROM cost_component WHERE period = '2026-03'"), lineas);

  assert.equal((await postar('/cost/period/reopen', { period: '2026-03', motivo: ' ' })).status, 400);
  // Without the month named, neither a close nor a reopening acts on the
  // current one.
  const meses = sqlite(srv.dir, "SELECT COUNT(*) || '|' || IFNULL(GROUP_CONCAT(period || status), '') FROM cost_period_close");
  for (const [ruta, campos, verbo] of [['/cost/period/close', {}, 'cerrar'], ['/cost/period/close', { period: ' ' }, 'cerrar'],
    ['/cost/period/reopen', { motivo: 'sin mes' }, 'reabrir']]) {
    const r = await postar(ruta, campos);
    assert.deepEqual([r.status, r.json.error], [400, `Indique el período (AAAA-MM) que se va a ${verbo}.`], ruta);
  }
  assert.equal(sqlite(srv.dir, "SELECT COUNT(*) || '|' || IFNULL(GROUP_CONCAT(period || status), '') FROM cost_period_close"), meses);
  await ok('/cost/period/reopen', { period: '2026-03', motivo: 'faltaba una hora de servicio' });
  // A HOURS product recalculated takes the labour lines its own earlier
  // costing stored.
  const serv = await ok('/cost/calculate', { period: '2026-03', product_id: 'SERV' });
  assert.equal(serv.breakdown.final.toFixed(4), '46.9000');
  const estado = await (await c.fetch('/cost/period/status?periodo=2026-03')).json();
  assert.equal(estado.estado.status, 'abierto');
  assert.equal(estado.estado.motivo, 'faltaba una hora de servicio');
  for (const p of ['/cost/period?periodo=2026-03', '/cost/assets', '/cost/timesheet?periodo=2026-03'])
    assert.equal((await c.fetch(p)).status, 200, p);
});

test('entradas malas de cada formulario del motor de costos', async () => {
  const tabla = [
    { ruta: '/cost/recipe/save', valido: { product_id: 'PMALO', component_id: 'CMALO', quantity: '1' },
      opcionales: { loss_factor: '0.1', unit: 'kg' }, numericos: ['quantity'] },
    { ruta: '/cost/recipe/delete', valido: { step_order: '1' }, opcionales: { product_id: 'PMALO', component_id: 'CMALO' },
      numericos: ['step_order'] },
    { ruta: '/cost/yield/save', valido: { input_product_id: 'A', output_product_id: 'B', expected_pct: '72' },
      opcionales: { notes: 'n' }, numericos: ['expected_pct'] },
    { ruta: '/cost/timesheet/save', valido: { employee_id: '1', work_date: '2026-03-01', hours: '1', grade: 'maestro' },
      opcionales: { product_id: 'P', notes: 'n' }, numericos: ['employee_id', 'hours'] },
    { ruta: '/cost/timesheet/delete', valido: { id: '999999' }, numericos: ['id'] },
    { ruta: '/cost/assets/save', valido: { code: 'AMALO', name: 'Activo', purchase_price: '100', useful_life_months: '10', purchase_date: '2026-03-01' },
      opcionales: { residual_value: '1', type: 'equipo', product_id: 'P', active: '1' }, numericos: ['purchase_price', 'useful_life_months'] },
    { ruta: '/cost/assets/recalcular', valido: { code: 'NOEXISTE', motivo: 'm' }, numericos: [] },
    { ruta: '/cost/period/reopen', valido: { motivo: 'm', period: '2026-01' }, numericos: [] },
    { ruta: '/cost/calculate', valido: { product_id: 'PMALO' }, opcionales: { period: '2026-01' }, numericos: [] },
  ];
  for (const t of tabla) await probarEntradasMalas(c, srv.dir, { forma: 'form', ...t });
});
