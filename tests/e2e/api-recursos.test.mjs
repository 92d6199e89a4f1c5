// The JSON API's customers, suppliers, warehouses, stock, invoices and
// adjustments against the real binary: each write goes through the write
// orchestrator once, a customer comes with its receivable account, and an
// invoice made through the API is the invoice the page makes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { startServer, sqlite } from './harness.mjs';
import { entrarComo as entrar } from './crash.mjs';
import { cincoRenglones, sembrar } from './invoice-support.mjs';
import { probarEntradasMalas } from './bad-input.mjs';

let srv;
const q = (sql) => sqlite(srv.dir, sql);
const ADMIN = 'kovra2_api_' + '1a'.repeat(32);
const EMPLEADO = 'kovra2_api_' + '2b'.repeat(32);

function clave(uid, usuario, tipo, k) {
  const hash = createHash('sha256').update(k).digest('hex');
  q(`INSERT INTO users (user_id, last_name, first_name, status, api_enabled) VALUES ('${uid}', 'API', '${usuario}', 1, 1);
     INSERT INTO user_login (user_id, username, user_type, status) VALUES ('${uid}', '${usuario}', ${tipo}, 1);
     INSERT INTO api_tokens (user_id, nombre, token_hash) VALUES ('${uid}', '${usuario}', '${hash}');`);
}

before(async () => {
  srv = await startServer();
  sembrar(srv.dir);
  clave('70', 'integrador', 1, ADMIN);
  clave('71', 'mirador', 0, EMPLEADO);
});
after(async () => { await srv?.stop(); });

const api = (method, path, body, k = ADMIN) => fetch(srv.url + path, {
  method,
  headers: { authorization: `Bearer ${k}`, 'content-type': 'application/json' },
  body: body === undefined ? undefined : (typeof body === 'string' ? body : JSON.stringify(body)),
});
const j = async (res) => [res.status, await res.json()];

