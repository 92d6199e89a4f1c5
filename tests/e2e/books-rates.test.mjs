// The VAT books by rate, through the pages' own routes: purchases and
// invoices with lines at 16 %, 8 % and exempt, in bolívares and in dollars,
// a credit and a debit note, and a VAT withholding. Each column of each
// document equals its recomputation from the documents as posted; the
// books' VAT, net of notes, equals the ledger's VAT accounts; the printouts
// carry the company's RIF with its dashes and the dates dd/mm/aaaa.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar, postarComoPagina } from './pages-support.mjs';

let srv, c, proveedor;
const q = (sql) => sqlite(srv.dir, sql);
const num = (sql) => Number(q(sql) || 0);
const r2 = (x) => Math.round((x + Math.sign(x) * 1e-9) * 100) / 100;
// Today in Caracas: the notes take the server's day.
const DIA = new Date(Date.now() - 4 * 3600e3).toISOString().slice(0, 10), TASA = 40;
const DDMM = `${DIA.slice(8, 10)}/${DIA.slice(5, 7)}/${DIA.slice(0, 4)}`;

const postar = (path, campos) => postarComoPagina(c, path, campos);
const json = async (path) => JSON.parse(await (await c.fetch(path, { headers: { accept: 'application/json' } })).text());
const cuenta = (rol) => q(`SELECT ${rol} FROM acc_predefine_account ORDER BY id LIMIT 1`);
// Credits less debits of an account over every voucher row.
const abonos = (coa) => num(`SELECT printf('%.2f', COALESCE(SUM(Credit - Debit), 0)) FROM acc_vaucher WHERE COAID = '${coa}'`) -
  num(`SELECT printf('%.2f', COALESCE(SUM(Credit - Debit), 0)) FROM acc_vaucher WHERE RevCodde = '${coa}'`);

// Lines [product, quantity, price, rate]: what a form posts, the VAT of each
// rate being its base × the rate, rounded once.
function cifras(lineas) {
  const porTasa = {};
  let sub = 0;
  for (const [, cant, precio, tasa] of lineas) {
    const total = Math.round(cant * precio * 100) / 100;
    porTasa[tasa] = r2((porTasa[tasa] ?? 0) + total);
    sub = r2(sub + total);
  }
  const iva = {};
  for (const t of Object.keys(porTasa)) iva[t] = r2(porTasa[t] * Number(t) / 100);
  const ivaTotal = r2(Object.values(iva).reduce((a, b) => a + b, 0));
  return { porTasa, iva, sub, ivaTotal, total: r2(sub + ivaTotal) };
}

function renglones(lineas, f) {
  const c = cifras(lineas);
  for (const [p, cant, precio, tasa] of lineas) {
    const total = Math.round(cant * precio * 100) / 100;
    f.push(['product_id', p], ['product_quantity', String(cant)], ['product_rate', precio.toFixed(2)], ['total_price', total.toFixed(2)],
      ['vatpercent', String(tasa)], ['vatvalue', r2(total * tasa / 100).toFixed(2)], ['discount', '0'], ['discountvalue', '0.00']);
  }
  return c;
}

const documentos = [
  { nombre: 'factura en bolívares', moneda: 'VES', lineas: [['P1', 3, 100, 16], ['P2', 2, 50, 8], ['P3', 1, 80, 0]] },
  { nombre: 'factura en dólares', moneda: 'USD', lineas: [['P1', 2, 10.5, 16], ['P2', 4, 2.25, 8], ['P3', 3, 1.1, 0]] },
];

before(async () => {
  srv = await startServer();
  c = await entrar(srv.url, 'admin', 'tovik482');
  q(`UPDATE web_setting SET is_autoapprove_v = 1;
     INSERT INTO exchange_rate_daily (rate_date, currency, source, buy_rate, official_rate, is_parallel) VALUES ('${DIA}', 'USD', 'BCV', ${TASA}, ${TASA}, 0);
     INSERT INTO customer_information (customer_id, customer_name, address2, status, rif, documento_tipo) VALUES (7, 'Ana Pérez', '', 1, 'J500000014', 'rif');
     INSERT INTO acc_subcode (subTypeId, name, referenceNo, status) VALUES (3, 'Ana Pérez', 7, 1);`);
  for (const [codigo, nombre] of [['P1', 'Harina'], ['P2', 'Arroz'], ['P3', 'Libros']])
    q(`INSERT INTO product_information (product_id, product_name, unit, price, cost, status, item_type) VALUES ('${codigo}', '${nombre}', 'und', '10', 0, 1, 'venta')`);
  await postar('/supplier/save', { supplier_name: 'Proveedor Uno', email_address: 'compras@proveedor.example' });
  proveedor = q("SELECT supplier_id FROM supplier_information WHERE supplier_name = 'Proveedor Uno'");
  q(`UPDATE supplier_information SET email_address = 'compras@proveedor.example' WHERE supplier_id = ${proveedor}`);
});
after(async () => { await srv?.stop(); });

