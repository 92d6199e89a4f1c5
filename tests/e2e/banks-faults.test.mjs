// Banks, receivables and payables where money could be counted twice or
// left behind: one submission saved once on every save of the area, a
// deleted collection reversed in the ledger and the bank's book, the service
// debt on the expense role, settled documents, names in narrations and
// ledger replies in cents.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';

let srv, c, banco, head;
const q = (sql) => sqlite(srv.dir, sql);
const n = (sql) => Number(q(sql));

before(async () => {
  srv = await startServer();
  c = await entrar(srv.url, 'admin', 'tovik482');
  q(`UPDATE web_setting SET is_autoapprove_v = 1;
     INSERT INTO customer_information (customer_id, customer_name, address2, status) VALUES (7, 'Panadería La Espiga', '', 1);`);
  assert.equal((await postar('/supplier/save', { supplier_name: 'Servicios Eléctricos C.A.' })).status, 200);
  // The saved account's answer, text and member order included (the page reads it).
  const cuenta = await postar('/bank/save', { bank_name: 'Banco Cobros', ac_number: '0134-1', opening_balance: '0' });
  assert.equal(cuenta.texto, '{"msg":"Cuenta guardada","redirect":"/bank/list","status":1}');
  banco = q("SELECT bank_id FROM bank_information WHERE bank_name = 'Banco Cobros'");
  head = q(`SELECT HeadCode FROM acc_coa WHERE bank_id = '${banco}'`);
  q(`INSERT INTO payment_method (id, code, name, coa_id, is_active) VALUES (70, 'TRB', 'Transferencia', ${head}, 1)`);
});
after(async () => { await srv?.stop(); });

const proveedor = () => q("SELECT supplier_id FROM supplier_information WHERE supplier_name = 'Servicios Eléctricos C.A.'");
async function postar(path, campos) {
  const r = await c.fetch(path, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': c.cookies.get('kovra_csrf'), accept: 'application/json' },
    body: new URLSearchParams(campos).toString(),
  });
  const texto = await r.text();
  return { status: r.status, texto, body: JSON.parse(texto) };
}
function factura(id, total) {
  q(`INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, sales_by, invoice_details, status, payment_type)
     VALUES (${id}, ${id}, 7, '2026-03-01', ${total}, 0, ${total}, '1', '', 1, 1)`);
}
function compra(id, total) {
  q(`INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, paid_amount, due_amount, purchase_date, status, payment_type)
     VALUES (${id}, 'F-${id}', ${proveedor()}, ${total}, 0, ${total}, '2026-03-01', 1, 1)`);
}
const saldoLibro = () => n(`SELECT ROUND(COALESCE(SUM(CASE WHEN transaction_type IN ('deposit','transfer_in') THEN amount ELSE -amount END), 0), 2) FROM bank_transaction WHERE bank_id = '${banco}'`);
const saldoMayor = () => n(`SELECT ROUND(COALESCE(SUM(Debit - Credit), 0), 2) FROM acc_transaction WHERE COAID = '${head}'`);

