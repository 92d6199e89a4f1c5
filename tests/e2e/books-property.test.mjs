// The books as a suspicious accountant reads them, over a random sequence of
// documents sent to the real binary: invoices (cash and credit), credit and
// debit notes, customer and supplier returns, delivery orders taken to
// shipped, inventory adjustments, manual vouchers and collections. After
// every step,
// refused or not:
//   - the trial balance is balanced, in the server's own reply and in a
//     recomputation from the posted transactions, and both agree;
//   - the balance sheet's assets equal liabilities plus equity;
//   - the stock figure of each product and warehouse is the signed sum of its
//     movements, and no exit but an inventory adjustment leaves it below zero;
//   - no invoice has more credited by credit notes than its total, and no
//     return takes back more than its document took out;
//   - the customers' receivable in the ledger is what they owe: the open
//     dues of the invoices, which their notes moved; what credit notes gave
//     beyond a due is the balance in favour, whose liability holds it.
// A second sequence sells at the tills: online checkouts and offline sales
// uploaded later, with resent submissions (answered once with the first
// sale) and identical carts sent anew (each a sale of its own), under the
// same checks, and no invoice paid above its total.
// The sequence comes from a seeded generator: SEED=<n> replays one, STEPS=<n>
// changes its length. A failure names the seed and the step.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { generador, SEED, PASOS } from './property-support.mjs';
import { entrarComo } from './crash.mjs';
import { sembrar } from './invoice-support.mjs';
import { Caja, sembrarCajeros, sucursalConClaves } from './pos-support.mjs';
import { CajaOffline } from './pos-till.mjs';

let srv, c;
const q = (sql) => sqlite(srv.dir, sql);
const num = (sql) => Number(q(sql) || 0);

function post(path, form) {
  const body = form instanceof URLSearchParams ? form : new URLSearchParams(form);
  return c.fetch(path, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': c.cookies.get('kovra_csrf'), accept: 'application/json' },
    body: body.toString(),
  });
}

before(async () => {
  srv = await startServer();
  sembrar(srv.dir, 40);
  // The seeded stock came with purchase 1, on credit, which the supplier
  // returns are posted against.
  sqlite(srv.dir, `INSERT INTO supplier_information (supplier_id, supplier_name, address2, status) VALUES (1, 'Proveedor Uno', '', 1);
    INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, purchase_date, grand_total_amount, paid_amount, due_amount, status, payment_type)
      VALUES (1, 'F-1', 1, '2026-01-02', 400, 0, 400, 1, 1);
    ${[1, 2, 3, 4, 5].map((i) => `INSERT INTO product_purchase_details (purchase_detail_id, purchase_id, product_id, quantity, rate, total_amount, status)
      VALUES ('d1-${i}', 1, 'P${i}', 40, 2, 80, 1);`).join('\n')}`);
  c = await entrarComo(srv.url);
});
after(async () => { await srv?.stop(); });

const dos = (x) => Math.round(x * 100) / 100;

// --- the steps -------------------------------------------------------------------

function factura(g) {
  const f = new URLSearchParams({ customer_id: '7', sale_type: g.uno(['cash', 'credit_sale']) });
  let sub = 0, iva = 0;
  const productos = [1, 2, 3, 4, 5].filter(() => g.si(0.4));
  if (productos.length === 0) productos.push(g.entero(1, 5));
  for (const i of productos) {
    const cant = g.entero(1, 6), precio = 10 * i, total = cant * precio, v = dos(total * 0.16);
    f.append('product_id', `P${i}`);
    f.append('product_quantity', String(cant));
    f.append('product_rate', precio.toFixed(2));
    f.append('discount', '0');
    f.append('discountvalue', '0.00');
    f.append('vatpercent', '16');
    f.append('vatvalue', v.toFixed(2));
    f.append('total_price', total.toFixed(2));
    f.append('desc', '');
    sub += total; iva += v;
  }
  f.set('total_vat_amnt', iva.toFixed(2));
  f.set('grand_total_price', dos(sub + iva).toFixed(2));
  return { path: '/invoice/save', body: f };
}

const facturas = () => q("SELECT id FROM invoice WHERE is_draft = 'no' ORDER BY id").split('\n').filter(Boolean);

