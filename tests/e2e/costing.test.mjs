// The cost module's master data over HTTP against the real binary: the
// seeded grades and units, a grade's rate in the save reply and the lists,
// the one-direction conversions, the station edit that must name a station
// that exists, the module's own POST guard, and the bad-input table of
// every form that writes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { probarEntradasMalas } from './bad-input.mjs';

let srv, c;

before(async () => {
  srv = await startServer();
  c = await entrar(srv.url, 'admin', 'tovik482');
});
after(async () => { await srv?.stop(); });

async function postar(ruta, campos, { token = true } = {}) {
  const r = await c.fetch(ruta, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', ...(token ? { 'x-csrf-token': c.cookies.get('kovra_csrf') } : {}) },
    body: new URLSearchParams(campos).toString(),
  });
  return { status: r.status, json: await r.json() };
}
async function leer(ruta) {
  const r = await c.fetch(ruta);
  assert.equal(r.status, 200, ruta);
  return r.json();
}

test('los grados sembrados cuestan cero hasta tener salario; la tarifa sale en la respuesta y en la lista', async () => {
  const antes = await leer('/cost/grades/data');
  assert.deepEqual(antes.rows.map((g) => [g.code, g.tasa]), [['ayudante', 0], ['maestro', 0], ['supervisor', 0]]);
  // 1.34 × 20800 / 2080 × 1.25 = 16.75
  const r = await postar('/cost/grade/save', {
    code: 'maestro', name: 'Maestro', base_salary_annual: '20800', overhead_pct: '34', hours_per_year: '2080',
    productivity_factor: '1.25', active: '1',
  });
  assert.equal(r.status, 200);
  assert.deepEqual(r.json, { msg: 'Grado guardado', status: 1, tasa: 16.75 });
  const g = (await leer('/cost/grades/data')).rows.find((x) => x.code === 'maestro');
  assert.deepEqual(Object.keys(g), ['code', 'name', 'salario', 'overhead', 'horas_anual', 'productividad', 'tasa', 'activo']);
  assert.equal(g.tasa, 16.75);
  assert.equal(sqlite(srv.dir, "SELECT COUNT(*) FROM labor_grade WHERE code = 'maestro'"), '1');

  const cero = await postar('/cost/grade/save', { code: 'x', hours_per_year: '0' });
  assert.equal(cero.status, 400);
  assert.match(cero.json.error, /^las horas anuales deben ser mayores que cero/);
  const letras = await postar('/cost/grade/save', { code: 'x', hours_per_year: '12a' });
  assert.deepEqual([letras.status, letras.json.error], [400, 'hours_per_year debe ser un número, llegó "12a"']);
});

