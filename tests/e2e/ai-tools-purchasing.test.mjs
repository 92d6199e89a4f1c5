// The agents' purchasing tools through the MCP SDK's client against the real
// binary: a purchase made by the tool stores what the purchase page stores
// for the same purchase (header, lines, pending vouchers, stock, what is
// owed), its figures follow the line arithmetic worked out here, a repeated
// call writes once, the price-variation entry compares with the last cost,
// suppliers and products are found before they are created and keep what an
// update leaves out, the look-up normalises document numbers, and a role
// without the rights is refused before anything is written.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite, BIN } from './harness.mjs';
import { entrarComo, probarCaida } from './crash.mjs';
import { sembrarCompras } from './purchase-support.mjs';
import { agenteConToken, conectarMCP, llamarMCP } from './ai-tools-support.mjs';

let srv, c;
const q = (sql) => sqlite(srv.dir, sql);

before(async () => {
  srv = await startServer();
  sembrarCompras(srv.dir);
  c = await entrarComo(srv.url);
});
after(async () => { await srv?.stop(); });

const COMPRADOR = ['add_purchase', 'add_supplier', 'manage_supplier', 'create_product'];

async function postForm(ruta, pares) {
  const r = await c.fetch(ruta, { method: 'POST', headers: { 'x-csrf-token': c.cookies.get('kovra_csrf'),
    'content-type': 'application/x-www-form-urlencoded', accept: 'application/json' }, body: new URLSearchParams(pares).toString() });
  const texto = await r.text();
  return { status: r.status, texto, json: JSON.parse(texto) };
}

// What a purchase left in the books, without its numbers.
function huella(id) {
  return {
    cabecera: q(`SELECT supplier_id, grand_total_amount, paid_amount, due_amount, total_discount, invoice_discount, total_vat_amnt,
      purchase_date, payment_type, is_credit, document_kind, warehouse_id FROM product_purchase WHERE purchase_id = ${id}`),
    renglones: q(`SELECT product_id, quantity, rate, total_amount, discount, discount_amnt, vat_amnt_per, vat_amnt, batch_id,
      COALESCE(expiry_date, ''), item_type, warehouse_id FROM product_purchase_details WHERE purchase_id = ${id} ORDER BY rowid`),
    asientos: q(`SELECT COAID, Vtype, printf('%.2f', SUM(Debit)), printf('%.2f', SUM(Credit)) FROM acc_vaucher
      WHERE referenceNo = '${id}' GROUP BY COAID, Vtype ORDER BY COAID, Vtype`),
    stock: q(`SELECT product_id, warehouse_id, quantity, unit_cost FROM stock_movement WHERE movement_type = 'purchase'
      AND reference_id = ${id} ORDER BY id`),
  };
}

