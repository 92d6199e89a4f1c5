// Customers over HTTP: the account and sub-code made with each new customer
// (after the walk-in customer of the seed), the list with its balances in
// the table protocol, the ledger and the opening balance, the look-up, the
// guarded delete, the classes, the pages, and a table of bad inputs that
// must be refused with a Spanish message and leave the database unchanged.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { probarEntradasMalas } from './bad-input.mjs';

let srv, master;

// Tables of modules still to come that the delete guard reads;
// created here only when their module has not made them.
const AJENAS = `
  CREATE TABLE IF NOT EXISTS debt_collection (id INTEGER PRIMARY KEY AUTOINCREMENT, customer_id INTEGER);
  CREATE TABLE IF NOT EXISTS quotation (id INTEGER PRIMARY KEY AUTOINCREMENT, customer_id INTEGER);`;

before(async () => {
  srv = await startServer();
  master = await entrar(srv.url, 'admin', 'tovik482');
  sqlite(srv.dir, AJENAS);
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
// What a refused write must leave untouched.
const huella = () => q(`SELECT (SELECT count(*) FROM customer_information) || '/' || (SELECT count(*) FROM acc_coa) || '/' ||
  (SELECT count(*) FROM acc_subcode) || '/' || (SELECT count(*) FROM acc_transaction) || '/' ||
  (SELECT count(*) FROM customer_class) || '/' || (SELECT group_concat(customer_name || coalesce(rif, ''), ',') FROM customer_information)`);

// J12345678: 12 + 1·3+2·2+3·7+4·6+5·5+6·4+7·3+8·2 = 150; 150 mod 11 = 7 → check digit 4.
const RIF = 'J123456784';

test('un cliente nuevo recibe su cuenta por cobrar tras la del cliente genérico, y su subcuenta', async () => {
  const generico = q("SELECT HeadCode FROM acc_coa WHERE HeadName LIKE '%-Cliente Contado'");
  assert.equal(generico, '113100000001');
  const r = await json(await postar(master, '/customer/save', {
    customer_name: 'Ana Pérez', documento_tipo: 'rif', rif: 'j-12345678-4', customer_mobile: '0414-5550000',
  }));
  assert.deepEqual(r, { status: 200, body: { status: 1, msg: 'Guardado correctamente', redirect: '/customer/list' } });
  const id = q("SELECT customer_id FROM customer_information WHERE customer_name = 'Ana Pérez'");
  assert.equal(q(`SELECT HeadCode || '|' || HeadName || '|' || PHeadName || '|' || HeadType FROM acc_coa WHERE customer_id = '${id}'`),
    `113100000002|${id}-Ana Pérez|Clientes|A`);
  assert.equal(q(`SELECT subTypeId || '|' || referenceNo FROM acc_subcode WHERE name = 'Ana Pérez'`), `3|${id}`);
  assert.equal(q(`SELECT rif FROM customer_information WHERE customer_id = ${id}`), RIF);

  // The same RIF for another customer is refused, naming the holder.
  const dup = await json(await postar(master, '/customer/save', { customer_name: 'Otra', documento_tipo: 'rif', rif: RIF }));
  assert.deepEqual(dup, { status: 409, body: { error: `Este RIF ya está registrado para el cliente «Ana Pérez» (id ${id}). Corrige el RIF o usa el cliente existente.` } });
  // The fiscal module's live check finds it too.
  const chk = await (await master.fetch(`/fiscal/rif-check?rif=${RIF}&tipo=cliente&id=0`)).json();
  assert.equal(chk.existe, true);

  // Quick creation answers the new id for the invoice form.
  const quick = await json(await postar(master, '/customer/quick', { customer_name: 'Rápido', rif_tipo: 'cedula', customer_rif: 'v-1234567' }));
  assert.equal(quick.status, 200);
  assert.equal(quick.body.rif, 'V1234567');
  assert.equal(q(`SELECT count(*) FROM acc_coa WHERE customer_id = '${quick.body.customer_id}'`), '1');
});

test('la lista responde al protocolo de tablas con el saldo aprobado y busca por nombre, RIF y código', async () => {
  const id = q("SELECT customer_id FROM customer_information WHERE customer_name = 'Ana Pérez'");
  const cuenta = q(`SELECT HeadCode FROM acc_coa WHERE customer_id = '${id}'`);
  q(`INSERT INTO acc_transaction (VNo, Vtype, VDate, COAID, Debit, Credit, IsAppove) VALUES
     ('A', 'JV', '2026-01-02', '${cuenta}', 100, 0, '1'), ('B', 'JV', '2026-01-03', '${cuenta}', 0, 30, 'Approved'),
     ('C', 'JV', '2026-01-04', '${cuenta}', 999, 0, '0')`);
  const datos = async (params) => (await master.fetch('/customer/list/data?' + new URLSearchParams(params))).json();
  const todo = await datos({ draw: '7', start: '0', length: '10' });
  assert.equal(todo.draw, 7);
  assert.equal(todo.recordsTotal, 3);
  const ana = todo.data.find((f) => f.name === 'Ana Pérez');
  assert.equal(ana.balance, '70.00');
  for (const termino of ['ana p', '12345678']) {
    const r = await datos({ draw: '1', 'search[value]': termino });
    assert.equal(r.recordsFiltered, 1, termino);
    assert.equal(r.data[0].name, 'Ana Pérez');
  }
  // The code matches exactly; other customers may hold the same digits in
  // their name, mobile or RIF.
  const porCodigo = await datos({ draw: '1', 'search[value]': id });
  assert.ok(porCodigo.data.some((f) => f.id === Number(id) && f.name === 'Ana Pérez'));
  // The look-up of the invoice form and the till.
  const s = await (await master.fetch('/customer/search?term=r%C3%A1p')).json();
  assert.deepEqual(s.map((x) => x.label), ['Rápido']);
});

test('el saldo inicial escribe dos filas aprobadas que cuadran y el mayor acumula toda la historia', async () => {
  const id = q("SELECT customer_id FROM customer_information WHERE customer_name = 'Ana Pérez'");
  const r = await postar(master, `/customer/previous-balance/${id}`, { balance: '1,250.50' });
  // The answer's very text, members and their order included.
  assert.deepEqual([r.status, await r.text()], [200, '{"msg":"Balance anterior aplicado","redirect":"/customer/list","status":1}']);
  assert.equal(q("SELECT sum(Debit) || '|' || sum(Credit) || '|' || count(DISTINCT VNo) FROM acc_transaction WHERE Vtype = 'PR Balance'"),
    '1250.5|1250.5|1');
  const mayor = await (await master.fetch(`/customer/ledger/${id}/data?from=2026-01-03`)).json();
  // 100 before the period counts in the running balance, not in the period's totals.
  assert.equal(mayor.data[0].balance, 70);
  assert.equal(mayor.data.at(-1).balance, 1320.5);
  assert.equal(mayor.total_credit, '30.00');
  assert.equal(mayor.balance, '1220.50');
  const lista = await (await master.fetch('/customer/list/data?length=10')).json();
  assert.equal(lista.data.find((f) => f.name === 'Ana Pérez').balance, '1320.50');
});

test('borrar: el guardia nombra lo que lo impide y, sin referencias, se van cliente, cuenta y subcuenta', async () => {
  const ana = q("SELECT customer_id FROM customer_information WHERE customer_name = 'Ana Pérez'");
  q(`INSERT INTO quotation (quotation_id, quot_no, quot_description, customer_id, quotdate, item_total_amount, create_by,
    create_date, status) VALUES ('QBORRAR00001', 'QUOT-1', '', '${ana}', '2026-03-10', 0, '1', '2026-03-10', 1)`);
  const r = await json(await postar(master, `/customer/delete/${ana}`, {}));
  assert.equal(r.status, 400);
  assert.match(r.body.error, /^No se puede eliminar el cliente: tiene 1 cotizaciones y 4 movimientos en su cuenta contable\. Conserve el registro/);
  const rapido = q("SELECT customer_id FROM customer_information WHERE customer_name = 'Rápido'");
  assert.deepEqual(await json(await postar(master, `/customer/delete/${rapido}`, {})),
    { status: 200, body: { status: 1, msg: 'Eliminado', redirect: '/customer/list' } });
  assert.equal(q(`SELECT count(*) FROM acc_coa WHERE customer_id = '${rapido}'`), '0');
  assert.equal(q(`SELECT count(*) FROM acc_subcode WHERE subTypeId = 3 AND referenceNo = ${rapido}`), '0');
  assert.deepEqual(await json(await postar(master, '/customer/delete/99999', {})), { status: 404, body: { error: 'Cliente no encontrado' } });
});

test('entradas malas: 4xx con mensaje en español y nada escrito', async () => {
  const id = q("SELECT customer_id FROM customer_information WHERE customer_name = 'Ana Pérez'");
  // Over the field's own limit, under the frame's limit for any form field.
  const mega = 'x'.repeat(2000);
  const casos = [
    ['/customer/save', { documento_tipo: 'ninguno' }, 400, 'El nombre es obligatorio'],
    ['/customer/save', { customer_name: 'X', documento_tipo: 'rif' }, 400,
      'Este cliente tiene crédito fiscal declarado: el RIF es obligatorio (o cambie el tipo a Cédula, Pasaporte o Sin documento).'],
    ['/customer/save', { customer_name: 'X', documento_tipo: 'rif', rif: 'J-12345678-9' }, 400, 'el dígito verificador del RIF no es válido'],
    ['/customer/save', { customer_name: mega, documento_tipo: 'ninguno' }, 400, 'El campo «customer_name» admite como máximo 255 caracteres'],
    ['/customer/save', { customer_name: 'X', documento_tipo: 'ninguno', customer_id: '1'.repeat(40) }, 400,
      'El campo «customer_id» admite como máximo 20 caracteres'],
    ['/customer/quick', { customer_name: 'X' }, 400,
      'Este cliente tiene crédito fiscal declarado: el RIF es obligatorio (o cambie el tipo a Cédula, Pasaporte o Sin documento).'],
    ['/customer/quick', { customer_name: 'X', rif_tipo: 'pasaporte', customer_rif: 'A1' }, 400, 'el pasaporte debe tener de 5 a 20 caracteres'],
    [`/customer/previous-balance/${id}`, { balance: 'cien' }, 400, 'Monto inválido'],
    [`/customer/previous-balance/${id}`, { balance: '1e308' }, 400, 'Monto inválido'],
    [`/customer/previous-balance/${id}`, { balance: '123456789012345678' }, 400, 'Monto inválido'],
    [`/customer/previous-balance/${id}`, { balance: mega }, 400, 'El campo «balance» admite como máximo 40 caracteres'],
    ['/customer/previous-balance/abc', { balance: '10' }, 404, 'Cliente no encontrado'],
    ['/customer/class/save', { label: '  ' }, 400, 'Etiqueta requerida'],
    ['/customer/class/save', { label: mega }, 400, 'El campo «label» admite como máximo 100 caracteres'],
  ];
  const antes = huella();
  for (const [ruta, campos, status, error, raw] of casos) {
    const r = await json(await postar(master, ruta, campos, raw));
    assert.deepEqual(r, { status, body: { error } }, `${ruta} ${raw ?? JSON.stringify(campos).slice(0, 80)}`);
  }
  assert.equal(huella(), antes);
  // A search too long, or not UTF-8, is refused too.
  assert.equal((await master.fetch('/customer/list/data?search%5Bvalue%5D=%FF')).status, 400);
  // A write without the anti-forgery token is refused before the handler.
  const sinToken = await master.fetch('/customer/save', {
    method: 'POST', headers: { 'content-type': 'application/x-www-form-urlencoded' }, body: 'customer_name=Z&documento_tipo=ninguno',
  });
  assert.equal(sinToken.status, 403);
  assert.equal(huella(), antes);
});

test('clasificaciones: guardar, listar y borrar', async () => {
  assert.deepEqual(await json(await postar(master, '/customer/class/save', { label: 'Mayorista', description: 'Por bulto', sort_order: '2', status: '' })),
    { status: 200, body: { status: 1, msg: 'Clasificación guardada' } });
  const d = await (await master.fetch('/customer/class/data?draw=2')).json();
  assert.deepEqual(d, { draw: 2, recordsTotal: 1, recordsFiltered: 1,
    data: [{ id: 1, label: 'Mayorista', description: 'Por bulto', sort_order: 2, status: 'active' }] });
  const form = await (await master.fetch('/customer/class/form?id=1')).text();
  assert.match(form, /Editar Clasificación/);
  assert.match(form, /value="Mayorista"/);
  assert.deepEqual(await json(await postar(master, '/customer/class/delete/1', {})),
    { status: 200, body: { status: 1, msg: 'Clasificación eliminada' } });
});

test('las páginas de clientes se muestran dentro del diseño y un cliente desconocido es 404', async () => {
  const id = q("SELECT customer_id FROM customer_information WHERE customer_name = 'Ana Pérez'");
  const paginas = [
    ['/customer/list', 'Clientes'], ['/customer/add', 'Añadir Cliente'], [`/customer/edit/${id}`, 'value="Ana Pérez"'],
    ['/customer/credit', 'Clientes con Crédito'], ['/customer/paid', 'Clientes Pagados'],
    ['/customer/ledger', 'Libro Mayor de Clientes'], [`/customer/ledger/${id}`, 'Libro Mayor: Ana Pérez'],
    ['/customer/class/list', 'Clasificación de Clientes'], ['/customer/class/form', 'Nueva Clasificación'],
  ];
  for (const [ruta, texto] of paginas) {
    const r = await master.fetch(ruta);
    assert.equal(r.status, 200, ruta);
    const html = await r.text();
    assert.ok(html.includes(texto), `${ruta}: ${texto}`);
  }
  const edit = await master.fetch(`/customer/edit/${id}`);
  assert.match(await edit.text(), /<option value="rif" selected>/);
  for (const ruta of ['/customer/edit/99999', '/customer/ledger/99999']) {
    const r = await master.fetch(ruta);
    assert.equal(r.status, 404, ruta);
    assert.equal((await r.text()).trim(), 'Cliente no encontrado');
  }
  // Without a session the data routes are refused.
  const anon = await fetch(srv.url + '/customer/list/data', { redirect: 'manual' });
  assert.ok([302, 401].includes(anon.status), String(anon.status));
});

test('la tabla común de entradas malas sobre las rutas que escriben', async (t) => {
  const id = q("SELECT customer_id FROM customer_information WHERE customer_name = 'Ana Pérez'");
  const texto = { customer_mobile: '', customer_email: '', email_address: '', contact: '', phone: '', fax: '', city: '',
    state: '', zip: '', country: '', customer_address: '', address2: '', rif: '', customer_id: '' };
  const rutas = [
    { ruta: '/customer/save', forma: 'form', valido: { customer_name: 'Ana', documento_tipo: 'ninguno' }, opcionales: texto,
      largos: { customer_name: 255 } },
    { ruta: '/customer/quick', forma: 'form', valido: { customer_name: 'Ana', rif_tipo: 'ninguno' },
      opcionales: { customer_rif: '', customer_mobile: '', customer_address: '' } },
    { ruta: `/customer/previous-balance/${id}`, forma: 'form', valido: { balance: '10.50' }, numericos: ['balance'] },
    // An unreadable sort order is stored as 0 by the screen's contract, so it is a text here.
    { ruta: '/customer/class/save', forma: 'form', valido: { label: 'Mayorista' },
      opcionales: { id: '', description: '', sort_order: '1', status: 'active' } },
  ];
  for (const r of rutas) await t.test(r.ruta, () => probarEntradasMalas(master, srv.dir, r));
});
