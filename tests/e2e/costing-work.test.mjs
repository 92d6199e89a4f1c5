// Cost screens and work over HTTP against the real binary: the home and the
// product screen's routes, production orders from plan to close (the close
// moves stock exactly as the recipe says, once, even when sent twice, and a
// property test checks the kardex after random orders against a
// recomputation from the recipes), the cost reports with a seeded month that
// reconciles and one with a planted difference, the bad-input table of the
// forms that write and the crash harness of the close.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite, BIN, Client } from './harness.mjs';
import { entrar, postarComoPagina } from './pages-support.mjs';
import { probarEntradasMalas } from './bad-input.mjs';
import { probarCaida } from './crash.mjs';

let srv, c;

before(async () => {
  srv = await startServer();
  c = await entrar(srv.url, 'admin', 'tovik482');
});
after(async () => { await srv?.stop(); });

async function postar(ruta, campos) {
  const r = await c.fetch(ruta, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': c.cookies.get('kovra_csrf'), accept: 'application/json' },
    body: new URLSearchParams(campos).toString(),
  });
  return { status: r.status, json: await r.json() };
}
const ok = (ruta, campos) => postarComoPagina(c, ruta, campos);
async function obtener(ruta) {
  const r = await c.fetch(ruta, { headers: { accept: 'application/json' } });
  const t = await r.text();
  let json = null;
  try { json = JSON.parse(t); } catch { /* a page */ }
  return { status: r.status, json, texto: t };
}
const mesActual = () => sqlite(srv.dir, "SELECT strftime('%Y-%m', 'now', 'localtime')");
// Quantity on hand of a product code, from the movements.
function stock(codigo) {
  return Number(sqlite(srv.dir, `SELECT IFNULL(SUM(CASE WHEN m.movement_type IN ('purchase','adjustment_add','return_customer','transfer_in')
    THEN m.quantity ELSE -m.quantity END), 0) FROM stock_movement m JOIN product_information p ON p.id = m.product_id
    WHERE p.product_id = '${codigo}'`));
}

test('las rutas nuevas piden sesión, y token para escribir', async () => {
  const visitante = new Client(srv.url);
  for (const ruta of ['/cost', '/cost/product/search?q=ab', '/cost/production/data', '/cost/report/conciliacion/data',
    '/cost/proyectos/data', '/cost/proyectos/1/tareas']) {
    const r = await visitante.fetch(ruta, { headers: { accept: 'application/json' } });
    assert.ok([302, 303, 401].includes(r.status), `${ruta}: ${r.status}`);
  }
  for (const ruta of ['/cost/production/save', '/cost/production/1/close', '/cost/production/1/consume', '/cost/proyectos/save',
    '/cost/tareas/save', '/cost/horas/tarea/save']) {
    const r = await c.fetch(ruta, { method: 'POST', headers: { 'content-type': 'application/x-www-form-urlencoded', accept: 'application/json' },
      body: 'order_id=1' });
    assert.equal(r.status, 403, ruta);
  }
});

test('las órdenes de producción se abren con su propio permiso, no con el de la hoja de horas', async () => {
  const usuario = (id, nombre, dir) => `
    INSERT INTO sec_role (id, type, level) VALUES (${id}, '${nombre}', 'employee');
    INSERT INTO users (user_id, first_name, last_name, status) VALUES ('${id}', '${nombre}', 'Prueba', 1);
    INSERT INTO user_login (user_id, username, password, user_type, status) VALUES ('${id}', '${nombre}', 'Clave.${id}', 2, 1);
    INSERT INTO user_company_access (user_id, tenant_code, role_id) VALUES ('${id}', 'default', ${id});
    INSERT INTO sec_userrole (user_id, roleid, createby, createdate) VALUES ('${id}', ${id}, 'prueba', '2026-01-01');
    INSERT INTO role_permission (fk_module_id, role_id, "create", "read", "update", "delete") SELECT id, ${id}, 1, 1, 0, 0 FROM sub_module WHERE directory = '${dir}';`;
  sqlite(srv.dir, usuario(951, 'produce', 'cost_production') + usuario(952, 'horas', 'cost_timesheet'));
  const produce = await entrar(srv.url, 'produce', 'Clave.951');
  const horas = await entrar(srv.url, 'horas', 'Clave.952');
  const estado = async (cli, ruta) => (await cli.fetch(ruta, { headers: { accept: 'application/json' } })).status;
  assert.deepEqual([await estado(produce, '/cost/production/data'), await estado(produce, '/cost/grades/data')], [200, 403]);
  assert.deepEqual([await estado(horas, '/cost/production/data'), await estado(horas, '/cost/timesheet/data')], [403, 200]);
});

