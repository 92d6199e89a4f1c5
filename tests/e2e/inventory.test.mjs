// The catalogue and warehouses over HTTP: products (save, list protocol,
// search, delete protection), categories and units, warehouses, price lists
// and discounts; every form refuses bad input with a Spanish 4xx and leaves
// the database as it was; every route needs a session.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { probarEntradasMalas } from './bad-input.mjs';

let srv, master;

before(async () => {
  srv = await startServer();
  master = await entrar(srv.url, 'admin', 'tovik482');
});
after(async () => { await srv?.stop(); });

function postar(c, path, campos) {
  const body = campos instanceof URLSearchParams ? campos : new URLSearchParams(campos);
  return c.fetch(path, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': c.cookies.get('kovra_csrf') },
    body: body.toString(),
  });
}
async function json(res) { return { status: res.status, body: await res.json() }; }
const q = (sql) => sqlite(srv.dir, sql);
// A snapshot of every table the catalogue forms write.
const huella = () => q(`SELECT (SELECT COUNT(*) FROM product_information) || '/' || (SELECT COUNT(*) FROM product_category)
  || '/' || (SELECT COUNT(*) FROM units) || '/' || (SELECT COUNT(*) FROM warehouse) || '/' || (SELECT COUNT(*) FROM price_list)
  || '/' || (SELECT COUNT(*) FROM product_price_list) || '/' || (SELECT COUNT(*) FROM product_price_discount)
  || '/' || (SELECT group_concat(code || is_default || is_active, ',') FROM warehouse)
  || '/' || (SELECT IFNULL(group_concat(product_id || price, ','), '') FROM product_price_list)`);

test('producto: se crea con código generado, se actualiza con el mismo código y aparece en lista y búsqueda', async () => {
  const r = await json(await postar(master, '/product/save', { product_name: 'Tornillo 3/8', price: '1.50', product_model: 'T38' }));
  assert.equal(r.status, 200);
  assert.equal(r.body.msg, 'Producto creado');
  assert.match(r.body.id, /^[A-Z0-9]{8}$/);
  const code = r.body.id;
  const u = await json(await postar(master, '/product/save', { product_id: code, product_name: 'Tornillo 3/8 acero', price: '2', product_model: 'T38' }));
  assert.deepEqual(u.body, { status: 1, msg: 'Producto actualizado', redirect: '/product/list' });
  assert.equal(q(`SELECT COUNT(*) || ':' || product_name || ':' || default_warehouse_id FROM product_information WHERE product_id = '${code}'`),
    '1:Tornillo 3/8 acero:WH-MAIN');

  const lista = await json(await postar(master, '/product/list/data', { draw: '7', start: '0', length: '25', 'search[value]': 'acero' }));
  assert.equal(lista.body.draw, 7);
  assert.equal(lista.body.recordsFiltered, 1);
  assert.deepEqual(lista.body.data[0], { id: code, name: 'Tornillo 3/8 acero', model: 'T38', category: '', unit: '', price: '2',
    stock: 0, status: 1, item_type: 'venta', type_label: 'Producto de venta' });

  // The search puts an exact code first and never matches by a partial code
  // in the stock check.
  const b = await (await master.fetch('/product/search?term=' + code.toLowerCase())).json();
  assert.equal(b[0].id, code);
  assert.deepEqual(await (await master.fetch('/product/stock-check?product_id=' + code.slice(0, 4))).json(), { available: 0 });
});

test('producto: un servicio no guarda almacén y un consumo con almacén de venta se rechaza', async () => {
  const s = await json(await postar(master, '/product/save', { product_id: 'SRV-1', product_name: 'Asesoría', item_type: 'servicio', default_warehouse_id: 'WH-MAIN' }));
  assert.equal(s.status, 200);
  assert.equal(q(`SELECT item_type || '|' || default_warehouse_id FROM product_information WHERE product_id = 'SRV-1'`), 'servicio|');
  const c = await json(await postar(master, '/product/save', { product_name: 'Papel', item_type: 'consumo', default_warehouse_id: 'WH-MAIN' }));
  assert.deepEqual(c, { status: 400, body: { error: 'el almacén WH-MAIN es de venta y el renglón es de Consumo interno: elija uno de consumo interno' } });
});