test('purchase.create stores what the purchase page stores, once, with the line arithmetic', async () => {
  const { token } = await agenteConToken(c, srv.dir, 'Compras', { operador: '1', crear: COMPRADOR });
  const cli = await conectarMCP(srv, token);
  // 2 × 50 less 10 % = 90, VAT 16 % of 90 = 14.40; less 5 on the whole
  // purchase: 99.40, of which 40 paid by method 1.
  const args = {
    supplier_id: 5, chalan_no: 'IA-0001', control_no: '00-IA1', document_kind: 'factura', date: '2026-03-02', discount: '5',
    items: [{ product_id: 'P1', quantity: 2, rate: 50, discount_per: 10, vat_per: 16, batch_no: 'L-7', expiry_date: '2027-01-31' },
      { barcode: '', name: 'Arroz blanco', qty: '3', rate: 0 }],
    payments: [{ amount: 0 }, { amount: '40', method_id: 1 }, 'x'],
  };
  // A negative cost is refused as the purchase page refuses it, and nothing
  // is written (no product created for the line either).
  const negativo = await llamarMCP(cli, 'purchase_create', { ...args, items: [args.items[0], { ...args.items[1], rate: -5 }] });
  assert.deepEqual(negativo, { error: 'el renglón 2 tiene un costo unitario negativo' });
  assert.equal(q("SELECT COUNT(*) FROM product_purchase WHERE chalan_no = 'IA-0001'"), '0');
  // A cost beyond any real figure is refused the same way: before the
  // product another line names is created.
  const caro = await llamarMCP(cli, 'purchase_create', { ...args, items: [{ name: 'Clavos nuevos', qty: 1, rate: 1 }, { ...args.items[0], rate: 1e300 }] });
  assert.deepEqual(caro, { error: 'El campo «rate del renglón 2» debe estar entre 0 y 1000000000000 (llegó 1e+300)' });
  assert.equal(q("SELECT COUNT(*) FROM product_information WHERE product_name = 'Clavos nuevos'"), '0');
  assert.equal(q("SELECT COUNT(*) FROM product_purchase WHERE chalan_no = 'IA-0001'"), '0');
  const r = await llamarMCP(cli, 'purchase_create', args);
  assert.equal(r.status, 'ok', JSON.stringify(r));
  assert.deepEqual({ ...r, purchase_id: 0 }, {
    status: 'ok', purchase_id: 0, supplier_id: 5, date: '2026-03-02', subtotal: 90, discount: 5, vat: 14.4, total: 99.4,
    paid: 40, due: 59.4, items: 2,
    note: 'Compra registrada por el mismo camino que el formulario: stock, lote y asiento contable incluidos.',
  });

  // The page, given the form a person would post for the same purchase.
  const pagina = await postForm('/purchase/save', [
    ['product_id', 'P1'], ['product_quantity', '2.00'], ['product_rate', '50.00'], ['total_price', '90.00'], ['discount_per', '10.00'],
    ['discountvalue', '10.00'], ['vatpercent', '16.00'], ['vatvalue', '14.40'], ['batch_no', 'L-7'], ['expiry_date', '2027-01-31'],
    ['product_id', 'P2'], ['product_quantity', '3.00'], ['product_rate', '0.00'], ['total_price', '0.00'], ['discount_per', '0.00'],
    ['discountvalue', '0.00'], ['vatpercent', '0.00'], ['vatvalue', '0.00'], ['batch_no', ''], ['expiry_date', ''],
    ['multipaytype', '1'], ['pamount_by_method', '40.00'], ['supplier_id', '5'], ['supplier_rif', ''], ['purchase_date', '2026-03-02'],
    ['chalan_no', 'PAG-0001'], ['control_no', '00-PG1'], ['document_kind', 'factura'], ['purchase_details', ''], ['discount', '5.00'],
    ['total_discount', '15.00'], ['total_vat_amnt', '14.40'], ['grand_total_price', '99.40'], ['paid_amount', '40.00'], ['due_amount', '59.40']]);
  assert.equal(pagina.status, 200, pagina.texto);
  const a = huella(r.purchase_id), b = huella(pagina.json.purchase_id);
  assert.deepEqual(a, b);
  assert.notEqual(a.asientos, '');
  assert.notEqual(a.stock, '');
  assert.match(a.cabecera, /^5\|99\.4\|40(\.0)?\|59\.4\|/);

  // The same call again: the purchase path's own key answers the first purchase.
  const otra = await llamarMCP(cli, 'purchase_create', args);
  assert.equal(otra.purchase_id, r.purchase_id, JSON.stringify(otra));
  // The same document on another day is the same purchase to the fingerprint.
  const dup = await llamarMCP(cli, 'purchase_create', { ...args, date: '2026-03-03' });
  assert.equal(dup.status, 'duplicate', JSON.stringify(dup));
  assert.equal(dup.purchase_id, r.purchase_id);
  assert.equal(q("SELECT COUNT(*) FROM product_purchase WHERE chalan_no = 'IA-0001'"), '1');

  // The audit entry of the purchase, under the agent's name.
  assert.match(q(`SELECT new_value FROM audit_log WHERE module = 'ai_operator' AND table_name = 'product_purchase' AND record_id = '${r.purchase_id}' LIMIT 1`),
    /"fecha":"2026-03-02".*"items":2.*"supplier_id":5.*"total":99.4/);

  // P1 was last bought at 50: now 62.50 is 25 % up; P2 at 0 has no entry.
  const sube = await llamarMCP(cli, 'purchase_create', { supplier_id: 5, chalan_no: 'IA-0002', document_kind: 'nota_entrega',
    items: [{ product_id: 'P1', quantity: 1, rate: 62.5 }, { product_id: 'P2', quantity: 1, rate: 3 }] });
  assert.deepEqual(sube.alerta_variacion_precio, [{ product_id: 'P1', name: '', costo_anterior: 50, costo_actual: 62.5, variacion_pct: 25, direccion: 'subió' }]);
  const igual = await llamarMCP(cli, 'purchase_create', { supplier_id: 5, chalan_no: 'IA-0003', document_kind: 'nota_entrega',
    items: [{ product_id: 'P1', quantity: 1, rate: 62.499 }] });
  assert.equal(igual.alerta_variacion_precio, undefined);
  assert.equal(igual.date, q("SELECT date('now', 'localtime')"), 'no date: today');
  await cli.close();
});