test('clientes: alta con su cuenta por cobrar, repetición sin duplicar, PUT parcial y borrado completo', async () => {
  const valido = { nombre: 'Comercial Ávila', rif: 'J-12345678-4', telefono: '0212-5550000' };
  // A RIF with a wrong check digit is refused with the API's own text.
  const [stMalo, malo] = await j(await api('POST', '/api/v1/clientes', { nombre: 'X', rif: 'J-12345678-9' }));
  // The refusal says why.
  assert.deepEqual([stMalo, malo], [400, { error: 'API: datos de cliente incompletos o inválidos: documento inválido: el dígito verificador del RIF no es válido' }]);
  // The next receivable code after the highest level-4 one (the seeded chart holds some).
  const previo = Number(q("SELECT IFNULL(MAX(HeadCode), 1131000000) FROM acc_coa WHERE HeadLevel = 4 AND HeadCode LIKE '113100%'"));
  const [st, c] = await j(await api('POST', '/api/v1/clientes', valido));
  assert.equal(st, 200, JSON.stringify(c));
  const id = c.registro_id;
  assert.ok(id > 7);
  assert.equal(q(`SELECT HeadCode || '|' || HeadName || '|' || PHeadName || '|' || HeadType || '|' || isSubType || '|' || subType
                  FROM acc_coa WHERE customer_id = ${id}`), `${Math.max(previo + 1, 1131000001)}|${id}-Comercial Ávila|Clientes|A|0|1`);
  assert.equal(q(`SELECT COUNT(*) FROM acc_subcode WHERE subTypeId = 3 AND referenceNo = '${id}'`), '1');
  assert.equal(q(`SELECT documento_tipo || '|' || phone || '|' || customer_mobile || '|' || create_by FROM customer_information WHERE customer_id = ${id}`),
    'rif|0212-5550000|0212-5550000|70');

  // A company's RIF is checked against the customers: a conflict, even for the very same body.
  assert.deepEqual(await j(await api('POST', '/api/v1/clientes', valido)),
    [409, { error: 'API: ya existe un cliente con ese documento; use PUT para actualizarlo' }]);
  assert.equal(q("SELECT COUNT(*) FROM customer_information WHERE rif = 'J123456784'"), '1');
  // A cédula is not. A customer is no fiscal document: the very same body
  // under the same Idempotency-Key answers the first answer as a repeat,
  // nothing new written; the same key with another body is refused; without
  // a key the same body is a new customer.
  const persona = { nombre: 'Luis Díaz', rif: 'V-8765432' };
  const conClave = (body) => fetch(srv.url + '/api/v1/clientes', {
    method: 'POST',
    headers: { authorization: `Bearer ${ADMIN}`, 'content-type': 'application/json', 'idempotency-key': 'cliente-luis-1' },
    body: JSON.stringify(body),
  });
  const [st1, p1] = await j(await conClave(persona));
  assert.equal(st1, 200, JSON.stringify(p1));
  assert.deepEqual(await j(await conClave(persona)), [200, { registro_id: p1.registro_id, status: 1, duplicado: true }]);
  assert.equal(q("SELECT COUNT(*) || documento_tipo FROM customer_information WHERE rif = 'V8765432'"), '1cedula');
  assert.equal((await conClave({ ...persona, nombre: 'Luis Díaz Otro' })).status, 422);
  assert.equal(q("SELECT COUNT(*) FROM customer_information WHERE rif = 'V8765432'"), '1');
  const [st2, p2] = await j(await api('POST', '/api/v1/clientes', persona));
  assert.equal(st2, 200, JSON.stringify(p2));
  assert.notEqual(p2.registro_id, p1.registro_id);
  assert.equal(p2.duplicado, undefined);
  assert.equal(q("SELECT COUNT(*) || documento_tipo FROM customer_information WHERE rif = 'V8765432'"), '2cedula');

  // A PUT with only a phone keeps the rest and writes both phone columns.
  assert.deepEqual(await j(await api('PUT', `/api/v1/clientes/${id}`, { telefono: '0414-1112233', tipo_documento: 'cedula' })), [200, { status: 1 }]);
  assert.equal(q(`SELECT customer_name || '|' || phone || '|' || customer_mobile || '|' || documento_tipo FROM customer_information WHERE customer_id = ${id}`),
    'Comercial Ávila|0414-1112233|0414-1112233|rif');
  assert.deepEqual(await j(await api('GET', `/api/v1/clientes/${id}`)), [200, { id, nombre: 'Comercial Ávila', rif: 'J123456784' }]);
  assert.deepEqual(await j(await api('GET', '/api/v1/clientes/abc')), [404, { error: 'API: cliente no encontrado' }]);
  const [, lista] = await j(await api('GET', '/api/v1/clientes'));
  assert.equal(lista.total, lista.data.length);
  assert.ok(lista.data.some((x) => x.id === id && x.telefono === '0414-1112233'));

  // An employee's key reads but never writes.
  assert.equal((await api('GET', '/api/v1/clientes', undefined, EMPLEADO)).status, 403);
  assert.deepEqual(await j(await api('DELETE', `/api/v1/clientes/${id}`, undefined, EMPLEADO)), [403, { error: 'Su rol es de solo lectura: no puede eliminar en este módulo.' }]);

  // A customer without documents goes with its account and sub-code.
  assert.deepEqual(await j(await api('DELETE', `/api/v1/clientes/${id}`)), [200, { status: 1 }]);
  assert.equal(q(`SELECT (SELECT COUNT(*) FROM customer_information WHERE customer_id = ${id}) || (SELECT COUNT(*) FROM acc_coa WHERE customer_id = ${id})
                  || (SELECT COUNT(*) FROM acc_subcode WHERE subTypeId = 3 AND referenceNo = '${id}')`), '000');
});

test('proveedores: alta con su cuenta por pagar; contacto y fax no se guardan', async () => {
  const previo = Number(q("SELECT IFNULL(MAX(HeadCode), 2111000000) FROM acc_coa WHERE HeadLevel = 4 AND HeadCode LIKE '21110%'"));
  const [st, p] = await j(await api('POST', '/api/v1/proveedores', { nombre: 'Distribuidora Sur', contacto: 'Luis', fax: '1' }));
  assert.equal(st, 200, JSON.stringify(p));
  assert.equal(q(`SELECT HeadCode || '|' || HeadName || '|' || PHeadName || '|' || HeadType || '|' || isSubType || '|' || subType
                  FROM acc_coa WHERE supplier_id = ${p.registro_id}`), `${Math.max(previo + 1, 2111000001)}|${p.registro_id}-Distribuidora Sur|Proveedores|L|1|4`);
  assert.equal(q(`SELECT COUNT(*) FROM acc_subcode WHERE subTypeId = 4 AND referenceNo = '${p.registro_id}'`), '1');
  // A supplier that does not exist is looked for before its body is read.
  assert.deepEqual(await j(await api('PUT', '/api/v1/proveedores/9999', '')), [404, { error: 'API: proveedor no encontrado' }]);
  assert.deepEqual(await j(await api('PUT', '/api/v1/clientes/9999', '')), [400, { error: 'API: cuerpo vacío o ilegible' }]);
});

