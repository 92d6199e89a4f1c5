// Credit and debit notes over HTTP against the real binary: a note on an
// invoice saved through the orchestrator, the cap, the list, the form's
// invoice lines, the print pages, and the bad-input table of both saves.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { startServer, sqlite } from './harness.mjs';
import { entrarComo } from './crash.mjs';
import { cincoRenglones, sembrar } from './invoice-support.mjs';
import { probarEntradasMalas } from './bad-input.mjs';

let srv, c, factura;

const post = (path, form) => c.postForm(path, form);
const contar = (sql) => Number(sqlite(srv.dir, sql));

before(async () => {
  srv = await startServer();
  sembrar(srv.dir);
  // Products 1 to 3 carry their IVA in the catalogue; 4 and 5 have none,
  // yet the form offers all five lines with the VAT each was invoiced at.
  sqlite(srv.dir, "UPDATE product_information SET tax = 16 WHERE id IN (1, 2, 3)");
  c = await entrarComo(srv.url);
  const r = await post('/invoice/save', cincoRenglones());
  assert.equal(r.status, 200, await r.clone().text());
  factura = contar('SELECT id FROM invoice WHERE invoice = 1000');
});
after(async () => { await srv?.stop(); });

function nota(invoice, rate, vat = '16') {
  const f = new URLSearchParams({ invoice_id: String(invoice), reason: 'Descuento posterior a la venta' });
  f.append('item_id', '1'); f.append('item_desc', 'Producto 1'); f.append('item_qty', '1');
  f.append('item_rate', rate); f.append('item_vat', vat);
  return f;
}

test('a credit note on an issued invoice is capped, listed, printed and posted', async () => {
  // The invoice totals 638.00: 550 + 16 % = 638 fits exactly.
  const r = await post('/creditnote/save', nota(factura, '550.00'));
  assert.equal(r.status, 200);
  const d = await r.json();
  assert.equal(d.status, 1);
  assert.equal(d.note_no, '00000001');
  // Invoice 1000 printed 00-00000001 under the same control prefix.
  assert.equal(d.control_no, '00-00000002');

  const x = await post('/creditnote/save', nota(factura, '0.01', '0'));
  assert.equal(x.status, 409);
  assert.equal((await x.json()).error, 'La nota excede lo facturado: de Bs. 638,00 facturados quedan Bs. 0,00 por acreditar');
  assert.equal(contar('SELECT COUNT(*) FROM credit_note'), 1);
  // The invoice was paid in cash: nothing was due, so the whole note is
  // the customer's balance in favour, moved from the receivable to its
  // liability by a third voucher.
  assert.equal(contar("SELECT COUNT(*) FROM acc_vaucher WHERE referenceNo = 'NC-00000001'"), 3);
  assert.equal(contar("SELECT SUM(monto_bs) FROM saldo_favor_cliente"), 638);

  const l = await (await post('/creditnote/list/data', { draw: '2', start: '0', length: '5000' })).json();
  assert.equal(l.recordsTotal, 1);
  assert.equal(l.data[0].note_no, 'NC-00000001');
  assert.equal(l.data[0].invoice, 1000);
  assert.equal(l.data[0].total, '638.00');
  assert.equal(l.data[0].vat, '88.00');

  const p = await c.fetch(`/creditnote/print/${d.id}`);
  assert.equal(p.status, 200);
  const html = await p.text();
  assert.match(html, /NC-00000001/);
  assert.match(html, /Ana P/);
  const no = await c.fetch('/creditnote/print/abc');
  assert.equal(no.status, 404);
  assert.equal((await no.text()).trim(), 'Nota no encontrada');

  // The form's lines of the invoice, each at its invoiced VAT, without the
  // layout when the form's script asks for them.
  const parcial = await (await c.fetch(`/creditnote/new?parcial=1&invoice_id=${factura}`)).text();
  assert.equal((parcial.match(/name="item_id"/g) || []).length, 5);
  assert.equal((parcial.match(/name="item_vat" value="16.00"/g) || []).length, 5);
  assert.doesNotMatch(parcial, /<html/i);
  assert.equal((await c.fetch('/creditnote/new')).status, 200);
  assert.equal((await c.fetch('/creditnote/list')).status, 200);
});

