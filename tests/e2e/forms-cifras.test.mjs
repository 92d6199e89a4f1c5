// What the clerk is shown is what is issued, over HTTP: the invoice form's
// figures come from the contract (POST /invoice/cifras gives exactly what
// the save then stores, on cases whose line-rounded VAT differs from each
// rate's VAT), a dollar line takes the catalogue's dollar price or the
// bolívar one at the day's rate, a collection or payment takes the rate of
// its own day and is refused before its document's date or without any
// rate, settles a due in the other currency within half a cent booking the
// rest as exchange difference, and the debit note's picker lists only the
// chosen customer's open invoices.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { sqlite } from './harness.mjs';
import { empresaDelDia, postFormulario } from './divisas-support.mjs';

let srv, c, hoy, ayer;
const idDe = {};  // payment method ids by code
const q = (sql) => sqlite(srv.dir, sql);

const post = (path, campos) => postFormulario(c, path, campos);
async function json(r) { return { status: r.status, body: await r.json() }; }
const tasa = (valor, fecha = hoy) => post('/settings/tasas/bcv', { date: fecha, currency: 'USD', rate: String(valor) });

// A form as the page posts it: what the clerk typed, no figure of its own.
// `lineas`: [product, quantity, price, VAT %]; `pagos`: [method code, amount].
// `nota`: its "Detalles" (the same body saved twice is one invoice).
function formulario({ lineas, moneda = 'VES', tipo = 'cash', pagos = [], fecha, nota = '' }) {
  const f = [['customer_id', '7'], ['sale_type', tipo], ['currency_code', moneda], ['invoice_discount', '0,00'], ['shipping_cost', '0,00'],
    ['inva_details', nota]];
  if (fecha) f.push(['invoice_date', fecha]);
  for (const [p, cant, precio, iva] of lineas)
    f.push(['product_id', p], ['product_quantity', String(cant)], ['product_rate', precio], ['discount', '0,00'], ['vatpercent', iva], ['desc', '']);
  for (const [codigo, monto] of pagos) f.push(['multipaytype', idDe[codigo]], ['pay_method', codigo], ['pamount_by_method', monto]);
  return f;
}

before(async () => {
  ({ srv, c, hoy } = await empresaDelDia({ unidades: 1000, tasa: 60, sql: `
     INSERT INTO customer_information (customer_id, customer_name, address2, status, rif, documento_tipo) VALUES (8, 'Otro Cliente', '', 1, 'V87654321', 'cedula');
     INSERT INTO acc_subcode (subTypeId, name, referenceNo, status) VALUES (3, 'Otro Cliente', 8, 1);
     INSERT INTO supplier_information (supplier_id, supplier_name, address2, status) VALUES (5, 'Proveedor', '', 1);
     UPDATE product_information SET product_vat = 16;
     UPDATE product_information SET price_usd = 1.5 WHERE product_id = 'P2';` }));
  ayer = q("SELECT date('now', 'localtime', '-1 day')");
  for (const codigo of ['cash', 'zelle']) idDe[codigo] = q(`SELECT id FROM payment_method WHERE code = '${codigo}'`);
});
after(async () => { await srv?.stop(); });