test('almacenes y stock: alta recortada, PUT con solo el nombre, borrado protegido y suma firmada', async () => {
  assert.deepEqual(await j(await api('POST', '/api/v1/almacenes', { code: '  WH-API ', name: 'Depósito API' })), [200, { status: 1 }]);
  assert.equal(q("SELECT address || '|' || is_default || '|' || is_active || '|' || kind FROM warehouse WHERE code = 'WH-API'"), '|0|1|venta');
  const id = q("SELECT id FROM warehouse WHERE code = 'WH-API'");
  const [stTipo, tipo] = await j(await api('POST', '/api/v1/almacenes', { code: 'X', name: 'Y', is_default: true }));
  assert.equal(stTipo, 400);
  assert.match(tipo.error, /^API: JSON inválido: /);
  assert.deepEqual(await j(await api('POST', '/api/v1/almacenes', { code: 'WH-API', name: 'Otro' })).then(([s]) => s), 409);
  assert.deepEqual(await j(await api('PUT', `/api/v1/almacenes/${id}`, { name: 'Depósito nuevo', address: 'Calle 1', is_default: 1 })), [200, { status: 1 }]);
  assert.deepEqual(await j(await api('PUT', `/api/v1/almacenes/${id}`, { name: 'Depósito final' })), [200, { status: 1 }]);
  assert.equal(q(`SELECT code || '|' || name || '|' || IFNULL(address,'') || '|' || is_default || '|' || is_active FROM warehouse WHERE id = ${id}`),
    'WH-API|Depósito final||0|1');
  assert.deepEqual(await j(await api('PUT', '/api/v1/almacenes/abc', { name: 'x' })), [404, { error: 'API: almacén no encontrado' }]);
  const main = q("SELECT id FROM warehouse WHERE code = 'WH-MAIN'");
  assert.deepEqual(await j(await api('DELETE', `/api/v1/almacenes/${main}`)),
    [409, { error: 'API: el almacén tiene movimientos de stock y no se puede eliminar' }]);
  q("UPDATE product_information SET default_warehouse_id = 'WH-API' WHERE product_id = 'P5'");
  assert.deepEqual(await j(await api('DELETE', `/api/v1/almacenes/${id}`)),
    [409, { error: 'API: hay productos con este almacén por defecto; reasígnelos primero' }]);
  q("UPDATE product_information SET default_warehouse_id = '' WHERE product_id = 'P5'");
  assert.deepEqual(await j(await api('DELETE', `/api/v1/almacenes/${id}`)), [200, { status: 1 }]);
  assert.equal(q(`SELECT COUNT(*) FROM warehouse WHERE id = ${id}`), '0');

  // The inventory's own figure: every exit kind subtracts (adjustment_remove,
  // return_supplier and transfer_out too), an unposted movement counts nothing.
  q(`INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, unit_cost, reference_type, reference_id, date, is_posted, posted_at, created_at)
     VALUES ('sale', 1, 'WH-MAIN', 3, 2, 'prueba', 0, '2026-01-03', 1, '2026-01-03 00:00:00', '2026-01-03 00:00:00'),
            ('return_supplier', 1, 'WH-MAIN', 2, 2, 'prueba', 0, '2026-01-03', 1, '2026-01-03 00:00:00', '2026-01-03 00:00:00'),
            ('transfer_out', 1, 'WH-MAIN', 1, 2, 'prueba', 0, '2026-01-03', 1, '2026-01-03 00:00:00', '2026-01-03 00:00:00'),
            ('purchase', 10, 'WH-MAIN', 1, 2, 'prueba', 0, '2026-01-03', 1, '2026-01-03 00:00:00', '2026-01-03 00:00:00'),
            ('adjustment_remove', 2, 'WH-OTRO', 5, 2, 'prueba', 0, '2026-01-03', 1, '2026-01-03 00:00:00', '2026-01-03 00:00:00'),
            ('purchase', 2, 'WH-OTRO', 50, 2, 'prueba', 0, '2026-01-03', 0, '2026-01-03 00:00:00', '2026-01-03 00:00:00');`);
  const [stS, stock] = await j(await api('GET', '/api/v1/stock'));
  assert.equal(stS, 200);
  const de = (p, a) => stock.data.find((x) => x.producto === p && x.almacen === a)?.cantidad;
  assert.equal(de('1', 'WH-MAIN'), 94);
  assert.equal(de('2', 'WH-OTRO'), -5);
  // Groups come in product id order, as numbers.
  const ids = stock.data.map((x) => Number(x.producto));
  assert.deepEqual(ids, [...ids].sort((a, b) => a - b));
  q("DELETE FROM stock_movement WHERE reference_type = 'prueba'");
});