test('a debit note charges the customer from its stored RIF', async () => {
  const f = new URLSearchParams({ customer_id: '7', reason: 'Cargo por mora', invoice_id: String(factura) });
  f.append('item_desc', 'Mora'); f.append('item_qty', '3'); f.append('item_rate', '12.50'); f.append('item_vat', '16');
  const r = await post('/debitnote/save', f);
  assert.equal(r.status, 200);
  const d = await r.json();
  assert.equal(d.redirect, '/debitnote/list');
  assert.equal(sqlite(srv.dir, `SELECT customer_rif || '|' || total_amount FROM debit_note WHERE id = ${d.id}`).trim(), 'V12345678|43.5');
  const p = await c.fetch(`/debitnote/print/${d.id}`);
  assert.equal(p.status, 200);
  assert.match(await p.text(), /ND-00000001/);
  assert.equal((await c.fetch('/debitnote/new')).status, 200);
  assert.equal((await c.fetch('/debitnote/list')).status, 200);
});

// The JSON API's notes are keyed by the caller's Idempotency-Key, as its
// invoices: the same key and body answer the first note with "duplicado",
// another key is another note.
test('the API keeps a note sent again under its Idempotency-Key once', async () => {
  const clave = 'kovra2_api_' + 'ab'.repeat(32);
  sqlite(srv.dir, `INSERT INTO users (user_id, last_name, first_name, status, api_enabled) VALUES ('71', 'API', 'notas', 1, 1);
    INSERT INTO user_login (user_id, username, user_type, status) VALUES ('71', 'notas', 1, 1);
    INSERT INTO api_tokens (user_id, nombre, token_hash) VALUES ('71', 'notas', '${createHash('sha256').update(clave).digest('hex')}');`);
  const enviarNota = async (llave) => {
    const r = await fetch(srv.url + '/api/v1/notas_debito', { method: 'POST',
      headers: { authorization: `Bearer ${clave}`, 'content-type': 'application/json', 'Idempotency-Key': llave },
      body: JSON.stringify({ customer_id: '7', invoice_id: String(factura), reason: 'Cargo API', lineas: [{ descripcion: 'Flete', cantidad: '1', precio: '2.00', iva: '16' }] }) });
    return { http: r.status, ...(await r.json()) };
  };
  const antes = contar('SELECT COUNT(*) FROM debit_note');
  const a = await enviarNota('nd-1');
  assert.equal(a.http, 200, JSON.stringify(a));
  assert.equal(a.duplicado, undefined);
  assert.deepEqual(await enviarNota('nd-1'), { ...a, duplicado: true });
  assert.equal(contar('SELECT COUNT(*) FROM debit_note'), antes + 1);
  const b = await enviarNota('nd-2');
  assert.equal(b.http, 200, JSON.stringify(b));
  assert.notEqual(b.note_no, a.note_no);
  assert.equal(contar('SELECT COUNT(*) FROM debit_note'), antes + 2);
});

test('the note saves refuse bad input with a clear 4xx and no change', async (t) => {
  const otra = await post('/invoice/save', cincoRenglones());
  assert.equal(otra.status, 200);
  const inv = contar('SELECT MAX(id) FROM invoice');
  await t.test('/creditnote/save', () => probarEntradasMalas(c, srv.dir, {
    ruta: '/creditnote/save', forma: 'form', numericos: ['invoice_id', 'item_qty', 'item_rate', 'item_vat'],
    valido: { invoice_id: String(inv), reason: 'Reclamo', item_id: '1', item_qty: '1', item_rate: '10' },
    opcionales: { item_desc: 'x', item_vat: '16' },
  }));
  await t.test('/debitnote/save', () => probarEntradasMalas(c, srv.dir, {
    ruta: '/debitnote/save', forma: 'form', numericos: ['customer_id', 'invoice_id', 'item_qty', 'item_rate', 'item_vat'],
    valido: { customer_id: '7', reason: 'Mora', item_desc: 'Mora', item_qty: '1', item_rate: '10' },
    opcionales: { invoice_id: String(inv), item_vat: '16' },
  }));
});