test('purchase.create refuses what it cannot check and creates the supplier and products it may', async () => {
  const { token } = await agenteConToken(c, srv.dir, 'Altas', { operador: '1', crear: COMPRADOR });
  const cli = await conectarMCP(srv, token);
  const antes = q('SELECT COUNT(*) FROM product_purchase');
  const linea = { product_id: 'P3', quantity: 1, rate: 10 };
  const casos = [
    [{ items: { a: 1 } }, 'items vacío: una compra necesita al menos un renglón con quantity y rate.'],
    [{ items: [], supplier_id: 999 }, 'items vacío: una compra necesita al menos un renglón con quantity y rate.'],
    [{ items: [linea], supplier_id: 999 }, 'el proveedor 999 no existe en el sistema'],
    [{ items: [linea] }, 'indique supplier_id o supplier_name para saber a quién se le compra.'],
    [{ items: [linea], supplier_name: 'Nadie S.A.' }, 'el proveedor «Nadie S.A.» no está registrado y no se indicó su RIF; el libro de compras exige el RIF para dar de alta la contraparte.'],
    [{ items: [linea, 7], supplier_id: 5 }, 'el renglón 2 no es un objeto válido'],
    [{ items: [{ product_id: 'P3', quantity: 0, qty: 0, rate: 1 }], supplier_id: 5 }, 'el renglón 1 no trae cantidad mayor que cero (quantity)'],
    [{ items: [{ product_id: 'NO-EXISTE', quantity: 1 }], supplier_id: 5 }, 'el renglón 1 no identifica el producto: indique product_id, barcode o name'],
    [{ items: [linea], supplier_id: 5, payments: [{ amount: 5 }] }, 'cada pago necesita method_id (el id del método de pago del sistema); sin él no se sabe de qué cuenta sale el dinero.'],
    [{ items: [linea], supplier_id: 5, payments: [{ amount: '10.01', method_id: 1 }] }, 'los pagos (Bs. 10,01) superan el total de la compra (Bs. 10,00)'],
    // The purchase path's own refusal reaches the model as it is.
    [{ items: [{ product_id: 'P3', quantity: 1, rate: 10, vat_per: 16 }], supplier_id: 5, document_kind: 'factura' }, /^Esta compra va clasificada como FACTURA y trae IVA/],
    // What is no number is refused, never read as nothing or as something else.
    [{ items: [{ product_id: 'P3', quantity: 'muchos', rate: 1 }], supplier_id: 5 }, 'el renglón 1: «quantity» no es un número: «muchos». Escriba la cifra con coma decimal (1.234,56) o con punto (1234.56).'],
    [{ items: [{ product_id: 'P3', quantity: 1, qty: [3], rate: 1 }], supplier_id: 5 }, /^el renglón 1: «qty» no es un número: «\[3\]»/],
    [{ items: [linea], supplier_id: { id: 5 } }, /^«supplier_id» no es un número entero: «\{"id":5\}»/],
    [{ items: [linea], supplier_id: 5, payments: [{ amount: '1e400', method_id: 1 }] }, /^el pago 1: «amount» no es un número: «1e400»/],
    [{ items: [linea], supplier_id: 5, payments: [{ amount: 1e300, method_id: 1 }] }, 'el pago 1 no trae un monto válido (amount).'],
    [{ items: [linea], supplier_name: 'x'.repeat(300), supplier_rif: 'J-22222222-1' }, /^no se pudo dar de alta el proveedor: El campo «supplier_name» admite/],
  ];
  for (const [args, error] of casos) {
    const r = await llamarMCP(cli, 'purchase_create', args);
    assert.ok(r.error, JSON.stringify(args));
    if (typeof error === 'string') assert.equal(r.error, error);
    else assert.match(r.error, error);
  }
  assert.equal(q('SELECT COUNT(*) FROM product_purchase'), antes);
  assert.equal(q("SELECT COUNT(*) FROM supplier_information WHERE rif = 'J222222221'"), '0');

  // A supplier found by name whatever its case; a new one with its RIF, and
  // a new product on the way, both in the journal of the call.
  const hallado = await llamarMCP(cli, 'purchase_create', { supplier_name: '  DISTRIBUIDORA andina c.a. ', chalan_no: 'IA-0100',
    document_kind: 'orden', items: [linea] });
  assert.equal(hallado.supplier_id, 5);
  assert.equal(hallado.supplier_created, undefined);
  const nuevo = await llamarMCP(cli, 'purchase_create', { supplier_name: 'Granos del Sur', supplier_rif: 'J-11111111-0',
    supplier_mobile: '0414-5550000', chalan_no: 'GS-1', document_kind: 'nota_entrega',
    items: [{ name: 'Avena en hojuelas', product_model: '400g', barcode: '7590001000017', unit: 'und', product_vat: 16, quantity: 4, rate: 2.5 }] });
  assert.equal(nuevo.status, 'ok', JSON.stringify(nuevo));
  assert.equal(nuevo.supplier_created, true);
  assert.equal(nuevo.productos_creados.length, 1);
  const pid = nuevo.productos_creados[0].product_id;
  assert.equal(q(`SELECT product_name || '|' || product_model || '|' || barcode || '|' || unit || '|' || printf('%g', product_vat) FROM product_information WHERE product_id = '${pid}'`),
    'Avena en hojuelas|400g|7590001000017|und|16');
  assert.equal(q(`SELECT rif || '|' || mobile FROM supplier_information WHERE supplier_id = ${nuevo.supplier_id}`), 'J111111110|0414-5550000');
  // The new supplier has its payable account, as the supplier screen makes it.
  assert.equal(q(`SELECT COUNT(*) FROM acc_coa WHERE supplier_id = ${nuevo.supplier_id}`), '1');
  // The second time both are found, not created again.
  const otra = await llamarMCP(cli, 'purchase_create', { supplier_name: 'Otro nombre', supplier_rif: 'J-11111111-0', chalan_no: 'GS-2',
    document_kind: 'nota_entrega', items: [{ name: 'AVENA EN HOJUELAS', product_model: '400G', quantity: 1, rate: 2.5 }] });
  assert.deepEqual([otra.supplier_id, otra.supplier_created, otra.productos_creados], [nuevo.supplier_id, undefined, undefined]);
  assert.equal(q("SELECT COUNT(*) FROM product_information WHERE product_name = 'Avena en hojuelas'"), '1');
  await cli.close();
});

