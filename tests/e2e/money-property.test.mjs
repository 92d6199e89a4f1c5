// The books stay true under any sequence of money operations: random
// purchases, supplier payments, service debts, collections, deletions of
// collections, bank movements, service invoices, suppliers' previous
// balances, debts typed on the payables page (paid and deleted) and bank
// accounts opened with a balance, sent over HTTP to the real binary (some of
// them refused on purpose), and after every step the database is recomputed:
// the ledger balances, each bank's book equals its ledger account, payables
// and receivables in the ledger equal the open dues of their documents (with
// what the sequence gave that no document keeps: previous balances, what
// was paid on debts typed by hand, what a deleted register row's voucher
// still carries), and no document is paid above its total (beyond the one
// cent of tolerance).
// SEED=<n> replays or explores another sequence; STEPS=<n> changes its length.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { generador, SEED, PASOS } from './property-support.mjs';
import { entrar } from './pages-support.mjs';

const STEPS = PASOS;

let srv, c;
const q = (sql) => sqlite(srv.dir, sql);
const n = (sql) => Number(q(sql) || 0);

async function postar(path, campos) {
  const r = await c.fetch(path, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': c.cookies.get('kovra_csrf'), accept: 'application/json' },
    body: new URLSearchParams(campos).toString(),
  });
  const texto = await r.text();
  let body = null;
  try { body = JSON.parse(texto); } catch { /* a page */ }
  return { status: r.status, texto, body };
}

const CLIENTES = [7, 8];
let bancos = [], proveedores = [];

before(async () => {
  srv = await startServer();
  c = await entrar(srv.url, 'admin', 'tovik482');
  q(`UPDATE web_setting SET is_autoapprove_v = 1;
     INSERT INTO customer_information (customer_id, customer_name, address2, status) VALUES (7, 'Cliente Siete', '', 1), (8, 'Cliente Ocho', '', 1);
     INSERT INTO product_information (id, product_id, product_name, unit, price, status, item_type, product_vat)
       VALUES (1, 'P1', 'Harina', 'und', '10', 1, 'venta', 16), (2, 'P2', 'Arroz', 'und', '12', 1, 'venta', 0);
     INSERT INTO product_service (service_id, service_name, description, charge) VALUES (1, 'Flete', '', 20);`);
  for (const nombre of ['Proveedor Uno', 'Proveedor Dos']) {
    assert.equal((await postar('/supplier/save', { supplier_name: nombre })).status, 200);
    proveedores.push(q(`SELECT supplier_id FROM supplier_information WHERE supplier_name = '${nombre}'`));
  }
  for (const [i, nombre] of ['Banco A', 'Banco B'].entries()) {
    assert.equal((await postar('/bank/save', { bank_name: nombre, ac_number: `01-${i}`, opening_balance: '0' })).status, 200);
    const bankID = q(`SELECT bank_id FROM bank_information WHERE bank_name = '${nombre}'`);
    const head = q(`SELECT HeadCode FROM acc_coa WHERE bank_id = '${bankID}'`);
    q(`INSERT INTO payment_method (id, code, name, coa_id, is_active) VALUES (${80 + i}, 'B${i}', 'Pago ${nombre}', ${head}, 1)`);
    bancos.push({ bankID, head, metodo: String(80 + i) });
  }
});
after(async () => { await srv?.stop(); });

// Invoices come from sales; the fixture writes them with their receivable
// already in the ledger (debit receivables, credit sales), so the books start true.
let proximaFactura = 9000;
function facturaSembrada(g) {
  const id = proximaFactura++;
  const total = g.monto(20, 900);
  const cliente = g.uno(CLIENTES);
  q(`INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, sales_by, invoice_details, status, payment_type)
       VALUES (${id}, ${id}, ${cliente}, '2026-01-05', ${total}, 0, ${total}, '1', '', 1, 1);
     INSERT INTO acc_transaction (VNo, Vtype, referenceNo, VDate, COAID, Narration, Debit, Credit, IsAppove, RevCodde)
       VALUES ('SEED-${id}', 'JV', '${id}', '2026-01-05', '1020801', 'Factura sembrada', ${total}, 0, '1', 3010301),
              ('SEED-${id}', 'JV', '${id}', '2026-01-05', '3010301', 'Factura sembrada', 0, ${total}, '1', 1020801);`);
}

// One row of a query, chosen by the generator (so a seed replays the same
// sequence); null when there is none.
function elegir(g, sql) {
  const filas = q(sql).split('\n').filter(Boolean);
  return filas.length ? g.uno(filas) : null;
}