test('un centro guardado otra vez con su código conserva su id; la lista de precios cuenta productos', async () => {
  assert.equal((await postar('/cost/center/save', { code: 'HORNO', name: 'Horno', type: 'production', overhead_rate_hour: '36', active: '1' })).status, 200);
  const id = sqlite(srv.dir, "SELECT id FROM cost_center WHERE code = 'HORNO'");
  const r = await postar('/cost/center/save', { code: 'HORNO', name: 'Horno grande', overhead_rate_unit: '0.5', active: '0' });
  assert.deepEqual(r.json, { msg: 'Centro de costo guardado', redirect: '/cost', status: 1 });
  assert.equal(sqlite(srv.dir, "SELECT id || '|' || name || '|' || overhead_rate_unit || '|' || active FROM cost_center WHERE code = 'HORNO'"), `${id}|Horno grande|0.5|0`);

  sqlite(srv.dir, "INSERT INTO product_information (product_id, product_name, status) VALUES ('PAN', 'Pan', 1)");
  const listas = (await leer('/cost/lists')).rows;
  const detalle = listas.find((l) => l.code === 'detalle');
  assert.deepEqual(listas.map((l) => l.code).slice(0, 2), ['detalle', 'mayor']);
  for (const precio of ['10', '12,50']) {
    const p = await postar('/cost/price/save', { product_id: 'PAN', price_list_id: String(detalle.id), price: precio });
    assert.deepEqual(p.json, { msg: 'Precio guardado', redirect: '/cost', status: 1 });
  }
  assert.equal(sqlite(srv.dir, `SELECT COUNT(*) || '|' || MAX(price) FROM product_price_list WHERE product_id = 'PAN' AND price_list_id = ${detalle.id}`), '1|12.5');
  assert.equal((await leer('/cost/lists')).rows.find((l) => l.code === 'detalle').productos, detalle.productos + 1);
  for (const [campos, error] of [
    [{ product_id: 'PAN', price_list_id: '0', price: '1' }, 'la lista de precio es obligatoria'],
    [{ product_id: 'PAN', price_list_id: '1', price: 'doce' }, 'el precio debe ser un número'],
    [{ product_id: 'PAN', price_list_id: '1', price: '-1' }, 'el precio no puede ser negativo'],
    [{ product_id: ' ', price_list_id: '1', price: '1' }, 'el producto es obligatorio'],
    [{ product_id: 'PAN', price: '1' }, 'falta price_list_id'],
  ]) {
    const x = await postar('/cost/price/save', campos);
    assert.deepEqual([x.status, x.json.error], [400, error], JSON.stringify(campos));
  }
});

test('editar una estación la reemplaza; una estación que no existe responde 404 y no crea nada', async () => {
  sqlite(srv.dir, "INSERT INTO cost_center (code, name, overhead_rate_hour) VALUES ('TALLER', 'Taller', 36)");
  const centro = sqlite(srv.dir, "SELECT id FROM cost_center WHERE code = 'TALLER'");
  const base = { product_id: 'MESA', sequence: '1', work_center_id: centro, run_time_sec: '1800', labor_grade: 'maestro', active: '1' };
  assert.equal((await postar('/cost/routes/save', base)).status, 200);
  const id = sqlite(srv.dir, "SELECT id FROM process_route WHERE product_id = 'MESA'");
  const e = await postar('/cost/routes/save', { ...base, id, sequence: '2', run_time_sec: '-5' });
  assert.equal(e.status, 200);
  assert.equal(sqlite(srv.dir, "SELECT id || '|' || sequence || '|' || run_time_sec FROM process_route WHERE product_id = 'MESA'"), `${id}|2|0`);

  for (const otro of [String(Number(id) + 1000), id]) {
    const producto = otro === id ? 'SILLA' : 'MESA'; // the same id under another product is not that product's station
    const r = await postar('/cost/routes/save', { ...base, product_id: producto, id: otro });
    assert.deepEqual([r.status, r.json.error], [404, `la estación de ruta ${otro} no existe`]);
  }
  assert.equal(sqlite(srv.dir, 'SELECT COUNT(*) FROM process_route'), '1');

  const rows = (await leer('/cost/routes/data?product_id=MESA')).rows;
  assert.deepEqual(rows.map((r) => [r.work_center, r.labor_grade_name, r.sequence]), [['Taller', 'Maestro', 2]]);
  assert.deepEqual((await leer('/cost/routes/data')).rows, []);

  const sin = await postar('/cost/routes/save', { product_id: 'MESA', sequence: '1' });
  assert.deepEqual([sin.status, sin.json.error], [400, 'el centro de trabajo es obligatorio']);
  const cero = await postar('/cost/routes/delete', { id: '0' });
  assert.deepEqual([cero.status, cero.json.error], [400, 'el identificador de ruta no es válido']);
  // Deleting a station that is no longer there succeeds, as a delete does.
  for (let i = 0; i < 2; i++) {
    const d = await postar('/cost/routes/delete', { id });
    assert.deepEqual(d.json, { msg: 'Estación de ruta borrada', redirect: '/cost/routes', status: 1 });
  }
  assert.equal(sqlite(srv.dir, 'SELECT COUNT(*) FROM process_route'), '0');
});