function notaCredito(g) {
  const fs = facturas();
  if (!fs.length) return null;
  const f = new URLSearchParams({ invoice_id: g.uno(fs), reason: 'Descuento posterior' });
  f.append('item_id', '1'); f.append('item_desc', 'Producto 1'); f.append('item_qty', '1');
  f.append('item_rate', String(g.entero(1, 300))); f.append('item_vat', '16');
  return { path: '/creditnote/save', body: f };
}

function notaDebito(g) {
  const fs = facturas();
  if (!fs.length) return null;
  const f = new URLSearchParams({ customer_id: '7', reason: 'Cargo por mora', invoice_id: g.uno(fs) });
  f.append('item_desc', 'Mora'); f.append('item_qty', '1'); f.append('item_rate', String(g.entero(1, 80))); f.append('item_vat', '16');
  return { path: '/debitnote/save', body: f };
}

function devolucionCliente(g) {
  const ventas = q("SELECT reference_id || ':' || product_id FROM stock_movement WHERE movement_type IN ('sale', 'delivery') ORDER BY id")
    .split('\n').filter(Boolean);
  if (!ventas.length) return null;
  const [doc, producto] = g.uno(ventas).split(':');
  return { path: '/return/customer/save', body: { invoice_id: doc, product_id: producto, quantity: String(g.entero(1, 4)), reason: 'Defecto' } };
}

function devolucionProveedor(g) {
  return { path: '/return/supplier/save', body: { purchase_id: '1', product_id: String(g.entero(1, 5)), quantity: String(g.entero(1, 8)), reason: 'Dañado' } };
}

function ajuste(g) {
  return {
    path: '/adjustment/save',
    body: new URLSearchParams([['product_id', `P${g.entero(1, 5)}`], ['adjust_type', g.uno(['add', 'remove'])],
      ['quantity', String(g.entero(1, 10))], ['warehouse_id', 'WH-MAIN'], ['reason', 'Conteo']]),
  };
}

function comprobante(g) {
  const monto = (g.entero(100, 50000) / 100).toFixed(2);
  const f = new URLSearchParams({ Vtype: 'JV', Narration: 'Prueba de libros' });
  for (const [cta, d, h] of [['1020101', monto, '0'], ['3010301', '0', monto]]) {
    f.append('COAID', cta); f.append('Debit', d); f.append('Credit', h);
  }
  return { path: '/account/voucher/save', body: f, aprobar: g.si(0.7) };
}

// A collection on an invoice of the customer (refused when it owes less).
function cobro(g) {
  const fs = q("SELECT invoice_id || '|' || due_amount FROM invoice WHERE is_draft = 'no' ORDER BY due_amount > 0 DESC, id")
    .split('\n').filter(Boolean);
  const metodo = q('SELECT id FROM payment_method ORDER BY id LIMIT 1');
  if (!fs.length || !metodo) return null;
  // Mostly an invoice that still owes, for part or all of it; now and then
  // more than it owes.
  const [factura, debe] = (g.si(0.8) ? fs[0] : g.uno(fs)).split('|');
  const monto = Number(debe) > 0 && g.si(0.8) ? dos(Number(debe) * g.entero(1, 100) / 100) : g.entero(100, 40000) / 100;
  return { path: '/cartera/collect', body: { customer_id: '7', invoice_id: factura, payment_method_id: metodo,
    amount: monto.toFixed(2), reference: 'Cobro' } };
}

// A delivery order of one or two products, moved along to shipped; the
// shipping step is refused when the warehouse lacks the goods.
async function entrega(g) {
  const f = new URLSearchParams({ customer_id: '7', warehouse_id: 'WH-MAIN' });
  const productos = g.si() ? [g.entero(1, 5)] : [1, 2, 3, 4, 5].filter(() => g.si(0.4)).slice(0, 2);
  for (const p of productos.length ? productos : [1]) { f.append('product_id', String(p)); f.append('quantity', String(g.entero(1, 8))); }
  const r = await post('/delivery_order/save', f);
  const cuerpo = await r.json();
  const respuestas = [{ path: '/delivery_order/save', status: r.status, cuerpo }];
  if (r.status !== 200) return respuestas;
  for (const e of ['confirmed', 'picking', 'packed', 'shipped']) {
    const x = await post(`/delivery_order/update-status/${cuerpo.id}`, { status: e });
    respuestas.push({ path: `update-status ${e}`, status: x.status, cuerpo: await x.json() });
    if (x.status !== 200) break;
  }
  return respuestas;
}