test('los totales que la página muestra antes de guardar son los que la factura guarda, al céntimo', async () => {
  const casos = [
    // 5 × 1,03 at 16 %: each line's VAT 0,16 adds 0,80; the rate's VAT on
    // 5,15 is 0,82, so the total is 5,97, not 5,95.
    { nombre: 'cinco renglones de 1,03', lineas: [1, 2, 3, 4, 5].map((i) => [`P${i}`, 1, '1,03', '16']), total: 5.97, iva: 0.82 },
    // 30 × 0,03 + 20 × 1,03 at 16 %: 21,50 of base, VAT 3,44.
    { nombre: '30 × 0,03 y 20 × 1,03', lineas: [['P1', 30, '0,03', '16'], ['P2', 20, '1,03', '16']], total: 24.94, iva: 3.44 },
    // 16 %, 8 % and exempt lines: three of 0,03 at 16 % and three at 8 %,
    // each line's VAT 0,00; each rate's on 0,09 is 0,01; 20,00 exempt.
    { nombre: '16 %, 8 % y exento', lineas: [['P1', 1, '0,03', '16'], ['P2', 1, '0,03', '16'], ['P3', 1, '0,03', '16'],
      ['P4', 1, '0,03', '8'], ['P5', 1, '0,03', '8'], ['P1', 1, '0,03', '8'], ['P2', 2, '10,00', '0']], total: 20.2, iva: 0.02 },
    // A dollar sale paid by Zelle with its IGTF on top and the rest cash.
    { nombre: 'en dólares, Zelle con IGTF', moneda: 'USD', tipo: 'multi-pay', lineas: [['P1', 5, '1,03', '16'], ['P4', 1, '0,03', '8']],
      pagos: [['zelle', '6,00']], igtf: true },
    { nombre: 'en bolívares, efectivo y Zelle', tipo: 'multi-pay', lineas: [['P1', 5, '1,03', '16']], pagos: [['cash', '3,00'], ['zelle', '3,05']], igtf: true },
  ];
  for (const caso of casos) {
    const f = formulario(caso);
    const vista = await json(await post('/invoice/cifras', f));
    assert.equal(vista.status, 200, `${caso.nombre}: ${JSON.stringify(vista.body)}`);
    if (caso.total != null) assert.equal(vista.body.total, caso.total, caso.nombre);
    if (caso.iva != null) assert.equal(vista.body.total_iva, caso.iva, caso.nombre);
    if (caso.igtf) assert.ok(vista.body.igtf > 0, `${caso.nombre}: sin IGTF`);
    // The lines shown add up to the rate's VAT the invoice stores.
    const sumaIva = vista.body.lineas.reduce((s, l) => s + l.iva, 0);
    assert.equal(Math.round(sumaIva * 100) / 100, vista.body.total_iva, caso.nombre);
    const r = await json(await post('/invoice/save', f));
    assert.equal(r.status, 200, `${caso.nombre}: ${JSON.stringify(r.body)}`);
    const n = r.body.invoice_id;
    const guardada = q(`SELECT total_amount || '|' || total_vat_amnt || '|' || COALESCE(igtf_amount, 0) || '|' || paid_amount || '|' || due_amount FROM invoice WHERE invoice = ${n}`);
    const b = vista.body;
    assert.equal(guardada, [b.total, b.total_iva, b.igtf, b.pagado, b.pendiente].join('|'), caso.nombre);
    const renglones = q(`SELECT group_concat(total_price || ':' || vat_amnt, ',') FROM (SELECT total_price, vat_amnt FROM invoice_details WHERE invoice_id = (SELECT id FROM invoice WHERE invoice = ${n}) ORDER BY id)`);
    assert.equal(renglones, b.lineas.map((l) => `${l.total}:${l.iva}`).join(','), caso.nombre);
  }
  // What the save would refuse, the look-up refuses with the same words; a
  // line still being written (no product yet) counts with its price.
  // The verdict is the answer (a form being typed passes through states the
  // save refuses); what no save could read is refused as the save refuses
  // it; nothing is written either way.
  const antes = q('SELECT COUNT(*) FROM invoice');
  const malos = [
    { nombre: 'sin tasa en euros', f: formulario({ lineas: [['P1', 1, '1,00', '16']], moneda: 'EUR' }) },
    { nombre: 'cantidad borrada', f: formulario({ lineas: [['P1', '', '1,00', '16']] }) },
    { nombre: 'detalles con un escape', f: formulario({ lineas: [['P1', 1, '1,00', '16']], nota: 'a\u001b[2J' }), leido: false },
    { nombre: 'precio fuera de rango', f: formulario({ lineas: [['P1', 1, '1e15', '16']] }) },
    { nombre: 'precio que no cabe en un número', f: formulario({ lineas: [['P1', 1, '1e400', '16']] }), leido: false },
    { nombre: 'precio que no es número', f: formulario({ lineas: [['P1', 1, 'doce', '16']] }), leido: false },
  ];
  for (const m of malos) {
    const a = await json(await post('/invoice/cifras', m.f)), b = await json(await post('/invoice/save', m.f));
    assert.ok(b.status >= 400 && b.status < 500, `${m.nombre}: ${JSON.stringify(b.body)}`);
    if (m.leido === false) assert.equal(a.status, b.status, m.nombre);
    else assert.deepEqual([a.status, a.body.status, a.body.estado], [200, 0, b.status], m.nombre);
    assert.equal(a.body.error, b.body.error, m.nombre);
    assert.match(a.body.error, /[a-záéíóúñ]{3}/i, m.nombre);
  }
  assert.equal(q('SELECT COUNT(*) FROM invoice'), antes);
  const enCurso = await json(await post('/invoice/cifras', [...formulario({ lineas: [['P1', 1, '2,00', '16']] }), ['product_id', ''], ['product_quantity', '2'], ['product_rate', '1,50'], ['vatpercent', '16']]));
  assert.equal(enCurso.status, 200, JSON.stringify(enCurso.body));
  assert.deepEqual(enCurso.body.lineas, [{ descuento: 0, total: 2, iva: 0.32 }, { descuento: 0, total: 3, iva: 0.48 }]);
  assert.equal(enCurso.body.total, 5.8);
});

