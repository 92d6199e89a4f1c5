// Production costed from what it consumed, through the costing screens'
// routes, seeded: three orders of bread (one with its flour recorded, one
// with nothing recorded, one with its sugar recorded), "Calcular" clicked
// before and after the closes, and a cut of beef with three outputs. The
// same steps run in two seeded orders on two fresh companies. After every
// step, to the cent:
//   - what entered stock is what left it plus the labour: the kardex's
//     value of every product involved adds up to the closed orders' labour
//     (the components had nothing on hand: each leaves at its cost);
// and at the end:
//   - the month's frozen cost of the bread is the same in both companies
//     and is the orders' cost recomputed apart (each line's quantity, the
//     recorded one or the planned one, at its cost, to the cent; labour at
//     the grade's rate) over the quantity produced;
//   - the cut's outputs share the input: 100.00 of beef freezes as 100.00;
//   - the month's cost-of-sales and kardex reconciliation reports read the
//     same in both companies.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar, postarComoPagina } from './pages-support.mjs';
import { generador, SEED } from './property-support.mjs';

const servidores = [];
after(async () => { for (const s of servidores) await s.stop(); });
const r2 = (x) => Math.round(x * 100) / 100;

const COSTOS = { HAR: 2, AZU: 4, LEV: 10 };
const RECETA = { HAR: 0.6, AZU: 0.1, LEV: 0.03 };  // per loaf; and 0.25 h of the "maestro" a loaf
const TASA = 13.4;  // 1.34 × 20800 / 2080
const HORAS = 0.25;
const ORDENES = [
  { code: 'OPX-1', qty: 10, real: { HAR: 6.5 } },
  { code: 'OPX-2', qty: 5, real: {} },
  { code: 'OPX-3', qty: 4, real: { AZU: 0.5 } },
];

// One order's cost, recomputed: each material line at its recorded
// quantity, else its plan, at its cost, to the cent; the labour at the rate.
function costoDeOrden(o) {
  let total = 0;
  for (const [c, por] of Object.entries(RECETA)) total += r2(COSTOS[c] * (o.real[c] ?? por * o.qty));
  return r2(total + r2(HORAS * o.qty * TASA));
}

async function empresa() {
  const srv = await startServer();
  servidores.push(srv);
  const c = await entrar(srv.url, 'admin', 'tovik482');
  const ok = (ruta, campos) => postarComoPagina(c, ruta, campos);
  const q = (sql) => sqlite(srv.dir, sql);
  q(`UPDATE labor_grade SET base_salary_annual = 20800, overhead_pct = 34, hours_per_year = 2080, productivity_factor = 0 WHERE code = 'maestro';
     INSERT INTO product_information (product_id, product_name, cost, price, status) VALUES
       ('HAR', 'Harina', 2, 0, 1), ('AZU', 'Azúcar', 4, 0, 1), ('LEV', 'Levadura', 10, 0, 1), ('PAN', 'Pan', 0, 3, 1),
       ('RES', 'Res en canal', 100, 0, 1), ('LOMO', 'Lomo', 0, 300, 1), ('X3', 'Tres', 0, 50, 1), ('HUESO', 'Hueso', 0, 0, 1);
     INSERT INTO product_cost_config (product_id, costing_method) VALUES ('PAN', 'RECIPE'), ('LOMO', 'YIELD'), ('X3', 'YIELD'), ('HUESO', 'YIELD');`);
  for (const [c0, cant] of Object.entries(RECETA))
    await ok('/cost/recipe/save', { product_id: 'PAN', component_id: c0, quantity: String(cant), step_order: '1' });
  await ok('/cost/recipe/save', { product_id: 'PAN', labor_grade: 'maestro', hours: String(HORAS), step_order: '2' });
  // The cut: lomo 72 % bearing 80 % of the cost, X3 20 % bearing 20 %, bone 5 % at 40.
  await ok('/cost/yield/save', { input_product_id: 'RES', output_product_id: 'LOMO', expected_pct: '72', share_pct: '80' });
  await ok('/cost/yield/save', { input_product_id: 'RES', output_product_id: 'X3', expected_pct: '20', share_pct: '20' });
  await ok('/cost/yield/save', { input_product_id: 'RES', output_product_id: 'HUESO', expected_pct: '5', is_byproduct: '1', byproduct_value: '40' });
  const ids = {};
  for (const o of ORDENES) {
    ({ id: ids[o.code] } = await ok('/cost/production/save', { code: o.code, product_id: 'PAN', quantity: String(o.qty), period: '2026-06' }));
    const lineas = (await (await c.fetch(`/cost/production/${ids[o.code]}/lines/data`, { headers: { accept: 'application/json' } })).json()).rows;
    for (const [c0, cant] of Object.entries(o.real)) {
      const l = lineas.find((x) => x.component_id === c0);
      await ok(`/cost/production/${ids[o.code]}/consume`, { order_id: String(ids[o.code]), linea_id: String(l.id), actual_qty: String(cant) });
    }
  }
  const kardex = async (p) => (await (await c.fetch(`/reports/kardex/data?product_id=${p}`, { headers: { accept: 'application/json' } })).json()).final_total;
  return { srv, c, ok, q, ids, kardex };
}