test('inicio y ficha de producto: período inválido, búsqueda, desglose y lo que le falta al método', async () => {
  const home = await obtener('/cost?periodo=2026-13');
  assert.equal(home.status, 200);
  assert.match(home.texto, new RegExp(`Período ${mesActual()} abierto`));
  assert.match(home.texto, /href="\/cost\/production"/);

  const valores = Array.from({ length: 40 }, (_, i) => `('BUS${String(i).padStart(2, '0')}', 'Buscable ${String(39 - i).padStart(2, '0')}', ${i}, NULL)`);
  sqlite(srv.dir, `INSERT INTO product_information (product_id, product_name, cost, price) VALUES ${valores.join(',')};
    INSERT INTO product_information (product_id, product_name, cost) VALUES ('SOLOMO', 'Solo mano de obra', 0);`);
  assert.deepEqual((await obtener('/cost/product/search?q=%20%20')).json, { rows: [], status: 1 });
  const busca = (await obtener('/cost/product/search?q=Buscable')).json.rows;
  assert.equal(busca.length, 30);
  assert.equal(busca[0].nombre, 'Buscable 00');
  assert.deepEqual(busca[0], { costo: 39, id: 'BUS39', nombre: 'Buscable 00', precio: '' });

  for (const [cantidad, estado] of [['0', 400], ['-1', 400], ['dos', 400], ['', 200], ['2.5', 200]]) {
    const r = await obtener(`/cost/product/BUS01/breakdown?periodo=2026-03&cantidad=${cantidad}`);
    assert.equal(r.status, estado, `cantidad ${cantidad}`);
    if (estado === 400) assert.equal(r.json.error, 'la cantidad debe ser un número mayor que cero');
    else assert.equal(r.json.inputs.cantidad, cantidad === '' ? 1 : 2.5);
  }
  // An unknown code: 404 on its screen, a breakdown of zeros on the route.
  assert.deepEqual([(await obtener('/cost/product/NOEXISTE')).status, (await obtener('/cost/product/NOEXISTE')).json.error],
    [404, 'el producto NOEXISTE no existe']);
  const cero = (await obtener('/cost/product/NOEXISTE/breakdown')).json;
  assert.equal(cero.breakdown.final, 0);

  await ok('/cost/config/save', { product_id: 'SOLOMO', costing_method: 'RECIPE', loss_factor: '0' });
  await ok('/cost/recipe/save', { product_id: 'SOLOMO', labor_grade: 'maestro', hours: '1', step_order: '1' });
  const cfg = (await obtener('/cost/product/SOLOMO/config')).json;
  assert.ok(cfg.faltantes.includes('No tiene componentes de material. Se añaden en la pestaña de receta (product_recipe).'), JSON.stringify(cfg));
  const ficha = await obtener('/cost/product/SOLOMO');
  assert.equal(ficha.status, 200);
  assert.match(ficha.texto, /Falta para poder costear:/);
  // A product never configured costs at the average: nothing missing while its cost is above 0.
  assert.equal((await obtener('/cost/product/BUS05/config')).json.faltantes, null);
  assert.deepEqual((await obtener('/cost/product/BUS00/config')).json.faltantes,
    ['El costo promedio del producto es cero: entra al inventario por una compra.']);
});

// A product with a recipe of flour and labour, components in stock.
function sembrarPan(sufijo, { harina = 3, huevo = 0.5 } = {}) {
  sqlite(srv.dir, `INSERT INTO product_information (product_id, product_name, cost, status) VALUES
    ('HAR${sufijo}', 'Harina ${sufijo}', 2, 1), ('HUE${sufijo}', 'Huevo ${sufijo}', 0.25, 1), ('PAN${sufijo}', 'Pan ${sufijo}', 0, 1);`);
  return [
    { product_id: `PAN${sufijo}`, component_id: `HAR${sufijo}`, quantity: String(harina), step_order: '1' },
    { product_id: `PAN${sufijo}`, component_id: `HUE${sufijo}`, quantity: String(huevo), step_order: '1' },
    { product_id: `PAN${sufijo}`, labor_grade: 'maestro', hours: '0.5', step_order: '2' },
  ];
}