test('un envío, un documento: el mismo valor responde lo mismo, otro valor es otro documento, sin valor como siempre', async () => {
  factura(5001, 1000);
  compra(6001, 1000);
  const deuda = await postar('/pagar/servicio/save', { supplier_id: proveedor(), concept: 'Luz enero', amount: '900' });
  assert.equal(deuda.status, 200, deuda.texto);
  const casos = [
    ['/pagar/save', { supplier_id: proveedor(), amount: '10', concept: 'Manual' }, 'SELECT COUNT(*) FROM accounts_payable WHERE concept = \'Manual\''],
    ['/pagar/servicio/save', { supplier_id: proveedor(), concept: 'Agua', amount: '10' }, 'SELECT COUNT(*) FROM accounts_payable WHERE concept = \'Agua\''],
    ['/pagar/pay', { id: String(deuda.body.id), amount: '10' }, `SELECT COUNT(*) FROM acc_vaucher WHERE Vtype = 'Payment' AND referenceNo = '${deuda.body.id}'`],
    ['/pagar/compra/pay', { purchase_id: '6001', amount: '10' }, "SELECT COUNT(*) FROM accounts_payable WHERE origin = 'pago_compra' AND purchase_id = '6001'"],
    ['/bank/transaction/save', { transaction_type: 'deposit', bank_id: banco, amount: '10', contra_account: '1020101', reference: 'UNA' }, "SELECT COUNT(*) FROM bank_transaction WHERE reference = 'UNA'"],
    ['/cartera/save', { customer_id: '7', invoice_id: '5001', amount: '10', reference: 'UNA-S' }, "SELECT COUNT(*) FROM debt_collection WHERE reference = 'UNA-S'"],
    ['/cartera/cobrar', { customer_id: '7', invoice_id: '5001', amount: '10', reference: 'UNA-C' }, "SELECT COUNT(*) FROM debt_collection WHERE reference = 'UNA-C'"],
  ];
  for (const [ruta, campos, contar] of casos) {
    const a = await postar(ruta, { ...campos, form_unavez: `${ruta}-1` });
    const b = await postar(ruta, { ...campos, form_unavez: `${ruta}-1` });
    assert.equal(a.status, 200, `${ruta}: ${a.texto}`);
    // The repeat is the first answer, with "duplicado": true beside it
    // where the save marks repeats.
    const { duplicado: _, ...repetida } = JSON.parse(b.texto);
    assert.deepEqual(repetida, JSON.parse(a.texto), ruta);
    assert.equal(n(contar), 1, ruta);
    assert.equal((await postar(ruta, { ...campos, form_unavez: `${ruta}-2` })).status, 200, ruta);
    assert.equal(n(contar), 2, ruta);
    assert.equal((await postar(ruta, campos)).status, 200, ruta);
    assert.equal(n(contar), 3, ruta);
  }
});

// A client's own Idempotency-Key names the write: the same key again is the
// first answer marked "duplicado" and nothing new; another key is another
// write. A resent annulment is answered as the first one, not refused as
// gone.
test('la misma Idempotency-Key es el mismo pago o movimiento; una anulación reenviada responde la primera', async () => {
  compra(6401, 1000);
  const conClave = async (path, campos, clave) => {
    const r = await c.fetch(path, {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': c.cookies.get('kovra_csrf'),
        accept: 'application/json', 'Idempotency-Key': clave },
      body: new URLSearchParams(campos).toString(),
    });
    const texto = await r.text();
    assert.equal(r.status, 200, `${path}: ${texto}`);
    return JSON.parse(texto);
  };
  const casos = [
    ['/pagar/compra/pay', { purchase_id: '6401', amount: '10', reference: 'IDEM-P' }, "SELECT COUNT(*) FROM accounts_payable WHERE reference = 'IDEM-P'"],
    ['/bank/transaction/save', { transaction_type: 'deposit', bank_id: banco, amount: '10', contra_account: '1020101', reference: 'IDEM-B' },
      "SELECT COUNT(*) FROM bank_transaction WHERE reference = 'IDEM-B'"],
  ];
  for (const [ruta, campos, contar] of casos) {
    const a = await conClave(ruta, campos, `${ruta}-k1`);
    const b = await conClave(ruta, campos, `${ruta}-k1`);
    assert.deepEqual(b, { ...a, duplicado: true }, ruta);
    assert.equal(n(contar), 1, ruta);
    await conClave(ruta, campos, `${ruta}-k2`);
    assert.equal(n(contar), 2, ruta);
  }
  factura(5401, 100);
  assert.equal((await postar('/cartera/cobrar', { customer_id: '7', invoice_id: '5401', amount: '40', reference: 'IDEM-C' })).status, 200);
  const id = q("SELECT id FROM debt_collection WHERE reference = 'IDEM-C'");
  const primera = await postar(`/cartera/delete/${id}`, { form_unavez: 'anular-1' });
  assert.equal(primera.status, 200, primera.texto);
  assert.match(primera.texto,
    /^\{"msg":"Cobro eliminado\. El contra-asiento (CV-\d+) de hoy devolvió el monto\.","redirect":"\/cartera\/list","status":1,"voucher":"\1"\}$/);
  const otra = await postar(`/cartera/delete/${id}`, { form_unavez: 'anular-1' });
  assert.equal(otra.status, 200, otra.texto);
  assert.equal(otra.texto, '{"duplicado":true,' + primera.texto.slice(1), 'the first answer, marked as a repeat');
  assert.equal(n(`SELECT COUNT(*) FROM acc_vaucher WHERE referenceNo = 'COL-${id}'`), 1, 'un solo contra-asiento');
  const nueva = await postar(`/cartera/delete/${id}`, { form_unavez: 'anular-2' });
  assert.equal(nueva.status, 404, nueva.texto);
  assert.deepEqual(nueva.body, { error: 'Cobro no encontrado' });
});

