// The purchase pages and the quick entry of the purchase form, against the
// real binary: the list data, the details and edit pages, the delete of a
// purchase header under the guard, quick products and suppliers (found
// first, else created through the catalogue's own save) and the picture
// catalogue.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { probarEntradasMalas } from './bad-input.mjs';
import { sembrarCompras } from './purchase-support.mjs';

let srv, admin;
before(async () => {
  srv = await startServer();
  sembrarCompras(srv.dir);
  admin = await entrar(srv.url, 'admin', 'tovik482');
});
after(async () => { await srv?.stop(); });

const q = (sql) => sqlite(srv.dir, sql);
function post(ruta, campos) {
  return admin.fetch(ruta, { method: 'POST', headers: { 'x-csrf-token': admin.cookies.get('kovra_csrf'),
    'content-type': 'application/x-www-form-urlencoded' }, body: new URLSearchParams(campos).toString() });
}
async function comprar(chalan, renglones, extra = []) {
  const total = renglones.reduce((s, [, cant, precio]) => s + cant * precio, 0).toFixed(2);
  const f = [['supplier_id', '5'], ['chalan_no', chalan], ['purchase_date', '2026-03-10'], ['grand_total_price', total],
    ['due_amount', total], ['purchase_details', 'Entrega en almacén principal'], ...extra];
  for (const [prod, cant, precio] of renglones)
    f.push(['product_id', prod], ['line_concept', ''], ['line_item_type', 'venta'], ['line_warehouse', ''], ['line_coa', ''],
      ['product_quantity', String(cant)], ['product_rate', String(precio)], ['total_price', (cant * precio).toFixed(2)]);
  const r = await post('/purchase/save', f);
  const d = await r.json();
  assert.equal(d.status, 1, JSON.stringify(d));
  return d.purchase_id;
}

test('la lista: datos paginados, búsqueda y tamaño de página fuera de rango', async () => {
  const a = await comprar('LST-1', [['P1', 2, 8]]);
  const b = await comprar('LST-2', [['P2', 1, 11]]);
  const datos = async (campos) => (await (await post('/purchase/list/data', campos)).json());
  let d = await datos({ draw: '3', start: '0', length: '25', 'search[value]': 'LST-2' });
  assert.equal(d.draw, 3);
  assert.equal(d.recordsFiltered, 1);
  assert.deepEqual(d.data[0], { id: b, chalan: 'LST-2', supplier_id: 5, supplier: 'Distribuidora Andina C.A.', total: '11.00',
    paid: '0.00', due: '11.00', currency: 'VES', date: '2026-03-10', status: 1, document_kind: 'factura', kind_label: 'Factura' });
  d = await datos({ draw: 'x', start: '-5', length: '-1', 'search[value]': '' });
  assert.equal(d.draw, 0);
  assert.ok(d.recordsTotal >= 2);
  assert.equal(d.data[0].id, b); // newest first
  for (const length of ['5000', 'abc']) {
    d = await datos({ length });
    assert.ok(d.data.length <= 10);
  }
  // A purchase whose supplier row is gone is counted in the total only.
  q(`INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, status, payment_type)
       VALUES (500000, 'HUERFANA', 777, 1, 1, 1)`);
  d = await datos({ 'search[value]': 'HUERFANA' });
  assert.equal(d.recordsFiltered, 0);
  const html = await (await admin.fetch('/purchase/list')).text();
  assert.match(html, /Gestionar Compras/);
  assert.match(html, /href="\/purchase\/inbox"/);
  assert.ok(a > 0);
});

test('detalle y edición: renglones, notas, tipo de servicio con su cuenta; 404 en texto', async () => {
  const cuenta = q("SELECT HeadCode FROM acc_coa WHERE HeadType = 'E' AND IsActive = 1 AND IsTransaction = 1 ORDER BY HeadCode LIMIT 1");
  const f = [['supplier_id', '5'], ['chalan_no', 'DET-1'], ['purchase_date', '2026-03-11'], ['grand_total_price', '66.00'],
    ['due_amount', '66.00'], ['purchase_details', 'Notas de la compra DET'],
    ['product_id', 'P1'], ['line_concept', ''], ['line_item_type', 'venta'], ['line_warehouse', ''], ['line_coa', ''],
    ['product_quantity', '2'], ['product_rate', '8'], ['total_price', '16.00'],
    ['product_id', ''], ['line_concept', 'Flete Caracas'], ['line_item_type', 'servicio'], ['line_warehouse', ''], ['line_coa', cuenta],
    ['product_quantity', '1'], ['product_rate', '50'], ['total_price', '50.00']];
  const d = await (await post('/purchase/save', f)).json();
  assert.equal(d.status, 1, JSON.stringify(d));
  const html = await (await admin.fetch(`/purchase/details/${d.purchase_id}`)).text();
  assert.match(html, new RegExp(`Detalle de Compra #${d.purchase_id}`));
  assert.match(html, /<th>Detalles<\/th><td>Notas de la compra DET<\/td>/);
  assert.match(html, /<a href="\/product\/details\/P1">Harina de maíz<\/a>/);
  assert.match(html, /Flete Caracas/);
  assert.match(html, new RegExp(`<td>${cuenta} — `)); // the service line shows its expense account
  assert.match(html, /Servicio \/ gasto/);
  const edit = await (await admin.fetch(`/purchase/edit/${d.purchase_id}`)).text();
  assert.match(edit, /Editar Compra/);
  assert.match(edit, /id="chalan_no" value="DET-1"/);
  assert.match(edit, /Flete Caracas/);
  for (const ruta of ['/purchase/details/99999', '/purchase/edit/99999', '/purchase/edit/abc']) {
    const r = await admin.fetch(ruta);
    assert.equal(r.status, 404, ruta);
    assert.equal((await r.text()).trim(), 'Compra no encontrada');
  }
});