test('producto con movimientos: el borrado lo rechaza el disparador con su texto (409); uno desconocido da 404', async () => {
  await postar(master, '/product/save', { product_id: 'MOV-1', product_name: 'Con movimientos' });
  const id = q(`SELECT id FROM product_information WHERE product_id = 'MOV-1'`);
  q(`INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, reference_type, reference_id, date, posted_at, created_at)
     VALUES ('purchase', ${id}, 'WH-MAIN', 10, 'purchase', 1, '2026-01-05', '2026-01-05', '2026-01-05'),
            ('sale', ${id}, 'WH-MAIN', 4, 'invoice', 1, '2026-01-06', '2026-01-06', '2026-01-06')`);
  assert.deepEqual(await (await master.fetch('/product/stock-check?product_id=MOV-1')).json(), { available: 6 });
  assert.deepEqual(await json(await postar(master, '/product/delete/MOV-1', {})),
    { status: 409, body: { error: 'No se puede eliminar el producto: tiene movimientos de inventario (kardex).' } });
  assert.equal(q(`SELECT COUNT(*) FROM product_information WHERE product_id = 'MOV-1'`), '1');
  assert.deepEqual(await json(await postar(master, '/product/delete/NO-EXISTE', {})), { status: 404, body: { error: 'Producto no encontrado' } });
  assert.equal((await master.fetch('/product/edit/NO-EXISTE')).status, 404);
  // A warehouse with movements is not deleted either.
  await postar(master, '/warehouse/save', { code: 'wh-lara', name: 'Lara', kind: 'venta' });
  q(`UPDATE stock_movement SET warehouse_id = 'WH-LARA' WHERE product_id = ${id}`);
  const wid = q(`SELECT id FROM warehouse WHERE code = 'WH-LARA'`);
  assert.deepEqual(await json(await postar(master, '/warehouse/delete/' + wid, {})),
    { status: 400, body: { error: 'No se puede eliminar: el almacén tiene movimientos. Desactívelo para conservar el histórico' } });
});

test('almacenes: código en mayúsculas, sin espacios ni barras; un nuevo defecto quita el anterior de su tipo', async () => {
  for (const code of ['WH 2', 'WH/2', 'WH\\2']) {
    assert.deepEqual(await json(await postar(master, '/warehouse/save', { code, name: 'X' })),
      { status: 400, body: { error: 'El código no puede llevar espacios ni barras' } });
  }
  const r = await json(await postar(master, '/warehouse/save', { code: ' wh-este ', name: 'Este', kind: 'venta', is_default: '1' }));
  assert.equal(r.body.msg, 'Almacén guardado');
  assert.equal(q(`SELECT group_concat(code, ',') FROM warehouse WHERE is_default = 1 ORDER BY code`), 'WH-ESTE');
  assert.deepEqual(await json(await postar(master, '/warehouse/save', { code: 'WH-ESTE', name: 'Otro' })),
    { status: 400, body: { error: 'Ya existe un almacén con ese código' } });
  const main = q(`SELECT id FROM warehouse WHERE code = 'WH-MAIN'`);
  assert.deepEqual(await json(await postar(master, '/warehouse/delete/' + main, {})),
    { status: 400, body: { error: 'Los almacenes principales del sistema no se eliminan: puede desactivarlos' } });
  const data = await (await master.fetch('/warehouse/data')).json();
  assert.ok(data.data.some((w) => w.code === 'WH-CONSUMO' && w.kind === 'consumo' && w.kind_label === 'consumo interno'));
});

