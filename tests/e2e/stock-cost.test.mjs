// The cost of stock in bolívares, through the pages' own routes: purchases
// in bolívares and in dollars at each day's rate, sales, and the return of
// an annulled sale. After every step, for each product, the kardex's
// quantity and value, the inventory control book and the ledger's inventory
// account agree to the cent, and each sale's cost is its quantity times the
// weighted average in force (recomputed here from the documents alone).
// Goods sent back to a supplier leave at that average and the supplier is
// debited with what the purchase charged for them, VAT included.
// SEED=<n> replays or explores another sequence; STEPS=<n> changes its length.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar, postarComoPagina } from './pages-support.mjs';
import { generador, SEED } from './property-support.mjs';
import { FIXTURE_BIN } from './crash.mjs';

let srv, c, proveedor;
const q = (sql) => sqlite(srv.dir, sql);
const num = (sql) => Number(q(sql) || 0);
const r2 = (x) => Math.round((x + Math.sign(x) * 1e-9) * 100) / 100;
const STEPS = Number(process.env.STEPS ?? 60);
// What `x` of `qq` units of a value `v` carry, worked in cents and
// hundredths of a unit, half a cent up (74.915 is 74.92).
// An amount at a rate, in bolívares: the decimal product, half a cent up.
const aBs = (x, t) => Math.round(Math.round(x * 100) * Math.round(t * 100) / 100) / 100;
const parte = (v, x, qq) => Math.round(Math.round(v * 100) * Math.round(x * 100) / Math.round(qq * 100)) / 100;

async function enviar(path, campos) {
  const r = await c.fetch(path, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': c.cookies.get('kovra_csrf'), accept: 'application/json' },
    body: new URLSearchParams(campos).toString(),
  });
  const texto = await r.text();
  let cuerpo = null;
  try { cuerpo = JSON.parse(texto); } catch { /* a page */ }
  return { status: r.status, cuerpo, texto };
}
const postar = (path, campos) => postarComoPagina(c, path, campos);
const json = async (path) => JSON.parse(await (await c.fetch(path, { headers: { accept: 'application/json' } })).text());
const cuenta = (rol) => q(`SELECT ${rol} FROM acc_predefine_account ORDER BY id LIMIT 1`);
// An account's approved and pending movement, debits less credits.
const saldo = (coa) => num(`SELECT printf('%.2f', COALESCE(SUM(Debit - Credit), 0)) FROM acc_vaucher WHERE COAID = '${coa}'`) -
  num(`SELECT printf('%.2f', COALESCE(SUM(Debit - Credit), 0)) FROM acc_vaucher WHERE RevCodde = '${coa}'`);

const tasa = (fecha, t) => q(`INSERT INTO exchange_rate_daily (rate_date, currency, source, buy_rate, official_rate, is_parallel)
  VALUES ('${fecha}', 'USD', 'BCV', ${t}, ${t}, 0)`);

// Delivery-note numbers only need to differ within the run.
let notas = 0;

// A purchase on credit; with `iva`, every line carries 16 % (its VAT
// rounded per line, the purchase's VAT their sum) and the purchase is the
// supplier's invoice (a delivery note gives no VAT credit: its VAT would be
// part of the goods' cost).
function compra(lineas, { moneda = 'VES', fecha, iva = false }) {
  const suma = lineas.reduce((s, [, cant, precio]) => s + Math.round(cant * precio * 100), 0) / 100;
  const ivas = lineas.map(([, cant, precio]) => (iva ? Math.round(Math.round(cant * precio * 100) * 0.16) / 100 : 0));
  const ivaTotal = Math.round(ivas.reduce((a, b) => a + b, 0) * 100) / 100;
  const total = (Math.round((suma + ivaTotal) * 100) / 100).toFixed(2);
  const f = [['supplier_id', proveedor], ['chalan_no', `C-${++notas}`], ['document_kind', iva ? 'factura' : 'nota_entrega'],
    ['purchase_date', fecha], ['currency_code', moneda], ['grand_total_price', total], ['total_vat_amnt', ivaTotal.toFixed(2)],
    ['paid_amount', '0.00'], ['due_amount', total], ['multipaytype', '0'], ['pamount_by_method', total]];
  lineas.forEach(([p, cant, precio], i) =>
    f.push(['product_id', p], ['product_quantity', String(cant)], ['product_rate', precio.toFixed(2)], ['total_price', (Math.round(cant * precio * 100) / 100).toFixed(2)],
      ['vatpercent', iva ? '16' : '0'], ['vatvalue', ivas[i].toFixed(2)]));
  return postar('/purchase/save', f);
}

