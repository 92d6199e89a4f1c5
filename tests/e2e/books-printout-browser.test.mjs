// The VAT books' printouts as the accountant files them: printed to PDF by
// headless Chromium and read back with pdftotext. A dollar invoice and a
// dollar purchase with lines at 16 %, 8 % and exempt, at a rate whose
// conversion leaves cents (45,50), a credit note on two 8 % lines and a
// return to the supplier (the purchase comes first: the invoice sells its
// goods). On every printed row each rate's base × the rate
// is its VAT within a cent, the row's columns add up to its printed total,
// and the note and the return sit in their own rate's columns.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { sqlite } from './harness.mjs';
import { postarComoPagina } from './pages-support.mjs';
import { launchBrowser, paginaConCookies } from './browser.mjs';
import { empresaDeLibros } from './books-support.mjs';

let srv, c, browser, proveedor;
const q = (sql) => sqlite(srv.dir, sql);
const r2 = (x) => Math.round((x + Math.sign(x) * 1e-9) * 100) / 100;
const DIA = new Date(Date.now() - 4 * 3600e3).toISOString().slice(0, 10), TASA = 45.5;
const DDMM = `${DIA.slice(8, 10)}/${DIA.slice(5, 7)}/${DIA.slice(0, 4)}`;
const postar = (path, campos) => postarComoPagina(c, path, campos);
const ve = (t) => Number(t.replace(/\./g, '').replace(',', '.'));

// [product, quantity, price, rate]: 34,80 at 16 % (the 16 % base of the
// issue: 1.583,40 Bs., VAT 253,34), 45,50 at 8 % and 3,10 exempt.
const LINEAS = [['P1', 1, 34.8, 16], ['P2', 2, 22.75, 8], ['P3', 1, 3.1, 0]];

function renglones(f, lineas, { compra = false } = {}) {
  const porTasa = {};
  let sub = 0;
  for (const [p, cant, precio, tasa] of lineas) {
    const total = r2(cant * precio);
    porTasa[tasa] = r2((porTasa[tasa] ?? 0) + total);
    sub = r2(sub + total);
    f.push(['product_id', p], ['product_quantity', String(cant)], ['product_rate', precio.toFixed(2)], ['total_price', total.toFixed(2)],
      ['vatpercent', String(tasa)], ['vatvalue', r2(total * tasa / 100).toFixed(2)]);
    if (!compra) f.push(['discount', '0'], ['discountvalue', '0.00']);
  }
  const iva = r2(Object.entries(porTasa).reduce((a, [t, b]) => a + r2(b * Number(t) / 100), 0));
  return { iva, total: r2(sub + iva) };
}

before(async () => {
  ({ srv, c, proveedor } = await empresaDeLibros({ dia: DIA, tasa: TASA }));
  browser = await launchBrowser();
});
after(async () => { await browser?.close(); await srv?.stop(); });

// The printed book's rows of the day: each line of the text carrying the
// day's date, with its amounts in the order the columns print them.
async function filasImpresas(ruta) {
  const mes = `month=${Number(DIA.slice(5, 7))}&year=${DIA.slice(0, 4)}`;
  const { page, ctx } = await paginaConCookies(browser, srv.url, c);
  await page.goto(`${srv.url}${ruta}?${mes}`);
  const pdf = await page.pdf({ format: 'A4', landscape: true, printBackground: false });
  await ctx.close();
  const archivo = join(srv.dir, 'libro.pdf');
  writeFileSync(archivo, pdf);
  const texto = execFileSync('pdftotext', ['-layout', archivo, '-'], { encoding: 'utf8' });
  return {
    texto,
    filas: texto.split('\n').filter((l) => l.includes(DDMM))
      .map((l) => ({ linea: l, montos: [...l.matchAll(/-?\d{1,3}(?:\.\d{3})*,\d{2}/g)].map((m) => ve(m[0])) })),
  };
}

// Total, exempt, base and VAT at 16 %, base and VAT at 8 %, rounding.
function revisarFila(f, donde) {
  const [total, exento, b16, i16, b8, i8, redondeo] = f.montos;
  assert.ok(Math.abs(b16 * 0.16 - i16) <= 0.0101, `${donde}: base 16 % ${b16} × 16 % ≠ IVA ${i16} (${f.linea})`);
  assert.ok(Math.abs(b8 * 0.08 - i8) <= 0.0101, `${donde}: base 8 % ${b8} × 8 % ≠ IVA ${i8} (${f.linea})`);
  assert.equal(r2(exento + b16 + i16 + b8 + i8 + redondeo), total, `${donde}: the columns add up to the printed total (${f.linea})`);
  return { total, exento, b16, i16, b8, i8, redondeo };
}

