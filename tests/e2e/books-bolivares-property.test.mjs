// The books in bolívares over a random sequence of documents sent to the
// real binary: invoices in bolívares and in dollars at several rates of the
// day, drafts finished and deleted, credit and debit notes, collections in
// the invoices' currencies and purchases in both. After every step, refused
// or not:
//   - the posted transactions balance and the balance sheet's assets equal
//     liabilities plus equity;
//   - the sales book's VAT net of its notes is the ledger's VAT payable of
//     the month;
//   - the invoice numbers and the control numbers of the issued documents
//     run without a gap, and no control number is on two documents;
//   - each invoice's paid plus due is its total;
//   - the customers' receivable is what the documents leave open, each at
//     its own rate.
// SEED=<n> replays one sequence, STEPS=<n> changes its length.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { generador, SEED } from './property-support.mjs';
import { entrarComo } from './crash.mjs';
import { sembrar } from './invoice-support.mjs';

const PASOS = Number(process.env.STEPS ?? 60);
let srv, c;
const hoy = new Date(Date.now() - 4 * 3600e3).toISOString().slice(0, 10);
const q = (sql) => sqlite(srv.dir, sql);
const num = (sql) => Number(q(sql) || 0);
const filas = (sql) => q(sql).split('\n').filter(Boolean).map((f) => f.split('|'));
// The server's rounding: halves away from zero, x·100 + 0.5 rounded apart.
const r2 = (x) => (x < 0 ? -1 : 1) * Math.floor(Math.abs(x) * 100 + 0.5) / 100;
const bs = (monto, moneda, tasa) => (String(moneda || 'VES').trim().toUpperCase() === 'VES' || !(tasa > 0) ? monto : r2(monto * tasa));

function post(path, campos) {
  return c.fetch(path, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': c.cookies.get('kovra_csrf'), accept: 'application/json' },
    body: new URLSearchParams(campos).toString(),
  });
}

before(async () => {
  srv = await startServer();
  sembrar(srv.dir, 100000);
  q(`UPDATE web_setting SET is_autoapprove_v = 1;
     INSERT INTO supplier_information (supplier_id, supplier_name, address2, status) VALUES (5, 'Proveedor', '', 1);
     INSERT INTO exchange_rate_daily (rate_date, currency, source, buy_rate, official_rate, is_parallel) VALUES ('${hoy}', 'USD', 'BCV', 40, 40, 0);`);
  c = await entrarComo(srv.url);
});
after(async () => { await srv?.stop(); });

// --- the steps -------------------------------------------------------------------

// An invoice of one to three lines at 16 % in either currency, cash, on
// credit, or paid by Zelle (all, the net, or part with cash).
function factura(g, { borrador = false } = {}) {
  const f = new URLSearchParams({ customer_id: '7' });
  let sub = 0, iva = 0;
  const n = g.entero(1, 3);
  for (let i = 1; i <= n; i++) {
    const cant = g.entero(1, 4), precio = g.entero(100, 9999) / 100, total = r2(cant * precio), v = r2(total * 0.16);
    for (const [k, x] of [['product_id', `P${g.entero(1, 5)}`], ['product_quantity', String(cant)], ['product_rate', precio.toFixed(2)],
      ['discount', '0'], ['discountvalue', '0.00'], ['vatpercent', '16'], ['vatvalue', v.toFixed(2)], ['total_price', total.toFixed(2)], ['desc', '']])
      f.append(k, x);
    sub += total; iva += v;
  }
  const grand = r2(sub + iva);
  f.set('total_vat_amnt', r2(iva).toFixed(2));
  f.set('grand_total_price', grand.toFixed(2));
  if (g.si(0.4)) f.set('currency_code', 'USD');
  const tipo = borrador ? 'draft' : g.uno(['cash', 'credit_sale', 'zelle', 'zelle', 'mixto']);
  if (tipo === 'zelle' || tipo === 'mixto') {
    f.set('sale_type', 'multi-pay');
    const efectivo = tipo === 'mixto' ? r2(grand * g.entero(10, 60) / 100) : 0;
    const resto = r2(grand - efectivo);
    const zelle = g.si() ? r2(resto + r2(resto * 0.03)) : g.si() ? resto : r2(resto / 2);
    if (efectivo > 0) { f.append('pay_method', 'cash'); f.append('multipaytype', '1'); f.append('pamount_by_method', efectivo.toFixed(2)); }
    f.append('pay_method', 'zelle'); f.append('multipaytype', '5'); f.append('pamount_by_method', zelle.toFixed(2));
  } else {
    f.set('sale_type', tipo);
  }
  return { path: '/invoice/save', body: f };
}