// --- the checks -----------------------------------------------------------------

const ENTRADAS = new Set(['purchase', 'adjustment_add', 'return_customer', 'transfer_in']);
const SALIDAS = new Set(['sale', 'delivery', 'adjustment_remove', 'return_supplier', 'consumo', 'transfer_out']);
const APROBADA = "IsAppove IN ('1','yes','Yes','Approved','approved')";
// The pages print money in the 1.392,00 form: thousands with a point, two
// decimals after a comma.
const numeros = (texto) => [...texto.matchAll(/-?\d{1,3}(?:\.\d{3})*,\d{2}/g)]
  .map((m) => Number(m[0].replace(/\./g, '').replace(',', '.')));

async function revisar(paso) {
  // Trial balance: the server's reply and a recomputation.
  const tb = await (await c.fetch('/account/trial-balance')).text();
  const totales = tb.match(/TOTALES<\/th>([\s\S]*?)<\/tr>/);
  assert.ok(totales, `${paso}: the trial balance shows its totals`);
  const [debe, haber] = numeros(totales[1]);
  const estado = tb.match(/id="estadoBalance">([\s\S]*?)<\/th>/)[1];
  assert.match(estado, /CUADRADO/, `${paso}: trial balance state`);
  assert.doesNotMatch(estado, /DESCUADRADO/, `${paso}: the server's trial balance is not balanced (${debe} vs ${haber})`);
  assert.equal(debe, haber, `${paso}: trial balance totals`);
  const [d, h] = q(`SELECT printf('%.2f|%.2f', COALESCE(SUM(Debit), 0), COALESCE(SUM(Credit), 0)) FROM acc_transaction WHERE ${APROBADA}`)
    .split('|').map(Number);
  assert.equal(d, h, `${paso}: the posted transactions do not balance (${d} vs ${h})`);
  assert.equal(debe, d, `${paso}: the trial balance shows ${debe} of the ${d} posted`);

  // Balance sheet: assets = liabilities + equity.
  const bs = await (await c.fetch('/account/balance-sheet')).text();
  const ecuacion = bs.match(/id="ecuacion">([\s\S]*?)<\/p>/);
  assert.ok(ecuacion, `${paso}: the balance sheet shows its equation`);
  const [activos, pasivoPatrimonio] = numeros(ecuacion[1]);
  assert.equal(activos, pasivoPatrimonio, `${paso}: balance sheet ${ecuacion[1].trim()}`);

  // Stock: the running figure is the sum of the movements; and no exit but
  // an inventory adjustment (the one the books allow to go below zero) leaves
  // a product's stock in a warehouse negative.
  const stock = q(`
    WITH m AS (SELECT product_id, COALESCE(warehouse_id, '') AS wh, SUM(CASE WHEN movement_type IN ('purchase','adjustment_add',
      'return_customer','transfer_in') THEN quantity WHEN movement_type IN ('sale','delivery','adjustment_remove','return_supplier',
      'consumo','transfer_out') THEN -quantity ELSE 0 END) AS q FROM stock_movement WHERE is_posted = 1 OR is_posted IS NULL
      GROUP BY product_id, COALESCE(warehouse_id, ''))
    SELECT m.product_id || '@' || m.wh || ': movements ' || printf('%.4f', m.q) || ', figure ' || printf('%.4f', COALESCE(s.quantity, 0))
    FROM m LEFT JOIN stock_on_hand s ON s.product_id = m.product_id AND s.warehouse_id = m.wh
    WHERE abs(m.q - COALESCE(s.quantity, 0)) > 1e-6`);
  assert.equal(stock, '', `${paso}: stock figure`);
  const saldo = new Map();
  for (const fila of q(`SELECT id || '|' || product_id || '|' || COALESCE(warehouse_id, '') || '|' || movement_type || '|' || quantity
      FROM stock_movement WHERE is_posted = 1 OR is_posted IS NULL ORDER BY id`).split('\n').filter(Boolean)) {
    const [id, producto, wh, tipo, cantidad] = fila.split('|');
    const clave = `${producto}@${wh}`;
    const signo = ENTRADAS.has(tipo) ? 1 : SALIDAS.has(tipo) ? -1 : 0;
    const nuevo = (saldo.get(clave) ?? 0) + signo * Number(cantidad);
    saldo.set(clave, nuevo);
    assert.ok(!(signo < 0 && tipo !== 'adjustment_remove' && nuevo < -1e-9),
      `${paso}: movement ${id} (${tipo} ${cantidad}) leaves ${clave} at ${nuevo}`);
  }

  // No invoice credited beyond its total. Credit notes are what gives money
  // back; a customer return brings the goods back, capped by the quantities
  // sold, and posts nothing (its refund, if any, is a credit note), so a
  // return after a note that credited most of the invoice is no excess.
  const excedidas = q(`SELECT i.id || ': total ' || i.total_amount || ', credited ' || printf('%.2f', acreditado) FROM (
      SELECT i.id, i.total_amount, COALESCE((SELECT SUM(total_amount) FROM credit_note n WHERE n.invoice_id = i.id), 0) AS acreditado
      FROM invoice i) i WHERE acreditado > i.total_amount + 0.005`);
  // Nor a product returned beyond what the document took out.
  const devueltas = q(`WITH salio AS (SELECT reference_type AS t, reference_id AS d, product_id AS p, SUM(quantity) AS q
        FROM stock_movement WHERE movement_type IN ('sale', 'delivery') GROUP BY 1, 2, 3),
      vuelto AS (SELECT m.reference_type AS t, m.reference_id AS d, m.product_id AS p, SUM(r.quantity) AS q FROM stock_return r
        JOIN stock_movement m ON m.id = r.source_movement_id WHERE r.return_type = 'customer' GROUP BY 1, 2, 3)
    SELECT v.t || ' ' || v.d || ' product ' || v.p || ': out ' || s.q || ', returned ' || v.q FROM vuelto v
      JOIN salio s ON s.t = v.t AND s.d = v.d AND s.p = v.p WHERE v.q > s.q + 1e-9`);
  assert.equal(excedidas, '', `${paso}: credited beyond the invoice total`);
  assert.equal(devueltas, '', `${paso}: returned beyond what left`);

  // Receivables: the customers' receivable account against the open dues.
  const libro = num(`SELECT printf('%.2f', COALESCE(SUM(COALESCE(Debit, 0) - COALESCE(Credit, 0)), 0)) FROM acc_transaction
    WHERE CAST(COAID AS INTEGER) = (SELECT customerCode FROM acc_predefine_account ORDER BY id LIMIT 1) AND ${APROBADA}`);
  // What customers owe: the invoices' open dues (a credit note lowers its
  // invoice's due, a debit note raises it); what a credit note gave beyond
  // the due is the customers' balance in favour, a liability of its own.
  const pendientes = num(`SELECT printf('%.2f',
    (SELECT COALESCE(SUM(due_amount), 0) FROM invoice WHERE is_draft = 'no' AND COALESCE(is_anulled, 0) = 0))`);
  const aFavor = num(`SELECT printf('%.2f', COALESCE(SUM(monto_bs), 0)) FROM saldo_favor_cliente`);
  const pasivoAFavor = num(`SELECT printf('%.2f', COALESCE(SUM(COALESCE(Credit, 0) - COALESCE(Debit, 0)), 0)) FROM acc_transaction
    WHERE CAST(COAID AS INTEGER) = (SELECT customer_favor_code FROM acc_predefine_account ORDER BY id LIMIT 1) AND ${APROBADA}`);
  assert.equal(pasivoAFavor, aFavor, `${paso}: balances in favour in the ledger ${pasivoAFavor}, owed back ${aFavor}`);
  assert.equal(libro, pendientes, `${paso}: receivable in the ledger ${libro}, open dues ${pendientes}`);

  // Nothing is paid beyond its total and the debit notes charged on it.
  const sobrepagadas = q(`SELECT id || ': total ' || total_amount || ', paid ' || paid_amount FROM invoice i
    WHERE paid_amount > total_amount + COALESCE((SELECT SUM(total_amount) FROM debit_note n WHERE n.invoice_id = i.id), 0) + 0.005
      OR due_amount < -0.005`);
  assert.equal(sobrepagadas, '', `${paso}: paid beyond the invoice total`);
}