// The five lines on credit: nothing paid, the whole total due.
function aCredito() {
  const f = cincoRenglones({ saleType: 'credit' });
  f.set('paid_amount', '0');
  f.set('due_amount', f.get('grand_total_price'));
  return f;
}

test('una factura por la API es la misma que hace la página: números, asiento, stock y por cobrar', async () => {
  // The page's invoice first.
  const c = await entrar(srv.url);
  const pagina = await c.fetch('/invoice/save', {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': c.cookies.get('kovra_csrf') },
    body: aCredito().toString(),
  });
  const dp = await pagina.json();
  assert.equal(pagina.status, 200, JSON.stringify(dp));

  // The same five lines through the API, products by code.
  // Lines name their product by code or by internal id (P2 is id 2).
  const form = aCredito();
  const lineas = form.getAll('product_id').map((p, i) => ({
    producto: p === 'P2' ? '2' : p, cantidad: form.getAll('product_quantity')[i], precio: form.getAll('product_rate')[i],
    total: form.getAll('total_price')[i], descuento: '0.00', descuento_porc: '0', iva: form.getAll('vatvalue')[i], iva_porc: '16',
  }));
  const cuerpo = { cliente_id: '7', tipo_venta: 'credit', lineas, iva_total: form.get('total_vat_amnt'), total: form.get('grand_total_price'), pagado: '0', pendiente: form.get('due_amount') };
  const [st, d] = await j(await api('POST', '/api/v1/facturas', cuerpo));
  assert.equal(st, 200, JSON.stringify(d));
  assert.equal(d.msg, 'Factura registrada');
  assert.equal(d.invoice_id, dp.invoice_id + 1);
  const ctl = (n) => Number(n.split('-')[1]);
  assert.equal(ctl(d.control_no), ctl(dp.control_no) + 1);

  const fila = (no) => q(`SELECT printf('%.2f|%.2f|%.2f|%s', total_amount, paid_amount, due_amount, customer_id) FROM invoice WHERE invoice_id = ${no}`);
  assert.equal(fila(d.invoice_id), fila(dp.invoice_id));
  const asiento = (no) => q(`SELECT printf('%.2f|%.2f|%d', SUM(Debit), SUM(Credit), COUNT(*)) FROM acc_vaucher WHERE referenceNo = '${no}'`);
  assert.equal(asiento(d.invoice_id), asiento(dp.invoice_id));
  const salidas = (no) => q(`SELECT group_concat(product_id || ':' || quantity, ',') FROM (SELECT m.product_id, m.quantity FROM stock_movement m
    JOIN invoice i ON CAST(i.id AS TEXT) = CAST(m.reference_id AS TEXT) WHERE m.movement_type = 'sale' AND i.invoice_id = ${no} ORDER BY m.product_id)`);
  assert.equal(salidas(d.invoice_id), salidas(dp.invoice_id));
  assert.notEqual(salidas(d.invoice_id), '');
  // The invoice is the key's user's.
  assert.equal(q(`SELECT sales_by FROM invoice WHERE invoice_id = ${d.invoice_id}`), '70');

  // It shows in the page's list and the API reads it back with its lines.
  const lista = await c.fetch('/invoice/list/data', {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': c.cookies.get('kovra_csrf') },
    body: 'draw=1&start=0&length=10',
  });
  assert.ok((await lista.json()).data.some((x) => x.invoice_no === d.invoice_id));
  const [stU, una] = await j(await api('GET', `/api/v1/facturas/${d.invoice_id}`));
  assert.equal(stU, 200);
  assert.equal(una.lineas.length, 5);
  assert.equal(una.lineas[0].codigo, 'P1');
  const [, todas] = await j(await api('GET', '/api/v1/facturas'));
  assert.equal(todas.data[0].invoice_no, d.invoice_id);

  // Refusals: no line, a number where a text goes, an employee's key.
  assert.deepEqual(await j(await api('POST', '/api/v1/facturas', { cliente_id: '7', lineas: [] })),
    [400, { error: 'API: la factura necesita al menos una línea' }]);
  const [stN, n] = await j(await api('POST', '/api/v1/facturas', { cliente_id: 7, lineas }));
  assert.equal(stN, 400);
  assert.match(n.error, /^API: JSON inválido: /);
  assert.equal((await api('POST', '/api/v1/facturas', cuerpo, EMPLEADO)).status, 403);
  assert.equal(q('SELECT COUNT(*) FROM invoice'), '2');
});

