// Sales corrections over HTTP: one document per submission, the pages an
// issued invoice offers instead of an edit, the refusals that name the field
// at fault, and the dollar figures of a day without an exchange rate.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrarComo as entrar } from './crash.mjs';
import { cincoRenglones, sembrar } from './invoice-support.mjs';

let srv, c;

const post = (path, form) => c.postForm(path, form);
const contar = (sql) => Number(sqlite(srv.dir, sql));

before(async () => {
  srv = await startServer();
  sembrar(srv.dir);
  c = await entrar(srv.url);
});
after(async () => { await srv?.stop(); });

test('one page, one invoice: a resent submission is answered once, a new page is a new invoice', async () => {
  const antes = contar('SELECT COUNT(*) FROM invoice');
  const f = cincoRenglones({ nota: 'una vez' });
  f.set('form_unavez', 'pagina-1');
  const a = await post('/invoice/save', f), b = await post('/invoice/save', f);
  const da = await a.text(), db = await b.text();
  assert.equal(a.status, 200, da);
  // The repeat is the first answer with "duplicado": true beside it.
  assert.deepEqual(JSON.parse(db), { ...JSON.parse(da), duplicado: true });
  assert.equal(contar('SELECT COUNT(*) FROM invoice'), antes + 1);
  // The same figures from a fresh page: a second sale, a new number.
  f.set('form_unavez', 'pagina-2');
  const n = await (await post('/invoice/save', f)).json();
  assert.notEqual(n.invoice_id, JSON.parse(da).invoice_id);
  assert.equal(contar('SELECT COUNT(*) FROM invoice'), antes + 2);
  // Without the value (the API, the till) the form itself is the key, as before.
  const g = cincoRenglones({ nota: 'sin valor' });
  const x = await (await post('/invoice/save', g)).json(), y = await (await post('/invoice/save', g)).json();
  assert.equal(x.invoice_id, y.invoice_id);
  assert.equal(contar('SELECT COUNT(*) FROM invoice'), antes + 3);
});

test('the notes, the order and the service invoice keep one document per submission', async () => {
  const factura = await (await post('/invoice/save', cincoRenglones({ nota: 'para notas' }))).json();
  const fila = sqlite(srv.dir, `SELECT id FROM invoice WHERE invoice = ${factura.invoice_id}`);
  sqlite(srv.dir, "INSERT INTO product_service (service_id, service_name, description, charge) VALUES (1, 'Instalación', '', 100)");
  const casos = [
    ['/creditnote/save', { invoice_id: fila, reason: 'Rebaja', item_id: '', item_qty: '1', item_rate: '10', item_vat: '16' }, 'credit_note'],
    ['/debitnote/save', { customer_id: '7', invoice_id: fila, reason: 'Flete', item_desc: 'flete', item_qty: '1', item_rate: '10', item_vat: '16' }, 'debit_note'],
    ['/order/save', { customer_id: '7', product_id: '1', quantity: '1' }, 'sale_order'],
    ['/service/invoice/save', { customer_id: '7', service_id: '1', qty: '1', charge: '100', total_amount: '100', paid_amount: '0' }, 'service_invoice'],
  ];
  for (const [ruta, campos, tabla] of casos) {
    const antes = contar(`SELECT COUNT(*) FROM ${tabla}`);
    const f = new URLSearchParams({ ...campos, form_unavez: `v-${tabla}` });
    const a = await post(ruta, f), b = await post(ruta, f);
    const ta = await a.text();
    assert.equal(a.status, 200, `${ruta}: ${ta}`);
    assert.deepEqual(JSON.parse(await b.text()), { ...JSON.parse(ta), duplicado: true }, ruta);
    assert.equal(contar(`SELECT COUNT(*) FROM ${tabla}`), antes + 1, ruta);
    f.set('form_unavez', `w-${tabla}`);
    assert.equal((await post(ruta, f)).status, 200, ruta);
    assert.equal(contar(`SELECT COUNT(*) FROM ${tabla}`), antes + 2, ruta);
  }
  // The lists say who registered each document by name, not by user id.
  await post('/quotation/save', { customer_id: '7', product_id: 'P1', qty: '1', rate: '10' });
  for (const ruta of ['/invoice/list/data', '/creditnote/list/data', '/debitnote/list/data', '/quotation/list/data']) {
    const l = await (await c.fetch(`${ruta}?draw=1&start=0&length=5`)).json();
    assert.ok(l.data.length > 0, ruta);
    for (const f of l.data) assert.doesNotMatch(String(f.user), /^\d*$/, ruta);
  }
});