// The steps: each order's close and three clicks of "Calcular" (the bread
// and the cut's outputs), in an order the seed picks.
function pasos(g) {
  const todos = [...ORDENES.map((o) => ({ cerrar: o.code })), { calcular: 'PAN' }, { calcular: 'PAN' }, { calcular: 'LOMO' }, { calcular: 'X3' }, { calcular: 'HUESO' }, { calcular: 'PAN' }];
  for (let i = todos.length - 1; i > 0; i--) {
    const j = g.entero(0, i);
    [todos[i], todos[j]] = [todos[j], todos[i]];
  }
  return todos;
}

test('producción: lo que entra al inventario es lo que salió más la mano de obra, y el costo congelado no depende del orden de los clics', async () => {
  const g = generador(SEED);
  const congelados = [], informes = [];
  for (const orden of [pasos(g), pasos(g)]) {
    const e = await empresa();
    const cerradas = [];
    for (const paso of orden) {
      if (paso.cerrar) {
        const o = ORDENES.find((x) => x.code === paso.cerrar);
        const r = await e.ok(`/cost/production/${e.ids[o.code]}/close`, { order_id: String(e.ids[o.code]) });
        // The lines without a recorded consumption are listed as taken from the plan.
        assert.deepEqual(r.consumo_del_plan.map((l) => l.component_id).sort(),
          Object.keys(RECETA).filter((k) => !(k in o.real)).sort(), `${o.code}: lo tomado del plan`);
        assert.equal(r2(r.costo_unitario * o.qty), costoDeOrden(o), `${o.code}: costo de la orden`);
        cerradas.push(o);
      } else {
        await e.ok('/cost/calculate', { product_id: paso.calcular, period: '2026-06', cantidad: '1' });
      }
      // What entered stock is what left it plus the labour, to the cent.
      let valor = 0;
      for (const p of ['HAR', 'AZU', 'LEV', 'PAN']) valor = r2(valor + Number(await e.kardex(p)));
      const manoDeObra = r2(cerradas.reduce((s, o) => s + r2(HORAS * o.qty * TASA), 0));
      assert.equal(valor, manoDeObra, `tras ${JSON.stringify(paso)}: valor del kárdex y mano de obra`);
    }
    await e.ok('/cost/period/close', { period: '2026-06' });
    const congelado = (p) => Number(e.q(`SELECT final_cost FROM cost_snapshot WHERE period = '2026-06' AND product_id = '${p}'`));
    congelados.push({ PAN: congelado('PAN'), LOMO: congelado('LOMO'), X3: congelado('X3'), HUESO: congelado('HUESO') });
    const informe = async (ruta) => (await (await e.c.fetch(`${ruta}?periodo=2026-06`, { headers: { accept: 'application/json' } })).json()).row;
    informes.push([await informe('/cost/report/cost-ventas/data'), await informe('/cost/report/conciliacion/data')]);
  }
  const [a, b] = congelados;
  const esperado = ORDENES.reduce((s, o) => s + costoDeOrden(o), 0) / ORDENES.reduce((s, o) => s + o.qty, 0);
  for (const p of ['PAN', 'LOMO', 'X3', 'HUESO']) assert.ok(Math.abs(a[p] - b[p]) < 1e-9, `${p}: ${a[p]} y ${b[p]} según el orden`);
  assert.ok(Math.abs(a.PAN - esperado) < 1e-9, `pan congelado ${a.PAN}, recalculado ${esperado}`);
  assert.deepEqual(informes[1], informes[0], 'costo de ventas y conciliación según el orden de los clics');
  assert.equal(informes[0][1].cuadrada, true, JSON.stringify(informes[0][1]));
  // 0.72 × 108.89 + 0.20 × 98.00 + 0.05 × 40 = 100.00: the beef's cost, no more.
  assert.ok(Math.abs(0.72 * a.LOMO + 0.2 * a.X3 + 0.05 * a.HUESO - 100) < 1e-6, JSON.stringify(a));
});