test('el catálogo da a la línea en dólares su precio en dólares, o el de bolívares a la tasa del día', async () => {
  const buscar = async (term, fecha) => (await (await c.fetch(`/product/search?term=${term}${fecha ? `&fecha=${fecha}` : ''}`)).json())[0];
  // P1 costs Bs. 10 and has no dollar price: 0,17 USD at 60. P2 has its own 1,50.
  assert.equal((await buscar('P1')).price_usd, '0.17');
  assert.equal((await buscar('P2')).price_usd, '1.50');
  // Another day, another rate; a day before any rate has no dollar price.
  assert.equal((await tasa(40, ayer)).status, 200);
  assert.equal((await buscar('P1', ayer)).price_usd, '0.25');
  assert.equal((await buscar('P1', '2001-01-01')).price_usd, null);
  assert.equal((await buscar('P2', '2001-01-01')).price_usd, '1.50');
  assert.equal((await c.fetch('/product/search?term=P1&fecha=29-12-2026')).status, 400);
});

test('cobros y pagos con su propia fecha: antes de su documento o sin tasa se rechazan nombrando el día', async () => {
  const factura = await json(await post('/invoice/save', formulario({ lineas: [['P1', 1, '100,00', '16']], tipo: 'credit_sale' })));
  assert.equal(factura.status, 200, JSON.stringify(factura.body));
  const n = factura.body.invoice_id;
  const compra = await post('/purchase/save', [['supplier_id', '5'], ['chalan_no', 'C-FECHA'], ['document_kind', 'nota_entrega'], ['purchase_date', hoy],
    ['grand_total_price', '100.00'], ['total_vat_amnt', '0.00'], ['paid_amount', '0.00'], ['due_amount', '100.00'],
    ['product_id', 'P1'], ['product_quantity', '1'], ['product_rate', '100.00'], ['total_price', '100.00']]);
  assert.equal(compra.status, 200, await compra.clone().text());
  const idCompra = q("SELECT purchase_id FROM product_purchase WHERE chalan_no = 'C-FECHA'");
  const dma = (f) => f.split('-').reverse().join('/');
  const casos = [
    { nombre: 'cobro anterior a la factura', ruta: '/cartera/cobrar', campos: { customer_id: '7', amount: '10', currency_code: 'VES', invoice_id: n, collection_date: ayer },
      estado: 400, texto: `El cobro tiene fecha ${dma(ayer)} y la factura #${n} es del ${dma(hoy)}` },
    { nombre: 'pago anterior a la compra', ruta: '/pagar/compra/pay', campos: { purchase_id: idCompra, amount: '10', currency_code: 'VES', payment_date: ayer },
      estado: 400, texto: `El pago tiene fecha ${dma(ayer)} y la compra #${idCompra} es del ${dma(hoy)}` },
  ];
  for (const k of casos) {
    const r = await json(await post(k.ruta, k.campos));
    assert.equal(r.status, k.estado, `${k.nombre}: ${JSON.stringify(r.body)}`);
    assert.ok(String(r.body.error).startsWith(k.texto), `${k.nombre}: ${r.body.error}`);
  }
  assert.equal(q(`SELECT COUNT(*) FROM debt_collection WHERE invoice_id = ${n}`), '0');
  assert.equal(q(`SELECT COUNT(*) FROM accounts_payable WHERE purchase_id = '${idCompra}'`), '0');
  // A day with a rate of its own converts at it: 116,00 Bs. are 2,00 USD at
  // 58 on a later day, whatever today's rate says.
  const manana = q("SELECT date('now', 'localtime', '+1 day')");
  assert.equal((await tasa(58, manana)).status, 200);
  const dialogo = await (await c.fetch(`/cartera/facturas/7?fecha=${manana}`)).json();
  assert.equal(dialogo.tasa_dia, 58);
  assert.equal(dialogo.fecha_tasa, manana);
  for (const mala of ['29-12-2026', '2026-02-30', 'ayer'])
    assert.equal((await c.fetch(`/cartera/facturas/7?fecha=${mala}`)).status, 400, mala);
  const r = await json(await post('/cartera/cobrar', { customer_id: '7', amount: '2,00', currency_code: 'USD', invoice_id: n, collection_date: manana, reference: 'DIA-58' }));
  assert.equal(r.status, 200, JSON.stringify(r.body));
  assert.equal(q("SELECT bank_bs || '|' || applied_amount FROM debt_collection WHERE reference = 'DIA-58'"), '116|116');
});