// A draft, then (after the next step) finished or deleted.
let borradorPendiente = null;
async function borrador(g) {
  if (borradorPendiente == null) {
    const p = factura(g, { borrador: true });
    const r = await post(p.path, p.body);
    const cuerpo = await r.json();
    if (r.status === 200) borradorPendiente = { id: cuerpo.draft_id, cuerpo: p.body };
    return [{ path: 'borrador', status: r.status, cuerpo }];
  }
  const { id, cuerpo } = borradorPendiente;
  borradorPendiente = null;
  if (g.si()) {
    const r = await post(`/invoice/delete/${id}`, {});
    return [{ path: `borrar borrador ${id}`, status: r.status, cuerpo: await r.text() }];
  }
  const f = new URLSearchParams(cuerpo);
  f.set('sale_type', g.uno(['cash', 'credit_sale']));
  f.set('draft_id', String(id));
  const r = await post('/invoice/save', f);
  return [{ path: `emitir borrador ${id}`, status: r.status, cuerpo: await r.text() }];
}

const emitidas = () => filas("SELECT id, invoice, currency_code, exchange_rate, due_amount FROM invoice WHERE is_draft = 'no' ORDER BY id");

function notaCredito(g) {
  const fs = emitidas();
  if (!fs.length) return null;
  return { path: '/creditnote/save', body: [['invoice_id', g.uno(fs)[0]], ['reason', 'Descuento posterior a la venta'], ['item_id', '1'],
    ['item_desc', 'Producto 1'], ['item_qty', '1'], ['item_rate', (g.entero(100, 3000) / 100).toFixed(2)], ['item_vat', '16']] };
}

function notaDebito(g) {
  const fs = emitidas();
  if (!fs.length) return null;
  return { path: '/debitnote/save', body: [['customer_id', '7'], ['invoice_id', g.uno(fs)[0]], ['reason', 'Cargo por mora'],
    ['item_desc', 'Mora'], ['item_qty', '1'], ['item_rate', (g.entero(100, 2000) / 100).toFixed(2)], ['item_vat', '16']] };
}

// A collection of part or all of an open invoice, in its currency (stated
// or not).
function cobro(g) {
  const abiertas = emitidas().filter((f) => Number(f[4]) > 0);
  if (!abiertas.length) return null;
  const [, numero, moneda, , debe] = g.uno(abiertas);
  const monto = g.si() ? Number(debe) : r2(Number(debe) * g.entero(10, 90) / 100);
  const campos = { customer_id: '7', invoice_id: numero, payment_method_id: '1', amount: monto.toFixed(2), reference: 'Cobro' };
  if (g.si()) campos.currency_code = moneda;
  return { path: '/cartera/collect', body: campos };
}

function compra(g) {
  const total = g.entero(1000, 50000) / 100, contado = g.si();
  return { path: '/purchase/save', body: [['supplier_id', '5'], ['chalan_no', `C-${g.entero(1, 1e9)}`], ['document_kind', 'nota_entrega'],
    ['purchase_date', hoy], ['currency_code', g.uno(['VES', 'USD'])], ['grand_total_price', total.toFixed(2)], ['total_vat_amnt', '0.00'],
    ['paid_amount', contado ? total.toFixed(2) : '0.00'], ['due_amount', contado ? '0.00' : total.toFixed(2)],
    ['product_id', 'P1'], ['product_quantity', '1'], ['product_rate', total.toFixed(2)], ['total_price', total.toFixed(2)]] };
}

// The day's rate moves.
function tasa(g) {
  return { path: '/settings/tasas/bcv', body: { date: hoy, currency: 'USD', rate: (g.entero(3500, 6000) / 100).toFixed(2) } };
}

// --- the checks -----------------------------------------------------------------

const numeros = (texto) => [...texto.matchAll(/-?[\d.]+,\d{2}|-?\d+\.\d{2}/g)].map((m) => Number(m[0].includes(',') ? m[0].replace(/\./g, '').replace(',', '.') : m[0]));
const cuenta = (rol) => q(`SELECT ${rol} FROM acc_predefine_account ORDER BY id LIMIT 1`);