test('roles: a role without the rights is refused before anything is written', async () => {
  // No supplier or product creation: the purchase of a known supplier and
  // product goes, an unknown supplier (with its RIF) or product does not.
  // It reads the purchase list, whose rows purchase.find shows.
  const limitado = await agenteConToken(c, srv.dir, 'Limitado', { nivel: 'manager', operador: '1', crear: ['add_purchase'], leer: ['manage_purchase'] });
  const cli = await conectarMCP(srv, limitado.token);
  const nombres = (await cli.listTools()).tools.map((t) => t.name);
  assert.ok(nombres.includes('purchase_create') && nombres.includes('purchase_find'));
  assert.ok(!nombres.includes('supplier_upsert') && !nombres.includes('product_upsert'));
  const prov = await llamarMCP(cli, 'purchase_create', { supplier_name: 'Ferretería Uno', supplier_rif: 'J-87654321-3', items: [{ product_id: 'P3', quantity: 1, rate: 1 }] });
  assert.equal(prov.error, 'el proveedor «Ferretería Uno» no está registrado y su rol no tiene el permiso «add_supplier» para darlo de alta. Cárguelo antes desde Proveedores.');
  const prod = await llamarMCP(cli, 'purchase_create', { supplier_id: 5, items: [{ name: 'Tornillos', quantity: 1, rate: 1 }] });
  assert.equal(prod.error, 'el renglón 1 trae «Tornillos», que no está en el catálogo, y su rol no tiene el permiso «create_product» para darlo de alta. Cárguelo antes desde Productos.');
  // A cost outside its range is refused with its reason (it used to be
  // stored as 0): a negative one in the purchase screen's words.
  for (const [rate, error] of [[-1, 'el renglón 1 tiene un costo unitario negativo'],
    [1e300, 'El campo «rate del renglón 1» debe estar entre 0 y 1000000000000 (llegó 1e+300)']]) {
    const caro = await llamarMCP(cli, 'purchase_create', { supplier_id: 5, items: [{ product_id: 'P3', quantity: 1, rate }] });
    assert.equal(caro.error, error);
  }
  const sup = await cli.callTool({ name: 'supplier_upsert', arguments: { name: 'Ferretería Uno', rif: 'J-87654321-3' } });
  assert.equal(sup.isError, true);
  assert.equal(JSON.parse(sup.content[0].text).blocked, true);
  await cli.close();

  // No purchase right at all, and an agent without operator mode.
  for (const [nombre, opciones] of [['SinCompras', { nivel: 'manager', operador: '1' }], ['Consulta', { operador: '0', crear: COMPRADOR }]]) {
    const { token } = await agenteConToken(c, srv.dir, nombre, opciones);
    const x = await conectarMCP(srv, token);
    const r = await x.callTool({ name: 'purchase_create', arguments: { supplier_id: 5, chalan_no: `R-${nombre}`, items: [{ product_id: 'P3', quantity: 1, rate: 1 }] } });
    assert.equal(r.isError, true, nombre);
    assert.equal(JSON.parse(r.content[0].text).rule, nombre === 'Consulta' ? 'operador' : 'permisos');
    await x.close();
  }
  assert.equal(q("SELECT COUNT(*) FROM product_purchase WHERE chalan_no LIKE 'R-%'"), '0');
  assert.equal(q("SELECT COUNT(*) FROM supplier_information WHERE supplier_name = 'Ferretería Uno'"), '0');
  assert.equal(q("SELECT COUNT(*) FROM product_information WHERE product_name = 'Tornillos'"), '0');
});