test('lo que salda la deuda a medio céntimo de la moneda del pago la salda, y el resto es diferencial del mismo asiento', async () => {
  // 105,02 Bs. owed at 53,97: 1,94589… USD.
  assert.equal((await tasa(53.97)).status, 200);
  let facturas = 0;
  const factura = () => post('/invoice/save', formulario({ lineas: [['P3', 1, '105,02', '0']], tipo: 'credit_sale', nota: `medio ${++facturas}` })).then(json);
  const compra = async (chalan) => {
    const r = await post('/purchase/save', [['supplier_id', '5'], ['chalan_no', chalan], ['document_kind', 'nota_entrega'], ['purchase_date', hoy],
      ['grand_total_price', '105.02'], ['total_vat_amnt', '0.00'], ['paid_amount', '0.00'], ['due_amount', '105.02'],
      ['product_id', 'P3'], ['product_quantity', '1'], ['product_rate', '105.02'], ['total_price', '105.02']]);
    assert.equal(r.status, 200, await r.clone().text());
    return q(`SELECT purchase_id FROM product_purchase WHERE chalan_no = '${chalan}'`);
  };
  const casos = [
    // 1,95 USD are 105,24 Bs. at the bank: the due is settled, 0,22 gained.
    { nombre: 'cobro de 1,95 USD', cobro: true, monto: '1,95', debe: '0', dif: '0.22' },
    // 1,94 USD are half a cent short and more: 0,32 Bs. stay owed.
    { nombre: 'cobro de 1,94 USD', cobro: true, monto: '1,94', debe: '0.32', dif: '0' },
    { nombre: 'cobro de 1,96 USD', cobro: true, monto: '1,96', estado: 400 },
    // The same for the purchase: 105,24 Bs. paid for 105,02 owed, 0,22 lost.
    { nombre: 'pago de 1,95 USD', cobro: false, monto: '1,95', debe: '0.00', dif: '-0.22' },
    { nombre: 'pago de 1,94 USD', cobro: false, monto: '1,94', debe: '0.32', dif: '0' },
  ];
  for (const [i, k] of casos.entries()) {
    const ref = `MEDIO-${i}`;
    let r;
    if (k.cobro) {
      const f = await factura();
      assert.equal(f.status, 200, JSON.stringify(f.body));
      r = await json(await post('/cartera/cobrar', { customer_id: '7', amount: k.monto, currency_code: 'USD', invoice_id: f.body.invoice_id, reference: ref }));
      if (k.estado) { assert.equal(r.status, k.estado, k.nombre); continue; }
      assert.equal(r.status, 200, `${k.nombre}: ${JSON.stringify(r.body)}`);
      assert.equal(q(`SELECT due_amount FROM invoice WHERE invoice = ${f.body.invoice_id}`), k.debe, k.nombre);
      assert.equal(q(`SELECT exchange_diff FROM debt_collection WHERE reference = '${ref}'`), k.dif, k.nombre);
    } else {
      const id = await compra(`C-MEDIO-${i}`);
      r = await json(await post('/pagar/compra/pay', { purchase_id: id, amount: k.monto, currency_code: 'USD', reference: ref }));
      assert.equal(r.status, 200, `${k.nombre}: ${JSON.stringify(r.body)}`);
      assert.equal(r.body.due_amount, k.debe, k.nombre);
      assert.equal(q(`SELECT exchange_diff FROM accounts_payable WHERE reference = '${ref}'`), k.dif, k.nombre);
    }
    // The difference is in the payment's own voucher, which balances.
    const tabla = k.cobro ? 'debt_collection' : 'accounts_payable';
    const vno = q(`SELECT voucher_no FROM ${tabla} WHERE reference = '${ref}'`);
    assert.equal(q(`SELECT printf('%.2f', SUM(Debit)) = printf('%.2f', SUM(Credit)) FROM acc_transaction WHERE VNo = '${vno}'`), '1', k.nombre);
    if (k.dif !== '0') assert.notEqual(q(`SELECT COUNT(*) FROM acc_transaction WHERE VNo = '${vno}' AND LedgerComment = 'Diferencial cambiario'`), '0', k.nombre);
  }
  // No rate on the day nor before it: refused, naming the day, never at 1.
  const f = await factura();
  const r = await json(await post('/cartera/cobrar', { customer_id: '7', amount: '1', currency_code: 'EUR', invoice_id: f.body.invoice_id }));
  assert.equal(r.status, 409);
  assert.match(r.body.error, new RegExp(`^No hay tasa de cambio del día ${hoy.split('-').reverse().join('/')} ni de ningún día anterior`));
});

