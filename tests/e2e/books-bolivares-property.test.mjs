// The books in bolívares over a random sequence sent to the real binary, with
// the server's clock moved day by day and the rate moving: invoices in
// bolívares and in dollars (cash, on credit, by Zelle, mixed), drafts
// finished or deleted, credit and debit notes, collections in either
// currency by either route (the receivables page's split and /cartera/save's
// single invoice), from money or from a balance in favour, purchases in both
// currencies and their payments in either, service invoices, previous
// balances of customers and suppliers, debts typed on the payables page (paid
// and deleted) and bank accounts opened or edited with an opening balance.
// After every step, refused or not:
//   1. the posted transactions balance, so does the balance sheet;
//   2. the sales books' VAT net of notes is the ledger's VAT payable;
//   3. invoice, control and service invoice numbers run without a gap, once
//      each;
//   4. for every customer, its sub-ledger in the receivable equals its open
//      dues, each in bolívares at its invoice's rate, with its service
//      invoices' dues; its own account, the previous balances it was given;
//      the liability of
//      balances in favour holds what is owed back to it; the receivables
//      page, the customer list and the statement show those figures;
//   5. for every supplier, its payable account equals its purchases' open
//      dues at their rates (as the payables page shows them), plus the
//      previous balances it was given, less what was paid on the debts typed
//      by hand (whose deletion takes the register row only: no voucher, no
//      document changes);
//   6. each bank's book (its opening balance and its movements, each in
//      bolívares at the rate of its day) equals its ledger account;
//   7. exchange gain less loss is what the settlements booked, and each
//      settlement's difference is what it settled times the gap between the
//      rate of its day and its document's rate (to the rounding of its
//      conversion);
//   8. nothing is paid beyond its total and the debit notes on it.
// SEED=<n> replays one sequence, STEPS=<n> changes its length.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { generador, SEED } from './property-support.mjs';
import { entrarComo, FIXTURE_BIN } from './crash.mjs';
import { sembrar } from './invoice-support.mjs';

const PASOS = Number(process.env.STEPS ?? 90);
const CLIENTES = ['7', '8'], PROVEEDORES = ['5', '6'], SERVICIOS = ['1', '2'];
// What the sequence gave that no document keeps: the previous balances
// accepted, by party, and what the deleted register rows had (paid on a
// debt typed by hand, by supplier; the exchange difference of a purchase
// payment's row), which their vouchers still carry.
const previos = { customer: {}, supplier: {} };
const borrado = { pagadoManual: {}, diferencia: 0 };
const sumar = (o, k, x) => { o[k] = r2((o[k] ?? 0) + x); };
let srv, c, hoy, banco, cabezaBanco, metodoBanco;
const meses = new Set();
const q = (sql) => sqlite(srv.dir, sql);
const num = (sql) => Number(q(sql) || 0) + 0;  // + 0: never -0
const filas = (sql) => q(sql).split('\n').filter(Boolean).map((f) => f.split('|'));
// The server's rounding: halves away from zero, x·100 + 0.5 rounded apart.
const r2 = (x) => (x < 0 ? -1 : 1) * Math.floor(Math.abs(x) * 100 + 0.5) / 100;
const local = (m) => String(m || 'VES').trim().toUpperCase() === 'VES';
const bs = (monto, moneda, tasa) => (local(moneda) || !(tasa > 0) ? monto : r2(monto * tasa));
// The posting roles (no step changes them), read once.
const roles = {};
const rol = (col) => (roles[col] ??= q(`SELECT ${col} FROM acc_predefine_account ORDER BY id LIMIT 1`));

function post(path, campos) {
  return c.fetch(path, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': c.cookies.get('kovra_csrf'), accept: 'application/json' },
    body: new URLSearchParams(campos).toString(),
  });
}

before(async () => {
  srv = await startServer({ bin: FIXTURE_BIN });
  sembrar(srv.dir, 100000);
  q(`UPDATE web_setting SET is_autoapprove_v = 1;
     INSERT INTO customer_information (customer_id, customer_name, address2, status) VALUES (8, 'Beto Ruiz', '', 1);
     INSERT INTO acc_subcode (subTypeId, name, referenceNo, status) VALUES (3, 'Beto Ruiz', 8, 1);
     INSERT INTO supplier_information (supplier_id, supplier_name, address2, status) VALUES (5, 'Proveedor Cinco', '', 1), (6, 'Proveedor Seis', '', 1);
     INSERT INTO product_service (service_id, service_name, description, charge) VALUES (1, 'Instalación', '', 35), (2, 'Mantenimiento', '', 12.5);`);
  c = await entrarComo(srv.url);
  // A customer and a supplier opened on their pages, each with an account of
  // its own (where a previous balance goes) beside its sub-ledger.
  assert.equal((await post('/customer/save', { customer_name: 'Carla Díaz', documento_tipo: 'cedula', rif: 'V-14785236' })).status, 200);
  CLIENTES.push(q("SELECT customer_id FROM customer_information WHERE customer_name = 'Carla Díaz'"));
  assert.equal((await post('/supplier/save', { supplier_name: 'Proveedor Siete' })).status, 200);
  PROVEEDORES.push(q("SELECT supplier_id FROM supplier_information WHERE supplier_name = 'Proveedor Siete'"));
  hoy = q("SELECT date('now', 'localtime')");
  meses.add(hoy.slice(0, 7));
  await post('/settings/tasas/bcv', { date: hoy, currency: 'USD', rate: '40.00' });
  // A bank whose account receives transfers and Zelle and pays purchases.
  // Its opening balance reaches the ledger once, against the opening equity.
  assert.equal((await post('/bank/save', { bank_name: 'Banco Uno', opening_balance: '1250.50' })).status, 200);
  banco = q("SELECT bank_id FROM bank_information WHERE bank_name = 'Banco Uno'");
  cabezaBanco = q(`SELECT HeadCode FROM acc_coa WHERE bank_id = '${banco}'`);
  // Only collections and payments move it here (an invoice paid into a
  // bank's account writes no row in its book).
  q(`INSERT INTO payment_method (code, name, is_foreign, coa_id, is_active, sort_order) VALUES ('banco_uno', 'Banco Uno', 0, ${cabezaBanco}, 1, 9)`);
  metodoBanco = q("SELECT id FROM payment_method WHERE code = 'banco_uno'");
});
after(async () => { await srv?.stop(); });