test(`the books hold after every step of a random sequence (SEED=${SEED}, STEPS=${PASOS})`, async () => {
  const g = generador(SEED);
  const tipos = [factura, factura, factura, notaCredito, notaDebito, devolucionCliente, devolucionProveedor, ajuste,
    comprobante, entrega, cobro];
  const historia = [];
  await revisar('al inicio');
  for (let i = 1; i <= PASOS; i++) {
    const tipo = g.uno(tipos);
    let respuestas;
    if (tipo === entrega) {
      respuestas = await entrega(g);
    } else {
      const p = tipo(g);
      if (!p) continue;
      const r = await post(p.path, p.body);
      const cuerpo = await r.text();
      respuestas = [{ path: p.path, status: r.status, cuerpo }];
      if (p.aprobar && r.status === 200) {
        const vno = JSON.parse(cuerpo).vno;
        const a = await post(`/account/voucher/approve/${vno}`, {});
        respuestas.push({ path: `approve ${vno}`, status: a.status, cuerpo: await a.text() });
      }
    }
    const paso = `SEED=${SEED} paso ${i} (${tipo.name})`;
    historia.push(`${i} ${respuestas.map((x) => `${x.path} ${x.status}`).join(', ')}`);
    for (const x of respuestas)
      assert.ok(x.status < 500, `${paso}: ${x.path} answered ${x.status} ${JSON.stringify(x.cuerpo)}\n${historia.join('\n')}`);
    try {
      await revisar(paso);
    } catch (e) {
      e.message += `\nSteps so far:\n${historia.join('\n')}`;
      throw e;
    }
  }
  // The sequence did real work: not everything was refused.
  assert.ok(num("SELECT COUNT(*) FROM invoice WHERE is_draft = 'no'") > 0, 'some invoice was issued');
});