test('el selector de facturas de la nota de débito lista solo las facturas con saldo del cliente elegido', async () => {
  const emitir = async (cliente, tipo) => {
    const f = formulario({ lineas: [['P1', 1, '10,00', '16']], tipo }).map(([k, v]) => [k, k === 'customer_id' ? cliente : v]);
    const r = await json(await post('/invoice/save', f));
    assert.equal(r.status, 200, JSON.stringify(r.body));
    return Number(q(`SELECT id FROM invoice WHERE invoice = ${r.body.invoice_id}`));
  };
  const abiertaDe7 = await emitir('7', 'credit_sale'), pagadaDe7 = await emitir('7', 'cash'), abiertaDe8 = await emitir('8', 'credit_sale');
  const lista = async (cliente) => (await json(await c.fetch(`/debitnote/invoices/${cliente}`)));
  const de7 = (await lista(7)).body.invoices.map((f) => f.id), de8 = (await lista(8)).body.invoices.map((f) => f.id);
  assert.ok(de7.includes(abiertaDe7));
  assert.ok(!de7.includes(pagadaDe7) && !de7.includes(abiertaDe8));
  assert.deepEqual(de8, [abiertaDe8]);
  const una = (await lista(8)).body.invoices[0];
  assert.deepEqual(Object.keys(una).sort(), ['currency', 'date', 'due', 'id', 'invoice', 'total']);
  assert.equal(una.date, hoy);
  assert.equal(una.total, 11.6);
  assert.equal((await lista(0)).status, 400);
  assert.deepEqual((await lista(999)).body.invoices, []);
});