test('una orden de producción: planifica la receta, registra el consumo y al cerrar mueve el inventario una sola vez', async () => {
  sqlite(srv.dir, "UPDATE labor_grade SET base_salary_annual = 20800, overhead_pct = 34, hours_per_year = 2080, productivity_factor = 0 WHERE code = 'maestro'");
  for (const l of sembrarPan('A')) await ok('/cost/recipe/save', l);
  const { id } = await ok('/cost/production/save', { code: 'OP-A1', product_id: 'PANA', quantity: '2.5', period: '2026-02' });
  const lineas = (await obtener(`/cost/production/${id}/lines/data`)).json.rows;
  assert.deepEqual(lineas.map((l) => [l.component_id, l.planned_qty, l.actual_qty, l.unit_cost, l.labor_grade, l.hours]),
    [['HARA', 7.5, 0, 0, '', 0], ['HUEA', 1.25, 0, 0, '', 0], [lineas[2].component_id, 1.25, 0, 0, 'maestro', 0]]);

  // Flour consumed at 8 (cost 2 then 3: the last record wins); the egg never recorded closes at its plan.
  await ok(`/cost/production/${id}/consume`, { order_id: String(id), linea_id: String(lineas[0].id), actual_qty: '9' });
  sqlite(srv.dir, "UPDATE product_information SET cost = 3 WHERE product_id = 'HARA'");
  assert.equal((await ok(`/cost/production/${id}/consume`, { order_id: String(id), linea_id: String(lineas[0].id), actual_qty: '8' })).msg, 'Consumo registrado');
  // An unknown line is refused: nothing was recorded.
  const ajena = await postar(`/cost/production/${id}/consume`, { order_id: String(id), linea_id: '999999', actual_qty: '5' });
  assert.deepEqual([ajena.status, ajena.json.error], [404, `la línea 999999 no pertenece a la orden ${id}`]);

  const antes = { har: stock('HARA'), hue: stock('HUEA'), pan: stock('PANA') };
  // The same submission twice (one one-time value) and a new close at once.
  const forma = { order_id: String(id), form_unavez: 'cierre-a1' };
  const [r1, r2] = await Promise.all([postar(`/cost/production/${id}/close`, forma), postar(`/cost/production/${id}/close`, forma)]);
  assert.deepEqual([r1.status, r2.status], [200, 200], JSON.stringify([r1.json, r2.json]));
  // Material 8 × 3 = 24 and the egg never recorded taken as planned, 1.25 at its cost in force 0.25 (nothing on
  // hand: the catalogue's) = 0.3125 → 0.31; labour 1.25 h × 13.4 = 16.75 (maestro's rate): 41.06 / 2.5.
  const tasa = 13.4; // 1.34 × 20800 / 2080
  assert.equal(r1.json.costo_unitario.toFixed(6), ((24 + 0.31 + 1.25 * tasa) / 2.5).toFixed(6));
  assert.deepEqual(r1.json.consumo_del_plan, [{ amount: 0.31, component_id: 'HUEA', quantity: 1.25, unit_cost: 0.25 }]);
  assert.deepEqual(r1.json, r2.json);
  const otra = await postar(`/cost/production/${id}/close`, { order_id: String(id), form_unavez: 'cierre-a1-otra' });
  assert.deepEqual([otra.status, otra.json.error], [400, 'la orden OP-A1 ya está cerrada']);
  const tarde = await postar(`/cost/production/${id}/consume`, { order_id: String(id), linea_id: String(lineas[1].id), actual_qty: '1' });
  assert.deepEqual([tarde.status, tarde.json.error], [400, `la orden ${id} está cerrada: no se puede registrar consumo`]);

  assert.equal(stock('HARA'), antes.har - 8);
  assert.equal(stock('HUEA'), antes.hue - 1.25);
  assert.equal(stock('PANA'), antes.pan + 2.5);
  assert.equal(sqlite(srv.dir, `SELECT COUNT(*) FROM stock_movement WHERE reference_type = 'production_order' AND reference_id = ${id}`), '3');
  assert.equal(sqlite(srv.dir, "SELECT group_concat(component || ':' || line_no || ':' || amount || ':' || quantity, ' ') FROM (SELECT * FROM cost_component WHERE period = '2026-02' AND product_id = 'PANA' ORDER BY component, line_no)"),
    `labor:1:${1.25 * tasa}:0 material:1:24:8 material:2:0.31:1.25 material:3:0:1.25`);
  assert.equal(sqlite(srv.dir, `SELECT status || '|' || (closed_at <> '') FROM production_order WHERE id = ${id}`), 'cerrada|1');

  // A second order of the month numbers its cost lines after the first's, and closes.
  const dos = await ok('/cost/production/save', { code: 'OP-A2', product_id: 'PANA', quantity: '1', period: '2026-02' });
  await ok(`/cost/production/${dos.id}/close`, { order_id: String(dos.id) });
  assert.equal(sqlite(srv.dir, "SELECT MAX(line_no) FROM cost_component WHERE period = '2026-02' AND product_id = 'PANA' AND component = 'material'"), '6');
  // The month close freezes the average real unit cost of both orders: the second, nothing recorded, takes its
  // plan: 3 of flour at 3 = 9 and half an egg at 0.25 = 0.13, with 0.5 h × 13.4; (41.06 + 15.83) / 3.5 units.
  await ok('/cost/period/close', { period: '2026-02' });
  assert.equal(Number(sqlite(srv.dir, "SELECT final_cost FROM cost_snapshot WHERE period = '2026-02' AND product_id = 'PANA'")).toFixed(6),
    ((24 + 0.31 + 1.25 * tasa + 9 + 0.13 + 0.5 * tasa) / 3.5).toFixed(6));
});

// The engine's estimate of a month and an order closed in it: the month
// close freezes the real cost, not the two added up.
test('una orden cerrada reemplaza la estimación del motor del mes: el congelado no suma las dos', async () => {
  sqlite(srv.dir, `UPDATE labor_grade SET base_salary_annual = 20800, overhead_pct = 34, hours_per_year = 2080, productivity_factor = 0 WHERE code = 'maestro';
    INSERT INTO product_cost_config (product_id, costing_method) VALUES ('PANM', 'RECIPE');`);
  for (const l of sembrarPan('M')) await ok('/cost/recipe/save', l);
  // The estimate: 3 of flour at 2 and half an egg at 0.25 (6.125), and labour.
  const estimado = await ok('/cost/calculate', { product_id: 'PANM', period: '2026-09', cantidad: '1' });
  assert.ok(estimado.breakdown.material > 6, JSON.stringify(estimado.breakdown));
  const { id } = await ok('/cost/production/save', { code: 'OP-M1', product_id: 'PANM', quantity: '2', period: '2026-09' });
  const lineas = (await obtener(`/cost/production/${id}/lines/data`)).json.rows;
  await ok(`/cost/production/${id}/consume`, { order_id: String(id), linea_id: String(lineas[0].id), actual_qty: '5' });
  const { costo_unitario } = await ok(`/cost/production/${id}/close`, { order_id: String(id) });
  // Real: flour 5 × 2 = 10, the egg never recorded at its plan 1 × 0.25, labour 1 h × 13.4; over 2 units.
  assert.equal(costo_unitario.toFixed(6), ((10 + 0.25 + 13.4) / 2).toFixed(6));
  assert.equal(sqlite(srv.dir, "SELECT COUNT(*) FROM cost_component WHERE period = '2026-09' AND product_id = 'PANM' AND source_ref NOT LIKE 'orden:%'"), '0');
  await ok('/cost/period/close', { period: '2026-09' });
  assert.equal(Number(sqlite(srv.dir, "SELECT final_cost FROM cost_snapshot WHERE period = '2026-09' AND product_id = 'PANM'")).toFixed(6),
    costo_unitario.toFixed(6));
});