async function revisar(paso) {
  // 1. The posted transactions balance; so does the balance sheet.
  const [d, h] = q("SELECT printf('%.2f|%.2f', COALESCE(SUM(Debit), 0), COALESCE(SUM(Credit), 0)) FROM acc_transaction").split('|').map(Number);
  assert.equal(d, h, `${paso}: the posted transactions do not balance (${d} vs ${h})`);
  const balance = await (await c.fetch('/account/balance-sheet')).text();
  const ecuacion = balance.match(/id="ecuacion">([\s\S]*?)<\/p>/);
  assert.ok(ecuacion, `${paso}: the balance sheet shows its equation`);
  const [activos, pasivoPatrimonio] = numeros(ecuacion[1]);
  assert.equal(activos, pasivoPatrimonio, `${paso}: balance sheet ${ecuacion[1].trim()}`);

  // 2. The sales book's VAT net of its notes is the ledger's VAT payable.
  const libro = await (await c.fetch(`/reports/book-sales/data?month=${Number(hoy.slice(5, 7))}&year=${hoy.slice(0, 4)}`)).json();
  const mayor = num(`SELECT printf('%.2f', COALESCE(SUM(Credit - Debit), 0)) FROM acc_transaction WHERE COAID = '${cuenta('vat')}'
    AND SUBSTR(VDate, 1, 7) = '${hoy.slice(0, 7)}'`);
  assert.equal(r2(libro.total_vat_net), mayor, `${paso}: sales book VAT ${libro.total_vat_net}, ledger ${mayor}`);

  // 3. Numbers without gaps over issued documents; a control number once.
  const nums = q("SELECT invoice FROM invoice WHERE is_draft = 'no' ORDER BY invoice").split('\n').filter(Boolean).map(Number);
  nums.forEach((n, i) => assert.equal(n, 1000 + i, `${paso}: invoice numbers ${nums.join(',')}`));
  assert.equal(num("SELECT COUNT(*) FROM invoice WHERE is_draft = 'yes' AND (invoice > 0 OR control_no IS NOT NULL)"), 0,
    `${paso}: a draft holds a fiscal number`);
  const controles = q(`SELECT control_no FROM invoice WHERE is_draft = 'no' UNION ALL SELECT control_no FROM credit_note
    UNION ALL SELECT control_no FROM debit_note`).split('\n').filter(Boolean).map((t) => Number(t.split('-')[1])).sort((a, b) => a - b);
  controles.forEach((n, i) => assert.equal(n, i + 1, `${paso}: control numbers ${controles.join(',')}`));

  // 4. Paid plus due is the total.
  assert.equal(q(`SELECT group_concat(invoice) FROM invoice WHERE is_draft = 'no' AND abs(paid_amount + due_amount - total_amount) > 0.005`), '',
    `${paso}: paid plus due is not the total`);

  // 5. The receivable is what the documents leave open, each in bolívares
  // at its own rate: what each invoice left due at its issue, less its
  // collections, plus debit notes, less credit notes (base and VAT apart,
  // as their vouchers post them).
  let abierto = 0;
  const cobros = new Map(filas('SELECT invoice_id, group_concat(amount) FROM debt_collection GROUP BY invoice_id')
    .map(([k, v]) => [k, v.split(',').map(Number)]));
  for (const [, numero, moneda, tasa, debe] of emitidas()) {
    const cobrado = cobros.get(numero) ?? [];
    abierto += bs(r2(Number(debe) + cobrado.reduce((s, x) => s + x, 0)), moneda, Number(tasa));
    for (const x of cobrado) abierto -= bs(x, moneda, Number(tasa));
  }
  for (const [signo, tabla] of [[1, 'debit_note'], [-1, 'credit_note']])
    for (const [total, iva, moneda, tasa] of filas(`SELECT total_amount, vat_amount, currency_code, exchange_rate FROM ${tabla}`))
      abierto += signo * (bs(r2(Number(total) - Number(iva)), moneda, Number(tasa)) + bs(Number(iva), moneda, Number(tasa)));
  const libroClientes = num(`SELECT printf('%.2f', COALESCE(SUM(Debit - Credit), 0)) FROM acc_transaction WHERE COAID = '${cuenta('customerCode')}'`);
  assert.equal(libroClientes, r2(abierto), `${paso}: receivable in the ledger ${libroClientes}, open documents ${r2(abierto)}`);
}

test(`the books in bolívares hold after every step (SEED=${SEED}, STEPS=${PASOS})`, async () => {
  const g = generador(SEED);
  const tipos = [factura, factura, factura, borrador, borrador, notaCredito, notaDebito, cobro, cobro, compra, tasa];
  const historia = [];
  await revisar('al inicio');
  for (let i = 1; i <= PASOS; i++) {
    const tipo = g.uno(tipos);
    let respuestas;
    if (tipo === borrador) {
      respuestas = await borrador(g);
    } else {
      const p = tipo(g);
      if (!p) continue;
      const r = await post(p.path, p.body);
      respuestas = [{ path: p.path, status: r.status, cuerpo: await r.text() }];
    }
    for (const r of respuestas) {
      historia.push(`${i} ${r.path} → ${r.status}`);
      assert.ok(r.status < 500, `paso ${i} (SEED=${SEED}): ${r.path} answered ${r.status}: ${JSON.stringify(r.cuerpo).slice(0, 300)}`);
    }
    await revisar(`paso ${i} (SEED=${SEED}; ${historia.slice(-3).join('; ')})`);
  }
  // The sequence did issue documents of each kind.
  assert.ok(num("SELECT COUNT(*) FROM invoice WHERE currency_code = 'USD' AND is_draft = 'no'") > 0, 'a dollar invoice');
  assert.ok(num("SELECT COUNT(*) FROM invoice WHERE currency_code = 'VES' AND is_draft = 'no'") > 0, 'a bolívar invoice');
});