// --- the tills --------------------------------------------------------------------

// A cart of one to three products, each with the units its warehouse still
// holds (an offline sale is accepted without stock, as the till already sold
// it: that case has its own test), and what it costs before rounding.
function carrito(g) {
  const existencias = new Map(q("SELECT p.product_id || '|' || p.price || '|' || COALESCE(p.product_vat, 0) || '|' || COALESCE(s.quantity, 0) FROM product_information p LEFT JOIN stock_on_hand s ON s.product_id = p.id AND s.warehouse_id = 'WH-MAIN' WHERE p.product_id LIKE 'P%'")
    .split('\n').filter(Boolean).map((l) => { const [id, precio, iva, hay] = l.split('|'); return [id, { precio: Number(precio), iva: Number(iva), hay: Number(hay) }]; }));
  const renglones = [];
  for (const id of [1, 2, 3, 4, 5].map((i) => `P${i}`).filter(() => g.si(0.4)).slice(0, 3)) {
    const p = existencias.get(id);
    if (p.hay >= 1) renglones.push({ id, cantidad: g.entero(1, Math.min(4, p.hay)), ...p });
  }
  const estimado = renglones.reduce((t, r) => t + r.cantidad * r.precio * (1 + r.iva / 100), 0);
  return { renglones, estimado };
}

// Payments that cover the sale (cash may give change), or now and then fall
// short of it (refused).
function pagos(g, estimado, efectivo, tarjeta) {
  if (g.si(0.15)) return [{ method: efectivo, amount: dos(Math.max(0.01, estimado / 3)) }];
  const extra = g.entero(0, 2000) / 100;
  if (g.si(0.5)) return [{ method: efectivo, amount: dos(estimado + 1 + extra) }];
  const conTarjeta = dos(estimado * 0.4);
  return [{ method: tarjeta, amount: conTarjeta }, { method: efectivo, amount: dos(estimado - conTarjeta + 1 + extra) }];
}

