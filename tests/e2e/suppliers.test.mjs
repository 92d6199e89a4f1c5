// Suppliers over HTTP: the payable account and sub-code of each new
// supplier, the permission checks of the screens, the list with purchase
// sums and ledger balance, the ledger and the balanced opening balance, the
// look-ups, the guarded delete, the pages, and the bad-input table.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { probarEntradasMalas } from './bad-input.mjs';

let srv, master, lector;

// Tables of modules still to come that the delete guard and the list read;
// created here only when their module has not made them.
const AJENAS = `
  CREATE TABLE IF NOT EXISTS product_purchase (id INTEGER PRIMARY KEY AUTOINCREMENT, supplier_id INTEGER,
    grand_total_amount REAL, paid_amount REAL, due_amount REAL);
  CREATE TABLE IF NOT EXISTS accounts_payable (id INTEGER PRIMARY KEY AUTOINCREMENT, supplier_id INTEGER);
  CREATE TABLE IF NOT EXISTS vat_retention (id INTEGER PRIMARY KEY AUTOINCREMENT, supplier_id INTEGER);
  CREATE TABLE IF NOT EXISTS islr_retention (id INTEGER PRIMARY KEY AUTOINCREMENT, supplier_id INTEGER);`;

before(async () => {
  srv = await startServer();
  master = await entrar(srv.url, 'admin', 'tovik482');
  sqlite(srv.dir, AJENAS);
  // A manager who may only read the supplier list.
  const md5 = createHash('md5').update('clave123').digest('hex');
  sqlite(srv.dir, `
    INSERT INTO users (user_id, last_name, first_name, status) VALUES ('901', 'Lee', 'Luis', 1);
    INSERT INTO user_login (user_id, username, password, user_type, status) VALUES ('901', 'lector', '${md5}', 2, 1);
    INSERT INTO sec_role (id, type, level) VALUES (901, 'Lectura', 'manager');
    INSERT INTO sec_userrole (user_id, roleid, createby, createdate) VALUES ('901', 901, '1', '2026-01-01 00:00:00');
    INSERT INTO role_permission (fk_module_id, role_id, "create", "read", "update", "delete")
      SELECT id, 901, 0, 1, 0, 0 FROM sub_module WHERE directory = 'manage_supplier';`);
  lector = await entrar(srv.url, 'lector', 'clave123');
});
after(async () => { await srv?.stop(); });

function postar(c, path, campos, raw) {
  return c.fetch(path, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': c.cookies.get('kovra_csrf') },
    body: raw ?? new URLSearchParams(campos).toString(),
  });
}
async function json(res) { return { status: res.status, body: await res.json() }; }
const q = (sql) => sqlite(srv.dir, sql);
const huella = () => q(`SELECT (SELECT count(*) FROM supplier_information) || '/' || (SELECT count(*) FROM acc_coa) || '/' ||
  (SELECT count(*) FROM acc_subcode) || '/' || (SELECT count(*) FROM acc_transaction) || '/' ||
  (SELECT group_concat(supplier_name || coalesce(rif, ''), ',') FROM supplier_information)`);

// J87654321: 12 + 8·3+7·2+6·7+5·6+4·5+3·4+2·3+1·2 = 162; 162 mod 11 = 8 → check digit 3.
const RIF = 'J876543213';