// What the sequence gave that no document keeps: the suppliers' previous
// balances accepted; what deleted register rows had paid on debts typed by
// hand, and what deleted service debts still owed (their vouchers stay).
let previos = 0, pagadoBorrado = 0, servicioBorrado = 0;

function comprobar(paso, accion) {
  const donde = `paso ${paso} (${accion}), SEED=${SEED}`;
  // 1 The ledger balances.
  assert.equal(n('SELECT COALESCE(SUM(ROUND(Debit * 100)), 0) - COALESCE(SUM(ROUND(Credit * 100)), 0) FROM acc_transaction'), 0, `mayor descuadrado en ${donde}`);
  // 2 Each bank's book says what its ledger account says.
  // Every bank: its opening balance and its movements.
  for (const [bankID, head, apertura] of q('SELECT b.bank_id, a.HeadCode, ROUND(b.opening_balance * 100) FROM bank_information b JOIN acc_coa a ON a.bank_id = b.bank_id')
    .split('\n').filter(Boolean).map((f) => f.split('|'))) {
    const libro = Number(apertura) + n(`SELECT COALESCE(SUM(CASE WHEN transaction_type IN ('deposit', 'transfer_in') THEN ROUND(amount * 100) ELSE -ROUND(amount * 100) END), 0) FROM bank_transaction WHERE bank_id = '${bankID}'`);
    const mayor = n(`SELECT COALESCE(SUM(ROUND(Debit * 100) - ROUND(Credit * 100)), 0) FROM acc_transaction WHERE COAID = '${head}'`);
    assert.equal(libro, mayor, `libro del banco ${bankID} ≠ su cuenta en ${donde}`);
  }
  // 3 Receivables: the ledger account equals what the invoices still owe.
  const cxc = n("SELECT COALESCE(SUM(ROUND(Debit * 100) - ROUND(Credit * 100)), 0) FROM acc_transaction WHERE COAID = '1020801'");
  const deben = n('SELECT COALESCE(SUM(ROUND(due_amount * 100)), 0) FROM invoice') + n('SELECT COALESCE(SUM(ROUND(due_amount * 100)), 0) FROM service_invoice');
  assert.equal(cxc, deben, `cuentas por cobrar ≠ saldo de las facturas en ${donde}`);
  // 4 Payables: the suppliers' accounts equal the purchases' and service debts' open dues.
  const cxp = n(`SELECT COALESCE(SUM(ROUND(t.Credit * 100) - ROUND(t.Debit * 100)), 0) FROM acc_transaction t
                 JOIN acc_coa a ON CAST(a.HeadCode AS CHAR) = t.COAID WHERE a.supplier_id IS NOT NULL AND a.supplier_id <> ''`);
  const debemos = n("SELECT COALESCE(SUM(ROUND(due_amount * 100)), 0) FROM product_purchase") +
    n("SELECT COALESCE(SUM(ROUND(due_amount * 100)), 0) FROM accounts_payable WHERE origin = 'servicio'") +
    previos + servicioBorrado - pagadoBorrado - n("SELECT COALESCE(SUM(ROUND(paid_amount * 100)), 0) FROM accounts_payable WHERE origin = 'compra'");
  assert.equal(cxp, debemos, `cuentas por pagar ≠ saldo de los documentos en ${donde}`);
  // 5 No document paid above its total, nor owing below zero.
  for (const [tabla, total] of [['invoice', 'total_amount'], ['product_purchase', 'grand_total_amount'], ['accounts_payable', 'amount']]) {
    const malos = q(`SELECT COUNT(*) FROM ${tabla} WHERE ROUND(paid_amount * 100) > ROUND(${total} * 100) + 1 OR due_amount < 0
                     OR ROUND((paid_amount + due_amount) * 100) < ROUND(${total} * 100) - 1`);
    assert.equal(malos, '0', `${tabla}: pagado sobre el total en ${donde}`);
  }
}