test('categorías: mover una rama actualiza ruta y nivel; no se mueve bajo sí misma; unidades en uso no se borran', async () => {
  const cat = async (campos) => json(await postar(master, '/product/category/save', campos));
  await cat({ category_name: 'Raíz A' });
  await cat({ category_name: 'Raíz B' });
  const a = q(`SELECT category_id FROM product_category WHERE category_name = 'Raíz A'`);
  const b = q(`SELECT category_id FROM product_category WHERE category_name = 'Raíz B'`);
  await cat({ category_name: 'Hija', parent_id: a });
  const h = q(`SELECT category_id FROM product_category WHERE category_name = 'Hija'`);
  assert.deepEqual((await cat({ category_id: a, category_name: 'Raíz A', parent_id: h })).body,
    { error: 'No puede moverse bajo una subcategoría suya' });
  assert.equal((await cat({ category_id: a, category_name: 'Raíz A', parent_id: b })).status, 200);
  assert.equal(q(`SELECT path || level FROM product_category WHERE category_id = ${h}`), `/${b}/${a}/${h}/2`);
  assert.deepEqual((await cat({ category_name: 'X', parent_id: 'abc' })).body, { error: 'La categoría padre no es válida' });
  assert.deepEqual(await json(await postar(master, '/product/category/delete/' + a, {})),
    { status: 400, body: { error: 'Tiene subcategorías: elimine primero las subcategorías' } });
  await postar(master, '/product/save', { product_id: 'CAT-P', product_name: 'En hija', category_id: h });
  const arbol = await (await master.fetch('/product/category/data')).json();
  assert.equal(arbol.find((n) => String(n.id) === b).rama, 1);

  await postar(master, '/product/unit/save', { unit_name: 'Caja' });
  await postar(master, '/product/save', { product_id: 'UNI-P', product_name: 'Con caja', unit: 'Caja' });
  const u = q(`SELECT unit_id FROM units WHERE unit_name = 'Caja'`);
  assert.deepEqual(await json(await postar(master, '/product/unit/delete/' + u, {})),
    { status: 400, body: { error: 'No se puede eliminar: hay productos usando esta unidad' } });
});

test('listas de precio: código duplicado falla, activar deja una sola por defecto, precios en una transacción', async () => {
  assert.equal((await postar(master, '/price_list/save', { code: 'gran', name: 'Gran mayor', sort_order: '3' })).status, 200);
  const dup = await postar(master, '/price_list/save', { code: 'gran', name: 'Otra' });
  assert.equal(dup.status, 409);
  assert.equal((await json(dup)).body.error, 'Ya existe una lista de precios con el código «gran»');
  const gran = q(`SELECT id FROM price_list WHERE code = 'gran'`);
  assert.deepEqual((await json(await postar(master, '/price_list/activate/' + gran, {}))).body, { status: 1, msg: 'Lista activada' });
  assert.equal(q(`SELECT group_concat(code) FROM price_list WHERE is_default = 1`), 'gran');

  await postar(master, '/product/save', { product_id: 'PR-1', product_name: 'Uno' });
  await postar(master, '/product/save', { product_id: 'PR-2', product_name: 'Dos' });
  const body = new URLSearchParams([['product_id', 'PR-1'], ['price', '10.5'], ['product_id', 'PR-2']]);
  assert.deepEqual((await json(await postar(master, '/product_price/save', body))).body, { status: 1, msg: 'Precios guardados' });
  assert.equal(q(`SELECT group_concat(product_id || '=' || price) FROM product_price_list WHERE price_list_id = 1`), 'PR-1=10.5,PR-2=0');
  const datos = await json(await postar(master, '/product_price/data', {}));
  assert.equal(datos.body.data.find((p) => p.product_id === 'PR-1').price_detalle, 10.5);

  // A discount opened and saved again replaces the stored one.
  assert.equal((await postar(master, '/product_price/discount/save', { product_id: 'PR-1', discount_pct: '100' })).status, 200);
  const d = q(`SELECT id FROM product_price_discount`);
  await postar(master, '/product_price/discount/save', { id: d, product_id: 'PR-1', discount_pct: '5' });
  const lista = (await json(await postar(master, '/product_price/discount/data', {}))).body.data;
  assert.equal(lista.length, 1);
  assert.deepEqual([lista[0].discount_pct, lista[0].customer_name, lista[0].customer_id], [5, 'TODOS', 0]);
  assert.equal((await master.fetch('/product_price/discount/form?id=' + q(`SELECT id FROM product_price_discount`))).status, 200);
});