test('órdenes: los errores de cada paso', async () => {
  for (const l of sembrarPan('E')) await ok('/cost/recipe/save', l);
  sqlite(srv.dir, "INSERT INTO product_information (product_id, product_name, cost) VALUES ('SINREC', 'Sin receta', 1)");
  const casos = [
    [{ code: ' ', product_id: 'PANE', quantity: '1' }, 'el código de la orden es obligatorio'],
    [{ code: 'X1', product_id: '', quantity: '1' }, 'el producto es obligatorio'],
    [{ code: 'X1', product_id: 'PANE', quantity: 'uno' }, 'la cantidad debe ser mayor que cero'],
    [{ code: 'X1', product_id: 'PANE', quantity: '-2' }, 'la cantidad debe ser mayor que cero'],
    [{ code: 'X1', product_id: 'SINREC', quantity: '1' }, 'el producto SINREC no tiene receta activa: no se puede planificar la orden'],
  ];
  for (const [campos, error] of casos) {
    const r = await postar('/cost/production/save', { period: '2026-04', ...campos });
    assert.deepEqual([r.status, r.json.error], [400, error], JSON.stringify(campos));
  }
  const { id } = await ok('/cost/production/save', { code: 'OP-E1', product_id: 'PANE', quantity: '1', period: '' });
  assert.equal(sqlite(srv.dir, `SELECT period FROM production_order WHERE id = ${id}`), mesActual());
  const dup = await postar('/cost/production/save', { code: 'OP-E1', product_id: 'PANE', quantity: '1' });
  assert.deepEqual([dup.status, dup.json.error], [400, 'ya existe una orden con el código OP-E1']);
  const consumo = await postar(`/cost/production/${id}/consume`, { order_id: String(id), linea_id: '1', actual_qty: 'mucho' });
  assert.deepEqual([consumo.status, consumo.json.error], [400, 'la cantidad real debe ser un número']);
  const falta = await postar(`/cost/production/${id}/consume`, { linea_id: '1', actual_qty: '1' });
  assert.deepEqual([falta.status, falta.json.error], [400, 'falta order_id']);
  const nadie = await postar('/cost/production/999999/close', { order_id: '999999' });
  assert.deepEqual([nadie.status, nadie.json.error], [400, 'orden 999999 no encontrada: no existe']);
  assert.equal((await obtener('/cost/production/abc/lines/data')).status, 400);
  assert.deepEqual((await obtener('/cost/production/999999/lines/data')).json, { rows: [], status: 1 });

  // A finished product that is not in the catalogue cannot take the production in: nothing of the close is kept.
  sqlite(srv.dir, "DELETE FROM product_information WHERE product_id = 'PANE'");
  const huerfano = await postar(`/cost/production/${id}/close`, { order_id: String(id) });
  assert.deepEqual([huerfano.status, huerfano.json.error], [400, 'el producto PANE no existe en el catálogo: no se puede dar entrada a lo producido']);
  assert.equal(sqlite(srv.dir, `SELECT status FROM production_order WHERE id = ${id}`), 'abierta');
  assert.equal(sqlite(srv.dir, `SELECT COUNT(*) FROM stock_movement WHERE reference_type = 'production_order' AND reference_id = ${id}`), '0');
  assert.equal(sqlite(srv.dir, "SELECT COUNT(*) FROM cost_component WHERE product_id = 'PANE'"), '0');
});

test('propiedad: tras órdenes al azar el kardex es el que da la receta recalculada a mano', async () => {
  let semilla = 20261218;
  const azar = () => { semilla = (semilla * 1103515245 + 12345) % 2147483648; return semilla / 2147483648; };
  const recetas = {};
  for (let p = 0; p < 3; p++) {
    const suf = `P${p}`;
    const harina = Math.round((0.25 + azar() * 4) * 100) / 100, huevo = Math.round((0.5 + azar() * 3) * 100) / 100;
    for (const l of sembrarPan(suf, { harina, huevo })) await ok('/cost/recipe/save', l);
    recetas[suf] = { harina, huevo };
  }
  const esperado = {};
  const sumar = (k, v) => { esperado[k] = (esperado[k] || 0) + v; };
  for (let i = 0; i < 12; i++) {
    const suf = `P${Math.floor(azar() * 3)}`;
    const qty = Math.round((0.5 + azar() * 9) * 100) / 100;
    const { id } = await ok('/cost/production/save', { code: `OPR-${i}`, product_id: `PAN${suf}`, quantity: String(qty), period: '2026-05' });
    const lineas = (await obtener(`/cost/production/${id}/lines/data`)).json.rows;
    // Some orders record a real flour consumption; the rest use the plan.
    let harina = recetas[suf].harina * qty;
    if (azar() < 0.5) {
      harina = Math.round(azar() * 2000) / 100 + 0.01;
      await ok(`/cost/production/${id}/consume`, { order_id: String(id), linea_id: String(lineas[0].id), actual_qty: String(harina) });
    }
    if (azar() < 0.2) continue; // left open: moves nothing
    await ok(`/cost/production/${id}/close`, { order_id: String(id), form_unavez: `prop-${i}` });
    // Sent again: the same submission is answered once more, a new one is refused; neither moves stock.
    if (azar() < 0.5) await ok(`/cost/production/${id}/close`, { order_id: String(id), form_unavez: `prop-${i}` });
    else assert.equal((await postar(`/cost/production/${id}/close`, { order_id: String(id), form_unavez: `prop-${i}-b` })).status, 400);
    sumar(`HAR${suf}`, -harina);
    sumar(`HUE${suf}`, -recetas[suf].huevo * qty);
    sumar(`PAN${suf}`, qty);
  }
  for (const p of ['P0', 'P1', 'P2'])
    for (const codigo of [`HAR${p}`, `HUE${p}`, `PAN${p}`])
      assert.ok(Math.abs(stock(codigo) - (esperado[codigo] || 0)) < 1e-6, `${codigo}: kardex ${stock(codigo)}, receta ${esperado[codigo] || 0}`);
});