test('an issued invoice is not edited, a draft edit replaces the draft, a missing one answers a page', async () => {
  const emitida = await (await post('/invoice/save', cincoRenglones({ saleType: 'credit_sale', nota: 'a crédito' }))).json();
  const e = await c.fetch(`/invoice/edit/${emitida.invoice_id}`);
  assert.equal(e.status, 409);
  const pe = await e.text();
  assert.match(pe, /Una factura emitida no se modifica/);
  // The credit note opens with this invoice chosen.
  assert.match(pe, /href="\/creditnote\/new\?invoice_id=\d+"/);
  assert.doesNotMatch(pe, /id="formFactura"/);
  // The details page offers the notes, names who registered it, and dates
  // it as dd/mm/aaaa.
  const det = await (await c.fetch(`/invoice/details/${emitida.invoice_id}`)).text();
  assert.doesNotMatch(det, /\/invoice\/edit\//);
  assert.match(det, /Nota de crédito/);
  assert.match(det, /Fecha: \d{2}\/\d{2}\/\d{4}/);
  assert.doesNotMatch(det, /Registrado por: <span id="registradoPor">\d+<\/span>/);

  // A draft of a service at 0 (no vouchers), edited into a cash sale.
  const borrador = await (await post('/invoice/save', { customer_id: '7', sale_type: 'draft', product_id: 'S1' })).json();
  const form = await c.fetch(`/invoice/edit/${borrador.draft_id}`);
  assert.equal(form.status, 200);
  assert.match(await form.text(), new RegExp(`name="draft_id" value="${borrador.draft_id}"`));
  const antes = contar('SELECT COUNT(*) FROM invoice');
  const f = cincoRenglones({ nota: 'del borrador' });
  f.set('draft_id', String(borrador.draft_id));
  const r = await post('/invoice/save', f);
  assert.equal(r.status, 200, await r.clone().text());
  assert.equal(contar(`SELECT COUNT(*) FROM invoice WHERE id = ${borrador.draft_id}`), 0);
  assert.equal(contar('SELECT COUNT(*) FROM invoice'), antes);
  // An issued invoice named as the draft: refused, nothing written.
  const g = cincoRenglones({ nota: 'no es borrador' });
  g.set('draft_id', String(emitida.invoice_id));
  const x = await post('/invoice/save', g);
  assert.equal(x.status, 409);
  assert.equal(contar('SELECT COUNT(*) FROM invoice'), antes);

  const m = await c.fetch('/invoice/details/999999');
  assert.equal(m.status, 404);
  assert.match(m.headers.get('content-type'), /text\/html/);
  const pm = await m.text();
  assert.match(pm, /main-sidebar/);
  assert.match(pm, /No existe la factura número 999999/);
  assert.match(pm, /href="\/invoice\/list"/);
});

test('paid and due must make up the total, whatever the sale type', async () => {
  const antes = contar('SELECT COUNT(*) FROM invoice');
  const f = cincoRenglones({ saleType: 'credit', nota: 'tipo desconocido' });
  const r = await post('/invoice/save', f);
  assert.equal(r.status, 400);
  assert.equal((await r.json()).error, 'Lo pagado (Bs. 0,00) más lo pendiente (Bs. 0,00) no suma el total de la factura (Bs. 638,00)');
  f.set('paid_amount', '138'); f.set('due_amount', '500');
  assert.equal((await post('/invoice/save', f)).status, 200);
  assert.equal(contar('SELECT COUNT(*) FROM invoice'), antes + 1);
});

test('refusals name the field: a method twice, a repeated barcode or price-list code, a short order', async () => {
  const f = cincoRenglones({ saleType: 'multi-pay', nota: 'dos veces' });
  for (const amt of ['300.00', '338.00']) { f.append('pay_method', 'cash'); f.append('pamount_by_method', amt); f.append('multipaytype', '1'); }
  const r = await post('/invoice/save', f);
  assert.equal(r.status, 409);
  assert.match((await r.json()).error, /^La forma de pago «.+» aparece dos veces en la factura/);

  assert.equal((await post('/product/save', { product_id: 'BC-1', product_name: 'Uno', barcode: '7591234' })).status, 200);
  const b = await post('/product/save', { product_id: 'BC-2', product_name: 'Dos', barcode: '7591234' });
  assert.equal(b.status, 409);
  assert.equal((await b.json()).error, 'El código de barras «7591234» ya pertenece al producto BC-1');
  assert.equal(contar("SELECT COUNT(*) FROM product_information WHERE product_id = 'BC-2'"), 0);

  const p0 = await post('/price_list/save', { code: 'MAYOR', name: 'Mayorista' });
  assert.equal(p0.status, 200, await p0.text());
  const p = await post('/price_list/save', { code: 'MAYOR', name: 'Otra' });
  assert.equal(p.status, 409, await p.clone().text());
  assert.equal((await p.json()).error, 'Ya existe una lista de precios con el código «MAYOR»');
});

test('without the day\'s rate no dollar figure comes from the fallback rate', async () => {
  // No rate in this company at all: the page says so plainly.
  const pagina = await (await c.fetch('/invoice/new')).text();
  assert.match(pagina, /No hay tasa de cambio registrada para hoy/);
  const f = cincoRenglones({ saleType: 'multi-pay', nota: 'sin tasa' });
  f.append('pay_method', 'cash'); f.append('pamount_by_method', '638.00'); f.append('multipaytype', '1');
  const ok = await (await post('/invoice/save', f)).json();
  assert.equal(ok.status, 1, JSON.stringify(ok));
  const fila = sqlite(srv.dir, `SELECT id FROM invoice WHERE invoice = ${ok.invoice_id}`);
  assert.equal(sqlite(srv.dir, `SELECT total_amount_usd || '/' || (SELECT amount_usd FROM invoice_payment_summary WHERE invoice_id = ${fila}) FROM invoice WHERE id = ${fila}`), '0/0');
  const z = cincoRenglones({ saleType: 'multi-pay', nota: 'zelle sin tasa' });
  z.append('pay_method', 'zelle'); z.append('pamount_by_method', '638.00'); z.append('multipaytype', '5');
  const rz = await post('/invoice/save', z);
  assert.equal(rz.status, 409);
  assert.match((await rz.json()).error, /^No hay tasa de cambio del día \d{2}\/\d{2}\/\d{4}: registre la tasa antes de cobrar en divisas$/);
  // The dashboard asks the same question.
  const sin = await (await c.fetch('/invoice/rate-status')).json();
  assert.equal(sin.tasa, 0);
  sqlite(srv.dir, `INSERT INTO exchange_rate_daily (rate_date, currency, source, buy_rate, official_rate, is_parallel)
    VALUES ('${sin.fecha}', 'USD', 'BCV', 40, 40, 0)`);
  assert.equal((await (await c.fetch('/invoice/rate-status')).json()).tasa, 40);
  const conTasa = await (await c.fetch('/invoice/new')).text();
  assert.doesNotMatch(conTasa, /No hay tasa de cambio registrada/);
  assert.match(conTasa, /Tasa del día: 40,00 Bs\. por USD/);
});

test('negative or zero notes and a service invoice paid above its total are refused, nothing written', async () => {
  const factura = await (await post('/invoice/save', cincoRenglones({ nota: 'para negativas' }))).json();
  const fila = sqlite(srv.dir, `SELECT id FROM invoice WHERE invoice = ${factura.invoice_id}`);
  sqlite(srv.dir, "INSERT OR IGNORE INTO product_service (service_id, service_name, description, charge) VALUES (1, 'Instalación', '', 100)");
  const nc = { invoice_id: fila, reason: 'Rebaja', item_id: '', item_vat: '16' };
  const nd = { customer_id: '7', reason: 'Flete', item_desc: 'flete', item_vat: '16' };
  const casos = [
    ['/creditnote/save', { ...nc, item_qty: '-1', item_rate: '100' }, /^La cantidad del renglón 1 debe ser mayor que cero$/, 'credit_note'],
    ['/creditnote/save', { ...nc, item_qty: '1', item_rate: '-100' }, /^El precio del renglón 1 debe ser mayor que cero$/, 'credit_note'],
    ['/debitnote/save', { ...nd, item_qty: '1', item_rate: '-5' }, /^El precio del renglón 1 debe ser mayor que cero$/, 'debit_note'],
    ['/debitnote/save', { ...nd, item_qty: '0', item_rate: '5' }, /^La cantidad del renglón 1 debe ser mayor que cero$/, 'debit_note'],
    ['/service/invoice/save', { customer_id: '7', service_id: '1', qty: '1', charge: '100', total_amount: '100', paid_amount: '150' },
      /^El monto pagado \(Bs\. 150,00\) no puede superar el total de la factura \(Bs\. 100,00\)$/, 'service_invoice'],
  ];
  for (const [ruta, campos, error, tabla] of casos) {
    const antes = contar(`SELECT COUNT(*) FROM ${tabla}`), vouchers = contar('SELECT COUNT(*) FROM acc_vaucher');
    const r = await post(ruta, campos);
    assert.equal(r.status, 400, ruta);
    assert.match((await r.json()).error, error, ruta);
    assert.equal(contar(`SELECT COUNT(*) FROM ${tabla}`), antes, ruta);
    assert.equal(contar('SELECT COUNT(*) FROM acc_vaucher'), vouchers, ruta);
  }
});