// Each operation sends one request built from the current state; refusals
// are part of the game and must leave the books true as well.
const operaciones = {
  async compra(g) {
    const renglones = Array.from({ length: g.entero(1, 3) }, () => [g.uno(['P1', 'P2']), g.entero(1, 9), g.monto(0.5, 80)]);
    const suma = renglones.reduce((s, [, q2, r]) => s + Math.round(q2 * r * 100), 0) / 100;
    const iva = g.sig() < 0.4 ? Math.round(suma * 16) / 100 : 0;
    const total = Math.round((suma + iva) * 100) / 100;
    const forma = g.uno(['credito', 'caja', 'banco', 'mixto']);
    const pagado = forma === 'credito' ? 0 : forma === 'mixto' ? Math.round(total * g.sig() * 100) / 100 : total;
    const f = [['supplier_id', g.uno(proveedores)], ['chalan_no', `C-${g.entero(1, 1e9)}`], ['document_kind', 'nota_entrega'],
      ['grand_total_price', total.toFixed(2)], ['total_vat_amnt', iva.toFixed(2)], ['paid_amount', pagado.toFixed(2)],
      ['due_amount', (Math.round((total - pagado) * 100) / 100).toFixed(2)]];
    if (forma === 'banco' || (forma === 'mixto' && pagado > 0)) f.push(['multipaytype', g.uno(bancos).metodo], ['pamount_by_method', pagado.toFixed(2)]);
    for (const [p, cant, rate] of renglones)
      f.push(['product_id', p], ['product_quantity', String(cant)], ['product_rate', String(rate)], ['total_price', (Math.round(cant * rate * 100) / 100).toFixed(2)]);
    // Now and then the header lies: the purchase must be refused.
    if (g.sig() < 0.1) f[5] = ['paid_amount', (pagado + 5).toFixed(2)];
    return postar('/purchase/save', f);
  },
  async pagoCompra(g) {
    const fila = elegir(g, "SELECT purchase_id || '|' || due_amount FROM product_purchase ORDER BY purchase_id");
    if (!fila) return null;
    const [id, debe] = fila.split('|');
    const monto = g.sig() < 0.2 ? Number(debe) + 0.01 : g.sig() < 0.1 ? 0.01 : g.monto(0.01, Math.max(0.01, Number(debe)));
    return postar('/pagar/compra/pay', { purchase_id: id, amount: monto.toFixed(2), payment_method_id: g.uno(['0', ...bancos.map((b) => b.metodo)]) });
  },
  async servicio(g) {
    return postar('/pagar/servicio/save', { supplier_id: g.uno(proveedores), concept: `Servicio ${g.entero(1, 99)}`, amount: g.monto(1, 400).toFixed(2) });
  },
  async pagoServicio(g) {
    const fila = elegir(g, "SELECT id || '|' || due_amount FROM accounts_payable WHERE origin = 'servicio' ORDER BY id");
    if (!fila) return null;
    const [id, debe] = fila.split('|');
    const monto = g.sig() < 0.2 ? Number(debe) + 0.01 : g.monto(0.01, Math.max(0.01, Number(debe)));
    return postar('/pagar/pay', { id, amount: monto.toFixed(2), payment_method_id: g.uno(['0', ...bancos.map((b) => b.metodo)]) });
  },
  async cobro(g) {
    const fila = elegir(g, "SELECT invoice_id || '|' || customer_id || '|' || due_amount FROM invoice ORDER BY invoice_id");
    if (!fila) return null;
    const [id, cliente, debe] = fila.split('|');
    const monto = g.sig() < 0.2 ? Number(debe) + 0.01 : g.monto(0.01, Math.max(0.01, Number(debe)));
    const ruta = g.sig() < 0.5 ? '/cartera/cobrar' : '/cartera/save';
    return postar(ruta, { customer_id: cliente, invoice_id: id, amount: monto.toFixed(2), payment_method_id: g.uno(['0', ...bancos.map((b) => b.metodo)]), reference: `R${g.entero(1, 1e9)}` });
  },
  async borrarCobro(g) {
    const id = elegir(g, 'SELECT id FROM debt_collection ORDER BY id');
    if (!id) return null;
    return postar(`/cartera/delete/${id}`, {});
  },
  // A purchase with lines and vouchers is kept by the delete guard: the
  // attempt must change nothing.
  async borrarCompra(g) {
    const id = elegir(g, 'SELECT purchase_id FROM product_purchase ORDER BY purchase_id');
    if (!id) return null;
    return postar(`/purchase/delete/${id}`, {});
  },
  async facturaServicio(g) {
    const cant = g.entero(1, 4), cargo = g.monto(1, 300), total = Math.round(cant * cargo * 100) / 100;
    const pagado = g.uno([0, total, Math.round(total * g.sig() * 100) / 100, total + 1]);
    return postar('/service/invoice/save', { customer_id: g.uno(CLIENTES), total_amount: total.toFixed(2), paid_amount: pagado.toFixed(2),
      details: 'Flete', service_id: '1', qty: String(cant), charge: cargo.toFixed(2) });
  },
  async saldoAnterior(g) {
    const monto = Math.round(g.monto(1, 500) * (g.si(0.2) ? -100 : 100));
    const r = await postar(`/supplier/previous-balance/${g.uno(proveedores)}`, { balance: (monto / 100).toFixed(2) });
    if (r.status === 200) previos += monto;
    return r;
  },
  async deudaManual(g) {
    const compra = elegir(g, 'SELECT purchase_id FROM product_purchase ORDER BY purchase_id');
    return postar('/pagar/save', { supplier_id: g.uno(proveedores), amount: g.monto(1, 300).toFixed(2), purchase_id: g.si() && compra ? compra : '' });
  },
  async pagoDeuda(g) {
    const fila = elegir(g, "SELECT id || '|' || due_amount FROM accounts_payable WHERE origin = 'compra' AND due_amount > 0 ORDER BY id");
    if (!fila) return null;
    const [id, debe] = fila.split('|');
    const monto = g.sig() < 0.2 ? Number(debe) + 0.5 : g.monto(0.01, Math.max(0.01, Number(debe)));
    return postar('/pagar/pay', { id, amount: monto.toFixed(2), payment_method_id: g.uno(['0', ...bancos.map((b) => b.metodo)]) });
  },
  // Any register row, or one that is not there: only the row goes.
  async borrarDeuda(g) {
    const fila = elegir(g, "SELECT id || '|' || origin || '|' || ROUND(paid_amount * 100) || '|' || ROUND(due_amount * 100) FROM accounts_payable ORDER BY id");
    const [id, origen, pagado, debe] = (fila && g.si(0.9) ? fila : '999999|||').split('|');
    const mayor = () => q("SELECT COUNT(*) || '|' || COALESCE(SUM(ROUND(Debit * 100)), 0) || '|' || COALESCE(SUM(ROUND(Credit * 100)), 0) FROM acc_transaction");
    const antes = mayor();
    const r = await postar(`/pagar/delete/${id}`, {});
    assert.equal(mayor(), antes, `borrar el registro ${id} (${origen}) movió el mayor, SEED=${SEED}`);
    if (r.status === 200 && origen === 'compra') pagadoBorrado += Number(pagado);
    if (r.status === 200 && origen === 'servicio') servicioBorrado += Number(debe);
    return r;
  },
  async cuentaBancaria(g) {
    // An edit takes an account opened at 0 first when there is one.
    const abierta = elegir(g, "SELECT id || '|' || bank_name FROM bank_information WHERE bank_name LIKE 'Cuenta %' AND opening_balance = 0 ORDER BY id")
      ?? elegir(g, "SELECT id || '|' || bank_name FROM bank_information WHERE bank_name LIKE 'Cuenta %' ORDER BY id");
    const apertura = g.si(0.4) ? '0' : g.monto(1, 2000).toFixed(2);
    if (abierta && g.si(0.5)) {
      const [id, nombre] = abierta.split('|');
      return postar('/bank/save', { id, bank_name: nombre, opening_balance: apertura });
    }
    return postar('/bank/save', { bank_name: `Cuenta ${g.entero(1, 1e9)}`, opening_balance: apertura });
  },
  async movimiento(g) {
    const [a, b] = g.sig() < 0.5 ? bancos : [...bancos].reverse();
    const tipo = g.uno(['deposit', 'withdraw', 'transfer']);
    const campos = { transaction_type: tipo, bank_id: a.bankID, amount: g.monto(0.01, 500).toFixed(2), reference: `M${g.entero(1, 1e6)}` };
    if (tipo === 'transfer') campos.dest_bank_id = b.bankID;
    else campos.contra_account = '1020101';
    return postar('/bank/transaction/save', campos);
  },
};
const PESOS = [['compra', 4], ['pagoCompra', 3], ['servicio', 2], ['pagoServicio', 2], ['cobro', 4], ['borrarCobro', 1], ['borrarCompra', 1], ['movimiento', 3],
  ['facturaServicio', 2], ['saldoAnterior', 1], ['deudaManual', 2], ['pagoDeuda', 2], ['borrarDeuda', 1], ['cuentaBancaria', 1]];

test(`una secuencia al azar de operaciones de dinero deja los libros cuadrados (SEED=${SEED})`, async () => {
  console.log(`# SEED=${SEED} STEPS=${STEPS}`);
  const g = generador(SEED);
  for (let i = 0; i < 6; i++) facturaSembrada(g);
  comprobar(0, 'inicio');
  const bolsa = PESOS.flatMap(([k, p]) => Array(p).fill(k));
  const cuenta = {};
  for (let paso = 1; paso <= STEPS; paso++) {
    if (g.sig() < 0.05) facturaSembrada(g);
    const accion = g.uno(bolsa);
    const r = await operaciones[accion](g);
    if (r) {
      assert.ok(r.status < 500, `paso ${paso} (${accion}) respondió ${r.status}: ${r.texto}, SEED=${SEED}`);
      const clave = `${accion}:${r.status}`;
      cuenta[clave] = (cuenta[clave] || 0) + 1;
    }
    comprobar(paso, accion);
  }
  console.log(`# ${JSON.stringify(cuenta)}`);
});