test('entradas inválidas: 4xx con mensaje en español y ninguna fila cambia', async () => {
  await postar(master, '/product/save', { product_id: 'BASE-1', product_name: 'Base' });
  const grande = 'x'.repeat(300);
  const mega = 'x'.repeat(1 << 20);
  const latin1 = Buffer.from([0x50, 0xe9, 0x72, 0x65, 0x7a]).toString('latin1');
  const casos = [
    ['/product/save', { product_name: '' }, 'El nombre es obligatorio'],
    ['/product/save', { product_name: 'X', price: '-1' }, 'El precio debe ser un número mayor o igual a cero'],
    ['/product/save', { product_name: 'X', price: 'abc' }, 'El precio debe ser un número mayor o igual a cero'],
    ['/product/save', { product_name: 'X', price: '1e400' }, 'El precio debe ser un número mayor o igual a cero'],
    ['/product/save', { product_name: 'X', category_id: '9999' }, 'La categoría no existe'],
    ['/product/save', { product_name: 'X', category_id: 'uno' }, 'La categoría no existe'],
    ['/product/save', { product_name: 'X', default_warehouse_id: 'NO-HAY' }, 'el almacén NO-HAY no existe o está inactivo'],
    ['/product/save', { product_name: grande }, 'El campo «product_name» admite como máximo 255 caracteres'],
    ['/product/save', { product_id: 'A B', product_name: 'X' }, 'El código no puede llevar espacios ni barras'],
    ['/product/category/save', { category_name: '' }, 'El nombre es obligatorio'],
    ['/product/category/save', { category_name: 'X', parent_id: '99999' }, 'La categoría padre no existe'],
    ['/product/category/save', { category_name: grande }, 'El nombre supera los 255 caracteres'],
    ['/product/unit/save', { unit_name: '  ' }, 'El nombre es obligatorio'],
    ['/warehouse/save', { code: '', name: 'X' }, 'El código y el nombre son obligatorios'],
    ['/warehouse/save', { code: grande, name: 'X' }, 'El código (30), el nombre (100) o la dirección (255) superan su largo máximo'],
    ['/price_list/save', { code: '', name: 'X' }, 'Código y nombre son obligatorios'],
    ['/price_list/save', { code: 'z', name: 'X', status: 'borrado' }, 'El estado debe ser active o inactive'],
    ['/product_price/save', { product_id: 'BASE-1', price: '-5' }, 'El precio del producto BASE-1 no es válido'],
    ['/product_price/save', { product_id: 'BASE-1', price: '99999999999999999999' }, 'El precio del producto BASE-1 no es válido'],
    ['/product_price/save', { product_id: 'NADA', price: '5' }, 'El producto NADA no existe'],
    ['/product_price/discount/save', { product_id: '' }, 'Producto requerido'],
    ['/product_price/discount/save', { product_id: 'BASE-1', discount_pct: '100.5' }, 'Descuento debe ser entre 0 y 100'],
    ['/product_price/discount/save', { product_id: 'BASE-1', discount_pct: 'diez' }, 'Descuento debe ser entre 0 y 100'],
    ['/product_price/discount/save', { product_id: 'BASE-1', min_qty: '-1' }, 'La cantidad mínima no es válida'],
    ['/product/category/reorder/1', {}, 'Dirección o destino no válidos'],
    ['/product/save', { product_name: mega }, 'Un campo del formulario supera el tamaño máximo permitido (512 KiB).'],
  ];
  for (const [ruta, campos, error] of casos) {
    const antes = huella();
    const r = await json(await postar(master, ruta, campos));
    assert.ok(r.status >= 400 && r.status < 500, `${ruta} ${JSON.stringify(campos).slice(0, 80)}: ${r.status}`);
    assert.deepEqual(r.body, { error }, ruta);
    assert.equal(huella(), antes, ruta);
  }
  // Text that is not UTF-8 is refused before anything is written.
  for (const ruta of ['/product/save', '/warehouse/save', '/product/unit/save', '/price_list/save']) {
    const antes = huella();
    const r = await master.fetch(ruta, {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': master.cookies.get('kovra_csrf') },
      body: Buffer.concat(['product_name', 'code', 'name', 'unit_name'].map((k, i) =>
        Buffer.concat([Buffer.from((i ? '&' : '') + k + '='), Buffer.from(latin1, 'latin1')]))),
    });
    assert.equal(r.status, 400, ruta);
    assert.match((await r.json()).error, /UTF-8|caracteres no válidos/);
    assert.equal(huella(), antes, ruta);
  }
});