test('un ajuste por la API mueve el stock como el de la página', async () => {
  const antes = q("SELECT COUNT(*) FROM stock_movement");
  const [st, d] = await j(await api('POST', '/api/v1/inventario/ajustes', {
    almacen: 'WH-MAIN', fecha: '2026-01-05', referencia: 'API-AJ', nota: 'conteo', items: [{ producto: 'P3', cantidad: '4', razon: 'sobrante' }],
  }));
  assert.equal(st, 200, JSON.stringify(d));
  assert.equal(d.msg, 'Ajuste registrado');
  assert.equal(Number(q('SELECT COUNT(*) FROM stock_movement')), Number(antes) + 1);
  const [, aj] = await j(await api('GET', '/api/v1/ajustes'));
  assert.equal(aj.data[0].referencia, 'API-AJ');
  const [, mov] = await j(await api('GET', '/api/v1/movimientos'));
  assert.equal(mov.total, mov.data.length);
  assert.ok(mov.data.some((m) => m.producto === '3' && m.cantidad === 4));
  assert.equal(q("SELECT product_id FROM store_adjustment_details ORDER BY rowid DESC LIMIT 1"), 'P3');
  assert.deepEqual(await j(await api('POST', '/api/v1/inventario/ajustes', { almacen: 'WH-MAIN', items: [] })),
    [400, { error: 'API: el ajuste necesita al menos un producto' }]);
});