test('supplier.upsert and product.upsert find before they create and keep what an update leaves out', async () => {
  const { token } = await agenteConToken(c, srv.dir, 'Catalogo', { operador: '1', crear: COMPRADOR });
  const cli = await conectarMCP(srv, token);
  const s = (args) => llamarMCP(cli, 'supplier_upsert', args);
  assert.deepEqual(await s({ name: ' distribuidora ANDINA c.a.' }), { status: 'ok', created: false, supplier_id: 5, note: 'el proveedor ya estaba registrado; use este id en la compra' });
  assert.equal((await s({ name: 'Cualquier otro', rif: 'j-30123456-7' })).supplier_id, 5, 'the RIF finds it whatever the name');
  assert.deepEqual(await s({}), { error: 'indique name para crear el proveedor, o supplier_id para actualizarlo.' });
  assert.deepEqual(await s({ supplier_id: 5 }), { error: 'El nombre es obligatorio' });
  assert.match((await s({ name: 'Mal RIF', rif: '123' })).error, /^RIF inválido: /);
  const creado = await s({ name: 'Lácteos Llano', rif: 'J-87654321-3', email: 'ventas@llano.test', city: 'Barinas' });
  assert.equal(creado.created, true);
  assert.equal(creado.rif, 'J876543213');
  // An update that names only the phone keeps the e-mail, city and RIF.
  const upd = await s({ supplier_id: creado.supplier_id, name: 'Lácteos del Llano', mobile: '0273-1' });
  assert.equal(upd.created, true);
  assert.equal(q(`SELECT supplier_name || '|' || rif || '|' || email_address || '|' || city || '|' || mobile FROM supplier_information WHERE supplier_id = ${creado.supplier_id}`),
    'Lácteos del Llano|J876543213|ventas@llano.test|Barinas|0273-1');
  assert.equal(q(`SELECT COUNT(*) FROM acc_coa WHERE supplier_id = ${creado.supplier_id}`), '1', 'one payable account');

  const p = (args) => llamarMCP(cli, 'product_upsert', args);
  assert.deepEqual(await p({ name: 'Otro nombre', barcode: '7591001' }), { status: 'ok', created: false, product_id: 'P1', note: 'el producto ya estaba en el catálogo; use este id en la compra' });
  assert.equal((await p({ name: 'café MOLIDO', product_model: '500G' })).product_id, 'P3');
  assert.deepEqual(await p({ product_model: 'x' }), { error: 'indique name para crear el producto, o product_id para actualizarlo.' });
  const prod = await p({ name: 'Azúcar refinada', unit: 'kg', price: '3.5', product_vat: 16 });
  assert.deepEqual(prod, { status: 'ok', created: true, product_id: prod.product_id, name: 'Azúcar refinada' });
  assert.match(prod.product_id, /^\d+$/);
  const viejoTipo = q(`SELECT item_type || '|' || default_warehouse_id FROM product_information WHERE product_id = '${prod.product_id}'`);
  // An update that gives only the price keeps unit, VAT, item type and warehouse.
  assert.equal((await p({ product_id: prod.product_id, price: '4' })).created, false);
  assert.equal(q(`SELECT product_name || '|' || unit || '|' || price || '|' || printf('%g', product_vat) || '|' || item_type || '|' || default_warehouse_id FROM product_information WHERE product_id = '${prod.product_id}'`),
    `Azúcar refinada|kg|4|16|${viejoTipo}`);
  // An unknown id is created under that id, and reported as not created.
  assert.deepEqual(await p({ product_id: 'SKU-77', name: 'Sal' }), { status: 'ok', created: false, product_id: 'SKU-77', name: 'Sal' });
  assert.equal(q("SELECT product_name FROM product_information WHERE product_id = 'SKU-77'"), 'Sal');
  await cli.close();
});