test('sin sesión no se entra a ninguna ruta del catálogo, y sin token no se escribe', async () => {
  for (const ruta of ['/product/list', '/product/list/data', '/product/search', '/warehouse/data', '/price_list/data',
    '/product_price/discount/data', '/product/category/data', '/product/unit/data']) {
    const r = await srv.fetch(ruta);
    assert.ok([302, 303, 401, 403].includes(r.status), `${ruta}: ${r.status}`);
  }
  const sinToken = await master.fetch('/product/save', {
    method: 'POST', headers: { 'content-type': 'application/x-www-form-urlencoded' }, body: 'product_name=Z',
  });
  assert.equal(sinToken.status, 403);
  assert.equal(q(`SELECT COUNT(*) FROM product_information WHERE product_name = 'Z'`), '0');
});

test('las páginas del catálogo se abren', async () => {
  for (const ruta of ['/product/list', '/product/add', '/product/edit/BASE-1', '/product/details/BASE-1', '/product/category',
    '/product/unit', '/warehouse/list', '/warehouse/new', '/price_list/list', '/product_price/list',
    '/product_price/discount/list', '/product_price/discount/form']) {
    const r = await master.fetch(ruta);
    assert.equal(r.status, 200, ruta);
    assert.match(await r.text(), /<\/html>/i, ruta);
  }
});

test('la tabla común de entradas malas sobre los formularios del catálogo', async () => {
  await postar(master, '/product/save', { product_id: 'TABLA-1', product_name: 'Tabla' });
  const rutas = [
    { ruta: '/product/save', forma: 'form', valido: { product_name: 'Tornillo' }, largos: { product_name: 255 },
      rangos: { price: [0, 1e12] },
      opcionales: { price: '1.5', tax: '0', product_vat: '16', category_id: '', unit: '', product_model: '', barcode: '' },
      numericos: ['price'], textos: ['product_name', 'product_model', 'unit', 'barcode'] },
    { ruta: '/product/category/save', forma: 'form', valido: { category_name: 'Ferretería' }, opcionales: { parent_id: '' },
      numericos: ['parent_id'] },
    { ruta: '/product/unit/save', forma: 'form', valido: { unit_name: 'Caja' } },
    { ruta: '/warehouse/save', forma: 'form', valido: { code: 'WH-T', name: 'Tienda' }, opcionales: { address: '' } },
    { ruta: '/price_list/save', forma: 'form', valido: { code: 'tabla', name: 'Tabla' }, opcionales: { currency_code: 'VES' } },
    { ruta: '/product_price/discount/save', forma: 'form', valido: { product_id: 'TABLA-1' },
      opcionales: { discount_pct: '5', min_qty: '1', reason: '' }, numericos: ['discount_pct', 'min_qty'], textos: ['reason'] },
    { ruta: '/product_price/save', forma: 'form', valido: { product_id: 'TABLA-1' }, opcionales: { price: '3' }, numericos: ['price'] },
  ];
  for (const r of rutas) await probarEntradasMalas(master, srv.dir, r);
});
