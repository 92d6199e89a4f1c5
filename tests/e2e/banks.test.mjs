// Banks, receivables and payables over HTTP: the pages, a bank account and
// its book, payments racing for the same last amount (one passes, one is
// refused), a collection posted twice (applied once), collections racing for
// the same invoice, and the bad-input table of every form.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite, Client } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { probarEntradasMalas } from './bad-input.mjs';

let srv, c;
const q = (sql) => sqlite(srv.dir, sql);

before(async () => {
  srv = await startServer();
  c = await entrar(srv.url, 'admin', 'tovik482');
  q(`INSERT INTO customer_information (customer_id, customer_name, address2, status) VALUES (7, 'Cliente Siete', '', 1);
     INSERT INTO supplier_information (supplier_id, supplier_name, address2, status) VALUES (5, 'Proveedor Cinco', '', 1);`);
});
after(async () => { await srv?.stop(); });

function postar(path, campos, cliente = c) {
  return cliente.fetch(path, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': cliente.cookies.get('kovra_csrf'), accept: 'application/json' },
    body: new URLSearchParams(campos).toString(),
  });
}
async function json(res) { return { status: res.status, body: await res.json() }; }
function factura(n, total, cliente = 7) {
  q(`INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, sales_by, invoice_details, status, payment_type)
     VALUES (${n}, ${n}, ${cliente}, '2026-03-01', ${total}, 0, ${total}, '1', '', 1, 1)`);
}
function compra(n, due) {
  q(`INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, paid_amount, due_amount, purchase_date, status, payment_type)
     VALUES (${n}, 'F-${n}', 5, ${due}, 0, ${due}, '2026-03-01', 1, 1)`);
}

test('las páginas de bancos, cuentas por cobrar y por pagar se abren; sin sesión mandan al inicio', async () => {
  for (const p of ['/bank/list', '/bank/add', '/bank/ledger', '/bank/transaction', '/pagar/list', '/cartera/list']) {
    const r = await c.fetch(p);
    assert.equal(r.status, 200, p);
    assert.match(await r.text(), /<html/i, p);
    const anon = await new Client(srv.url).fetch(p);
    assert.equal(anon.status, 302, `${p} sin sesión`);
  }
  const r = await c.fetch('/bank/edit/999');
  assert.equal(r.status, 404);
  assert.equal((await r.text()).trim(), 'Cuenta no encontrada');
});

test('una cuenta bancaria con su depósito: el libro y el saldo contable dicen lo mismo', async () => {
  let r = await json(await postar('/bank/save', { bank_name: 'Banco Central', ac_number: '0102-1', opening_balance: '1,000.00', action: 'save_exit' }));
  assert.equal(r.status, 200);
  assert.deepEqual(r.body, { status: 1, msg: 'Cuenta guardada', redirect: '/bank/list' });
  const id = q("SELECT id FROM bank_information WHERE bank_name = 'Banco Central'");
  r = await json(await postar('/bank/transaction/save', { transaction_type: 'deposit', bank_id: id, amount: '250.50', contra_account: '1020101', date: '2026-03-05', reference: 'DEP-1' }));
  assert.equal(r.status, 200);
  assert.equal(r.body.msg, 'Transacción registrada');
  assert.match(r.body.vno, /^DV-\d+$/);
  const libro = await (await c.fetch(`/bank/ledger/data?bank_id=${id}&from=2026-01-01&to=2026-12-31`)).json();
  assert.equal(libro.opening, '1000.00');
  assert.equal(libro.closing, '1250.50');
  assert.deepEqual(libro.data, [{ date: '2026-03-05', type: 'deposit', ref: 'DEP-1', description: '', debit: 250.5, credit: 0, balance: 1250.5 }]);
  const edicion = await (await c.fetch(`/bank/edit/${id}`)).text();
  assert.match(edicion, /name="opening_balance" value="1000.00"/);
  assert.match(edicion, /Cuenta contable: \d+/);
  assert.match(edicion, /<option value="1" selected>Activa<\/option>/);
  // The bank list links each account's book with its id, which the page preselects.
  const pagina = await (await c.fetch(`/bank/ledger?bank_id=${id}`)).text();
  assert.match(pagina, new RegExp(`<option value="${id}" selected>Banco Central \\(0102-1\\)</option>`));
  const lista = await (await c.fetch('/bank/list/data?draw=1&search[value]=0102')).json();
  assert.equal(lista.recordsFiltered, 1);
  assert.equal(lista.data[0].balance, '1250.50');
});