function venta(lineas, { fecha, moneda = 'VES' }) {
  const f = [['customer_id', '7'], ['sale_type', 'cash'], ['invoice_date', fecha], ['currency_code', moneda]];
  let sub = 0;
  for (const [p, cant, precio] of lineas) {
    const total = Math.round(cant * precio * 100) / 100;
    f.push(['product_id', p], ['product_quantity', String(cant)], ['product_rate', precio.toFixed(2)], ['discount', '0'],
      ['discountvalue', '0.00'], ['vatpercent', '0'], ['vatvalue', '0.00'], ['total_price', total.toFixed(2)], ['desc', '']);
    sub += total;
  }
  f.push(['total_vat_amnt', '0.00'], ['grand_total_price', sub.toFixed(2)]);
  return postar('/invoice/save', f);
}

before(async () => {
  // The binary with the test clock: the days of the sequence are the
  // server's own, so a return (dated by the server) falls on its day.
  srv = await startServer({ bin: FIXTURE_BIN });
  c = await entrar(srv.url, 'admin', 'tovik482');
  q(`INSERT INTO customer_information (customer_id, customer_name, address2, status, rif, documento_tipo)
       VALUES (7, 'Ana Pérez', '', 1, 'V12345678', 'cedula');
     INSERT INTO acc_subcode (subTypeId, name, referenceNo, status) VALUES (3, 'Ana Pérez', 7, 1);`);
  for (const [codigo, nombre] of [['P8', 'Harina'], ['P9', 'Arroz'], ['P10', 'Aceite']])
    q(`INSERT INTO product_information (product_id, product_name, unit, price, cost, status, item_type)
       VALUES ('${codigo}', '${nombre}', 'und', '100', 0, 1, 'venta')`);
  assert.equal((await enviar('/supplier/save', { supplier_name: 'Proveedor Uno' })).status, 200);
  proveedor = q("SELECT supplier_id FROM supplier_information WHERE supplier_name = 'Proveedor Uno'");
});
after(async () => { await srv?.stop(); });

// The kardex's final figures of a product, the inventory control book's
// line, the catalogue cost.
async function cifras(codigo) {
  const k = await json(`/reports/kardex/data?product_id=${codigo}`);
  const control = (await json('/reports/inventory-control/data')).find((l) => l.product_id === codigo);
  return { qty: r2(k.final_qty), valor: r2(k.final_total), control, costo: num(`SELECT cost FROM product_information WHERE product_id = '${codigo}'`) };
}

test('una compra en dólares entra a su tasa y la venta sale al promedio ponderado en bolívares', async () => {
  const dia = '2026-02-02';
  tasa(dia, 50);
  const inventario = cuenta('inventoryCode'), costo = cuenta('costs_of_good_solds');
  const inv0 = saldo(inventario), costo0 = saldo(costo);
  // 10 × 1.00 USD at 50 = 500.00 Bs.; 10 × 60.00 Bs. = 600.00: 20 at 55.00.
  await compra([['P8', 10, 1]], { moneda: 'USD', fecha: dia });
  assert.equal(r2(saldo(inventario) - inv0), 500, 'the dollar purchase debits its bolívares');
  assert.equal((await cifras('P8')).valor, 500, 'and enters the kardex at them');
  await compra([['P8', 10, 60]], { fecha: dia });
  let f = await cifras('P8');
  assert.deepEqual([f.qty, f.valor, f.costo], [20, 1100, 55], 'the weighted average reaches the catalogue cost');
  // A sale of 4: 4 × 55 = 220.00 of cost; 16 left worth 880.00 everywhere.
  await venta([['P8', 4, 100]], { fecha: dia });
  assert.equal(r2(saldo(costo) - costo0), 220);
  f = await cifras('P8');
  assert.deepEqual([f.qty, f.valor], [16, 880]);
  assert.deepEqual([f.control.stock, f.control.avg_cost, f.control.value], [16, 55, 880]);
  assert.equal(r2(saldo(inventario) - inv0), 880);
  assert.equal(q(`SELECT printf('%.2f', costo_bs) FROM stock_movement WHERE movement_type = 'sale' ORDER BY id DESC LIMIT 1`), '55.00');

  // Selling 1 of 10 bought in dollars only: 50.00 Bs., not 1.00.
  await compra([['P9', 10, 1]], { moneda: 'USD', fecha: dia });
  const antes = saldo(costo);
  await venta([['P9', 1, 100]], { fecha: dia });
  assert.equal(r2(saldo(costo) - antes), 50);
});