test('recursos genéricos: lista envuelta, reservas del super administrador y paso por la ruta de la página', async () => {
  const MAESTRO = 'kovra2_api_' + '3c'.repeat(32);
  clave('72', 'maestro_api', 1, MAESTRO);
  q(`INSERT INTO sec_role (type, level) VALUES ('api_maestro', 'master');
     INSERT INTO sec_userrole (user_id, roleid, createby, createdate) SELECT '72', id, '1', '2026-01-01' FROM sec_role WHERE type = 'api_maestro';`);
  // The roles route answers a bare array: it comes wrapped with its count.
  const [stR, roles] = await j(await api('GET', '/api/v1/roles', undefined, MAESTRO));
  assert.equal(stR, 200);
  assert.equal(roles.total, roles.data.length);
  assert.ok(roles.data.some((x) => x.type === 'api_maestro'));
  // The users route answers an object: it passes unchanged.
  const [stU, usuarios] = await j(await api('GET', '/api/v1/usuarios', undefined, MAESTRO));
  assert.equal(stU, 200);
  assert.equal(usuarios.total, undefined);
  assert.ok(Array.isArray(usuarios.data));

  // An administrator's key: the master routes are refused, the rest served.
  for (const [m, p] of [['GET', '/api/v1/usuarios'], ['GET', '/api/v1/roles'], ['POST', '/api/v1/permisos_roles'], ['GET', '/api/v1/modulos']])
    assert.deepEqual(await j(await api(m, p, m === 'POST' ? {} : undefined)), [403, { error: 'Esta pantalla es solo para el superadministrador.' }], p);
  const [stC, cot] = await j(await api('GET', '/api/v1/cotizaciones?length=5&start=0&draw=7'));
  assert.equal(stC, 200, JSON.stringify(cot));
  assert.equal(cot.draw, 7);
  const [stD, d] = await j(await api('GET', '/api/v1/compras?draw='));
  assert.equal(stD, 200, JSON.stringify(d));
  assert.equal(d.draw, 1);

  // A save with a JSON body becomes the page's form; the record is the page's.
  const [stG, g] = await j(await api('POST', '/api/v1/categorias', { category_name: 'Desde la API', parent_id: null }));
  assert.equal(stG, 200, JSON.stringify(g));
  assert.equal(q("SELECT COUNT(*) FROM product_category WHERE category_name = 'Desde la API'"), '1');
  const [stB, b] = await j(await api('POST', '/api/v1/categorias', '[1]'));
  assert.equal(stB, 400);
  assert.match(b.error, /^API: JSON inválido: /);
  // An id with a slash stays one path segment of the delete route.
  const cat = q("SELECT category_id FROM product_category WHERE category_name = 'Desde la API'");
  assert.deepEqual(await j(await api('DELETE', `/api/v1/categorias/${encodeURIComponent(cat + '/x')}`)),
    [404, { error: 'Categoría no encontrada' }]);
  assert.equal(q("SELECT COUNT(*) FROM product_category WHERE category_name = 'Desde la API'"), '1');
  assert.deepEqual((await j(await api('DELETE', `/api/v1/categorias/${cat}`)))[0], 200);
  assert.equal(q("SELECT COUNT(*) FROM product_category WHERE category_name = 'Desde la API'"), '0');
  // Deleting what is not there reports nothing deleted.
  assert.deepEqual(await j(await api('DELETE', `/api/v1/categorias/${cat}`)), [404, { error: 'Categoría no encontrada' }]);

  // An employee's key writes nothing, whatever the resource.
  assert.deepEqual(await j(await api('POST', '/api/v1/categorias', { category_name: 'No' }, EMPLEADO)),
    [403, { error: 'Su rol es de solo lectura: no puede crear en este módulo.' }]);

  // A manager whose role opens CRM reaches module 12 by the API's table, but
  // the page keeps the HR screens to the HR directories: the in-process call
  // meets the page's own permission layer and is refused there too.
  const GERENTE = 'kovra2_api_' + '4d'.repeat(32);
  clave('73', 'gerente_crm', 0, GERENTE);
  q(`INSERT INTO sec_role (type, level) VALUES ('api_crm', 'manager');
     INSERT INTO sec_userrole (user_id, roleid, createby, createdate) SELECT '73', id, '1', '2026-01-01' FROM sec_role WHERE type = 'api_crm';
     INSERT INTO role_permission (role_id, fk_module_id, \`create\`, \`read\`, \`update\`, \`delete\`)
       SELECT r.id, m.id, 1, 1, 1, 1 FROM sec_role r, sub_module m WHERE r.type = 'api_crm' AND m.directory = 'crm';`);
  const [stCrm, crm] = await j(await api('GET', '/api/v1/contactos', undefined, GERENTE));
  assert.equal(stCrm, 200, JSON.stringify(crm));
  const [stHr, hr] = await j(await api('GET', '/api/v1/empleados', undefined, GERENTE));
  assert.equal(stHr, 403, JSON.stringify(hr));
  const antes = q('SELECT COUNT(*) FROM hr_employee');
  const [stHs] = await j(await api('POST', '/api/v1/empleados', { first_name: 'X', last_name: 'Y', code: 'E-API' }, GERENTE));
  assert.equal(stHs, 403);
  assert.equal(q('SELECT COUNT(*) FROM hr_employee'), antes);

  // A manager granted every screen of module 1 (invoices and costs) is no
  // holder of the delivery orders, which the page keeps to module 15: the
  // API refuses the call by the same rule and no order is written.
  const VENTAS = 'kovra2_api_' + '5e'.repeat(32);
  clave('74', 'gerente_ventas', 0, VENTAS);
  q(`INSERT INTO sec_role (type, level) VALUES ('api_ventas', 'manager');
     INSERT INTO sec_userrole (user_id, roleid, createby, createdate) SELECT '74', id, '1', '2026-01-01' FROM sec_role WHERE type = 'api_ventas';
     INSERT INTO role_permission (role_id, fk_module_id, \`create\`, \`read\`, \`update\`, \`delete\`)
       SELECT r.id, m.id, 1, 1, 1, 1 FROM sec_role r, sub_module m WHERE r.type = 'api_ventas' AND m.mid = 1;`);
  const ordenes = q('SELECT COUNT(*) FROM delivery_order');
  assert.deepEqual(await j(await api('POST', '/api/v1/ordenes_entrega', { customer_id: '7', product_id: ['1'], quantity: ['1'] }, VENTAS)),
    [403, { error: 'Su rol no tiene el permiso «create_quotation» o «manage_quotation» (crear) en Roles y Permisos.' }]);
  assert.equal(q('SELECT COUNT(*) FROM delivery_order'), ordenes);
  // A right on one cost screen is no right on the invoices of the same
  // module: the key of a timesheet clerk issues no invoice.
  const HORAS = 'kovra2_api_' + '8b'.repeat(32);
  clave('78', 'horas', 0, HORAS);
  q(`INSERT INTO sec_role (type, level) VALUES ('api_horas', 'manager');
     INSERT INTO sec_userrole (user_id, roleid, createby, createdate) SELECT '78', id, '1', '2026-01-01' FROM sec_role WHERE type = 'api_horas';
     INSERT INTO role_permission (role_id, fk_module_id, \`create\`, \`read\`, \`update\`, \`delete\`)
       SELECT r.id, m.id, 1, 1, 0, 0 FROM sec_role r, sub_module m WHERE r.type = 'api_horas' AND m.directory = 'cost_timesheet';`);
  const facturas = q('SELECT COUNT(*) FROM invoice');
  const FACTURAS = '«new_invoice» o «manage_invoice»';
  for (const [m, p, falta] of [['POST', '/api/v1/facturas', `${FACTURAS} (crear)`], ['GET', '/api/v1/facturas', '«manage_invoice» (leer)'],
    ['POST', '/api/v1/notas_credito', `${FACTURAS} (crear)`]])
    assert.deepEqual(await j(await api(m, p, m === 'POST' ? { customer_id: '7', product_id: ['1'], qty: ['1'] } : undefined, HORAS)),
      [403, { error: `Su rol no tiene el permiso ${falta} en Roles y Permisos.` }], `${m} ${p}`);
  assert.equal(q('SELECT COUNT(*) FROM invoice'), facturas);

  // The same body with an administrator's key is the page's order.
  const [stO, o] = await j(await api('POST', '/api/v1/ordenes_entrega', { customer_id: '7', product_id: ['1'], quantity: ['1'] }));
  assert.equal(stO, 200, JSON.stringify(o));
  assert.equal(q(`SELECT COUNT(*) FROM delivery_order_detail WHERE delivery_order_id = ${o.id}`), '1');
});