test('borrar un cobro devuelve el dinero del banco y del mayor con un contra-asiento de hoy', async () => {
  factura(5101, 300);
  const r = await postar('/cartera/cobrar', { customer_id: '7', invoice_id: '5101', amount: '300', payment_method_id: '70', reference: 'BOR-1' });
  assert.equal(r.status, 200, r.texto);
  const libro = saldoLibro();
  assert.equal(saldoMayor(), libro);
  const id = q("SELECT id FROM debt_collection WHERE reference = 'BOR-1'");
  const d = await postar(`/cartera/delete/${id}`, {});
  assert.equal(d.status, 200, d.texto);
  assert.match(d.body.msg, /contra-asiento CV-\d+ de hoy devolvió el monto y el movimiento del banco/);
  assert.equal(saldoLibro(), libro - 300);
  assert.equal(saldoMayor(), saldoLibro());
  assert.equal(q('SELECT due_amount FROM invoice WHERE invoice_id = 5101'), '300');
  // The ledger still balances and the receivable is back.
  assert.equal(n('SELECT ROUND(SUM(Debit) - SUM(Credit), 2) FROM acc_transaction'), 0);
  assert.equal(q(`SELECT printf('%.2f', SUM(Debit) - SUM(Credit)) FROM acc_transaction WHERE VNo = '${d.body.voucher}' AND COAID = '1020801'`), '300.00');
  // In a closed month the counter-voucher, and with it the deletion, is refused.
  const r2 = await postar('/cartera/cobrar', { customer_id: '7', invoice_id: '5101', amount: '50', payment_method_id: '70', reference: 'BOR-2' });
  assert.equal(r2.status, 200, r2.texto);
  const id2 = q("SELECT id FROM debt_collection WHERE reference = 'BOR-2'");
  const mes = q("SELECT strftime('%Y%m', 'now', 'localtime')");
  q(`INSERT INTO acc_period_close (period, status, closed_at, closed_by) VALUES ('${mes}', 'closed', '2026-01-01 00:00:00', '1')`);
  const d2 = await postar(`/cartera/delete/${id2}`, {});
  q(`DELETE FROM acc_period_close WHERE period = '${mes}'`);
  assert.equal(d2.status, 409, d2.texto);
  assert.equal(n(`SELECT COUNT(*) FROM debt_collection WHERE id = ${id2}`), 1);
});

test('la deuda de servicio va al gasto de servicios; sin ese papel se rechaza nombrándolo', async () => {
  const r = await postar('/pagar/servicio/save', { supplier_id: proveedor(), concept: 'Internet', amount: '75' });
  assert.equal(r.status, 200, r.texto);
  assert.equal(q(`SELECT COAID FROM acc_transaction WHERE VNo = '${r.body.voucher}' AND Debit > 0`), '4021401');
  q('UPDATE acc_predefine_account SET service_expense_code = 0');
  const sin = await postar('/pagar/servicio/save', { supplier_id: proveedor(), concept: 'Teléfono', amount: '20' });
  q('UPDATE acc_predefine_account SET service_expense_code = 4021401');
  assert.equal(sin.status, 400);
  assert.match(sin.body.error, /papel «Gasto por servicios recibidos»/);
  assert.equal(n("SELECT COUNT(*) FROM accounts_payable WHERE concept = 'Teléfono'"), 0);
});

test('el centavo de tolerancia salda el documento en su total y uno saldado no admite otro pago', async () => {
  factura(5201, 116);
  compra(6201, 116);
  const deuda = await postar('/pagar/servicio/save', { supplier_id: proveedor(), concept: 'Gas', amount: '116' });
  const pasos = [
    ['/cartera/cobrar', { customer_id: '7', invoice_id: '5201' }, 'SELECT paid_amount FROM invoice WHERE invoice_id = 5201'],
    ['/cartera/save', { customer_id: '7', invoice_id: '5201' }, 'SELECT paid_amount FROM invoice WHERE invoice_id = 5201'],
    ['/pagar/compra/pay', { purchase_id: '6201' }, 'SELECT paid_amount FROM product_purchase WHERE purchase_id = 6201'],
    ['/pagar/pay', { id: String(deuda.body.id) }, `SELECT paid_amount FROM accounts_payable WHERE id = ${deuda.body.id}`],
  ];
  for (const [ruta, campos, pagado] of pasos) {
    if (ruta !== '/cartera/save') assert.equal((await postar(ruta, { ...campos, amount: '116.01' })).status, 200, ruta);
    for (let i = 0; i < 2; i++) {
      const r = await postar(ruta, { ...campos, amount: '0.01', reference: `TOL-${i}` });
      assert.equal(r.status, 400, `${ruta}: ${r.texto}`);
    }
    // The cent of tolerance settles the document at its total.
    assert.equal(n(pagado), 116, ruta);
  }
});