test('purchase.find normalises document numbers and bounds its rows', async () => {
  q(`INSERT INTO product_purchase (purchase_id, chalan_no, control_no, supplier_id, grand_total_amount, paid_amount, due_amount, purchase_date, status, payment_type, document_kind)
     VALUES (9001, 'fa-00 77', '00.55', 5, 10.5, 0, 10.5, '2025-01-10', 1, 1, 'orden'), (9002, 'X-2', '', 5, 3, 3, 0, '2025-02-10', 1, 1, 'factura')`);
  const { token } = await agenteConToken(c, srv.dir, 'Buscador');
  const cli = await conectarMCP(srv, token);
  const f = (args) => llamarMCP(cli, 'purchase_find', args);
  const r = await f({ chalan_no: 'FA0077' });
  assert.equal(r.count, 1);
  assert.deepEqual(r.compras[0], { purchase_id: 9001, date: '2025-01-10', supplier_id: 5, supplier: 'Distribuidora Andina C.A.', chalan_no: 'fa-00 77',
    control_no: '00.55', document_kind: 'orden', kind_label: 'Orden de compra', total: '10.50', paid: '0.00', due: '10.50' });
  assert.equal(r.note, undefined);
  // A stored dot is not removed: the same number without it is not found.
  const sinPunto = await f({ control_no: '0055' });
  assert.equal(sinPunto.count, 0);
  assert.equal(sinPunto.note, 'No hay compras registradas con esos datos: no debería haber duplicado al cargarla, si la clasifica igual.');
  const porFecha = await f({ supplier_name: 'andina', date_from: '2025-02-01', date_to: '2025-02-28', chalan_no: 'x 2' });
  assert.deepEqual(porFecha.compras.map((x) => [x.purchase_id, x.kind_label]), [[9002, 'Factura']]);
  // The bad date is not a condition.
  assert.equal((await f({ date_from: '2025-2-1', chalan_no: 'X2' })).count, 1);
  const muchas = Array.from({ length: 120 }, (_, i) => `(${9100 + i}, 'L-${i}', 5, 1, 0, 1, '2025-03-01', 1, 1)`).join(',');
  q(`INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, paid_amount, due_amount, purchase_date, status, payment_type) VALUES ${muchas}`);
  assert.equal((await f({ limit: 500 })).count, 100);
  assert.equal((await f({ limit: 'muchas' })).count, 25);
  assert.equal((await f({ limit: '3' })).compras[0].purchase_id, 9219, 'newest first');
  await cli.close();
});

test('purchase.create sobrevive a una caída', async () => {
  let token;
  await probarCaida({
    bin: BIN,
    total: 40,
    preparar: async ({ srv: s, cliente }) => {
      sembrarCompras(s.dir);
      ({ token } = await agenteConToken(cliente, s.dir, 'Rafaga', { operador: '1', crear: COMPRADOR }));
    },
    peticion: (i) => ({
      path: '/mcp', headers: { authorization: `Bearer ${token}` },
      json: { jsonrpc: '2.0', id: i, method: 'tools/call', params: { name: 'purchase_create', arguments: {
        supplier_id: 5, chalan_no: `RAF-${i}`, document_kind: 'nota_entrega', date: '2026-02-01', items: [{ product_id: 'P2', quantity: i + 1, rate: 2 }] } } },
    }),
    veces: (dir, i) => Number(sqlite(dir, `SELECT COUNT(*) FROM product_purchase WHERE chalan_no = 'RAF-${i}'`)),
    reenviar: true,
  });
});