test('entradas malas en las escrituras de la API: 4xx, mensaje claro y nada escrito', async () => {
  // A client of the API: its key instead of a session and a form token.
  const cliente = {
    cookies: new Map(),
    fetch: (ruta, op) => fetch(srv.url + ruta, { ...op, headers: { ...op.headers, authorization: `Bearer ${ADMIN}` } }),
  };
  const linea = { producto: 'P1', cantidad: '1', precio: '10.00', total: '10.00', iva: '1.60', iva_porc: '16' };
  q(`INSERT OR IGNORE INTO supplier_information (supplier_id, supplier_name, address2, status, rif)
     VALUES (41, 'Proveedor Malo C.A.', '', 1, 'J301234567')`);
  const tabla = [
    { ruta: '/api/v1/clientes', valido: { nombre: 'Cliente Malo' }, largos: { nombre: 255 } },
    { ruta: '/api/v1/proveedores', valido: { nombre: 'Proveedor Malo' } },
    { ruta: '/api/v1/almacenes', valido: { code: 'WH-MALO', name: 'Malo' } },
    // A blank total is worked out from the lines (VAT included), and what
    // is due counts only for a sale type of its own.
    { ruta: '/api/v1/facturas', valido: { cliente_id: '7', lineas: [linea] }, opcionales: { total: '11.60', pendiente: '11.60' } },
    // Without a warehouse the page's adjustment takes the default one.
    { ruta: '/api/v1/inventario/ajustes', valido: { items: [{ producto: 'P1', cantidad: '1' }] }, opcionales: { almacen: 'WH-MAIN' } },
    // A purchase's members are the purchase form's fields; its figures left
    // out are the purchase's to work out.
    { ruta: '/api/v1/compras', valido: { supplier_id: '41', lineas: [{ producto: 'P1', cantidad: '1', precio: '10.00' }] },
      opcionales: { chalan_no: 'F-MALA', document_kind: 'nota_entrega', grand_total_price: '10.00' } },
  ];
  for (const { ruta, valido, opcionales } of tabla)
    await probarEntradasMalas(cliente, srv.dir, { ruta, forma: 'json', valido, opcionales, ignorar: ['api_tokens'] });
});