// --- the steps -------------------------------------------------------------------

const emitidas = (cliente) => filas(`SELECT id, invoice, customer_id, COALESCE(currency_code, 'VES'), exchange_rate, due_amount FROM invoice
  WHERE is_draft = 'no' AND COALESCE(is_anulled, 0) = 0 ${cliente ? `AND customer_id = ${cliente}` : ''} ORDER BY id`);

// Lines at 16 %, 8 % or exempt, each rate's VAT its base × the rate rounded
// once (the last line of a rate carries the cents).
function renglones(g, n) {
  const lineas = [], porTasa = {};
  for (let i = 1; i <= n; i++) {
    const cant = g.entero(1, 4), precio = g.entero(100, 9999) / 100, total = r2(cant * precio), pct = g.uno([16, 16, 8, 0]);
    lineas.push({ producto: `P${g.entero(1, 5)}`, cant, precio, total, pct });
    porTasa[pct] = r2((porTasa[pct] ?? 0) + total);
  }
  let sub = 0, iva = 0;
  for (const pct of Object.keys(porTasa)) {
    const deTasa = lineas.filter((l) => String(l.pct) === pct);
    let resto = r2(porTasa[pct] * Number(pct) / 100);
    iva = r2(iva + resto);
    deTasa.forEach((l, i) => { l.iva = i === deTasa.length - 1 ? resto : r2(l.total * l.pct / 100); resto = r2(resto - l.iva); });
  }
  for (const l of lineas) sub = r2(sub + l.total);
  return { lineas, sub, iva };
}

// An invoice of one to three lines in either currency, cash, on credit, or
// paid by Zelle (all, the net, or part with cash).
function factura(g, { borrador = false } = {}) {
  const f = new URLSearchParams({ customer_id: g.uno(CLIENTES) });
  const { lineas, sub, iva } = renglones(g, g.entero(1, 3));
  for (const l of lineas)
    for (const [k, x] of [['product_id', l.producto], ['product_quantity', String(l.cant)], ['product_rate', l.precio.toFixed(2)],
      ['discount', '0'], ['discountvalue', '0.00'], ['vatpercent', String(l.pct)], ['vatvalue', l.iva.toFixed(2)], ['total_price', l.total.toFixed(2)], ['desc', '']])
      f.append(k, x);
  const grand = r2(sub + iva);
  f.set('total_vat_amnt', r2(iva).toFixed(2));
  f.set('grand_total_price', grand.toFixed(2));
  f.set('invoice_date', hoy);
  if (g.si(0.5)) f.set('currency_code', 'USD');
  const tipo = borrador ? 'draft' : g.uno(['cash', 'credit_sale', 'credit_sale', 'zelle', 'mixto']);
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

// A draft, then (at its next turn) finished or deleted.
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
  f.set('invoice_date', hoy);
  const r = await post('/invoice/save', f);
  return [{ path: `emitir borrador ${id}`, status: r.status, cuerpo: await r.text() }];
}

function notaCredito(g) {
  const fs = emitidas();
  if (!fs.length) return null;
  return { path: '/creditnote/save', body: [['invoice_id', g.uno(fs)[0]], ['reason', 'Descuento posterior a la venta'], ['item_id', '1'],
    ['item_desc', 'Producto 1'], ['item_qty', String(g.entero(1, 2))], ['item_rate', (g.entero(100, 3000) / 100).toFixed(2)], ['item_vat', g.uno(['16', '8'])]] };
}

function notaDebito(g) {
  const fs = emitidas();
  if (!fs.length) return null;
  const [id, , cliente] = g.uno(fs);
  return { path: '/debitnote/save', body: [['customer_id', cliente], ['invoice_id', id], ['reason', 'Cargo por mora'],
    ['item_desc', 'Mora'], ['item_qty', '1'], ['item_rate', (g.entero(100, 2000) / 100).toFixed(2)], ['item_vat', g.uno(['16', '8'])]] };
}

// The day's dollar rate as the server finds it: today's, else the latest before.
const tasaDelDia = () => num(`SELECT rate_bcv FROM exchange_rate WHERE currency = 'USD' AND date <= '${hoy}' ORDER BY date DESC, id DESC LIMIT 1`);