test('la misma estación enviada dos veces con el mismo valor de un solo uso se guarda una vez', async () => {
  const centro = sqlite(srv.dir, "SELECT id FROM cost_center WHERE code = 'TALLER'");
  const campos = { product_id: 'BANCO', sequence: '1', work_center_id: centro, run_time_sec: '60', active: '1', form_unavez: 'a1b2c3d4' };
  const [a, b] = [await postar('/cost/routes/save', campos), await postar('/cost/routes/save', campos)];
  assert.deepEqual([a.status, b.status], [200, 200]);
  assert.deepEqual(b.json, { ...a.json, duplicado: true });
  assert.equal(sqlite(srv.dir, "SELECT COUNT(*) FROM process_route WHERE product_id = 'BANCO'"), '1');
  await postar('/cost/routes/save', { ...campos, form_unavez: 'otro-valor' });
  assert.equal(sqlite(srv.dir, "SELECT COUNT(*) FROM process_route WHERE product_id = 'BANCO'"), '2', 'otra estación igual es otra estación');
});

test('unidades y conversiones: una sola dirección por fila, el producto es el de la ruta y listas vacías son []', async () => {
  assert.deepEqual((await leer('/cost/uom/data')).rows.map((u) => u.code), ['g', 'kg', 'lt', 'ml', 'un']);
  assert.equal((await postar('/cost/uom/save', { code: 'caja', name: 'Caja' })).status, 200);
  assert.equal(sqlite(srv.dir, "SELECT allows_decimal FROM unit_of_measure WHERE code = 'caja'"), '0');
  assert.deepEqual((await leer('/cost/uom/HARINA%20X/conversions/data')).rows, []);

  const r = await postar('/cost/uom/HARINA%20X/conversions/save', { product_id: 'OTRO', from_uom: 'g', to_uom: 'kg', factor: '0.001' });
  assert.deepEqual(r.json, { msg: 'Conversión guardada', redirect: '/cost/uom', status: 1 });
  await postar('/cost/uom/HARINA%20X/conversions/save', { from_uom: 'g', to_uom: 'kg', factor: '0.002' });
  const filas = (await leer('/cost/uom/HARINA%20X/conversions/data')).rows;
  assert.deepEqual(filas.map((f) => [f.product_id, f.from_uom, f.to_uom, f.factor]), [['HARINA X', 'g', 'kg', 0.002]]);
  for (const [campos, error] of [
    [{ from_uom: 'g', to_uom: 'g', factor: '1' }, 'la unidad de origen y destino son iguales'],
    [{ from_uom: 'g', to_uom: 'kg', factor: '0' }, 'el factor debe ser mayor que cero'],
    [{ from_uom: 'g', to_uom: 'kg', factor: 'x' }, 'el factor debe ser un número'],
    [{ from_uom: '', to_uom: 'kg', factor: '1' }, 'las unidades de origen y destino son obligatorias'],
  ]) {
    const x = await postar('/cost/uom/HARINA%20X/conversions/save', campos);
    assert.deepEqual([x.status, x.json.error], [400, error]);
  }
  const d = await postar('/cost/uom/CUALQUIERA/conversions/delete', { id: String(filas[0].id) });
  assert.deepEqual(d.json, { msg: 'Conversión borrada', redirect: '/cost/uom', status: 1 });
  assert.equal(sqlite(srv.dir, 'SELECT COUNT(*) FROM product_uom_conversion'), '0');
});