test('dos pagos simultáneos del último saldo de una compra: uno pasa y el otro se rechaza', async () => {
  compra(900, 100);
  const rs = await Promise.all([1, 2].map((i) => postar('/pagar/compra/pay', { purchase_id: '900', amount: '100', reference: `R-${i}` }).then(json)));
  const estados = rs.map((x) => x.status).sort();
  assert.deepEqual(estados, [200, 400], JSON.stringify(rs));
  assert.equal(rs.find((x) => x.status === 400).body.error, 'A la compra #900 solo le quedan 0.00 por pagar; no se puede pagar 100.00.');
  assert.equal(q('SELECT paid_amount || \'|\' || due_amount FROM product_purchase WHERE purchase_id = 900'), '100|0');
  assert.equal(q("SELECT COUNT(*) FROM accounts_payable WHERE origin = 'pago_compra' AND purchase_id = '900'"), '1');
  assert.equal(q("SELECT COUNT(*) FROM acc_vaucher WHERE Vtype = 'Payment' AND referenceNo = '900'"), '1');
});

test('dos pagos simultáneos del último saldo de un servicio: uno pasa y el otro se rechaza', async () => {
  const s = await json(await postar('/pagar/servicio/save', { supplier_id: '5', concept: 'Agua', amount: '40' }));
  assert.equal(s.status, 200);
  assert.equal(s.body.msg, 'Deuda registrada y asentada');
  const rs = await Promise.all([1, 2].map((i) => postar('/pagar/pay', { id: String(s.body.id), amount: '40', notes: `n${i}` }).then(json)));
  assert.deepEqual(rs.map((x) => x.status).sort(), [200, 400], JSON.stringify(rs));
  assert.equal(q(`SELECT paid_amount || '|' || due_amount FROM accounts_payable WHERE id = ${s.body.id}`), '40|0');
});

test('el mismo cobro enviado dos veces se aplica una sola vez y responde lo mismo', async () => {
  factura(3001, 100);
  factura(3002, 80);
  const form = [['customer_id', '7'], ['amount', '150'], ['reference', 'TR-77'], ['apply_invoice', '3001'], ['apply_amount', '100'], ['apply_invoice', '3002'], ['apply_amount', '50']];
  const a = await json(await postar('/cartera/cobrar', form));
  const b = await json(await postar('/cartera/cobrar', form));
  assert.equal(a.status, 200, JSON.stringify(a.body));
  assert.deepEqual(b, { ...a, body: { ...a.body, duplicado: true } });
  assert.equal(a.body.applied, 2);
  assert.deepEqual(a.body.applications, [{ invoice_id: 3001, amount: '100.00', due_after: '0.00' }, { invoice_id: 3002, amount: '50.00', due_after: '30.00' }]);
  assert.equal(q("SELECT COUNT(*) || '|' || SUM(amount) FROM debt_collection WHERE reference = 'TR-77'"), '2|150');
  assert.equal(q("SELECT COUNT(*) FROM acc_vaucher WHERE Vtype = 'CV' AND referenceNo = 'TR-77'"), '1');
  assert.equal(q('SELECT due_amount FROM invoice WHERE invoice_id = 3002'), '30');
  // The statement sees it.
  const st = await (await c.fetch('/cartera/statement/7')).json();
  assert.equal(st.summary.total_collected, '150.00');
  // A split that does not add up is refused with its message and nothing moves.
  const r = await json(await postar('/cartera/cobrar', [['customer_id', '7'], ['amount', '30'], ['apply_invoice', '3002'], ['apply_amount', '29.98']]));
  assert.deepEqual(r, { status: 400, body: { error: 'El reparto por factura suma 29,98 y el cobro es de 30,00. Ajústelo antes de registrar: un cobro que no cuadra descuadra la cartera y el asiento.' } });
});