// A collection of part or all of one or two open invoices of a customer:
// in their currency (stated or not), or in the other one at the day's rate;
// through the page's split or /cartera/save; by cash, transfer or Zelle, or
// from the customer's balance in favour.
function cobro(g) {
  const cliente = g.uno(CLIENTES);
  const abiertas = emitidas(cliente).filter((f) => Number(f[5]) > 0);
  if (!abiertas.length) return null;
  const elegidas = g.si(0.3) && abiertas.length > 1 ? [abiertas[0], abiertas[1]] : [g.uno(abiertas)];
  const favor = num(`SELECT printf('%.2f', COALESCE(SUM(monto_bs), 0)) FROM saldo_favor_cliente WHERE customer_id = ${cliente}`);
  const desdeFavor = favor > 1 && g.si(0.4);
  const monedas = [...new Set(elegidas.map((f) => (local(f[3]) ? 'VES' : f[3])))];
  let moneda = desdeFavor ? 'VES' : g.uno(['', 'propia', 'otra']);
  if (moneda === 'propia') moneda = monedas[0];
  if (moneda === 'otra') moneda = monedas[0] === 'VES' ? 'USD' : 'VES';
  const enCobro = (f, x) => {
    const m = moneda || monedas[0], d = tasaDelDia();
    if (m === (local(f[3]) ? 'VES' : f[3])) return x;
    return m === 'VES' ? r2(x * d) : r2(x / d);
  };
  const campos = [['customer_id', cliente], ['reference', `C-${g.entero(1, 1e9)}`]];
  let total = 0;
  const partes = elegidas.map((f) => {
    const debe = enCobro(f, Number(f[5]));
    const x = g.si() ? debe : r2(debe * g.entero(10, 90) / 100);
    total = r2(total + x);
    return [f[1], x];
  });
  if (desdeFavor) { total = Math.min(total, favor); partes.splice(1); partes[0][1] = total; campos.push(['usar_saldo_favor', '1']); }
  if (!(total > 0)) return null;
  campos.push(['amount', total.toFixed(2).replace('.', g.si() ? ',' : '.')]);
  if (moneda) campos.push(['currency_code', moneda]);
  if (!desdeFavor) campos.push(['payment_method_id', String(moneda === 'USD' ? g.uno([5, metodoBanco]) : g.uno([1, metodoBanco]))]);
  if (partes.length === 1 && g.si()) {
    campos.push(['invoice_id', partes[0][0]]);
    return { path: '/cartera/save', body: campos };
  }
  for (const [n, x] of partes) { campos.push(['apply_invoice', n]); campos.push(['apply_amount', x.toFixed(2)]); }
  return { path: '/cartera/cobrar', body: campos };
}

// A supplier invoice or a delivery note, in either currency, its lines at
// 16 %, 8 % or exempt, cash or on credit.
function compra(g) {
  const { lineas, sub, iva } = renglones(g, g.entero(1, 2));
  const total = r2(sub + iva), contado = g.si(0.3);
  const body = [['supplier_id', g.uno(PROVEEDORES)], ['chalan_no', `C-${g.entero(1, 1e9)}`], ['document_kind', g.uno(['factura', 'factura', 'nota_entrega'])],
    ['control_no', `00-${g.entero(1, 1e9)}`], ['purchase_date', hoy], ['currency_code', g.uno(['VES', 'USD'])], ['grand_total_price', total.toFixed(2)],
    ['total_vat_amnt', iva.toFixed(2)], ['paid_amount', contado ? total.toFixed(2) : '0.00'], ['due_amount', contado ? '0.00' : total.toFixed(2)]];
  for (const l of lineas)
    body.push(['product_id', l.producto], ['product_quantity', String(l.cant)], ['product_rate', l.precio.toFixed(2)], ['total_price', l.total.toFixed(2)],
      ['vatpercent', String(l.pct)], ['vatvalue', l.iva.toFixed(2)]);
  return { path: '/purchase/save', body };
}

// Goods sent back to the supplier from a purchase, paid or not.
function devolucionCompra(g) {
  const lineas = filas(`SELECT p.purchase_id, i.id, d.quantity FROM product_purchase p JOIN product_purchase_details d ON d.purchase_id = p.purchase_id
    JOIN product_information i ON i.product_id = d.product_id WHERE p.purchase_id > 1`);
  if (!lineas.length) return null;
  const [compra, producto, cant] = g.uno(lineas);
  return { path: '/return/supplier/save', body: { purchase_id: compra, product_id: producto, quantity: String(g.entero(1, Math.max(1, Math.floor(Number(cant))))), reason: 'Dañado' } };
}

// A payment of part or all of an open purchase, in its currency or the
// other, or in bolívares from its supplier's balance in favour.
function pagoCompra(g) {
  const abiertas = filas(`SELECT purchase_id, COALESCE(currency_code, 'VES'), due_amount, exchange_rate, (SELECT COALESCE(SUM(monto_bs), 0)
    FROM saldo_favor_proveedor f WHERE f.supplier_id = p.supplier_id) FROM product_purchase p WHERE due_amount > 0`);
  if (!abiertas.length) return null;
  const [id, moneda, debe, tasaCompra, favor] = g.uno(abiertas);
  if (Number(favor) > 1 && g.si(0.5)) {
    const x = r2(Math.min(Number(favor), local(moneda) ? Number(debe) : r2(Number(debe) * tasaDelDia()) - 0.05) * g.entero(30, 100) / 100);
    if (x > 0) return { path: '/pagar/compra/pay', body: { purchase_id: id, amount: x.toFixed(2), currency_code: 'VES', usar_saldo_favor: '1', reference: `F-${g.entero(1, 1e9)}` } };
  }
  const otra = g.si(0.4);
  const m = otra ? (local(moneda) ? 'USD' : 'VES') : (local(moneda) ? 'VES' : moneda);
  let x = g.si() ? Number(debe) : r2(Number(debe) * g.entero(10, 90) / 100);
  if (otra) x = m === 'VES' ? r2(x * tasaDelDia()) : r2(x / tasaDelDia());
  if (!(x > 0)) return null;
  return { path: '/pagar/compra/pay', body: { purchase_id: id, amount: x.toFixed(2), currency_code: m, payment_method_id: g.uno(['1', metodoBanco]), reference: `P-${g.entero(1, 1e9)}` } };
}

