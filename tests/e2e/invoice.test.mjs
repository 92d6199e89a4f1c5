// Sales invoices over HTTP against the real binary: the save through the
// orchestrator, the list, the details page, idempotency, refusals that leave
// nothing behind, and bad input.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, Client, sqlite } from './harness.mjs';
import { entrarComo as entrar } from './crash.mjs';
import { cincoRenglones, sembrar } from './invoice-support.mjs';
import { probarEntradasMalas } from './bad-input.mjs';

let srv, c;


const post = (path, form) => c.postForm(path, form);

before(async () => {
  srv = await startServer();
  sembrar(srv.dir);
  c = await entrar(srv.url);
});
after(async () => { await srv?.stop(); });

const contar = (sql) => Number(sqlite(srv.dir, sql));

test('an invoice saved over HTTP is numbered, listed, shown and posted', async () => {
  const r = await post('/invoice/save', cincoRenglones({ nota: 'primera' }));
  const d = await r.json();
  assert.equal(r.status, 200, JSON.stringify(d));
  assert.equal(d.status, 1);
  assert.equal(d.msg, 'Factura registrada');
  assert.equal(d.invoice_id, 1000);
  assert.equal(d.control_no, '00-00000001');
  assert.equal(d.igtf, 0);

  // The same form again by the same user is the same command: no second invoice.
  const again = await (await post('/invoice/save', cincoRenglones({ nota: 'primera' }))).json();
  assert.equal(again.invoice_id, 1000);
  assert.equal(contar('SELECT COUNT(*) FROM invoice'), 1);

  const list = await post('/invoice/list/data', { draw: '3', start: '0', length: '25', 'search[value]': 'Ana' });
  const ld = await list.json();
  assert.equal(ld.draw, 3);
  assert.equal(ld.recordsTotal, 1);
  assert.equal(ld.recordsFiltered, 1);
  assert.equal(ld.data[0].invoice_no, 1000);
  assert.equal(ld.data[0].total, '638.00');
  assert.equal(ld.data[0].customer, 'Ana Pérez');

  const det = await c.fetch('/invoice/details/1000');
  assert.equal(det.status, 200);
  const html = await det.text();
  assert.match(html, /FACTURA #1000/);
  assert.match(html, /00-00000001/);
  assert.match(html, /638,00/);
  assert.equal((await c.fetch('/invoice/details/999999')).status, 404);
  assert.equal((await (await c.fetch('/invoice/next-number')).json()).next, 1001);

  // Stock and books.
  assert.equal(contar("SELECT COUNT(*) FROM stock_movement WHERE movement_type = 'sale'"), 5);
  assert.equal(sqlite(srv.dir, "SELECT printf('%.2f', SUM(Debit)) FROM acc_vaucher WHERE referenceNo = '1000' AND COAID = 1020101"), '638.00');
});

test('a refusal leaves nothing and its number goes to the next invoice', async () => {
  const antes = contar('SELECT COUNT(*) FROM invoice');
  const vouchers = contar('SELECT COUNT(*) FROM acc_vaucher');
  const f = cincoRenglones({ nota: 'sin stock', cantidad1: 900 }); // 900 of P1
  const r = await post('/invoice/save', f);
  assert.equal(r.status, 400);
  assert.match((await r.json()).error, /^Stock insuficiente para producto Producto 1 \(P1\): disponible \d+,00, solicitado 900,00$/);
  assert.equal(contar('SELECT COUNT(*) FROM invoice'), antes);
  assert.equal(contar('SELECT COUNT(*) FROM acc_vaucher'), vouchers);

  const ok = await (await post('/invoice/save', cincoRenglones({ nota: 'después' }))).json();
  assert.equal(ok.invoice_id, 1000 + antes);
  assert.equal(ok.control_no, `00-${String(antes + 1).padStart(8, '0')}`);
});

test('bad input gets a 4xx with a Spanish message and changes nothing', async () => {
  const base = () => cincoRenglones({ nota: 'mala' });
  const casos = [
    ['no customer', (f) => f.delete('customer_id'), /Cliente inválido/],
    ['customer as text', (f) => f.set('customer_id', 'abc'), /Cliente inválido/],
    ['huge customer id', (f) => f.set('customer_id', '9'.repeat(40)), /Cliente inválido/],
    ['no lines', (f) => f.delete('product_id'), /Agregue al menos un producto/],
    ['total that disagrees', (f) => f.set('grand_total_price', '1.00'), /El total de la factura/],
    ['huge amount', (f) => f.set('grand_total_price', '9'.repeat(25)), /El monto de grand_total_price/],
    ['amount as text', (f) => f.set('grand_total_price', 'abc'), /no es un número/],
    ['quantity as text', (f) => { f.delete('product_quantity'); ['x', '2', '3', '4', '5'].forEach((q) => f.append('product_quantity', q)); }, /product_quantity no es un número/],
    ['negative quantity', (f) => { f.delete('product_quantity'); ['-1', '2', '3', '4', '5'].forEach((q) => f.append('product_quantity', q)); }, /cantidad del renglón 1/],
    ['1 MB description', (f) => { f.delete('desc'); f.append('desc', 'x'.repeat(1 << 20)); }, /tamaño máximo/],
    ['long description', (f) => { f.delete('desc'); f.append('desc', 'x'.repeat(300)); }, /desc/],
    ['bad date', (f) => f.set('invoice_date', '31/03/2026'), /Fecha de factura inválida/],
  ];
  const antes = contar('SELECT COUNT(*) FROM invoice');
  for (const [name, cambia, msg] of casos) {
    const f = base();
    cambia(f);
    const r = await post('/invoice/save', f);
    assert.ok(r.status >= 400 && r.status < 500, `${name}: ${r.status}`);
    const d = await r.json();
    assert.match(d.error, msg, name);
  }
  // Not UTF-8: the raw bytes of the body.
  const raw = await c.fetch('/invoice/save', {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': c.cookies.get('kovra_csrf') },
    body: cincoRenglones().toString() + '&desc=%FF%FE',
  });
  assert.ok(raw.status >= 400 && raw.status < 500, String(raw.status));
  assert.equal(contar('SELECT COUNT(*) FROM invoice'), antes);
});

test('the save joins the shared bad-input table', () => probarEntradasMalas(c, srv.dir, {
  ruta: '/invoice/save',
  forma: 'form',
  valido: { customer_id: '7', product_id: 'P1', product_rate: '10.00', total_price: '10.00' },
  opcionales: { product_quantity: '1', grand_total_price: '10.00', sale_type: 'cash', desc: '' },
  numericos: ['customer_id', 'product_rate', 'total_price', 'product_quantity', 'grand_total_price'],
  textos: ['product_id', 'desc', 'sale_type'],
}));

test('the invoice routes are guarded', async () => {
  const anon = new Client(srv.url);
  for (const p of ['/invoice/list', '/invoice/new', '/invoice/details/1000']) {
    const r = await anon.fetch(p);
    assert.equal(r.status, 302, p);
  }
  const r = await anon.fetch('/invoice/save', { method: 'POST', body: 'customer_id=7' });
  assert.ok([302, 401, 403].includes(r.status), String(r.status));
  // A logged-in post without the anti-forgery token is refused too.
  const sinToken = await c.fetch('/invoice/save', {
    method: 'POST', headers: { 'content-type': 'application/x-www-form-urlencoded' }, body: cincoRenglones().toString(),
  });
  assert.equal(sinToken.status, 403);
});

test('a draft posts nothing and is deleted whole; an issued invoice is not', async () => {
  // A draft with goods takes no number, posts no voucher and moves no stock:
  // it is deleted by its address, its row id.
  const vouchers = contar('SELECT COUNT(*) FROM acc_vaucher'), movimientos = contar('SELECT COUNT(*) FROM stock_movement');
  const conGoods = await (await post('/invoice/save', cincoRenglones({ saleType: 'draft', nota: 'borrador' }))).json();
  assert.equal(conGoods.status, 1, JSON.stringify(conGoods));
  assert.equal(conGoods.msg, 'Borrador guardado');
  assert.equal(contar('SELECT COUNT(*) FROM acc_vaucher'), vouchers);
  assert.equal(contar('SELECT COUNT(*) FROM stock_movement'), movimientos);
  const r1 = await post(`/invoice/delete/${conGoods.draft_id}`, {});
  assert.equal(r1.status, 200);
  // A draft of a service at 0 is deleted too, lines included.
  const vacio = await (await post('/invoice/save', { customer_id: '7', sale_type: 'draft', product_id: 'S1' })).json();
  assert.equal(vacio.status, 1, JSON.stringify(vacio));
  const r = await post(`/invoice/delete/${vacio.draft_id}`, {});
  const out = await r.json();
  assert.equal(r.status, 200, JSON.stringify(out));
  assert.equal(out.msg, 'Borrador eliminado');
  assert.equal(contar(`SELECT COUNT(*) FROM invoice WHERE id = ${vacio.draft_id}`), 0);
  assert.equal(contar(`SELECT COUNT(*) FROM invoice_details WHERE product_id = 'S1'`), 0);
  // Issued invoices and unknown numbers.
  const emitida = await post('/invoice/delete/1000', {});
  assert.equal(emitida.status, 409);
  assert.match((await emitida.json()).error, /^Una factura emitida no se elimina/);
  assert.equal((await post('/invoice/delete/424242', {})).status, 404);
});

test("a fresh start's walk-in customer is invoiced as it was stored", async () => {
  // The seed records it as a final consumer without a document; nothing
  // has touched its row before this invoice.
  const id = contar("SELECT customer_id FROM customer_information WHERE customer_name = 'Cliente Contado'");
  assert.ok(id > 0);
  assert.equal(sqlite(srv.dir, `SELECT documento_tipo || '|' || COALESCE(rif, '') FROM customer_information
    WHERE customer_id = ${id}`), 'ninguno|');
  const r = await post('/invoice/save', cincoRenglones({ customer: String(id), nota: 'contado' }));
  const d = await r.json();
  assert.equal(r.status, 200, JSON.stringify(d));
  assert.equal(d.status, 1, JSON.stringify(d));
  assert.equal(contar(`SELECT COUNT(*) FROM invoice WHERE invoice = ${d.invoice_id} AND customer_id = ${id}`), 1);
  // The till's and the form's look-up hands out that same customer.
  const wc = await (await post('/invoice/walking-customer', {})).json();
  assert.deepEqual(wc, { id, name: 'Cliente Contado' });
});

test('the list shows and counts alike an invoice whose customer row is gone', async () => {
  // A copy of invoice 1000 whose customer no longer exists: before, the
  // total counted it while the rows and the filtered count left it out.
  const cols = sqlite(srv.dir, "SELECT group_concat(name, ',') FROM pragma_table_info('invoice') " +
    "WHERE name NOT IN ('id', 'invoice_id', 'invoice', 'customer_id', 'control_no')").trim();
  sqlite(srv.dir, `INSERT INTO invoice (invoice_id, invoice, customer_id, control_no, ${cols})
    SELECT 99001, 99001, 4242, '00-99999999', ${cols} FROM invoice WHERE invoice = 1000`);
  try {
    const ld = await (await post('/invoice/list/data', { draw: '1', start: '0', length: '1000' })).json();
    assert.equal(ld.recordsTotal, contar('SELECT COUNT(*) FROM invoice'));
    assert.equal(ld.recordsFiltered, ld.recordsTotal);
    assert.equal(ld.data.length, ld.recordsTotal);
    const huerfana = ld.data.find((f) => f.invoice_no === 99001);
    assert.ok(huerfana, 'la factura sin cliente aparece');
    assert.equal(huerfana.customer, '');
    // Found by its number too.
    const b = await (await post('/invoice/list/data', { draw: '2', start: '0', length: '10', 'search[value]': '99001' })).json();
    assert.deepEqual([b.recordsFiltered, b.data.map((f) => f.invoice_no)], [1, [99001]]);
  } finally {
    sqlite(srv.dir, 'DELETE FROM invoice WHERE invoice = 99001');
  }
});