test('libros de compras y ventas por alícuota: cada columna es su recálculo y el IVA es el del mayor', async () => {
  const ivaVentas = cuenta('vat'), ivaCompras = cuenta('purchase_vat_code');
  const ventas0 = abonos(ivaVentas), compras0 = -abonos(ivaCompras);
  const esperadoCompras = [], esperadoVentas = [];
  for (const [i, d] of documentos.entries()) {
    const bs = (x) => (d.moneda === 'USD' ? r2(x * TASA) : x);
    // The purchase: bought at the same lines, 10 times the quantity.
    const lc = d.lineas.map(([p, cant, precio, t]) => [p, cant * 10, precio, t]);
    const f = [['supplier_id', proveedor], ['chalan_no', `F-${i + 1}`], ['control_no', `00-${i + 1}`], ['document_kind', 'factura'],
      ['purchase_date', DIA], ['currency_code', d.moneda], ['multipaytype', '0']];
    const cc = renglones(lc, f);
    f.push(['grand_total_price', cc.total.toFixed(2)], ['total_vat_amnt', cc.ivaTotal.toFixed(2)], ['paid_amount', '0.00'],
      ['due_amount', cc.total.toFixed(2)], ['pamount_by_method', cc.total.toFixed(2)]);
    await postar('/purchase/save', f);
    esperadoCompras.push({ invoice_no: `F-${i + 1}`, total_with_vat: bs(cc.total), exempt: bs(cc.porTasa[0]),
      base_8: bs(cc.porTasa[8]), vat_8: bs(cc.iva[8]), vat_amount: bs(cc.ivaTotal), vat_withheld: 0 });
    // The invoice.
    const fv = [['customer_id', '7'], ['sale_type', 'credit_sale'], ['invoice_date', DIA], ['currency_code', d.moneda]];
    const cv = renglones(d.lineas, fv);
    fv.push(['total_vat_amnt', cv.ivaTotal.toFixed(2)], ['grand_total_price', cv.total.toFixed(2)]);
    const r = await postar('/invoice/save', fv);
    esperadoVentas.push({ invoice_no: String(r.invoice_id), total_with_vat: bs(cv.total), exempt: bs(cv.porTasa[0]),
      base_8: bs(cv.porTasa[8]), vat_8: bs(cv.iva[8]), vat_amount: bs(cv.ivaTotal) });
  }
  // A withholding of 75 % on the first purchase's VAT.
  const primera = q("SELECT purchase_id FROM product_purchase WHERE chalan_no = 'F-1'");
  const ret = r2(esperadoCompras[0].vat_amount * 0.75);
  await postar('/reports/vat-retention/save', { date: DIA, purchase_id: primera, retention_percent: '75',
    base_amount: (esperadoCompras[0].total_with_vat - esperadoCompras[0].vat_amount - esperadoCompras[0].exempt).toFixed(2),
    vat_amount: esperadoCompras[0].vat_amount.toFixed(2) });
  esperadoCompras[0].vat_withheld = ret;
  // A credit note and a debit note on the bolívar invoice.
  const fila = q(`SELECT id FROM invoice WHERE invoice = ${esperadoVentas[0].invoice_no}`);
  await postar('/creditnote/save', [['invoice_id', fila], ['reason', 'Descuento'], ['item_id', '1'], ['item_desc', 'Harina'],
    ['item_qty', '1'], ['item_rate', '100'], ['item_vat', '16']]);
  await postar('/debitnote/save', [['customer_id', '7'], ['invoice_id', fila], ['reason', 'Flete'], ['item_desc', 'Flete'],
    ['item_qty', '1'], ['item_rate', '25'], ['item_vat', '16']]);

  const mes = `month=${Number(DIA.slice(5, 7))}&year=${DIA.slice(0, 4)}`;
  for (const [ruta, esperado] of [['/reports/book-purchases/data', esperadoCompras], ['/reports/book-sales/data', esperadoVentas]]) {
    const libro = await json(`${ruta}?${mes}`);
    assert.equal(libro.data.length, esperado.length, ruta);
    for (const [i, e] of esperado.entries()) {
      const l = libro.data.find((x) => x.invoice_no === e.invoice_no);
      assert.ok(l, `${ruta}: ${e.invoice_no}`);
      const donde = `${ruta} ${documentos[i].nombre}`;
      for (const k of Object.keys(e)) if (k !== 'invoice_no') assert.equal(r2(l[k]), e[k], `${donde}: ${k}`);
      // The columns add up to the document: exempt + bases + VATs = total.
      assert.equal(r2(l.exempt + l.base_16 + l.base_8 + l.base_additional + l.vat_16 + l.vat_8 + l.vat_additional), r2(l.total_with_vat), `${donde}: suma`);
      assert.equal(r2(l.vat_16 + l.vat_8 + l.vat_additional), r2(l.vat_amount), `${donde}: IVA por alícuota`);
    }
    // Each total is the sum of its column.
    for (const k of ['base_16', 'vat_16', 'base_8', 'vat_8', 'total_with_vat', 'vat_withheld'])
      assert.equal(r2(libro[k === 'total_with_vat' ? k : `total_${k}`]), r2(libro.data.reduce((s, l) => s + l[k], 0)), `${ruta}: total de ${k}`);
  }
  // The books' VAT is the ledger's: the sales book net of its notes, the
  // purchase book's credit.
  const libroV = await json(`/reports/book-sales/data?${mes}`);
  assert.equal(r2(libroV.total_vat_net), r2(abonos(ivaVentas) - ventas0), 'IVA débito del libro = mayor');
  const libroC = await json(`/reports/book-purchases/data?${mes}`);
  assert.equal(r2(libroC.total_vat), r2(-abonos(ivaCompras) - compras0), 'IVA crédito del libro = mayor');

  // The printouts: the company's RIF with dashes, dates dd/mm/aaaa, 1.392,00.
  for (const ruta of ['/reports/book-sales/print', '/reports/book-purchases/print']) {
    const html = await (await c.fetch(`${ruta}?${mes}`)).text();
    const [empresa, rif] = q("SELECT company_name || '|' || vat_no FROM company_information WHERE company_id = '1'").split('|');
    const limpio = rif.replace(/[-. ]/g, '');
    assert.ok(html.includes(`<strong>${empresa}</strong> — RIF ${limpio[0]}-${limpio.slice(1, 9)}-${limpio[9]}`), ruta);
    assert.ok(html.includes(`<td>${DDMM}</td>`), ruta);
    assert.ok(!html.includes(`<td>${DIA}</td>`), ruta);
  }
  const ventasHtml = await (await c.fetch(`/reports/book-sales/print?${mes}`)).text();
  assert.match(ventasHtml, /<td>J-50000001-4<\/td>/);
});