// The day's rate moves.
function tasa(g) {
  return { path: '/settings/tasas/bcv', body: { date: hoy, currency: 'USD', rate: (g.entero(3500, 6000) / 100).toFixed(2) } };
}

// Another day, sometimes with its own rate (the test clock is set to an
// offset from the real day).
let dias = 0;
async function dia(g) {
  const r = await post('/prueba/reloj', { dias: String(++dias) });
  const cuerpo = await r.json();
  hoy = cuerpo.hoy;
  meses.add(hoy.slice(0, 7));
  const salida = [{ path: `día ${hoy}`, status: r.status, cuerpo }];
  if (g.si(0.7)) {
    const t = tasa(g);
    const x = await post(t.path, t.body);
    salida.push({ path: t.path, status: x.status, cuerpo: await x.text() });
  }
  return salida;
}

// A service invoice of one or two services, unpaid, paid in part or in full
// (now and then above its total, which is refused), dated today or left
// for the server to date.
function facturaServicio(g) {
  const lineas = Array.from({ length: g.entero(1, 2) }, () => [g.uno(SERVICIOS), g.entero(1, 3), g.entero(500, 20000) / 100]);
  const total = r2(lineas.reduce((s, [, cant, cargo]) => s + r2(cant * cargo), 0));
  const pagado = g.uno([0, 0, total, r2(total * g.entero(10, 90) / 100), r2(total + 1)]);
  const body = [['customer_id', g.uno(CLIENTES)], ['date', g.si() ? hoy : ''], ['total_amount', total.toFixed(2)],
    ['paid_amount', pagado.toFixed(2)], ['details', 'Factura de servicio']];
  for (const [id, cant, cargo] of lineas) body.push(['service_id', id], ['qty', String(cant)], ['charge', cargo.toFixed(2)]);
  return { path: '/service/invoice/save', body };
}

// A previous balance of a customer or a supplier, mostly owed, now and then
// the other way; kept in the model once accepted.
function saldoAnterior(g) {
  const clase = g.uno(['customer', 'supplier']);
  const id = g.uno(clase === 'customer' ? CLIENTES : PROVEEDORES);
  const monto = r2(g.entero(100, 90000) / 100 * (g.si(0.15) ? -1 : 1));
  return { path: `/${clase}/previous-balance/${id}`, body: { balance: monto.toFixed(2) },
    tras: (status) => { if (status === 200) sumar(previos[clase], id, monto); } };
}

// A debt typed on the payables page, tied to a purchase of its supplier or
// to none.
function deudaManual(g) {
  const proveedor = g.uno(PROVEEDORES);
  const compras = filas(`SELECT purchase_id FROM product_purchase WHERE supplier_id = ${proveedor}`);
  const body = { supplier_id: proveedor, amount: (g.entero(100, 60000) / 100).toFixed(2), concept: g.si() ? `Deuda ${g.entero(1, 99)}` : '' };
  if (compras.length && g.si()) body.purchase_id = g.uno(compras)[0];
  return { path: '/pagar/save', body };
}

// A payment of part or all of a debt typed by hand (now and then above what
// it owes: refused), from the till or the bank.
function pagoDeuda(g) {
  const abiertas = filas("SELECT id, due_amount FROM accounts_payable WHERE origin = 'compra' AND due_amount > 0");
  if (!abiertas.length) return null;
  const [id, debe] = g.uno(abiertas);
  const x = g.si(0.15) ? r2(Number(debe) + 1) : g.si() ? Number(debe) : r2(Number(debe) * g.entero(10, 90) / 100);
  if (!(x > 0)) return null;
  return { path: '/pagar/pay', body: { id, amount: x.toFixed(2), payment_method_id: g.uno(['1', metodoBanco]), reference: `D-${g.entero(1, 1e9)}` } };
}

// The deletion of a register row of any origin (a debt typed by hand, paid
// or not, or a purchase payment's row), now and then of one that is not
// there (404). It takes the row and nothing else: the ledger and the
// documents stay as they were.
function borrarDeuda(g) {
  const todas = filas('SELECT id, origin, supplier_id, paid_amount, COALESCE(exchange_diff, 0) FROM accounts_payable ORDER BY id');
  const fila = todas.length && g.si(0.9) ? g.uno(todas) : ['999999', '', '', '0', '0'];
  const [id, origen, proveedor, pagado, dif] = fila;
  const foto = () => q(`SELECT (SELECT COUNT(*) || '|' || printf('%.2f|%.2f', COALESCE(SUM(Debit), 0), COALESCE(SUM(Credit), 0)) FROM acc_transaction)
    || '|' || (SELECT printf('%.2f', COALESCE(SUM(due_amount), 0)) FROM product_purchase)`);
  const antes = foto();
  return { path: `/pagar/delete/${id}`, body: {},
    tras: (status) => {
      assert.equal(foto(), antes, `deleting register row ${id} (${origen}) changed the ledger or a purchase`);
      if (status !== 200) return;
      assert.equal(num(`SELECT COUNT(*) FROM accounts_payable WHERE id = ${id}`), 0, `register row ${id} still there`);
      if (origen === 'compra') sumar(borrado.pagadoManual, proveedor, Number(pagado));
      if (origen === 'pago_compra') borrado.diferencia = r2(borrado.diferencia + Number(dif));
    } };
}

// One act on the register of debts typed by hand.
const deuda = (g) => g.uno([deudaManual, deudaManual, pagoDeuda, pagoDeuda, borrarDeuda])(g);