test(`secuencia sembrada (SEED=${SEED}): kárdex, control de inventario y mayor de inventario coinciden al céntimo en cada paso`, async () => {
  const g = generador(SEED);
  const productos = ['P8', 'P9', 'P10'];
  const inventario = cuenta('inventoryCode'), costoCta = cuenta('costs_of_good_solds');
  // The model: each product's quantity and value, valued as the books must.
  const modelo = {};
  for (const p of productos) {
    const f = await cifras(p);
    modelo[p] = { q: f.qty, v: f.valor };
  }
  const baseMayor = r2(saldo(inventario) - productos.reduce((s, p) => s + modelo[p].v, 0));
  const ivaCta = cuenta('purchase_vat_code');
  const hechos = { devolucionCliente: 0, devolucionProveedor: 0, ventaUSD: 0, compraUSD: 0, compraConIVA: 0 };
  // Each purchase as the test made it: currency, rate, lines and VAT.
  const compras = {};
  // Each sale line that can still come back: its invoice row, product code,
  // quantity left and the unit cost it left with.
  const vendidas = [];
  // The test clock takes the whole offset from today's date.
  let desplazado = 0;
  const reloj = async (dias) => {
    desplazado += dias;
    return (await enviar('/prueba/reloj', { dias: String(desplazado) })).cuerpo.hoy;
  };
  let fecha = await reloj(0);
  const rates = {};
  for (let paso = 1; paso <= STEPS; paso++) {
    if (g.si(0.25)) fecha = await reloj(g.entero(1, 3));
    if (!rates[fecha]) { rates[fecha] = g.monto(35, 60); tasa(fecha, rates[fecha]); }
    const donde = `paso ${paso}, SEED=${SEED}`;
    const con = productos.filter((p) => modelo[p].q > 0);
    const devolubles = vendidas.filter((v) => v.queda > 0);
    if (devolubles.length && g.si(0.15)) {
      // A customer return comes back at the cost it left with (its share of
      // what the invoice's newest movement of the product took out), and
      // its value goes from cost of sales back to inventory.
      const v = g.uno(devolubles);
      const cant = g.entero(1, v.queda);
      v.queda -= cant;
      const m = modelo[v.producto];
      m.q += cant; m.v = r2(m.v + parte(v.valorMov, cant, v.cantMov));
      const id = q(`SELECT id FROM product_information WHERE product_id = '${v.producto}'`);
      await postar('/return/customer/save', { product_id: id, quantity: String(cant), invoice_id: String(v.fila), reason: 'Devolución' });
      // The refund of the goods is a credit note on the invoice (at the
      // lowest price the product was sold at there): money only, the
      // inventory is not touched again.
      await postar('/creditnote/save', new URLSearchParams([['invoice_id', String(v.fila)], ['reason', 'Devolución de mercancía'],
        ['item_id', v.producto], ['item_desc', v.producto], ['item_qty', String(cant)], ['item_rate', v.precio.toFixed(2)], ['item_vat', '0']]));
      hechos.devolucionCliente++;
    } else if (con.length && g.si(0.1)) {
      // A return to a supplier leaves at the average in force.
      const p = g.uno(con);
      // Against the newest purchase of the sequence that brought it.
      const compra = q(`SELECT reference_id FROM stock_movement WHERE movement_type = 'purchase' AND product_id =
        (SELECT id FROM product_information WHERE product_id = '${p}') AND reference_id IN (${Object.keys(compras).join(', ') || 0})
        ORDER BY id DESC LIMIT 1`);
      if (!compra) continue;
      const cant = Math.min(modelo[p].q, g.entero(1, 3));
      const m = modelo[p];
      const valor = parte(m.v, cant, m.q);
      m.q -= cant; m.v = r2(m.v - valor);
      const id = q(`SELECT id FROM product_information WHERE product_id = '${p}'`);
      const ivaAntes = saldo(ivaCta), costoAntes = saldo(costoCta);
      const debeAntes = num(`SELECT due_amount FROM product_purchase WHERE purchase_id = ${compra}`);
      const r = await enviar('/return/supplier/save', { product_id: id, quantity: String(cant), purchase_id: compra, reason: 'Defecto' });
      if (r.status !== 200) { m.q += cant; m.v = r2(m.v + valor); continue; }
      // The supplier is debited with what the purchase charged for the
      // goods (their part of its base and VAT, the two converted together
      // at the purchase's rate); the VAT comes off the credit, and the
      // purchase owes that much less.
      const c0 = compras[compra];
      const mias = c0.lineas.filter((l) => l.p === p);
      const qc = mias.reduce((a, l) => a + l.cant, 0);
      const base = parte(mias.reduce((a, l) => a + l.total, 0), cant, qc), ivaR = parte(mias.reduce((a, l) => a + l.iva, 0), cant, qc);
      const bs = (x) => (c0.moneda === 'USD' ? aBs(x, c0.tasa) : x);
      // Their VAT in bolívares is their part of the VAT the purchase kept,
      // split as the dollars are: by the product's share of the lines' VAT.
      const vt = c0.lineas.reduce((a, l) => a + l.iva, 0);
      const ivaKept = num(`SELECT vat_bs FROM product_purchase WHERE purchase_id = ${compra}`);
      const ivaRBs = vt > 0 ? parte(parte(ivaKept, mias.reduce((a, l) => a + l.iva, 0), vt), cant, qc) : 0;
      const filas = JSON.parse(q(`SELECT json_object('prov', COALESCE(SUM(CASE WHEN SubType = 4 THEN Debit END), 0)) FROM acc_vaucher
        WHERE ReferenceNo = '${r.cuerpo.id}' AND Vtype = 'JV'`));
      assert.equal(r2(filas.prov), bs(r2(base + ivaR)), `débito al proveedor en ${donde}`);
      assert.equal(r2(ivaAntes - saldo(ivaCta)), ivaRBs, `IVA de la devolución en ${donde}`);
      // The inventory left at the average; what the price differs from it
      // is cost of sales.
      assert.equal(r2(saldo(costoCta) - costoAntes), r2(valor - r2(bs(r2(base + ivaR)) - ivaRBs)), `diferencia de precio en ${donde}`);
      assert.equal(r2(debeAntes - num(`SELECT due_amount FROM product_purchase WHERE purchase_id = ${compra}`)),
        Math.min(debeAntes, r2(base + ivaR)), `lo que debe la compra en ${donde}`);
      hechos.devolucionProveedor++;
    } else if (con.length && g.si(0.45)) {
      // A sale of one or two lines; each line leaves at the average in force.
      const lineas = Array.from({ length: g.entero(1, 2) }, () => [g.uno(con), 0, g.monto(50, 150)]);
      const tomado = {};
      for (const l of lineas) {
        const libre = modelo[l[0]].q - (tomado[l[0]] ?? 0);
        l[1] = Math.max(0, Math.min(libre, g.entero(1, 6)));
        tomado[l[0]] = (tomado[l[0]] ?? 0) + l[1];
      }
      const validas = lineas.filter((l) => l[1] > 0);
      if (!validas.length) continue;
      let esperado = 0;
      const lineas2 = [];
      for (const [p, cant] of validas) {
        const m = modelo[p];
        const valor = parte(m.v, cant, m.q);
        m.q -= cant; m.v = r2(m.v - valor); esperado = r2(esperado + valor);
        lineas2.push({ producto: p, queda: cant, valorMov: valor, cantMov: cant, precio: Math.min(...validas.filter((l) => l[0] === p).map((l) => l[2])) });
      }
      const antes = saldo(costoCta);
      const enDolares = g.si(0.3);
      if (enDolares) hechos.ventaUSD++;
      const rv = await venta(validas, { fecha, moneda: enDolares ? 'USD' : 'VES' });
      assert.equal(r2(saldo(costoCta) - antes), esperado, `costo de la venta en ${donde}`);
      const fila = q(`SELECT id FROM invoice WHERE invoice = ${rv.invoice_id}`);
      // A return takes the invoice's newest movement of its product.
      const ultimas = {};
      for (const l of lineas2) ultimas[l.producto] = { ...l, queda: (ultimas[l.producto]?.queda ?? 0) + l.queda };
      for (const l of Object.values(ultimas)) vendidas.push({ ...l, fila });
    } else {
      const moneda = g.si(0.5) ? 'USD' : 'VES';
      const lineas = Array.from({ length: g.entero(1, 3) }, () => [g.uno(productos), g.entero(1, 12), moneda === 'USD' ? g.monto(0.5, 3) : g.monto(20, 140)]);
      // A delivery note's total is converted once at the day's rate (the
      // supplier is owed the total's bolívares) and, giving no VAT credit,
      // is all cost. A supplier's invoice (with VAT) keeps its VAT apart and
      // books the cents between its converted total and its parts converted
      // one by one apart: its lines' base is their sum converted. The base is
      // split over the lines by their totals (the last takes the remainder):
      // what each line debits and enters at.
      const iva = g.si(0.5);
      const totales = lineas.map(([, cant, precio]) => Math.round(cant * precio * 100) / 100);
      const suma = totales.reduce((a, b) => a + b, 0);
      const ivaDoc = iva ? r2(totales.reduce((a, t) => a + Math.round(Math.round(t * 100) * 0.16) / 100, 0)) : 0;
      const base = moneda === 'USD' ? (iva ? aBs(r2(suma), rates[fecha]) : r2(aBs(r2(suma + ivaDoc), rates[fecha]))) : r2(suma);
      let otros = 0;
      lineas.forEach(([p, cant], i) => {
        const parte = i === lineas.length - 1 ? r2(base - otros) : r2((totales[i] * base) / suma);
        otros += parte;
        modelo[p].q += cant; modelo[p].v = r2(modelo[p].v + parte);
      });
      if (moneda === 'USD') hechos.compraUSD++;
      if (iva) hechos.compraConIVA++;
      const rc = await compra(lineas, { moneda, fecha, iva });
      const numero = rc.purchase_id ?? q('SELECT MAX(purchase_id) FROM product_purchase');
      compras[numero] = { moneda, tasa: rates[fecha], lineas: lineas.map(([p, cant], i) =>
        ({ p, cant, total: totales[i], iva: iva ? Math.round(Math.round(totales[i] * 100) * 0.16) / 100 : 0 })) };
    }
    const control = await json('/reports/inventory-control/data');
    let suma = 0;
    for (const p of productos) {
      const k = await json(`/reports/kardex/data?product_id=${p}`);
      const linea = control.find((l) => l.product_id === p);
      assert.deepEqual([r2(k.final_qty), r2(k.final_total)], [r2(modelo[p].q), r2(modelo[p].v)], `kárdex de ${p} en ${donde}`);
      assert.equal(linea.value, r2(modelo[p].v), `control de inventario de ${p} en ${donde}`);
      suma = r2(suma + modelo[p].v);
    }
    assert.equal(r2(saldo(inventario) - baseMayor), r2(suma), `cuenta de inventario en ${donde}`);
  }
  // The sequence went through every kind of step it is about.
  for (const [k, n] of Object.entries(hechos)) assert.ok(n > 0, `SEED=${SEED}: ningún paso de ${k}`);
});