test('un proveedor nuevo recibe su cuenta por pagar 2111000001 y su subcuenta; el lector no puede crear', async () => {
  const r = await json(await postar(master, '/supplier/save', { supplier_name: 'Distribuidora Sur', rif: 'J-87654321-3' }));
  assert.equal(r.status, 200);
  const id = r.body.supplier_id;
  assert.deepEqual(r.body, { status: 1, msg: 'Guardado correctamente', supplier_id: id, redirect: '/supplier/list' });
  assert.equal(q(`SELECT HeadCode || '|' || HeadName || '|' || PHeadName || '|' || HeadType || '|' || subType FROM acc_coa WHERE supplier_id = '${id}'`),
    `2111000001|${id}-Distribuidora Sur|Proveedores|L|4`);
  assert.equal(q(`SELECT subTypeId || '|' || referenceNo FROM acc_subcode WHERE name = 'Distribuidora Sur'`), `4|${id}`);

  const antes = huella();
  assert.deepEqual(await json(await postar(lector, '/supplier/save', { supplier_name: 'No' })),
    { status: 403, body: { error: 'Su rol no tiene el permiso «add_supplier» o «manage_supplier» (crear) en Roles y Permisos.' } });
  assert.deepEqual(await json(await postar(master, '/supplier/save', { supplier_name: 'Otro', rif: RIF })),
    { status: 409, body: { error: `Este RIF ya está registrado para el proveedor «Distribuidora Sur» (id ${id}). Corrige el RIF o usa el proveedor existente.` } });
  assert.equal(huella(), antes);
  // The reader sees the list.
  const lista = await (await lector.fetch('/supplier/list/data?draw=1')).json();
  assert.equal(lista.recordsTotal, 1);
});

test('lista, mayor y saldo inicial: el par de filas cuadra y el saldo contable sube', async () => {
  const id = q("SELECT supplier_id FROM supplier_information WHERE supplier_name = 'Distribuidora Sur'");
  q(`INSERT INTO product_purchase (purchase_id, chalan_no, status, payment_type, supplier_id, grand_total_amount, paid_amount, due_amount)
    VALUES (1, '', 1, 1, ${id}, 300, 100, 200)`);
  assert.deepEqual(await json(await postar(master, `/supplier/previous-balance/${id}`, { balance: '500' })),
    { status: 200, body: { status: 1, msg: 'Balance anterior aplicado', redirect: '/supplier/list' } });
  assert.equal(q("SELECT sum(Debit) || '|' || sum(Credit) FROM acc_transaction WHERE Vtype = 'PR Balance'"), '500|500');
  const fila = (await (await master.fetch('/supplier/list/data?draw=1')).json()).data[0];
  assert.deepEqual(fila, { id: Number(id), name: 'Distribuidora Sur', mobile: '', address: '', city: '',
    compras: '300.00', pagado: '100.00', por_pagar: '200.00', balance: '500.00' });
  const mayor = await (await master.fetch(`/supplier/ledger/${id}/data`)).json();
  assert.equal(mayor.balance, '500.00');
  assert.equal(mayor.data.length, 1);
  assert.equal(mayor.data[0].credit, 500);
  assert.deepEqual(mayor.documentos, { Compras: '300.00', Pagado: '100.00', PorPagar: '200.00' });
  // The ledger needs supplier_ledger: the reader is refused.
  assert.equal((await lector.fetch(`/supplier/ledger/${id}/data`)).status, 403);
});

test('búsqueda, lista desplegable, guardia de borrado y borrado', async () => {
  const id = q("SELECT supplier_id FROM supplier_information WHERE supplier_name = 'Distribuidora Sur'");
  const s = await (await master.fetch('/supplier/search?term=sur')).json();
  assert.deepEqual(s.map((x) => x.label), ['Distribuidora Sur']);
  assert.deepEqual(await (await master.fetch('/supplier/dropdown')).json(), [{ id: Number(id), text: 'Distribuidora Sur' }]);
  const r = await json(await postar(master, `/supplier/delete/${id}`, {}));
  assert.equal(r.status, 400);
  assert.match(r.body.error, /^No se puede eliminar el proveedor: tiene 1 compras\. Conserve el registro/);
  const nuevo = (await json(await postar(master, '/supplier/save', { supplier_name: 'Efímero' }))).body.supplier_id;
  assert.equal((await postar(lector, `/supplier/delete/${nuevo}`, {})).status, 403);
  assert.deepEqual(await json(await postar(master, `/supplier/delete/${nuevo}`, {})),
    { status: 200, body: { status: 1, msg: 'Eliminado', redirect: '/supplier/list' } });
  assert.equal(q(`SELECT count(*) FROM acc_coa WHERE supplier_id = '${nuevo}'`), '0');
  assert.deepEqual(await json(await postar(master, '/supplier/delete/99999', {})), { status: 404, body: { error: 'Proveedor no encontrado' } });
});