test('un documento en dólares se imprime con sus equivalentes en bolívares; las notas, como la factura', async () => {
  q(`DELETE FROM fiscal_setting WHERE \`key\` = 'fiscal_footnote';
     INSERT INTO fiscal_setting (\`key\`, value) VALUES ('fiscal_footnote', 'Este documento va sin tachaduras ni enmiendas');`);
  // 600 USD at 16 % and 50 USD exempt, at 40: base 24.000,00, VAT 3.840,00.
  const f = [['customer_id', '7'], ['sale_type', 'credit_sale'], ['invoice_date', DIA], ['currency_code', 'USD']];
  const c2 = renglones([['P1', 1, 600, 16], ['P3', 1, 50, 0]], f);
  f.push(['total_vat_amnt', c2.ivaTotal.toFixed(2)], ['grand_total_price', c2.total.toFixed(2)]);
  const r = await postar('/invoice/save', f);
  const fila = q(`SELECT id FROM invoice WHERE invoice = ${r.invoice_id}`);
  const factura = await (await c.fetch(`/invoice/details/${fila}`)).text();
  const equivalentes = factura.slice(factura.indexOf('id="equivalentesBs"'));
  for (const t of ['Bs. 24.000,00', 'Bs. 3.840,00', 'Bs. 2.000,00', 'Bs. 29.840,00'])
    assert.ok(equivalentes.includes(t), `factura: ${t}`);
  assert.match(factura, /J-50000001-4/, 'the customer RIF with its dashes');
  assert.match(factura, /Este documento va sin tachaduras ni enmiendas/, 'the configured fiscal note');

  // A credit note of 600 + 96 USD prints its lines and its bolívars:
  // 34.800,00 at 50 would be the figure; at 40 it is 27.840,00.
  const nc = await postar('/creditnote/save', [['invoice_id', fila], ['reason', 'Devolución'], ['item_id', '1'], ['item_desc', 'Harina'],
    ['item_qty', '1'], ['item_rate', '600'], ['item_vat', '16']]);
  const nota = await (await c.fetch(`/creditnote/print/${nc.id}`)).text();
  for (const t of ['<td>Harina</td>', 'USD 600,00', 'USD 96,00', 'id="totalNota">USD 696,00', 'id="totalNotaBs">Bs. 27.840,00',
    'Bs. 24.000,00', 'Bs. 3.840,00', `Fecha: ${DDMM}`, 'J-50000001-4'])
    assert.ok(nota.includes(t), `nota de crédito: ${t}`);
  assert.doesNotMatch(nota, /Contravalor/);
  // A debit note in bolívares: its lines, exempt apart, the number form.
  const nd = await postar('/debitnote/save', [['customer_id', '7'], ['invoice_id', fila], ['reason', 'Flete'],
    ['item_desc', 'Flete'], ['item_qty', '2'], ['item_rate', '1196'], ['item_vat', '16'],
    ['item_desc', 'Seguro'], ['item_qty', '1'], ['item_rate', '10'], ['item_vat', '0']]);
  const debito = await (await c.fetch(`/debitnote/print/${nd.id}`)).text();
  for (const t of ['<td>Flete</td>', '<td>Seguro</td>', 'Exento</th><td>USD 10,00', 'USD 2.392,00', `Fecha: ${DDMM}`])
    assert.ok(debito.includes(t), `nota de débito: ${t}`);
});