test('la configuración de costeo: merma en porcentaje, método exacto y centro vacío como NULL', async () => {
  const r = await postar('/cost/config/save', { product_id: 'PAN', costing_method: 'RECIPE', merma_pct: '2.5', cost_center_id: '' });
  assert.deepEqual(r.json, { msg: 'Configuración guardada', redirect: '/cost', status: 1 });
  assert.equal(sqlite(srv.dir, "SELECT costing_method || '|' || loss_factor || '|' || IFNULL(cost_center_id, 'NULL') || '|' || track_serial FROM product_cost_config WHERE product_id = 'PAN'"), 'RECIPE|0.025|NULL|0');
  for (const [campos, error] of [
    [{ costing_method: 'pp' }, 'el método de costeo "pp" no existe'],
    [{ costing_method: 'PP ' }, 'el método de costeo "PP " no existe'],
    [{ costing_method: 'PP', merma_pct: '150' }, 'la merma va entre 0 y 1 (0.025 = 2,5%), y llegó 1.5000'],
    [{ costing_method: 'PP', shelf_life_days: '-1' }, 'la vida útil no puede ser negativa'],
    [{ costing_method: 'PP', cost_center_id: 'horno' }, 'el centro de costo debe ser un número, llegó "horno"'],
  ]) {
    const x = await postar('/cost/config/save', { product_id: 'PAN', ...campos });
    assert.deepEqual([x.status, x.json.error], [400, error], JSON.stringify(campos));
  }
});

test('sin el token de la sesión ningún POST de costos cambia nada', async () => {
  const antes = sqlite(srv.dir, 'SELECT COUNT(*) FROM labor_grade');
  const r = await postar('/cost/grade/save', { code: 'nuevo', hours_per_year: '2080' }, { token: false });
  assert.equal(r.status, 403);
  assert.equal(sqlite(srv.dir, 'SELECT COUNT(*) FROM labor_grade'), antes);
});

test('entradas malas de cada formulario de costos', async () => {
  sqlite(srv.dir, "INSERT INTO cost_center (code, name) VALUES ('MALO', 'Centro de entradas malas')");
  const centro = sqlite(srv.dir, "SELECT id FROM cost_center WHERE code = 'MALO'");
  const tabla = [
    { ruta: '/cost/config/save', valido: { product_id: 'PMALO', costing_method: 'PP' },
      opcionales: { cost_center_id: centro, merma_pct: '1', loss_factor: '0', perishable: '1', shelf_life_days: '3', is_assembled: '0', track_lots: '0' },
      numericos: ['cost_center_id'] },
    { ruta: '/cost/grade/save', valido: { code: 'gmalo', hours_per_year: '2080' },
      opcionales: { name: 'G', base_salary_annual: '100', overhead_pct: '1', productivity_factor: '1', active: '1' }, numericos: ['hours_per_year'] },
    { ruta: '/cost/center/save', valido: { code: 'CMALO', name: 'Centro' },
      opcionales: { type: 'admin', overhead_rate_hour: '1', overhead_rate_unit: '1', active: '1' }, numericos: [] },
    { ruta: '/cost/price/save', valido: { product_id: 'PMALO', price_list_id: '1', price: '5' }, numericos: ['price_list_id', 'price'] },
    { ruta: '/cost/routes/save', valido: { product_id: 'PMALO', work_center_id: centro },
      opcionales: { sequence: '1', setup_time_min: '1', run_time_sec: '1', machine_time_sec: '1', labor_grade: 'maestro', active: '1' },
      numericos: [] },
    { ruta: '/cost/routes/delete', valido: { id: '999999' }, numericos: ['id'] },
    { ruta: '/cost/uom/save', valido: { code: 'umalo', name: 'Unidad' }, opcionales: { allows_decimal: '1' }, numericos: [] },
    { ruta: '/cost/uom/PMALO/conversions/save', valido: { from_uom: 'g', to_uom: 'kg', factor: '0.001' }, numericos: ['factor'] },
    { ruta: '/cost/uom/PMALO/conversions/delete', valido: { id: '999999' }, numericos: ['id'] },
  ];
  for (const t of tabla) await probarEntradasMalas(c, srv.dir, { forma: 'form', ...t });
});
