// What people read in the books and on the screens, in Spanish and naming
// what they know: the narrations of new vouchers, the walk-in customer as
// "Cliente Contado" (renamed in companies seeded before), the chart's tree
// with its Patrimonio head and the sub-ledger accounts under their groups,
// and a refused sale naming the product.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { cincoRenglones, sembrar } from './invoice-support.mjs';

let srv, c;
const q = (sql) => sqlite(srv.dir, sql);

async function enviar(path, campos) {
  const r = await c.fetch(path, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': c.cookies.get('kovra_csrf'), accept: 'application/json' },
    body: new URLSearchParams(campos).toString(),
  });
  return { status: r.status, cuerpo: JSON.parse(await r.text()) };
}

before(async () => {
  srv = await startServer();
  c = await entrar(srv.url, 'admin', 'tovik482');
  sembrar(srv.dir);
  q(`INSERT INTO supplier_information (supplier_id, supplier_name, address2, status) VALUES (5, 'Molinos', '', 1);
     UPDATE product_information SET cost = 2 WHERE product_id = 'P1';`);
});
after(async () => { await srv?.stop(); });

test('los comprobantes nuevos de ventas y compras se narran en castellano; los guardados conservan la suya', async () => {
  q(`INSERT INTO acc_vaucher (fyear, VNo, Vtype, VDate, COAID, RevCodde, Narration, Debit, CreateBy, CreateDate)
     VALUES (1, 'JV-9000', 'JV', '2024-01-01', 1020101, 3010301, 'Sales Voucher', 1, 1, '2024-01-01 00:00:00')`);
  const venta = cincoRenglones({ saleType: 'credit_sale' });
  const r = await enviar('/invoice/save', venta);
  assert.equal(r.status, 200, JSON.stringify(r.cuerpo));
  const compra = await enviar('/purchase/save', [['supplier_id', '5'], ['chalan_no', 'NARR-1'], ['purchase_date', q("SELECT date('now','-4 hours')")],
    ['grand_total_price', '20'], ['due_amount', '20'], ['product_id', 'P1'], ['product_quantity', '10'], ['product_rate', '2'],
    ['total_price', '20'], ['line_item_type', ''], ['line_warehouse', ''], ['line_coa', ''], ['line_concept', '']]);
  assert.equal(compra.status, 200, JSON.stringify(compra.cuerpo));
  const narraciones = q("SELECT DISTINCT Narration FROM acc_vaucher WHERE VNo <> 'JV-9000' ORDER BY Narration").split('\n');
  for (const n of ['Comprobante de venta', 'Comprobante de costo de ventas', 'Comprobante de compra'])
    assert.ok(narraciones.includes(n), `«${n}» entre ${JSON.stringify(narraciones)}`);
  assert.equal(narraciones.filter((n) => /Voucher|Sales|Purchase/.test(n)).length, 0, JSON.stringify(narraciones));
  assert.equal(q("SELECT Narration FROM acc_vaucher WHERE VNo = 'JV-9000'"), 'Sales Voucher', 'lo guardado no cambia');
});

test('una venta sin existencia nombra el producto y sus cifras como se leen', async () => {
  const r = await enviar('/invoice/save', cincoRenglones({ cantidad1: 500, nota: 'sin existencia' }));
  assert.equal(r.status, 400);
  assert.match(r.cuerpo.error, /^Stock insuficiente para producto Producto 1 \(P1\): disponible \d+,00, solicitado 500,00$/);
});

test('el plan de cuentas: Patrimonio encabeza el capital y cada cliente y proveedor cuelga de su grupo', async () => {
  const rc = await enviar('/customer/save', { customer_name: 'Beta C.A.', documento_tipo: 'rif', rif: 'J-12345678-4' });
  assert.equal(rc.status, 200, JSON.stringify(rc.cuerpo));
  const arbol = JSON.parse(await (await c.fetch('/account/coa/data')).text());
  assert.deepEqual(arbol.map((n) => n.id), ['1', '3', '4', '5', '201']);
  const buscar = (nodos, id) => {
    for (const n of nodos) {
      if (n.id === id) return n;
      const h = buscar(n.children || [], id);
      if (h) return h;
    }
    return null;
  };
  assert.deepEqual(buscar(arbol, '201').children.map((n) => n.text), ['20101 - Capital social', '20102 - Resultados acumulados']);
  const clientes = buscar(arbol, '1020801').children.map((n) => n.text.replace(/^\d+ - /, ''));
  assert.ok(clientes.some((t) => /Cliente Contado$/.test(t)) && clientes.some((t) => /Beta C\.A\.$/.test(t)), JSON.stringify(clientes));
  // The group still takes the receivable posting of the credit invoice above.
  assert.equal(q('SELECT customerCode FROM acc_predefine_account ORDER BY id LIMIT 1'), '1020801');
  assert.ok(Number(q('SELECT COUNT(*) FROM acc_vaucher WHERE COAID = 1020801')) > 0);
});

test('el cliente de contado de una empresa sembrada antes pasa a llamarse Cliente Contado', async () => {
  const id = q("SELECT customer_id FROM customer_information WHERE customer_name = 'Cliente Contado'");
  assert.match(id, /^\d+$/, 'una empresa nueva lo siembra con su nombre');
  // As the first start of an earlier version left it.
  await srv.stop('SIGTERM', { keepDir: true });
  sqlite(srv.dir, `UPDATE customer_information SET customer_name = 'Walking Customer' WHERE customer_id = ${id};
    UPDATE acc_coa SET HeadName = '${id}-Walking Customer' WHERE customer_id = '${id}';
    UPDATE acc_subcode SET name = 'Walking Customer' WHERE subTypeId = 3 AND referenceNo = ${id};
    UPDATE customer_information SET customer_name = 'Walking Customer Sur' WHERE customer_name = 'Beta C.A.';
    DELETE FROM schema_migrations WHERE filename = 'v0160_sales_cliente_contado.sql';`);
  srv = await startServer({ dir: srv.dir });
  c = await entrar(srv.url, 'admin', 'tovik482');
  assert.equal(q(`SELECT customer_name FROM customer_information WHERE customer_id = ${id}`), 'Cliente Contado');
  assert.equal(q(`SELECT HeadName FROM acc_coa WHERE customer_id = '${id}'`), `${id}-Cliente Contado`);
  assert.equal(q(`SELECT name FROM acc_subcode WHERE subTypeId = 3 AND referenceNo = ${id}`), 'Cliente Contado');
  assert.equal(q("SELECT COUNT(*) FROM customer_information WHERE customer_name = 'Walking Customer Sur'"), '1', 'otro nombre no cambia');
  // The invoice screen's look-up finds it under its new name.
  const wc = await enviar('/invoice/walking-customer', {});
  assert.deepEqual(wc.cuerpo, { id: Number(id), name: 'Cliente Contado' });
});