// A bank account opened with an opening balance (or none), or one of those
// edited with another.
let cuentasAbiertas = 0;
function cuentaBancaria(g) {
  const abiertas = filas("SELECT id, bank_name FROM bank_information WHERE bank_name LIKE 'Cuenta %' ORDER BY id");
  const apertura = g.si(0.3) ? '0' : (g.entero(100, 500000) / 100).toFixed(2);
  if (abiertas.length && g.si(0.4)) {
    const [id, nombre] = g.uno(abiertas);
    return { path: '/bank/save', body: { id, bank_name: nombre, opening_balance: apertura } };
  }
  return { path: '/bank/save', body: { bank_name: `Cuenta ${++cuentasAbiertas}`, ac_number: `02-${cuentasAbiertas}`, opening_balance: apertura } };
}

// --- the checks -----------------------------------------------------------------

const numeros = (texto) => [...texto.matchAll(/-?[\d.]+,\d{2}|-?\d+\.\d{2}/g)].map((m) => Number(m[0].includes(',') ? m[0].replace(/\./g, '').replace(',', '.') : m[0]));
const mayor = (cuenta, extra = '') => num(`SELECT printf('%.2f', COALESCE(SUM(COALESCE(Debit, 0) - COALESCE(Credit, 0)), 0)) FROM acc_transaction
  WHERE COAID = '${cuenta}' ${extra}`);