test('eliminar: el guardián nombra lo que la compra tiene; sólo se va una cabecera sin nada', async () => {
  // The payables and withholdings tables come with their own modules; the
  // guard counts them, so the fixture has them (empty).
  q(`CREATE TABLE IF NOT EXISTS accounts_payable (id INTEGER PRIMARY KEY, purchase_id INTEGER);
     CREATE TABLE IF NOT EXISTS vat_retention (id INTEGER PRIMARY KEY, purchase_id INTEGER);`);
  const id = await comprar('DEL-1', [['P2', 3, 11], ['P3', 1, 20]]);
  const r = await post(`/purchase/delete/${id}`, {});
  assert.equal(r.status, 400);
  assert.match((await r.json()).error, /^No se puede eliminar la compra: tiene .*2 renglones de mercancía.* En lugar de eliminarla, registre el reverso/);
  assert.equal(q(`SELECT COUNT(*) FROM product_purchase WHERE purchase_id = ${id}`), '1');
  q(`INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, status, payment_type)
       VALUES (900000, 'SOLA', 5, 0, 1, 1)`);
  const ok = await post('/purchase/delete/900000', {});
  assert.deepEqual(await ok.json(), { status: 1, msg: 'Eliminada', redirect: '/purchase/list' });
  assert.equal(q('SELECT COUNT(*) FROM product_purchase WHERE purchase_id = 900000'), '0');
  const otra = await post('/purchase/delete/900000', {});
  assert.deepEqual([otra.status, await otra.json()], [404, { error: 'Compra no encontrada' }]);
});

test('alta rápida de producto: busca primero, si no existe la crea con el siguiente código', async () => {
  // Letter-only codes do not move the sequence: the catalogue holds P1..P3.
  let r = await post('/product/quick', { product_name: 'Aceite de soya', product_model: '1L', price: '25', unit: 'und', item_type: 'venta' });
  let d = await r.json();
  assert.equal(d.status, 1, JSON.stringify(d));
  assert.deepEqual([d.product_id, d.id, d.name, d.model, d.price, d.item_type, d.default_warehouse, d.stock, d.last_cost, d.msg],
    ['1', '1', 'Aceite de soya', '1L', 25, 'venta', 'WH-MAIN', 0, 0, 'Producto creado']);
  assert.equal(q("SELECT COUNT(*) FROM audit_log WHERE table_name = 'product_information' AND record_id = '1' AND ip_address = 'ia'"), '1');
  q("INSERT INTO product_information (product_id, product_name, status, item_type) VALUES ('41', 'Código cuarenta y uno', 1, 'venta')");
  d = await (await post('/product/quick', { product_name: 'Azúcar', item_type: 'venta' })).json();
  assert.equal(d.product_id, '42');

  const antes = q('SELECT COUNT(*) FROM product_information');
  // The same barcode under another name, the same name and model in other letter case: the existing product.
  for (const [campos, codigo] of [[{ product_name: 'Otra cosa', barcode: '7591001' }, 'P1'],
    [{ product_name: 'harina DE MAÍZ', product_model: '1kg' }, 'P1'], [{ product_name: 'ARROZ BLANCO' }, 'P2']]) {
    d = await (await post('/product/quick', campos)).json();
    assert.deepEqual([d.product_id, d.existente, d.msg], [codigo, true, 'El producto ya existía y se cargó en la fila'], JSON.stringify(campos));
  }
  assert.equal(q('SELECT COUNT(*) FROM product_information'), antes);
  r = await post('/product/quick', { product_name: '   ' });
  assert.deepEqual([r.status, await r.json()], [400, { error: 'El nombre del producto es obligatorio' }]);
  // The catalogue's own refusals come through with their status and text.
  r = await post('/product/quick', { product_name: 'Precio raro', price: '-3' });
  assert.deepEqual([r.status, await r.json()], [400, { error: 'El precio debe ser un número mayor o igual a cero' }]);
});

test('dos altas rápidas a la vez no caen sobre el mismo código', async () => {
  const antes = Number(q('SELECT COUNT(*) FROM product_information'));
  const res = await Promise.all([1, 2, 3, 4, 5, 6].map((i) => post('/product/quick', { product_name: `Paralelo ${i}` }).then((r) => r.json())));
  const codigos = new Set(res.map((d) => d.product_id));
  assert.equal(codigos.size, 6, JSON.stringify(res));
  assert.equal(Number(q('SELECT COUNT(*) FROM product_information')), antes + 6);
  for (const d of res) assert.equal(q(`SELECT product_name FROM product_information WHERE product_id = '${d.product_id}'`), d.name);
});

