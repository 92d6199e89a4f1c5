// The VAT of a dollar document in bolívares: each rate's VAT on its bolívar
// base (the base at the document's rate, then × the rate), rounded once,
// never the dollar VAT converted. Invoices, a credit note, a debit note and
// a purchase in dollars at rate 50, with figures where the two roundings
// differ: the ledger's IVA débito and crédito equal the books' VAT, by rate,
// and the once-rounded figure; the receivable stays what the dues owe in
// bolívares; the printout shows the VAT the invoice kept.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { sqlite } from './harness.mjs';
import { postarComoPagina } from './pages-support.mjs';
import { empresaDeLibros } from './books-support.mjs';

let srv, c, proveedor;
const q = (sql) => sqlite(srv.dir, sql);
const num = (sql) => Number(q(sql) || 0);
const r2 = (x) => Math.round((x + Math.sign(x) * 1e-9) * 100) / 100;
const DIA = new Date(Date.now() - 4 * 3600e3).toISOString().slice(0, 10), TASA = 50;

const postar = (path, campos) => postarComoPagina(c, path, campos);
const json = async (path) => JSON.parse(await (await c.fetch(path, { headers: { accept: 'application/json' } })).text());
const rol = (col) => q(`SELECT ${col} FROM acc_predefine_account ORDER BY id LIMIT 1`);
// Credits less debits of an account over every approved row.
const abonos = (coa) => num(`SELECT printf('%.2f', COALESCE(SUM(Credit - Debit), 0)) FROM acc_transaction WHERE COAID = '${coa}'`);

// Lines [product, quantity, price, rate] as the form posts them, each
// line's VAT its own total × the rate.
function renglones(lineas, f) {
  let sub = 0, iva = 0;
  for (const [p, cant, precio, tasa] of lineas) {
    const total = r2(cant * precio), v = r2(total * tasa / 100);
    sub = r2(sub + total);
    iva = r2(iva + v);
    f.push(['product_id', p], ['product_quantity', String(cant)], ['product_rate', precio.toFixed(2)], ['total_price', total.toFixed(2)],
      ['vatpercent', String(tasa)], ['vatvalue', v.toFixed(2)], ['discount', '0'], ['discountvalue', '0.00']);
  }
  return { iva, total: r2(sub + iva) };
}

before(async () => { ({ srv, c, proveedor } = await empresaDeLibros({ dia: DIA, tasa: TASA })); });
after(async () => { await srv?.stop(); });