async function revisar(paso) {
  // 1.
  const [d, h] = q("SELECT printf('%.2f|%.2f', COALESCE(SUM(Debit), 0), COALESCE(SUM(Credit), 0)) FROM acc_transaction").split('|').map(Number);
  assert.equal(d, h, `${paso}: the posted transactions do not balance (${d} vs ${h})`);
  const balance = await (await c.fetch(`/account/balance-sheet?date=${hoy}`)).text();
  const ecuacion = balance.match(/id="ecuacion">([\s\S]*?)<\/p>/);
  assert.ok(ecuacion, `${paso}: the balance sheet shows its equation`);
  const [activos, pasivoPatrimonio] = numeros(ecuacion[1]);
  assert.equal(activos, pasivoPatrimonio, `${paso}: balance sheet ${ecuacion[1].trim()}`);

  // 2.
  let libroIva = 0, libroCredito = 0, redondeo = 0;
  for (const mes of meses) {
    const periodo = `month=${Number(mes.slice(5, 7))}&year=${mes.slice(0, 4)}`;
    const libro = await (await c.fetch(`/reports/book-sales/data?${periodo}`)).json();
    const compras = await (await c.fetch(`/reports/book-purchases/data?${periodo}`)).json();
    libroIva += libro.total_vat_net;
    libroCredito += compras.total_vat_net;
    // Sales book rounding is credited, purchase book rounding debited.
    redondeo += libro.total_rounding_net - compras.total_rounding;
    for (const [nombre, l] of [['sales', libro], ['purchase', compras]]) {
      // The net of the rates is the book's VAT net of its notes and returns.
      assert.equal(r2(l.total_vat_16_net + l.total_vat_8_net + l.total_vat_additional_net), r2(l.total_vat_net),
        `${paso}: ${nombre} book ${mes}: the rates' net VAT`);
      // Each row in its own rate's columns: each rate's base × the rate is
      // its VAT to the cent (a return's VAT is its share of the purchase's,
      // not worked again), and its columns add up to its total.
      const docs = [...l.data, ...(l.credit_notes || []), ...(l.debit_notes || []), ...(l.returns || [])];
      for (const x of docs) {
        const nombreDoc = `${paso}: ${nombre} book ${mes}: ${x.doc_no || x.invoice_no}`;
        const total = x.total_with_vat ?? x.total;
        const partes = x.exempt + x.base_16 + x.vat_16 + x.base_8 + x.vat_8 + x.base_additional + x.vat_additional + x.rounding;
        assert.ok(Math.abs(partes - total) < 0.005, `${nombreDoc}: columns ${r2(partes)} beside total ${total}`);
        if (x.doc_type === 'DEV') continue;
        assert.ok(Math.abs(x.base_16 * 0.16 - x.vat_16) <= 0.0101, `${nombreDoc}: base 16 % ${x.base_16} × 16 % ≠ ${x.vat_16}`);
        assert.ok(Math.abs(x.base_8 * 0.08 - x.vat_8) <= 0.0101, `${nombreDoc}: base 8 % ${x.base_8} × 8 % ≠ ${x.vat_8}`);
        assert.ok(Math.abs(x.rounding) < 0.05 * Math.max(1, tasaDelDia()), `${nombreDoc}: a rounding of ${x.rounding}`);
      }
    }
  }
  assert.equal(r2(libroIva) + 0, 0 - mayor(rol('vat')), `${paso}: sales books' VAT ${r2(libroIva)}, ledger ${0 - mayor(rol('vat'))}`);
  assert.equal(r2(libroCredito) + 0, mayor(rol('purchase_vat_code')),
    `${paso}: purchase books' VAT net of returns ${r2(libroCredito)}, ledger's input VAT ${mayor(rol('purchase_vat_code'))}`);
  // The cents of the conversions the books state apart are booked apart
  // (a return's, which its voucher takes off at the purchase's split, aside).
  const redondeoMayor = 0 - mayor(rol('rounding_code'), "AND referenceNo NOT LIKE 'RET-%'");
  assert.equal(r2(redondeo) + 0, redondeoMayor, `${paso}: the books' rounding ${r2(redondeo)}, ledger ${redondeoMayor}`);

  // 3.
  const nums = q("SELECT invoice FROM invoice WHERE is_draft = 'no' ORDER BY invoice").split('\n').filter(Boolean).map(Number);
  nums.forEach((n, i) => assert.equal(n, 1000 + i, `${paso}: invoice numbers ${nums.join(',')}`));
  assert.equal(num("SELECT COUNT(*) FROM invoice WHERE is_draft = 'yes' AND (invoice > 0 OR control_no IS NOT NULL)"), 0,
    `${paso}: a draft holds a fiscal number`);
  const controles = q(`SELECT control_no FROM invoice WHERE is_draft = 'no' UNION ALL SELECT control_no FROM credit_note
    UNION ALL SELECT control_no FROM debit_note`).split('\n').filter(Boolean).map((t) => Number(t.split('-')[1])).sort((a, b) => a - b);
  controles.forEach((n, i) => assert.equal(n, i + 1, `${paso}: control numbers ${controles.join(',')}`));
  const servicios = q('SELECT voucher_no FROM service_invoice').split('\n').filter(Boolean).map((t) => Number(t.replace('SINV-', ''))).sort((a, b) => a - b);
  servicios.forEach((n, i) => assert.equal(n, i + 1, `${paso}: service invoice numbers ${servicios.join(',')}`));

  // 4.
  const panel = await (await c.fetch('/cartera/por-cobrar')).json();
  const lista = await (await c.fetch('/customer/list/data?length=100')).json();
  for (const cliente of CLIENTES) {
    let debe = 0;
    for (const [, , , moneda, tasa, due] of emitidas(cliente)) debe += bs(Number(due), moneda, Number(tasa));
    // A service invoice's receivable is the customer's as well; a previous
    // balance goes to the customer's own account, when it has one. Read in
    // one query (each is a process of its own).
    const sub = `(SELECT id FROM acc_subcode WHERE subTypeId = 3 AND referenceNo = ${cliente})`;
    const propia = `(SELECT CAST(MIN(HeadCode) AS CHAR) FROM acc_coa WHERE customer_id = '${cliente}')`;
    const saldo = (donde) => `printf('%.2f', (SELECT COALESCE(SUM(COALESCE(Debit, 0) - COALESCE(Credit, 0)), 0) FROM acc_transaction WHERE ${donde}))`;
    const [servicio, enMayor, tienePropia, enPropia, favor, pasivo] = q(`SELECT printf('%.2f', (SELECT COALESCE(SUM(due_amount), 0)
      FROM service_invoice WHERE customer_id = '${cliente}')) || '|' || ${saldo(`COAID = '${rol('customerCode')}' AND subType = 3 AND subCode = ${sub}`)}
      || '|' || (${propia} IS NOT NULL) || '|' || ${saldo(`COAID = ${propia}`)}
      || '|' || printf('%.2f', (SELECT COALESCE(SUM(monto_bs), 0) FROM saldo_favor_cliente WHERE customer_id = ${cliente}))
      || '|' || ${saldo(`COAID = '${rol('customer_favor_code')}' AND subCode = ${sub}`)}`).split('|').map(Number).map((x) => x + 0);
    debe = r2(debe + servicio);
    assert.equal(enMayor, debe, `${paso}: customer ${cliente}: sub-ledger ${enMayor}, open dues ${debe}`);
    if (tienePropia) assert.equal(enPropia, previos.customer[cliente] ?? 0, `${paso}: customer ${cliente}: its own account ${enPropia}, previous balances ${previos.customer[cliente] ?? 0}`);
    else assert.equal(previos.customer[cliente], undefined, `${paso}: customer ${cliente}: a previous balance accepted without an account`);
    // What the pages show it owes: both.
    const deuda = r2(debe + (previos.customer[cliente] ?? 0));
    assert.equal(0 - pasivo, favor, `${paso}: customer ${cliente}: balance in favour in the ledger ${0 - pasivo}, owed back ${favor}`);
    assert.ok(favor >= 0, `${paso}: customer ${cliente}: a negative balance in favour ${favor}`);
    const enPanel = panel.clientes.find((x) => String(x.customer_id) === cliente);
    if (enPanel) {
      assert.equal(Number(enPanel.due), deuda, `${paso}: customer ${cliente}: receivables page ${enPanel.due}`);
      assert.equal(Number(enPanel.favor), favor, `${paso}: customer ${cliente}: receivables page in favour ${enPanel.favor}`);
    }
    assert.equal(Number(lista.data.find((x) => String(x.id) === cliente).balance), deuda, `${paso}: customer ${cliente}: customer list`);
    const estado = await (await c.fetch(`/cartera/statement/${cliente}`)).json();
    assert.equal(Number(estado.summary.balance), deuda, `${paso}: customer ${cliente}: statement ${estado.summary.balance}`);
    // The statement's running balance ends at its summary and the sub-account.
    const ultimo = (estado.movements || []).at(-1);
    assert.equal(ultimo ? ultimo.Balance : 0, enMayor, `${paso}: customer ${cliente}: statement's last running balance ${ultimo?.Balance}`);
    assert.equal(Number(estado.summary.ledger_balance), enMayor, `${paso}: customer ${cliente}: statement's ledger balance`);
    assert.equal(Number(estado.summary.saldo_a_favor), favor, `${paso}: customer ${cliente}: statement's balance in favour`);
    // The page's per-customer figures are in bolívares, each invoice at its rate.
    if (enPanel) {
      const [facturado, cobrado] = filas(`SELECT COALESCE(currency_code, 'VES'), exchange_rate, total_amount, paid_amount FROM invoice WHERE customer_id = ${cliente}`)
        .reduce(([f, p], [m, t, tot, pag]) => [f + bs(Number(tot), m, Number(t)), p + bs(Number(pag), m, Number(t))], [0, 0]);
      assert.equal(Number(enPanel.invoiced), r2(facturado), `${paso}: customer ${cliente}: receivables page invoiced ${enPanel.invoiced}`);
      assert.equal(Number(enPanel.collected), r2(cobrado), `${paso}: customer ${cliente}: receivables page collected ${enPanel.collected}`);
    }
  }
  assert.equal(0 - mayor(rol('customer_favor_code')), num("SELECT printf('%.2f', COALESCE(SUM(monto_bs), 0)) FROM saldo_favor_cliente"),
    `${paso}: the liability of balances in favour`);

  // 5.
  const porPagar = await (await c.fetch('/pagar/por-pagar')).json();
  for (const proveedor of PROVEEDORES) {
    const cuenta = q(`SELECT MIN(HeadCode) FROM acc_coa WHERE supplier_id = '${proveedor}'`);
    if (!cuenta) continue;
    let debe = 0;
    for (const [moneda, tasa, due] of filas(`SELECT COALESCE(currency_code, 'VES'), exchange_rate, due_amount FROM product_purchase WHERE supplier_id = ${proveedor}`))
      debe += bs(Number(due), moneda, Number(tasa));
    debe = r2(debe);
    // Beyond its documents: its previous balances, less what was paid on the
    // debts typed by hand (those still in the register and those deleted).
    const pagadoManual = r2(num(`SELECT printf('%.2f', COALESCE(SUM(paid_amount), 0)) FROM accounts_payable WHERE origin = 'compra'
      AND supplier_id = '${proveedor}'`) + (borrado.pagadoManual[proveedor] ?? 0));
    const ajuste = r2((previos.supplier[proveedor] ?? 0) - pagadoManual);
    const pagable = 0 - mayor(cuenta);
    assert.equal(pagable, r2(debe + ajuste),
      `${paso}: supplier ${proveedor}: payable ${pagable}, open dues ${debe}, previous balances less paid by hand ${ajuste}`);
    const enPagina = 0 + r2(porPagar.documentos.filter((x) => String(x.supplier_id) === proveedor).reduce((s, x) => s + Number(x.due_bs), 0));
    assert.equal(enPagina, debe, `${paso}: supplier ${proveedor}: payables page ${enPagina}`);
    // What a return credited beyond its purchase's due is the supplier's
    // balance in favour: in the asset apart, on the payables page, never a
    // debit left on its payable.
    const favor = num(`SELECT printf('%.2f', COALESCE(SUM(monto_bs), 0)) FROM saldo_favor_proveedor WHERE supplier_id = ${proveedor}`);
    const subProv = q(`SELECT id FROM acc_subcode WHERE subTypeId = 4 AND referenceNo = ${proveedor}`);
    if (subProv) assert.equal(mayor(rol('supplier_favor_code'), `AND subCode = ${subProv}`), favor, `${paso}: supplier ${proveedor}: balance in favour in the ledger`);
    const mostrado = Number(porPagar.saldos_a_favor.find((x) => String(x.supplier_id) === proveedor)?.favor_bs ?? 0);
    assert.equal(mostrado, favor, `${paso}: supplier ${proveedor}: payables page in favour ${mostrado}, owed back ${favor}`);
    assert.ok(pagable - ajuste > -0.005 || mostrado > 0, `${paso}: supplier ${proveedor}: its account in debit (${-pagable}) with no balance in favour shown`);
    const estadoProv = await (await c.fetch(`/pagar/statement/${proveedor}`)).json();
    assert.equal(Number(estadoProv.summary.ledger_balance), pagable, `${paso}: supplier ${proveedor}: statement's ledger balance`);
    assert.equal((estadoProv.movements.at(-1)?.balance ?? 0) + 0, pagable, `${paso}: supplier ${proveedor}: statement's last running balance`);
    assert.equal(Number(estadoProv.summary.purchases_due_bs), debe, `${paso}: supplier ${proveedor}: statement's open dues`);
    assert.equal(Number(estadoProv.summary.saldo_a_favor), favor, `${paso}: supplier ${proveedor}: statement's balance in favour`);
  }
  assert.equal(mayor(rol('supplier_favor_code')), num("SELECT printf('%.2f', COALESCE(SUM(monto_bs), 0)) FROM saldo_favor_proveedor"),
    `${paso}: the asset of suppliers' balances in favour`);

  // 6. Every bank (the seeded "Banco principal" the methods post to among
  // them): its book, opening balance and movements, is its ledger account,
  // and the bank list shows that balance.
  const bancos = await (await c.fetch('/bank/list/data?length=100')).json();
  for (const [bancoID, cabeza, apertura] of filas("SELECT b.bank_id, a.HeadCode, b.opening_balance FROM bank_information b JOIN acc_coa a ON a.bank_id = b.bank_id")) {
    const movimientos = num(`SELECT printf('%.2f', ${apertura} + COALESCE(SUM(CASE WHEN transaction_type = 'deposit' THEN amount ELSE -amount END), 0))
      FROM bank_transaction WHERE bank_id = '${bancoID}'`);
    assert.equal(mayor(cabeza), movimientos, `${paso}: bank ${bancoID}: ledger ${mayor(cabeza)}, its book ${movimientos}`);
    const enLista = bancos.data.find((x) => x.bank_id === bancoID);
    assert.equal(Number(enLista?.balance), movimientos, `${paso}: bank ${bancoID}: the bank list's balance ${enLista?.balance}`);
  }

  // 7.
  const neto = r2(0 - mayor(rol('exchange_gain_code')) - mayor(rol('exchange_loss_code'))) + 0;
  const reservado = num(`SELECT printf('%.2f', (SELECT COALESCE(SUM(exchange_diff), 0) FROM debt_collection)
    + (SELECT COALESCE(SUM(exchange_diff), 0) FROM accounts_payable WHERE origin = 'pago_compra') + ${borrado.diferencia})`);
  assert.equal(neto, reservado, `${paso}: exchange gain less loss ${neto}, settlements booked ${reservado}`);
  for (const [id, moneda, aplicado, monedaDoc, tasaDia, dif, tasaDoc] of filas(`SELECT d.id, d.currency_code, d.applied_amount,
      d.applied_currency, d.exchange_rate, d.exchange_diff, i.exchange_rate FROM debt_collection d JOIN invoice i ON i.invoice_id = d.invoice_id
      WHERE d.applied_amount IS NOT NULL AND d.from_favor = 0`)) {
    const esperado = local(monedaDoc) ? 0 : Number(aplicado) * (Number(tasaDia) - Number(tasaDoc));
    // A conversion to the invoice's currency rounds to its cent.
    const holgura = 0.011 + (moneda !== monedaDoc ? Number(tasaDia) * 0.0051 : 0);
    assert.ok(Math.abs(Number(dif) - esperado) <= holgura, `${paso}: collection ${id} booked ${dif}, settled × rate gap ${esperado}`);
  }
  for (const [id, moneda, aplicado, tasaDia, dif, monedaDoc, tasaDoc] of filas(`SELECT a.id, a.currency_code, a.applied_amount,
      a.exchange_rate, a.exchange_diff, COALESCE(p.currency_code, 'VES'), p.exchange_rate FROM accounts_payable a
      JOIN product_purchase p ON CAST(p.purchase_id AS CHAR) = a.purchase_id WHERE a.origin = 'pago_compra' AND a.applied_amount IS NOT NULL`)) {
    const esperado = local(monedaDoc) ? 0 : -Number(aplicado) * (Number(tasaDia) - Number(tasaDoc));
    const holgura = 0.011 + (moneda !== monedaDoc ? Number(tasaDia) * 0.0051 : 0);
    assert.ok(Math.abs(Number(dif) - esperado) <= holgura, `${paso}: payment ${id} booked ${dif}, settled × rate gap ${esperado}`);
  }

  // 8.
  assert.equal(q(`SELECT group_concat(invoice) FROM invoice i WHERE is_draft = 'no' AND (due_amount < -0.005 OR paid_amount > total_amount
    + COALESCE((SELECT SUM(total_amount) FROM debit_note n WHERE n.invoice_id = i.id), 0) + 0.005)`), '', `${paso}: paid beyond the total`);
}