test('libro de compras impreso: la devolución al proveedor es una fila negativa en su alícuota', async () => {
  const f = [['supplier_id', proveedor], ['chalan_no', 'F-77'], ['control_no', '00-77'], ['document_kind', 'factura'],
    ['purchase_date', DIA], ['currency_code', 'USD'], ['multipaytype', '0']];
  const cf = renglones(f, LINEAS.map(([p, cant, precio, t]) => [p, cant * 10, precio, t]), { compra: true });
  f.push(['grand_total_price', cf.total.toFixed(2)], ['total_vat_amnt', cf.iva.toFixed(2)], ['paid_amount', '0.00'],
    ['due_amount', cf.total.toFixed(2)], ['pamount_by_method', cf.total.toFixed(2)]);
  const compra = await postar('/purchase/save', f);
  assert.ok(compra.purchase_id, JSON.stringify(compra));
  const dev = await postar('/return/supplier/save', { purchase_id: String(compra.purchase_id), product_id: '2', quantity: '4', reason: 'Dañado' });
  assert.equal(dev.status, 1, JSON.stringify(dev));

  const { filas, texto } = await filasImpresas('/reports/book-purchases/print');
  const fila = filas.find((x) => x.linea.includes('F-77') && !x.linea.includes('RET-'));
  assert.ok(fila, texto);
  const v = revisarFila(fila, 'compra');
  assert.deepEqual([v.b16, v.i16, v.b8], [15834, 2533.44, 20702.5]);
  // Its voucher books the rounding apart: the inventory holds the bases.
  const rol = (col) => q(`SELECT ${col} FROM acc_predefine_account ORDER BY id LIMIT 1`);
  const enCuenta = (cta) => Number(q(`SELECT printf('%.2f', COALESCE(SUM(Debit - Credit), 0)) FROM acc_transaction
    WHERE COAID = '${cta}' AND referenceNo = '${compra.purchase_id}'`));
  assert.equal(enCuenta(rol('rounding_code')), v.redondeo, 'the rounding account holds the printed rounding');
  assert.equal(enCuenta(rol('inventoryCode')), r2(v.exento + v.b16 + v.b8), 'the inventory holds the bases');
  const devuelta = filas.find((x) => x.linea.includes('RET-'));
  assert.ok(devuelta, texto);
  const d = revisarFila(devuelta, 'devolución');
  // Four of the twenty 8 % units: 91,00 USD, 4.140,50 Bs., VAT 331,24.
  assert.deepEqual([d.b16, d.i16, d.b8, d.i8], [0, 0, -4140.5, -331.24]);
  // The book net of the return is the ledger's input VAT.
  const libro = await (await c.fetch(`/reports/book-purchases/data?month=${Number(DIA.slice(5, 7))}&year=${DIA.slice(0, 4)}`,
    { headers: { accept: 'application/json' } })).json();
  const credito = q('SELECT purchase_vat_code FROM acc_predefine_account ORDER BY id LIMIT 1');
  assert.equal(r2(libro.total_vat_net), Number(q(`SELECT printf('%.2f', COALESCE(SUM(Debit - Credit), 0)) FROM acc_transaction WHERE COAID = '${credito}'`)));
});

test('libro de ventas impreso: cada alícuota en su columna, base × alícuota = IVA, el redondeo aparte', async () => {
  const f = [['customer_id', '7'], ['sale_type', 'credit_sale'], ['invoice_date', DIA], ['currency_code', 'USD']];
  const cf = renglones(f, LINEAS);
  f.push(['total_vat_amnt', cf.iva.toFixed(2)], ['grand_total_price', cf.total.toFixed(2)]);
  const r = await postar('/invoice/save', f);
  assert.ok(r.invoice_id, JSON.stringify(r));
  const fila = q(`SELECT id FROM invoice WHERE invoice = ${r.invoice_id}`);
  // A credit note crediting two 8 % lines.
  const nc = await postar('/creditnote/save', [['invoice_id', fila], ['reason', 'Devolución'], ['item_id', '2'], ['item_desc', 'Arroz'],
    ['item_qty', '1'], ['item_rate', '22.75'], ['item_vat', '8'], ['item_id', '2'], ['item_desc', 'Arroz'], ['item_qty', '1'],
    ['item_rate', '22.75'], ['item_vat', '8']]);
  assert.ok(nc.id, JSON.stringify(nc));

  const { filas, texto } = await filasImpresas('/reports/book-sales/print');
  assert.match(texto, /Redondeo/);
  const factura = filas.find((x) => x.linea.includes(String(r.invoice_id)) && !x.linea.includes('NC-'));
  assert.ok(factura, texto);
  const v = revisarFila(factura, 'factura');
  // Each rate's base is its lines converted: 34,80 × 45,50 and 45,50 × 45,50.
  assert.deepEqual([v.b16, v.i16, v.b8, v.exento], [1583.4, 253.34, 2070.25, 141.05]);
  assert.equal(v.total, r2(cf.total * TASA), 'the printed total is the dollar total converted');
  assert.equal(Number(q(`SELECT vat_bs FROM invoice WHERE id = ${fila}`)), r2(v.i16 + v.i8), 'the kept VAT');
  // The invoice's voucher books the rounding apart: sales keep the bases.
  const rol = (col) => q(`SELECT ${col} FROM acc_predefine_account ORDER BY id LIMIT 1`);
  const enCuenta = (cta) => Number(q(`SELECT printf('%.2f', COALESCE(SUM(t.Credit - t.Debit), 0)) FROM acc_transaction t
    WHERE t.COAID = '${cta}' AND t.VNo IN (SELECT VNo FROM invoice_voucher WHERE invoice_row_id = ${fila})`));
  assert.equal(enCuenta(rol('rounding_code')), v.redondeo, 'the rounding account holds the printed rounding');
  assert.equal(enCuenta(rol('salesCode')), r2(v.exento + v.b16 + v.b8), 'sales hold the bases and the exempt amount');

  const nota = filas.find((x) => x.linea.includes('NC-'));
  assert.ok(nota, texto);
  const n = revisarFila(nota, 'nota de crédito');
  // Under 8 %, taken off: 45,50 × 45,50 = 2.070,25 and its VAT 165,62.
  assert.deepEqual([n.b16, n.i16, n.b8, n.i8], [0, 0, -2070.25, -165.62]);
});