test('el IVA de un documento en dólares se redondea una vez sobre su base en bolívares, en el mayor, los libros y la impresión', async () => {
  const ivaVentas = rol('vat'), ivaCompras = rol('purchase_vat_code');
  // The documents and their VAT in bolívares at 50, with the dollar VAT
  // converted beside it (what this replaces):
  //   A  0.97 at 16 %: base 48.50, VAT 7.76 (0.16 × 50 = 8.00);
  //      3.33 at 8 %: base 166.50, VAT 13.32 (0.27 × 50 = 13.50); 21.75 exempt.
  //   B  100.03 at 16 %: base 5,001.50, VAT 800.24 (16.00 × 50 = 800.00).
  const facturas = [
    { lineas: [['P1', 1, 0.97, 16], ['P2', 1, 3.33, 8], ['P3', 1, 21.75, 0]], iva: 21.08, iva8: 13.32, iva16: 7.76, exento: 1087.5 },
    { lineas: [['P1', 1, 100.03, 16]], iva: 800.24, iva8: 0, iva16: 800.24, exento: 0 },
  ];
  // First the goods, bought in dollars: 10 × 0.97 at 16 % (base 485.00,
  // VAT 77.60, not 1.55 × 50 = 77.50), 10 × 3.33 at 8 % (base 1,665.00,
  // VAT 133.20, not 2.66 × 50 = 133.00) and 2 × 1.00 exempt.
  const fc = [['supplier_id', proveedor], ['chalan_no', 'F-1'], ['control_no', '00-1'], ['document_kind', 'factura'],
    ['purchase_date', DIA], ['currency_code', 'USD'], ['multipaytype', '0']];
  const cc = renglones([['P1', 10, 0.97, 16], ['P2', 10, 3.33, 8], ['P3', 2, 1, 0]], fc);
  fc.push(['grand_total_price', cc.total.toFixed(2)], ['total_vat_amnt', cc.iva.toFixed(2)], ['paid_amount', '0.00'],
    ['due_amount', cc.total.toFixed(2)], ['pamount_by_method', cc.total.toFixed(2)]);
  await postar('/purchase/save', fc);
  const filas = [];
  for (const d of facturas) {
    const f = [['customer_id', '7'], ['sale_type', 'credit_sale'], ['invoice_date', DIA], ['currency_code', 'USD']];
    const cv = renglones(d.lineas, f);
    f.push(['total_vat_amnt', cv.iva.toFixed(2)], ['grand_total_price', cv.total.toFixed(2)]);
    const r = await postar('/invoice/save', f);
    d.numero = String(r.invoice_id);
    filas.push(q(`SELECT id FROM invoice WHERE invoice = ${r.invoice_id}`));
  }
  // A credit note of 0.97 at 16 % on B (VAT 7.76, not 8.00) and a debit note
  // of 3.33 at 8 % on A (VAT 13.32, not 13.50).
  await postar('/creditnote/save', [['invoice_id', filas[1]], ['reason', 'Descuento'], ['item_id', '1'], ['item_desc', 'Harina'],
    ['item_qty', '1'], ['item_rate', '0.97'], ['item_vat', '16']]);
  await postar('/debitnote/save', [['customer_id', '7'], ['invoice_id', filas[0]], ['reason', 'Flete'], ['item_desc', 'Flete'],
    ['item_qty', '1'], ['item_rate', '3.33'], ['item_vat', '8']]);

  // The ledger: 7.76 + 13.32 + 800.24 − 7.76 + 13.32, and 77.60 + 133.20.
  assert.equal(abonos(ivaVentas), 826.88, 'IVA débito en el mayor');
  assert.equal(-abonos(ivaCompras), 210.8, 'IVA crédito en el mayor');

  const mes = `month=${Number(DIA.slice(5, 7))}&year=${DIA.slice(0, 4)}`;
  const ventas = await json(`/reports/book-sales/data?${mes}`);
  for (const d of facturas) {
    const l = ventas.data.find((x) => x.invoice_no === d.numero);
    assert.ok(l, d.numero);
    assert.deepEqual([r2(l.vat_amount), r2(l.vat_8), r2(l.vat_16), r2(l.exempt)], [d.iva, d.iva8, d.iva16, d.exento], `factura ${d.numero}`);
  }
  assert.equal(r2(ventas.total_vat_net), 826.88, 'libro de ventas, neto de notas = mayor');
  const compras = await json(`/reports/book-purchases/data?${mes}`);
  const lc = compras.data.find((x) => x.invoice_no === 'F-1');
  assert.deepEqual([r2(lc.vat_amount), r2(lc.vat_8), r2(lc.vat_16)], [210.8, 133.2, 77.6], 'libro de compras');
  assert.equal(r2(compras.total_vat), 210.8, 'libro de compras = mayor');

  // The receivable is what the dues owe in bolívares at each invoice's
  // rate, notes included; the payable, what the purchase owes.
  const debe = num("SELECT printf('%.2f', SUM(CASE WHEN currency_code = 'USD' THEN round(due_amount * exchange_rate, 2) ELSE due_amount END)) FROM invoice WHERE customer_id = 7");
  const sub = q('SELECT id FROM acc_subcode WHERE subTypeId = 3 AND referenceNo = 7');
  const mayor = num(`SELECT printf('%.2f', SUM(Debit - Credit)) FROM acc_transaction WHERE COAID = '${rol('customerCode')}' AND subType = 3 AND subCode = ${sub}`);
  assert.equal(mayor, debe, 'cuentas por cobrar = deudas en bolívares');
  const estado = await (await c.fetch('/cartera/statement/7')).json();
  assert.equal(Number(estado.summary.balance), debe);
  const cuentaProveedor = q(`SELECT HeadCode FROM acc_coa WHERE supplier_id = '${proveedor}'`);
  assert.equal(abonos(cuentaProveedor), num("SELECT printf('%.2f', round(due_amount * exchange_rate, 2)) FROM product_purchase WHERE chalan_no = 'F-1'"),
    'cuentas por pagar = deuda de la compra en bolívares');

  // The printout of A shows the VAT it kept, by rate.
  const html = await (await c.fetch(`/invoice/details/${filas[0]}`)).text();
  const equivalentes = html.slice(html.indexOf('id="equivalentesBs"'));
  for (const t of ['Bs. 48,50', 'Bs. 7,76', 'Bs. 166,50', 'Bs. 13,32', 'Bs. 1.087,50'])
    assert.ok(equivalentes.includes(t), `impresión: ${t}`);
});