test(`the books in bolívares hold after every step (SEED=${SEED}, STEPS=${PASOS})`, async () => {
  const g = generador(SEED);
  const tipos = [factura, factura, factura, borrador, notaCredito, notaDebito, cobro, cobro, cobro, compra, compra, devolucionCompra, pagoCompra, tasa, dia,
    facturaServicio, saldoAnterior, deuda, deuda, cuentaBancaria];
  const historia = [];
  await revisar('al inicio');
  for (let i = 1; i <= PASOS; i++) {
    const tipo = g.uno(tipos);
    let respuestas;
    if (tipo === borrador) respuestas = await borrador(g);
    else if (tipo === dia) respuestas = await dia(g);
    else {
      const p = tipo(g);
      if (!p) continue;
      const r = await post(p.path, p.body);
      respuestas = [{ path: p.path, status: r.status, cuerpo: await r.text() }];
      p.tras?.(r.status);
    }
    for (const r of respuestas) {
      historia.push(`${i} ${r.path} → ${r.status}`);
      assert.ok(r.status < 500, `paso ${i} (SEED=${SEED}): ${r.path} answered ${r.status}: ${JSON.stringify(r.cuerpo).slice(0, 300)}`);
    }
    await revisar(`paso ${i} (SEED=${SEED}; ${historia.slice(-3).join('; ')})`);
  }
  const cuenta = {};
  for (const h of historia) {
    const [ruta, status] = h.replace(/^\d+ /, '').split(' → ');
    const k = `${ruta.replace(/\d+/g, 'N')} ${status}`;
    cuenta[k] = (cuenta[k] || 0) + 1;
  }
  console.log(`# ${JSON.stringify(cuenta)}`);
  // The sequence did what it is about.
  assert.ok(num("SELECT COUNT(*) FROM invoice WHERE currency_code = 'USD' AND is_draft = 'no'") > 0, 'a dollar invoice');
  assert.ok(num("SELECT COUNT(*) FROM debt_collection WHERE currency_code <> applied_currency") > 0, 'a collection in the other currency');
  assert.ok(num('SELECT COUNT(*) FROM debt_collection WHERE exchange_diff <> 0') > 0, 'an exchange difference');
  assert.ok(num("SELECT COUNT(*) FROM accounts_payable WHERE origin = 'pago_compra'") > 0, 'a purchase payment');
  assert.ok(num('SELECT COUNT(*) FROM devolucion_compra_iva') > 0, 'a return to a supplier');
  assert.ok(num('SELECT COUNT(*) FROM service_invoice WHERE due_amount > 0') > 0, 'a service invoice on credit');
  assert.ok(Object.keys(previos.supplier).length > 0, 'a supplier\'s previous balance');
  assert.ok(num("SELECT COUNT(*) FROM accounts_payable WHERE origin = 'compra' AND paid_amount > 0") + Object.keys(borrado.pagadoManual).length > 0,
    'a payment of a debt typed by hand');
  assert.ok(num("SELECT COUNT(*) FROM bank_information WHERE bank_name LIKE 'Cuenta %' AND opening_voucher IS NOT NULL") > 0, 'an account opened with its balance');
});