test('informes: margen por lista, costo de ventas congelado y conciliación con el kardex', async () => {
  sqlite(srv.dir, `INSERT INTO product_information (id, product_id, product_name, cost, status) VALUES
      (90001, 'MG-A', 'Margen A', 8, 1), (90002, 'MG-B', 'Margen B', 8, 1), (90003, 'MG-C', 'Margen C', 8, 1), (90004, 'MG-X', 'Inactivo', 8, 0);
    INSERT INTO price_list (id, code, name) VALUES (7001, 'L7', 'Lista siete');
    INSERT INTO product_price_list (product_id, price_list_id, price) VALUES ('MG-A', 7001, 10), ('MG-B', 7001, 6);`);
  const margen = async (lista) => Object.fromEntries((await obtener(`/cost/report/cost-margin/data?lista=${lista}`)).json.rows
    .filter((r) => r.product_id.startsWith('MG-')).map((r) => [r.product_id, [r.precio, r.margen, Number(r.margen_pct.toFixed(2))]]));
  assert.deepEqual(await margen('7001'), { 'MG-A': [10, 2, 20], 'MG-B': [6, -2, -33.33], 'MG-C': [0, 0, 0] });
  for (const l of ['', '0', '-5', 'abc']) assert.deepEqual(await margen(l), { 'MG-A': [0, 0, 0], 'MG-B': [0, 0, 0], 'MG-C': [0, 0, 0] });

  // A month whose frozen costs equal its exits: the snapshot's unit costs
  // times what left, 2 × 10 + 1.5 × 20 = 50, and the kardex's value of the
  // same exits at cost, 50 (the sale's own row carries its price, 15).
  sqlite(srv.dir, `INSERT INTO cost_snapshot (period, product_id, final_cost, material, labor) VALUES
      ('2025-07', 'MG-A', 10, 7.5, 2.5), ('2025-07', 'MG-B', 20, 20, 0);
    INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, unit_cost, reference_type, reference_id, date, posted_at, created_at) VALUES
      ('purchase', 90001, 'WH-MAIN', 10, 10, 'purchase', 2, '2025-07-01', '2025-07-01', '2025-07-01'),
      ('sale', 90001, 'WH-MAIN', 2, 15, 'invoice', 1, '2025-07-03', '2025-07-03', '2025-07-03'),
      ('consumo', 90002, 'WH-MAIN', 1.5, 20, 'production_order', 1, '2025-07-20', '2025-07-20', '2025-07-20'),
      ('purchase', 90002, 'WH-MAIN', 9, 20, 'purchase', 1, '2025-07-01', '2025-07-01', '2025-07-01'),
      ('sale', 90001, 'WH-MAIN', 4, 10, 'invoice', 2, '2025-08-01', '2025-08-01', '2025-08-01');`);
  const ventas = (await obtener('/cost/report/cost-ventas/data?periodo=2025-07')).json.row;
  assert.deepEqual(ventas, { costo_aduana: 0, costo_depreciacion: 0, costo_indirecto: 0, costo_labor: 5, costo_material: 45,
    costo_total: 50, periodo: '2025-07', productos: 2 });
  let k = (await obtener('/cost/report/conciliacion/data?periodo=2025-07')).json.row;
  assert.deepEqual(k, { costo_snapshot: 50, cuadrada: true, diferencia: 0, periodo: '2025-07', producto_diferente: '', valor_kardex: 50 });
  assert.match((await obtener('/cost/report/conciliacion?periodo=2025-07')).texto, /cuadran con las salidas del kardex/);

  // Planted: MG-B bought at 18 instead of 20, so its exit leaves at 18 (a gap of 3 on 1.5 units); MG-A still agrees.
  sqlite(srv.dir, "UPDATE stock_movement SET unit_cost = 18 WHERE product_id = 90002 AND movement_type = 'purchase' AND date = '2025-07-01'");
  k = (await obtener('/cost/report/conciliacion/data?periodo=2025-07')).json.row;
  assert.deepEqual([k.cuadrada, k.diferencia, k.producto_diferente], [false, 3, 'MG-B']);
  const pagina = (await obtener('/cost/report/conciliacion?periodo=2025-07')).texto;
  assert.match(pagina, /Hay una diferencia entre el costo del snapshot y el kardex/);
  assert.match(pagina, /Producto con mayor diferencia: <strong>MG-B<\/strong>/);

  // A month with nothing frozen: zeros and the warning on the page.
  assert.equal((await obtener('/cost/report/cost-ventas/data?periodo=2019-01')).json.row.productos, 0);
  assert.match((await obtener('/cost/report/cost-ventas?periodo=2019-01')).texto, /No hay costos congelados para el período <strong>2019-01<\/strong>/);
  assert.equal((await obtener('/cost/report/cost-margin')).status, 200);
});

test('tabla de entradas malas de los formularios de órdenes', async () => {
  for (const l of sembrarPan('BI')) await ok('/cost/recipe/save', l);
  const { id } = await ok('/cost/production/save', { code: 'OP-BI', product_id: 'PANBI', quantity: '1', period: '2026-06' });
  await probarEntradasMalas(c, srv.dir, {
    ruta: '/cost/production/save', forma: 'form',
    valido: { code: 'OP-BI-2', product_id: 'PANBI', quantity: '1' }, opcionales: { period: '2026-06' },
    numericos: ['quantity'],
  });
  await probarEntradasMalas(c, srv.dir, {
    ruta: `/cost/production/${id}/consume`, forma: 'form',
    valido: { order_id: String(id), linea_id: '999999', actual_qty: '1' }, numericos: ['order_id', 'linea_id', 'actual_qty'],
  });
  await probarEntradasMalas(c, srv.dir, {
    ruta: `/cost/production/${id}/close`, forma: 'form', valido: { order_id: '999999' }, numericos: ['order_id'],
  });
});