test('dos cobros simultáneos del último saldo de una factura: uno pasa y el otro se rechaza', async () => {
  factura(3100, 60);
  const rs = await Promise.all([1, 2].map((i) => postar('/cartera/cobrar', { customer_id: '7', amount: '60', invoice_id: '3100', reference: `C-${i}` }).then(json)));
  assert.deepEqual(rs.map((x) => x.status).sort(), [200, 400], JSON.stringify(rs));
  assert.equal(rs.find((x) => x.status === 400).body.error, 'A la factura #3100 solo le quedan Bs. 0,00 por cobrar; no se le pueden aplicar Bs. 60,00.');
  assert.equal(q('SELECT COUNT(*) FROM debt_collection WHERE invoice_id = 3100'), '1');
});

test('cada formulario rechaza las entradas malas sin tocar la base', async () => {
  const banco = q("SELECT id FROM bank_information WHERE bank_name = 'Banco Central'");
  compra(950, 500);
  factura(3200, 500);
  const s = await json(await postar('/pagar/servicio/save', { supplier_id: '5', concept: 'Luz', amount: '300' }));
  await probarEntradasMalas(c, srv.dir, {
    ruta: '/bank/save', forma: 'form', valido: { bank_name: 'Banco X' },
    opcionales: { opening_balance: '10', ac_name: '', ac_number: '', branch: '', swift_code: '', ifsc_code: '', bank_id: '' },
    numericos: ['opening_balance'],
  });
  await probarEntradasMalas(c, srv.dir, {
    // A counter account that is missing is refused once the bank is found,
    // by the movement's command: the single writer keeps its record of it.
    ruta: '/bank/transaction/save', forma: 'form', ignorar: ['orquestador_fallos'],
    valido: { transaction_type: 'deposit', bank_id: banco, amount: '10', contra_account: '1020101' },
    opcionales: { date: '2026-03-01', reference: '', description: '' },
    numericos: ['amount', 'contra_account'],
  });
  await probarEntradasMalas(c, srv.dir, {
    ruta: '/pagar/compra/pay', forma: 'form', valido: { purchase_id: '950', amount: '10' },
    opcionales: { reference: '', notes: '' }, numericos: ['purchase_id', 'amount'],
  });
  await probarEntradasMalas(c, srv.dir, {
    ruta: '/pagar/pay', forma: 'form', valido: { id: String(s.body.id), amount: '10' },
    opcionales: { reference: '', notes: '' }, numericos: ['id', 'amount'], mensajesFijos: ['missing fields'],
  });
  await probarEntradasMalas(c, srv.dir, {
    ruta: '/pagar/save', forma: 'form', valido: { supplier_id: '5', amount: '10' },
    opcionales: { concept: '', purchase_id: '', reference: '', notes: '' }, numericos: ['supplier_id', 'amount'],
    mensajesFijos: ['missing fields'],
  });
  await probarEntradasMalas(c, srv.dir, {
    ruta: '/pagar/servicio/save', forma: 'form', valido: { supplier_id: '5', concept: 'Teléfono', amount: '10' },
    opcionales: { date: '2026-03-01', reference: '', notes: '' }, numericos: ['supplier_id', 'amount'],
  });
  await probarEntradasMalas(c, srv.dir, {
    ruta: '/cartera/cobrar', forma: 'form', valido: { customer_id: '7', amount: '10', invoice_id: '3200' },
    opcionales: { collection_date: '2026-03-01', reference: '', notes: '', currency_code: '' },
    numericos: ['customer_id', 'amount', 'invoice_id'],
  });
  await probarEntradasMalas(c, srv.dir, {
    ruta: '/cartera/save', forma: 'form', valido: { customer_id: '7', amount: '10', invoice_id: '3200' },
    opcionales: { collection_date: '2026-03-01', reference: '', notes: '', currency_code: '' },
    numericos: ['customer_id', 'amount', 'invoice_id'],
  });
});

test('las rutas de datos rechazan búsquedas y fechas malas sin tocar la base', async () => {
  const banco = q("SELECT id FROM bank_information WHERE bank_name = 'Banco Central'");
  await probarEntradasMalas(c, srv.dir, {
    ruta: '/bank/ledger/data', forma: 'form', valido: { bank_id: banco }, opcionales: { from: '2026-01-01', to: '2026-12-31' },
  });
  for (const ruta of ['/bank/list/data', '/cartera/list/data', '/pagar/list/data'])
    await probarEntradasMalas(c, srv.dir, { ruta, forma: 'form', valido: {}, opcionales: { 'search[value]': '' } });
});