test('los asientos nombran al cliente y los saldos corridos salen en centavos', async () => {
  factura(5301, 500);
  const r = await postar('/cartera/cobrar', { customer_id: '7', invoice_id: '5301', amount: '422.22', reference: 'NOM-1' });
  assert.equal(r.status, 200, r.texto);
  assert.equal(q(`SELECT Narration FROM acc_vaucher WHERE VNo = '${r.body.voucher}'`), 'Cobro a cliente Panadería La Espiga');
  for (const m of ['0.1', '0.2', '422.22', '421.97']) {
    const d = await postar('/bank/transaction/save', { transaction_type: 'deposit', bank_id: banco, amount: m, contra_account: '1020101' });
    assert.equal(d.status, 200, d.texto);
  }
  const libro = await (await c.fetch(`/bank/ledger/data?bank_id=${banco}&from=2020-01-01&to=2099-12-31`)).json();
  for (const f of libro.data)
    for (const k of ['debit', 'credit', 'balance']) assert.equal(Math.round(f[k] * 100) / 100, f[k], JSON.stringify(f));
  const prov = proveedor();
  for (const m of ['0.1', '0.2', '1266.36']) await postar('/pagar/servicio/save', { supplier_id: prov, concept: `Ruido ${m}`, amount: m });
  const mayor = await (await c.fetch(`/supplier/ledger/${prov}/data?from=2020-01-01&to=2099-12-31`)).json();
  assert.ok(mayor.data.length >= 3);
  for (const f of mayor.data) assert.equal(Math.round(f.balance * 100) / 100, f.balance, JSON.stringify(f));
});

// Money paid at issue into a bank's account is in that bank's book too, so
// the book keeps agreeing with the bank's ledger head.
test('una factura cobrada al emitirla por transferencia deja su depósito en el libro del banco', async () => {
  q(`UPDATE customer_information SET rif = 'V12345678', documento_tipo = 'cedula' WHERE customer_id = 7;
     INSERT INTO product_information (id, product_id, product_name, unit, price, cost, status, item_type, product_vat, tax)
       VALUES (901, 'PB1', 'Producto Banco', 'und', '50', 10, 1, 'venta', 0, 0);
     INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, unit_cost, reference_type, reference_id,
       reference_no, date, is_posted, posted_at, created_at)
       VALUES ('purchase', 901, 'WH-MAIN', 10, 10, 'purchase', 1, 'PUR-B', '2026-01-02', 1, '2026-01-02 00:00:00', '2026-01-02 00:00:00');`);
  const libro = saldoLibro(), mayor = saldoMayor();
  const r = await postar('/invoice/save', [['customer_id', '7'], ['sale_type', 'multi-pay'], ['currency_code', 'VES'],
    ['product_id', 'PB1'], ['product_quantity', '2'], ['product_rate', '50.00'], ['discount', '0.00'], ['discountvalue', '0.00'],
    ['vatpercent', '0.00'], ['vatvalue', '0.00'], ['total_price', '100.00'], ['desc', ''], ['total_vat_amnt', '0.00'],
    ['grand_total_price', '100.00'], ['multipaytype', '1'], ['pay_method', 'TRB'], ['pamount_by_method', '100.00']]);
  assert.equal(r.status, 200, r.texto);
  const numero = r.body.invoice_id;
  assert.equal(saldoMayor() - mayor, 100);
  assert.equal(saldoLibro() - libro, 100);
  assert.equal(saldoMayor(), saldoLibro());
  assert.equal(q(`SELECT transaction_type || '|' || amount || '|' || reference FROM bank_transaction WHERE bank_id = '${banco}' AND reference = '${numero}'`),
    `deposit|100|${numero}`);
});