test('agentes y tareas de IA: solo con la clave de un super administrador, por las rutas de sus pantallas', async () => {
  const MAESTRO = 'kovra2_api_' + '6f'.repeat(32);
  clave('75', 'maestro_ia', 1, MAESTRO);
  q(`INSERT INTO sec_role (type, level) VALUES ('api_maestro_ia', 'master');
     INSERT INTO sec_userrole (user_id, roleid, createby, createdate) SELECT '75', id, '1', '2026-01-01' FROM sec_role WHERE type = 'api_maestro_ia';
     INSERT INTO sec_role (id, type, level, is_system) VALUES (960, 'Analista IA', 'manager', 0);
     INSERT INTO ai_providers (name, vendor, is_active) SELECT 'Pralune', 'pralune', 1 WHERE NOT EXISTS (SELECT 1 FROM ai_providers);`);
  // An administrator's key (a fresh one: the earlier tests spent the
  // first one's calls): the AI screens are the super administrator's.
  const ADMIN2 = 'kovra2_api_' + '7a'.repeat(32);
  clave('76', 'integrador_ia', 1, ADMIN2);
  for (const p of ['/api/v1/agentes_ia', '/api/v1/tareas_ia'])
    assert.deepEqual(await j(await api('POST', p, { name: 'X' }, ADMIN2)), [403, { error: 'Esta pantalla es solo para el superadministrador.' }], p);
  assert.deepEqual(await j(await api('DELETE', '/api/v1/tareas_ia/1', undefined, ADMIN2)), [403, { error: 'Esta pantalla es solo para el superadministrador.' }]);

  const [stA, a] = await j(await api('POST', '/api/v1/agentes_ia', { name: 'Cobranza API', role_id: 960 }, MAESTRO));
  assert.deepEqual([stA, a.msg], [200, 'Agente creado'], JSON.stringify(a));
  const agente = q("SELECT id FROM ai_agent WHERE name = 'Cobranza API'");
  const [stT, t] = await j(await api('POST', '/api/v1/tareas_ia',
    { agent_id: Number(agente), name: 'Cartera', instructions: 'Resume.', schedule_type: 'daily', schedule_value: 7 }, MAESTRO));
  assert.deepEqual([stT, t.msg], [200, 'Tarea creada'], JSON.stringify(t));
  // A partial update through the API changes only what it sends.
  assert.equal((await api('POST', '/api/v1/tareas_ia', { id: t.id, enabled: false }, MAESTRO)).status, 200);
  assert.equal(q(`SELECT name || '|' || schedule_type || '|' || schedule_value || '|' || enabled || '|' || agent_id FROM ai_task WHERE id = ${t.id}`),
    `Cartera|daily|7|0|${agente}`);
  assert.deepEqual(await j(await api('POST', '/api/v1/tareas_ia', { agent_id: 999, name: 'X', instructions: 'Y' }, MAESTRO)),
    [404, { error: 'Agente no encontrado' }]);

  // Bad input. The generic resources hand every JSON value to the page's
  // form as text (an object as its JSON), so the page's own checks decide.
  const tareas = q('SELECT COUNT(*) FROM ai_task');
  const valido = { agent_id: Number(agente), name: 'T', instructions: 'I' };
  for (const [cuerpo, estado, error] of [
    [{ ...valido, name: undefined }, 400, 'Nombre e instrucciones son obligatorios'],
    [{ ...valido, instructions: ' ' }, 400, 'Nombre e instrucciones son obligatorios'],
    [{ ...valido, agent_id: 'abc' }, 404, 'Agente no encontrado'],
    [{ ...valido, agent_id: 1e300 }, 404, 'Agente no encontrado'],
    [{ ...valido, name: 'x'.repeat(151) }, 400, 'El nombre de la tarea admite hasta 150 caracteres'],
  ]) assert.deepEqual(await j(await api('POST', '/api/v1/tareas_ia', cuerpo, MAESTRO)), [estado, { error }], JSON.stringify(cuerpo).slice(0, 80));
  const [stU, u] = await j(await fetch(srv.url + '/api/v1/tareas_ia', { method: 'POST',
    headers: { authorization: `Bearer ${MAESTRO}`, 'content-type': 'application/json' },
    body: Buffer.concat([Buffer.from(`{"agent_id":${agente},"instructions":"I","name":"`), Buffer.from([0xff, 0xfe]), Buffer.from('"}')]) }));
  assert.equal(stU, 400);
  assert.match(u.error, /^API: JSON inválido: /);
  assert.equal(q('SELECT COUNT(*) FROM ai_task'), tareas);

  assert.deepEqual((await j(await api('DELETE', `/api/v1/tareas_ia/${t.id}`, undefined, MAESTRO)))[0], 200);
  assert.deepEqual((await j(await api('DELETE', `/api/v1/agentes_ia/${agente}`, undefined, MAESTRO)))[0], 200);
  assert.equal(q(`SELECT COUNT(*) FROM ai_task WHERE id = ${t.id}`) + q(`SELECT COUNT(*) FROM ai_agent WHERE id = ${agente}`), '00');
});

test('a key refused five times is locked on that endpoint only: its allowed calls and auth/verify go on', async () => {
  const CURIOSO = 'kovra2_api_' + '8e'.repeat(32);
  clave('79', 'curioso', 0, CURIOSO);
  const factura = { cliente_id: '7', lineas: [{ producto: 'P1', cantidad: '1', precio: '10', total: '10' }] };
  for (let i = 0; i < 5; i++) assert.equal((await api('POST', '/api/v1/facturas', factura, CURIOSO)).status, 403, `intento ${i + 1}`);
  assert.deepEqual(await j(await api('POST', '/api/v1/facturas', factura, CURIOSO)), [429, { error: 'API: demasiadas llamadas; espere unos minutos' }]);
  assert.equal((await api('GET', '/api/v1/auth/verify', undefined, CURIOSO)).status, 200);
  // Another endpoint it may not use still answers for itself.
  assert.equal((await api('GET', '/api/v1/clientes', undefined, CURIOSO)).status, 403);
});