test('entradas malas: 4xx con mensaje en español y nada escrito', async () => {
  const id = q("SELECT supplier_id FROM supplier_information WHERE supplier_name = 'Distribuidora Sur'");
  // Over the field's own limit, under the frame's limit for any form field.
  const mega = 'x'.repeat(2000);
  const casos = [
    ['/supplier/save', {}, 400, 'El nombre es obligatorio'],
    ['/supplier/save', { supplier_name: 'X', rif: 'J-12345678-9' }, 400, 'RIF inválido: el dígito verificador del RIF no es válido'],
    ['/supplier/save', { supplier_name: 'X', rif: '12345' }, 400, 'RIF inválido: el RIF debe tener 10 caracteres (ej: J123456789)'],
    ['/supplier/save', { supplier_name: mega }, 400, 'El campo «supplier_name» admite como máximo 255 caracteres'],
    ['/supplier/save', { supplier_name: 'X', address2: mega }, 400, 'El campo «address2» admite como máximo 1000 caracteres'],
    [`/supplier/previous-balance/${id}`, { balance: '0' }, 400, 'Monto inválido'],
    [`/supplier/previous-balance/${id}`, { balance: '9'.repeat(30) }, 400, 'Monto inválido'],
    [`/supplier/previous-balance/${id}`, { balance: mega }, 400, 'El campo «balance» admite como máximo 40 caracteres'],
    ['/supplier/previous-balance/99999', { balance: '5' }, 404, 'Proveedor no encontrado'],
  ];
  const antes = huella();
  for (const [ruta, campos, status, error, raw] of casos) {
    const r = await json(await postar(master, ruta, campos, raw));
    assert.deepEqual(r, { status, body: { error } }, `${ruta} ${raw ?? JSON.stringify(campos).slice(0, 80)}`);
  }
  assert.equal(huella(), antes);
});

test('las páginas de proveedores se muestran y un proveedor desconocido es 404', async () => {
  const id = q("SELECT supplier_id FROM supplier_information WHERE supplier_name = 'Distribuidora Sur'");
  const paginas = [
    ['/supplier/list', 'Proveedores'], ['/supplier/add', 'Añadir Proveedor'], [`/supplier/edit/${id}`, 'value="Distribuidora Sur"'],
    ['/supplier/ledger', 'Libro Mayor de Proveedores'], [`/supplier/ledger/${id}`, 'Libro Mayor: Distribuidora Sur'],
  ];
  for (const [ruta, texto] of paginas) {
    const r = await master.fetch(ruta);
    assert.equal(r.status, 200, ruta);
    assert.ok((await r.text()).includes(texto), `${ruta}: ${texto}`);
  }
  for (const ruta of ['/supplier/edit/99999', '/supplier/ledger/99999']) {
    const r = await master.fetch(ruta);
    assert.equal(r.status, 404, ruta);
    assert.equal((await r.text()).trim(), 'Proveedor no encontrado');
  }
  // The ledger picker is refused to a role without supplier_ledger.
  assert.equal((await lector.fetch('/supplier/ledger')).status, 403);
});

test('la tabla común de entradas malas sobre las rutas que escriben', async (t) => {
  const id = q("SELECT supplier_id FROM supplier_information WHERE supplier_name = 'Distribuidora Sur'");
  const rutas = [
    { ruta: '/supplier/save', forma: 'form', valido: { supplier_name: 'Sur' },
      opcionales: { supplier_id: '', rif: '', mobile: '', email_address: '', address: '', address2: '', city: '', state: '',
        zip: '', country: '', details: '' } },
    { ruta: `/supplier/previous-balance/${id}`, forma: 'form', valido: { balance: '10.50' }, numericos: ['balance'] },
  ];
  for (const r of rutas) await t.test(r.ruta, () => probarEntradasMalas(master, srv.dir, r));
});