test('costos.orden.cerrar sobrevive a una caída', () => probarCaida({
  bin: BIN,
  total: 60,
  matarTras: 15,
  preparar: async ({ srv: s, cliente }) => {
    const base = { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': cliente.cookies.get('kovra_csrf'), accept: 'application/json' };
    sqlite(s.dir, `INSERT INTO product_information (product_id, product_name, cost, status) VALUES ('CHAR', 'Harina', 2, 1), ('CPAN', 'Pan', 0, 1);`);
    const r = await cliente.fetch('/cost/recipe/save', { method: 'POST', headers: base,
      body: new URLSearchParams({ product_id: 'CPAN', component_id: 'CHAR', quantity: '2', step_order: '1' }).toString() });
    assert.equal(r.status, 200, await r.text());
    const filas = Array.from({ length: 60 }, (_, i) => `(${70000 + i}, 'OPC-${i}', 'CPAN', 1, '2026-07', 'abierta')`).join(',');
    const lineas = Array.from({ length: 60 }, (_, i) => `(${70000 + i}, 'CHAR', 2)`).join(',');
    sqlite(s.dir, `INSERT INTO production_order (id, code, product_id, quantity, period, status) VALUES ${filas};
      INSERT INTO production_order_line (order_id, component_id, planned_qty) VALUES ${lineas};`);
  },
  peticion: (i) => ({ path: `/cost/production/${70000 + i}/close`, form: { order_id: String(70000 + i), form_unavez: `caida-${i}` } }),
  veces: (dir, i) => Number(sqlite(dir, `SELECT COUNT(*) FROM stock_movement WHERE reference_type = 'production_order' AND reference_id = ${70000 + i} AND movement_type = 'adjustment_add'`)),
  reenviar: true,
}));

test('costos que rechazan datos imposibles: mes cerrado, períodos, consumos, horas, códigos y productos que no existen', async () => {
  const rechazo = async (ruta, campos, status, error) => {
    const r = await postar(ruta, campos);
    assert.deepEqual([r.status, r.json.error], [status, error], `${ruta} ${JSON.stringify(campos)}`);
  };
  for (const l of sembrarPan('R')) await ok('/cost/recipe/save', l);
  // An order of a cost month closed since: its close is refused and writes nothing.
  const { id } = await ok('/cost/production/save', { code: 'OP-R1', product_id: 'PANR', quantity: '2', period: '2025-11' });
  await ok('/cost/period/close', { period: '2025-11' });
  await rechazo(`/cost/production/${id}/close`, { order_id: String(id) }, 409, 'el período 2025-11 está cerrado: reabrirlo para cerrar la orden');
  assert.equal(sqlite(srv.dir, `SELECT status FROM production_order WHERE id = ${id}`), 'abierta');
  assert.equal(sqlite(srv.dir, "SELECT COUNT(*) FROM cost_component WHERE source_ref = 'orden:OP-R1'"), '0');
  const linea = sqlite(srv.dir, `SELECT MIN(id) FROM production_order_line WHERE order_id = ${id}`);
  const consumos = [
    [{ order_id: String(id), linea_id: linea, actual_qty: '-4' }, 400, 'la cantidad real no puede ser negativa'],
    [{ order_id: String(id), linea_id: '999999', actual_qty: '4' }, 404, `la línea 999999 no pertenece a la orden ${id}`],
    [{ order_id: '999999', linea_id: linea, actual_qty: '4' }, 404, 'la orden 999999 no existe'],
  ];
  for (const [campos, status, error] of consumos) await rechazo(`/cost/production/${id}/consume`, campos, status, error);
  assert.equal(sqlite(srv.dir, `SELECT SUM(actual_qty) FROM production_order_line WHERE order_id = ${id}`), '0');
  // Nor does a closed month take a consumption.
  await rechazo(`/cost/production/${id}/consume`, { order_id: String(id), linea_id: linea, actual_qty: '6,5' }, 409,
    'el período 2025-11 está cerrado: reabrirlo para registrar consumo');
  assert.equal(sqlite(srv.dir, `SELECT actual_qty FROM production_order_line WHERE id = ${linea}`), '0');
  await rechazo('/cost/production/save', { code: 'OP-R2', product_id: 'PANR', quantity: '1', period: 'zz-99' }, 400,
    'el período debe tener el formato AAAA-MM (por ejemplo 2026-10), y llegó "zz-99"');

  // Hours: a real day, an employee of the register, and 24 hours a day
  // per person across the timesheet and the project hours alike.
  sqlite(srv.dir, "INSERT INTO hr_employee (id, code, national_id, first_name, hire_date) VALUES (77, 'E-77', 'V-77', 'Olga', '2024-01-01')");
  await ok('/cost/proyectos/save', { code: 'P24', name: 'Proyecto de horas', hourly_rate: '20', budget_hours: '100' });
  const proyecto = sqlite(srv.dir, "SELECT id FROM cost_project WHERE code = 'P24'");
  const hoja = { employee_id: '77', work_date: '2025-09-10', hours: '20', grade: 'maestro', billable: '1' };
  const tarea = { ...hoja, project_id: proyecto };
  for (const [ruta, base] of [['/cost/timesheet/save', hoja], ['/cost/horas/tarea/save', tarea]]) {
    await rechazo(ruta, { ...base, work_date: '2025-02-30' }, 400, 'la fecha "2025-02-30" no es una fecha válida (AAAA-MM-DD)');
    await rechazo(ruta, { ...base, work_date: 'hola' }, 400, 'la fecha "hola" no es una fecha válida (AAAA-MM-DD)');
    await rechazo(ruta, { ...base, employee_id: '999' }, 400, 'el empleado 999 no existe en el registro de RRHH');
  }
  await ok('/cost/timesheet/save', hoja);
  await rechazo('/cost/timesheet/save', hoja, 400,
    'el empleado 77 ya tiene 20.00 horas registradas el 2025-09-10: con estas 20.00 pasaría de 24 horas en un día');
  await rechazo('/cost/horas/tarea/save', { ...tarea, hours: '4,5' }, 400,
    'el empleado 77 ya tiene 20.00 horas registradas el 2025-09-10: con estas 4.50 pasaría de 24 horas en un día');
  await ok('/cost/horas/tarea/save', { ...tarea, hours: '4' });
  assert.equal(sqlite(srv.dir, "SELECT SUM(hours) FROM cost_timesheet WHERE employee_id = 77"), '24');
  const lista = (await obtener('/cost/timesheet/data?periodo=2025-09')).json;
  assert.deepEqual([...new Set(lista.rows.filter((h) => h.empleado === '77').map((h) => h.fecha))], ['2025-09-10']);

  // Codes that are taken and things that do not exist.
  await rechazo('/cost/proyectos/save', { code: 'P24', name: 'Otro' }, 409, 'ya existe un proyecto con el código P24');
  await rechazo('/cost/config/save', { product_id: 'NO-HAY', costing_method: 'PP' }, 400, 'el producto "NO-HAY" no existe en el catálogo');
  await rechazo('/cost/price/save', { product_id: 'PANR', price_list_id: '999', price: '10' }, 400, 'la lista de precio 999 no existe');
  await rechazo('/cost/price/save', { product_id: 'NO-HAY', price_list_id: '1', price: '10' }, 400, 'el producto "NO-HAY" no existe en el catálogo');
  await rechazo('/cost/calculate', { product_id: 'NO-HAY', period: '2026-01' }, 400, 'el producto "NO-HAY" no existe en el catálogo');
  assert.equal(sqlite(srv.dir, "SELECT COUNT(*) FROM product_cost_config WHERE product_id = 'NO-HAY'"), '0');
  assert.equal(sqlite(srv.dir, "SELECT COUNT(*) FROM product_price_list WHERE price_list_id = 999 OR product_id = 'NO-HAY'"), '0');
  assert.equal(sqlite(srv.dir, "SELECT COUNT(*) FROM cost_component WHERE product_id = 'NO-HAY'"), '0');
  await ok('/cost/price/save', { product_id: 'PANR', price_list_id: '1', price: '12,50' });
  assert.equal(sqlite(srv.dir, "SELECT price FROM product_price_list WHERE product_id = 'PANR' AND price_list_id = 1"), '12.5');
});

test('los tres informes de costos están en el menú de Costos', async () => {
  const html = (await obtener('/cost')).texto;
  const menu = html.slice(html.indexOf('id="sideMenu"'));
  for (const [ruta, etiqueta] of [['/cost/report/cost-margin', 'Costo, precio y margen'], ['/cost/report/cost-ventas', 'Costo de ventas'],
    ['/cost/report/conciliacion', 'Conciliación con el kardex']]) {
    assert.match(menu, new RegExp(`href="${ruta}"[^>]*>[^<]*(<[^>]+>[^<]*)*${etiqueta}`), ruta);
    assert.equal((await obtener(ruta)).status, 200, ruta);
  }
  assert.equal(sqlite(srv.dir, 'SELECT COUNT(*) FROM menu WHERE id BETWEEN 14100 AND 14102 AND parent_id = 19'), '3');
});

test('proyectos, tareas y horas: las reglas de cada guardado', async () => {
  const proyecto = (campos) => postar('/cost/proyectos/save', { name: 'Proyecto', hourly_rate: '20', budget_hours: '10', ...campos });
  const casos = [
    [{ code: 'A'.repeat(21) }, 'el código no puede pasar de 20 caracteres'],
    [{ code: 'PX', billing_type: 'Horas' }, 'la forma de facturación "Horas" no existe: use horas, tanto o interno'],
    [{ code: 'PX', billing_type: 'horas ' }, 'la forma de facturación "horas " no existe: use horas, tanto o interno'],
    [{ code: 'PX', hourly_rate: '-1' }, 'la tarifa por hora no puede ser negativa'],
    [{ code: 'PX', hourly_rate: 'mucho' }, 'la tarifa por hora debe ser un número'],
    [{ code: ' ' }, 'el código del proyecto es obligatorio'],
  ];
  for (const [campos, error] of casos) {
    const r = await proyecto(campos);
    assert.deepEqual([r.status, r.json.error], [400, error], JSON.stringify(campos));
  }
  assert.equal((await proyecto({ code: 'Ñ'.repeat(20) })).status, 200);
  await ok('/cost/proyectos/save', { code: 'HRS', name: 'Por horas', hourly_rate: '20', budget_hours: '10', billing_type: '' });
  await ok('/cost/proyectos/save', { code: 'FIJO', name: 'Precio cerrado', hourly_rate: '50', billing_type: 'tanto' });
  assert.equal(sqlite(srv.dir, "SELECT billing_type || '|' || hourly_rate || '|' || status FROM cost_project WHERE code = 'HRS'"), 'horas|20|activo');
  assert.equal(sqlite(srv.dir, "SELECT hourly_rate FROM cost_project WHERE code = 'FIJO'"), '0');
  const dup = await proyecto({ code: 'HRS' });
  assert.deepEqual([dup.status, dup.json.error], [409, 'ya existe un proyecto con el código HRS']);

  const hrs = Number(sqlite(srv.dir, "SELECT id FROM cost_project WHERE code = 'HRS'"));
  const fijo = Number(sqlite(srv.dir, "SELECT id FROM cost_project WHERE code = 'FIJO'"));
  await ok('/cost/tareas/save', { project_id: String(hrs), code: 'DEV', name: 'Desarrollo', billable_default: 'on' });
  sqlite(srv.dir, "UPDATE cost_task SET active = 0 WHERE code = 'DEV'");
  await ok('/cost/tareas/save', { project_id: String(hrs), code: 'DEV', name: 'Garantía', billable_default: 'si' });
  assert.equal(sqlite(srv.dir, "SELECT name || '|' || billable_default || '|' || active FROM cost_task WHERE code = 'DEV'"), 'Garantía|0|0');
  await ok('/cost/tareas/save', { project_id: String(fijo), code: 'OTRA', name: 'Otra', billable_default: '1' });
  const tareaFijo = sqlite(srv.dir, "SELECT id FROM cost_task WHERE code = 'OTRA'");

  sqlite(srv.dir, "INSERT INTO hr_employee (id, code, national_id, first_name, last_name, hire_date) VALUES (4242, 'E-4242', 'V-4242', 'Mario', 'Rey', '2024-01-01')");
  const hora = (campos) => postar('/cost/horas/tarea/save', { employee_id: '4242', work_date: '2026-03-02', hours: '12', grade: 'maestro',
    project_id: String(hrs), billable: '1', ...campos });
  const malas = [
    [{ task_id: tareaFijo }, 'la tarea indicada no pertenece a ese proyecto'],
    [{ project_id: '999999' }, 'el proyecto 999999 no existe'],
    [{ project_id: '0' }, 'el proyecto es obligatorio: una hora sin proyecto no se puede agrupar ni facturar'],
    [{ change_order_amount: '-1' }, 'la orden de cambio no puede ser negativa'],
    [{ hours: '25' }, 'no se pueden registrar más de 24 horas en un día (se inducía 25.00)'],
    [{ grade: ' ' }, 'el grado es obligatorio: sin él las horas se costean a cero'],
  ];
  for (const [campos, error] of malas) {
    const r = await hora(campos);
    assert.deepEqual([r.status, r.json.error], [400, error], JSON.stringify(campos));
  }
  await ok('/cost/horas/tarea/save', { employee_id: '4242', work_date: '2026-03-02', hours: '12', grade: 'maestro', project_id: String(hrs),
    billable: 'yes', change_order_amount: '' });
  assert.equal(sqlite(srv.dir, `SELECT billable || '|' || change_order_amount || '|' || task_id || '|' || IFNULL(product_id, 'NULL') FROM cost_timesheet WHERE project_id = ${hrs}`), '1|0|0|NULL');
  await ok('/cost/horas/tarea/save', { employee_id: '4242', work_date: '2026-03-05', hours: '3', grade: 'maestro', project_id: String(fijo), billable: 'true' });

  // 12 billable hours on a 10-hour budget at 20: 10 billed for 200, 2 in excess; the fixed-price project bills nothing.
  const datos = (await obtener('/cost/proyectos/data?periodo=2026-03')).json;
  assert.deepEqual(datos.proyectos.map((p) => [p.proyecto, p.horas_facturables, p.importe_facturable, p.horas_excedente, p.presupuesto_agotado]),
    [['HRS', 10, 200, 2, true], ['FIJO', 0, 0, 0, false]]);
  assert.deepEqual(datos.totales, { horas_facturables: 10, horas_no_facturables: 5, horas_registradas: 15, importe_facturable: 200, importe_no_facturable: 40 });
  const resumen = (await obtener(`/cost/proyectos/${hrs}/resumen?periodo=2026-03`)).json;
  assert.deepEqual([resumen.renglones[0].empleado, resumen.renglones[0].importe, resumen.renglones[0].motivo_no_facturable],
    ['Mario Rey', 200, 'facturación parcial: presupuesto de horas agotado']);
  assert.deepEqual((await obtener('/cost/proyectos/data?periodo=2019-02')).json.proyectos, null);
  assert.equal((await obtener(`/cost/proyectos/${hrs}?periodo=2026-03`)).status, 200);
  assert.deepEqual([(await obtener('/cost/proyectos/999999/resumen')).status, (await obtener('/cost/proyectos/999999/resumen')).json.error],
    [404, 'el proyecto no existe']);
  for (const id of ['0', 'abc']) {
    const r = await obtener(`/cost/proyectos/${id}/tareas`);
    assert.deepEqual([r.status, r.json.error], [400, `el id no es válido: llegó "${id}"`]);
  }
  assert.deepEqual((await obtener('/cost/proyectos/999999/tareas')).json, { status: 1, tareas: null });
  assert.equal((await obtener('/cost/proyectos?periodo=2026-03')).status, 200);

  await probarEntradasMalas(c, srv.dir, {
    ruta: '/cost/horas/tarea/save', forma: 'form',
    valido: { employee_id: '4242', project_id: String(hrs), hours: '1', work_date: '2026-03-09', grade: 'maestro' },
    opcionales: { change_order_amount: '0', task_id: '', notes: '' },
    numericos: ['employee_id', 'project_id', 'hours', 'change_order_amount'],
    // An unreadable task is no task, as for a form that names none.
    textos: ['work_date', 'grade', 'notes'],
  });
  await probarEntradasMalas(c, srv.dir, {
    ruta: '/cost/proyectos/save', forma: 'form',
    valido: { code: 'BI-P', name: 'Entradas malas' }, opcionales: { hourly_rate: '1', budget_hours: '1', notes: '' },
    numericos: ['hourly_rate', 'budget_hours'],
  });
  await probarEntradasMalas(c, srv.dir, {
    ruta: '/cost/tareas/save', forma: 'form', valido: { project_id: String(hrs), code: 'BI', name: '' }, numericos: ['project_id'],
  });
});