test(`the books hold after every step of a random sequence of till sales (SEED=${SEED})`, async () => {
  sembrarCajeros(srv.dir);
  // Stock for the tills, whatever the first sequence left.
  sqlite(srv.dir, [1, 2, 3, 4, 5].map((i) => `INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity,
    unit_cost, reference_type, reference_id, reference_no, date, is_posted, posted_at, created_at) VALUES ('purchase', ${i},
    'WH-MAIN', 60, 2, 'purchase', 2, 'PUR-2', '2026-01-03', 1, '2026-01-03 00:00:00', '2026-01-03 00:00:00');`).join('\n'));
  // Two products carry VAT, so the tills' arithmetic has it to round.
  sqlite(srv.dir, "UPDATE product_information SET product_vat = 16 WHERE product_id IN ('P1', 'P3')");
  const { branch, claves } = await sucursalConClaves(c, 'PROP', ['T1', 'T2']);
  const caja = new Caja(srv.url);
  assert.equal((await caja.entrar({ terminal_id: 'T1', api_key: claves.T1 })).status, 200);
  const offline = new CajaOffline(srv.url, { terminal: 'T2', branch: branch.id, apiKey: claves.T2 });
  assert.equal((await offline.reservarBloque(500)).status, 200);

  const g = generador(SEED + 1);
  const facturas = () => num('SELECT COUNT(*) FROM invoice');
  const enLinea = [];   // [body, invoice number] of the online sales accepted
  const subidas = [];   // [sale, remote id] of the offline sales accepted
  const historia = [];
  let vendidas = 0;
  for (let i = 1; i <= Math.ceil(PASOS / 3); i++) {
    const paso = `SEED=${SEED + 1} paso ${i}`;
    const antes = facturas();
    let r, nota;
    const tipo = g.uno(['linea', 'linea', 'offline', 'offline', 'reenvio', 'igual']);
    if (tipo === 'reenvio' && (enLinea.length || subidas.length)) {
      // A resent submission: the first answer, nothing new written.
      if (enLinea.length && (g.si() || !subidas.length)) {
        const [cuerpo, numero] = g.uno(enLinea);
        r = await caja.json('/api/pos/checkout', cuerpo);
        assert.equal(r.data.already_registered, true, `${paso}: ${JSON.stringify(r.data)}`);
        assert.equal(r.data.invoice_id, numero, paso);
      } else {
        const [venta, remota] = g.uno(subidas);
        r = await offline.subir(venta);
        assert.equal(r.data.remote_id, remota, `${paso}: ${JSON.stringify(r.data)}`);
      }
      assert.equal(facturas(), antes, `${paso}: a resent sale wrote an invoice`);
      nota = 'reenvío';
    } else if (tipo === 'igual' && enLinea.length) {
      // The same cart and payments under a new sale id: a sale of its own.
      const [cuerpo] = g.uno(enLinea);
      const nuevo = { ...cuerpo, offline_id: `T1-igual-${i}` };
      r = await caja.json('/api/pos/checkout', nuevo);
      if (r.status === 200) {
        assert.notEqual(r.data.already_registered, true, `${paso}: ${JSON.stringify(r.data)}`);
        assert.equal(facturas(), antes + 1, `${paso}: an identical cart is a new sale`);
        enLinea.push([nuevo, r.data.invoice_id]);
        vendidas++;
      }
      nota = 'igual';
    } else {
      const { renglones, estimado } = carrito(g);
      if (!renglones.length) continue;
      // A resend or a copy with nothing to resend or copy yet sells instead.
      const modo = tipo === 'offline' ? 'offline' : 'linea';
      if (modo === 'offline') {
        const venta = offline.vender(renglones.map((x) => ({ product_code: x.id, quantity: x.cantidad, unit_price: x.precio, tax_rate: x.iva })),
          pagos(g, estimado, 'efectivo', 'punto'));
        r = await offline.subir(venta);
        if (r.status === 200 && r.data.success) { subidas.push([venta, r.data.remote_id]); vendidas++; }
      } else {
        const cuerpo = { items: renglones.map((x) => ({ product_id: x.id, quantity: x.cantidad })),
          payments: pagos(g, estimado, 'cash', 'card'), offline_id: `T1-${i}` };
        r = await caja.json('/api/pos/checkout', cuerpo);
        if (r.status === 200) {
          // Paid in full: the change comes off the cash.
          assert.equal(sqlite(srv.dir, `SELECT printf('%.2f|%.2f', paid_amount, due_amount) FROM invoice WHERE invoice = ${r.data.invoice_id}`),
            `${Number(r.data.total).toFixed(2)}|0.00`, paso);
          enLinea.push([cuerpo, r.data.invoice_id]);
          vendidas++;
        }
      }
      nota = modo;
    }
    historia.push(`${i} ${nota} ${r.status} ${JSON.stringify(r.data).slice(0, 160)}`);
    assert.ok(r.status < 500, `${paso}: ${r.status} ${JSON.stringify(r.data)}\n${historia.join('\n')}`);
    try {
      await revisar(paso);
    } catch (e) {
      e.message += `\nSteps so far:\n${historia.join('\n')}`;
      throw e;
    }
  }
  assert.ok(vendidas > 0 && enLinea.length > 0 && subidas.length > 0, `the tills sold online and offline (${historia.join('\n')})`);
});