test('alta rápida de proveedor: por RIF o por nombre devuelve el existente; RIF inválido no crea nada', async () => {
  let d = await (await post('/supplier/quick', { supplier_name: 'Comercial Lara', rif: 'J-12345678-4', mobile: '0414', address: 'Barquisimeto' })).json();
  assert.equal(d.msg, 'Proveedor creado', JSON.stringify(d));
  assert.equal(d.rif, 'J123456784');
  assert.equal(q(`SELECT COUNT(*) FROM acc_coa WHERE supplier_id = '${d.supplier_id}'`), '1');
  assert.equal(q(`SELECT COUNT(*) FROM audit_log WHERE table_name = 'supplier_information' AND record_id = '${d.supplier_id}' AND ip_address = 'ia'`), '1');
  q(`UPDATE supplier_information SET status = 0 WHERE supplier_id = ${d.supplier_id}`);
  const dots = await (await post('/supplier/quick', { supplier_name: 'Otro nombre', rif: 'j-12.345.678-4' })).json();
  assert.deepEqual([dots.supplier_id, dots.existente, dots.msg], [d.supplier_id, true, 'El proveedor ya existía y quedó seleccionado']);
  const porNombre = await (await post('/supplier/quick', { supplier_name: '  comercial LARA ', rif: 'V-11111111-1' })).json();
  assert.deepEqual([porNombre.supplier_id, porNombre.existente, porNombre.name, porNombre.rif],
    [d.supplier_id, true, 'comercial LARA', 'V111111111']);
  const antes = q('SELECT COUNT(*) FROM supplier_information');
  const r = await post('/supplier/quick', { supplier_name: 'Nuevo Sur', rif: 'J-12345678-0' });
  assert.equal(r.status, 400);
  assert.match((await r.json()).error, /^RIF inválido: /);
  const vacio = await post('/supplier/quick', { supplier_name: '' });
  assert.deepEqual([vacio.status, await vacio.json()], [400, { error: 'El nombre del proveedor es obligatorio' }]);
  assert.equal(q('SELECT COUNT(*) FROM supplier_information'), antes);
});

test('el catálogo con fotos: activos, a lo sumo 60, con existencia y último costo', async () => {
  q(`INSERT INTO product_information (product_id, product_name, status, item_type)
       SELECT 'CAT' || value, 'Catálogo ' || value, 1, 'venta' FROM generate_series(1, 70);
     INSERT INTO product_information (product_id, product_name, status, item_type) VALUES ('INACT', 'Catálogo inactivo', 0, 'venta');`);
  let d = await (await admin.fetch('/product/picker?term=Cat%C3%A1logo')).json();
  assert.equal(d.count, 60);
  assert.ok(d.products.every((p) => p.product_id !== 'INACT'));
  d = await (await admin.fetch('/product/picker?term=7591001')).json();
  assert.equal(d.count, 1);
  const p1 = d.products[0];
  assert.deepEqual([p1.id, p1.sku, p1.name, p1.model, p1.price], ['P1', 'P1', 'Harina de maíz', '1kg', 10]);
  assert.ok(p1.stock > 0, 'existencia de las compras anteriores');
  assert.equal(p1.last_cost, 8);
});

test('la tabla común de entradas malas sobre las altas rápidas', async (t) => {
  const rutas = [
    { ruta: '/product/quick', forma: 'form', valido: { product_name: 'Producto de prueba malo' },
      opcionales: { barcode: '', product_model: '', price: '', unit: '', category_id: '', product_details: '', item_type: '' },
      numericos: ['price'] },
    { ruta: '/supplier/quick', forma: 'form', valido: { supplier_name: 'Proveedor de prueba malo' },
      opcionales: { rif: '', mobile: '', email_address: '', address: '', city: '', details: '' } },
  ];
  for (const r of rutas) await t.test(r.ruta, () => probarEntradasMalas(admin, srv.dir, r));
});

test('la tabla común de entradas malas sobre el guardado y la verificación de duplicados', async (t) => {
  const valido = { supplier_id: '5', product_id: 'P1', product_quantity: '1' };
  const opcionales = { chalan_no: 'MALA-1', control_no: '', document_kind: 'factura', purchase_date: '2026-03-12',
    purchase_details: '', warehouse_id: '', line_concept: '', line_item_type: 'venta', line_warehouse: '', line_coa: '',
    product_rate: '2', total_price: '2.00', grand_total_price: '2.00', due_amount: '2.00', paid_amount: '0', discount: '0',
    batch_no: '', expiry_date: '', inbox_id: '' };
  await t.test('/purchase/save', () => probarEntradasMalas(admin, srv.dir, { ruta: '/purchase/save', forma: 'form', valido,
    // The orchestrator keeps a record of every refused command.
    opcionales, numericos: ['supplier_id', 'product_quantity', 'product_rate', 'grand_total_price'],
    ignorar: ['orquestador_fallos'] }));
});
