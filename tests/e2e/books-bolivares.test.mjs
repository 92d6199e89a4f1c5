// The books in bolívares, through the pages' own routes: a dollar invoice
// and a bolívar one reach the vouchers, the sales report, the home figures,
// the tax report and the currency position each at its own rate; credit
// notes come off and annulled invoices stay out. Then what meets there:
// the IGTF that settles, drafts that issue nothing, the sales book with its
// notes, one control counter per prefix, the printed invoice and the credit
// note opened from it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar, postarComoPagina } from './pages-support.mjs';
import { cincoRenglones, sembrar } from './invoice-support.mjs';

let srv, c;
const hoy = new Date(Date.now() - 4 * 3600e3).toISOString().slice(0, 10);
const q = (sql) => sqlite(srv.dir, sql);
const num = (sql) => Number(q(sql) || 0);
const TASA = 50;

async function enviar(path, campos) {
  const r = await c.fetch(path, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': c.cookies.get('kovra_csrf'), accept: 'application/json' },
    body: new URLSearchParams(campos).toString(),
  });
  return { status: r.status, cuerpo: JSON.parse(await r.text()) };
}
const postar = (path, campos) => postarComoPagina(c, path, campos);
const pagina = async (path) => (await c.fetch(path)).text();
const json = async (path) => JSON.parse(await (await c.fetch(path, { headers: { accept: 'application/json' } })).text());
// "Bs. 32.538,00" → 32538
const ve = (t) => Number(String(t).replace(/[^\d,-]/g, '').replace(',', '.'));
const cuenta = (rol) => q(`SELECT ${rol} FROM acc_predefine_account ORDER BY id LIMIT 1`);
// The approved movement of an account: credits less debits.
const abonos = (coa) => num(`SELECT printf('%.2f', COALESCE(SUM(Credit - Debit), 0)) FROM acc_transaction WHERE COAID = '${coa}'`);

before(async () => {
  srv = await startServer();
  c = await entrar(srv.url, 'admin', 'tovik482');
  sembrar(srv.dir, 1000);
  q(`UPDATE web_setting SET is_autoapprove_v = 1;
     INSERT INTO exchange_rate_daily (rate_date, currency, source, buy_rate, official_rate, is_parallel) VALUES ('${hoy}', 'USD', 'BCV', ${TASA}, ${TASA}, 0);`);
});
after(async () => { await srv?.stop(); });

test('una factura en dólares y una en bolívares suman bolívares en asientos, reportes, inicio, impuestos y posición', async () => {
  const ventas = cuenta('salesCode'), iva = cuenta('vat');
  const ventasAntes = abonos(ventas), ivaAntes = abonos(iva);
  // 638.00 each (550 + VAT 88): in dollars at 50 that is 31,900.00 Bs.
  const usd = cincoRenglones({ saleType: 'credit_sale', nota: 'en dólares' });
  usd.set('currency_code', 'USD');
  const rUSD = await postar('/invoice/save', usd);
  assert.equal(rUSD.status, 1, JSON.stringify(rUSD));
  const rVES = await postar('/invoice/save', cincoRenglones({ nota: 'en bolívares' }));
  // The dollar invoice keeps its own figures, currency and rate.
  assert.equal(q(`SELECT total_amount || '|' || currency_code || '|' || exchange_rate FROM invoice WHERE invoice = ${rUSD.invoice_id}`), '638|USD|50');
  // "Ventas (sin IVA)" 550 of each; billed with VAT 638 of each.
  const esperado = { ventas: 550 * TASA + 550, total: 638 * TASA + 638, iva: 88 * TASA + 88 };

  // The vouchers carry bolívares: sales 550·50 + 550, VAT 88·50 + 88.
  assert.equal(round(abonos(ventas) - ventasAntes), 550 * TASA + 550);
  assert.equal(round(abonos(iva) - ivaAntes), esperado.iva);
  // The customer owes 31,900.00 Bs. in the ledger.
  assert.equal(num(`SELECT printf('%.2f', SUM(Debit - Credit)) FROM acc_transaction WHERE COAID = '${cuenta('customerCode')}'`), 638 * TASA);

  // The chart's figures are kept a while: read once, fresh.
  let grafico = null;
  const comprobar = async (paso, e) => {
    const reporte = await json(`/reports/sales/data?from=${hoy}&to=${hoy}`);
    assert.equal(reporte.total, e.total, `${paso}: reporte de ventas, total facturado`);
    assert.equal(reporte.sales, e.ventas, `${paso}: reporte de ventas, ventas sin IVA`);
    const inicio = await pagina('/home');
    assert.equal(ve(inicio.match(/id="ventasHoy">([^<]*)</)[1]), e.ventas, `${paso}: Ventas de hoy`);
    assert.match(inicio.match(/id="ventasHoy">([^<]*)</)[1], /^Bs\. /, `${paso}: the bolívar sign`);
    const impuestos = await pagina(`/reports/tax?from=${hoy}&to=${hoy}`);
    assert.equal(ve(impuestos.match(/id="totalIVA">([^<]*)</)[1]), e.iva, `${paso}: reporte de impuestos`);
    const posicion = await json(`/api/reports/currency-position?fecha=${hoy}`);
    assert.equal(posicion.ingresos_ves, e.ventas, `${paso}: posición en bolívares`);
    // In dollars, the same "Ventas (sin IVA)" at the day's rate.
    assert.equal(posicion.ingresos_usd, round(e.ventas / TASA), `${paso}: posición en dólares`);
    if (grafico) return;
    grafico = await json(`/dashboard/chart-data?year=${hoy.slice(0, 4)}`);
    assert.equal(grafico.sales[Number(hoy.slice(5, 7)) - 1], e.ventas, `${paso}: gráfico`);
  };
  await comprobar('dos facturas', esperado);

  // A credit note of 10 + VAT 1.60 on the dollar invoice takes 580.00 Bs.
  // off the sales and 80.00 off the VAT.
  const fila = q(`SELECT id FROM invoice WHERE invoice = ${rUSD.invoice_id}`);
  const nc = await postar('/creditnote/save', [['invoice_id', fila], ['reason', 'Descuento posterior a la venta'],
    ['item_id', '1'], ['item_desc', 'Producto 1'], ['item_qty', '1'], ['item_rate', '10'], ['item_vat', '16']]);
  assert.equal(nc.status, 1, JSON.stringify(nc));
  const conNota = { ventas: esperado.ventas - 10 * TASA, total: esperado.total - 11.6 * TASA, iva: esperado.iva - 1.6 * TASA };
  await comprobar('con nota de crédito', conNota);
  assert.equal(round(abonos(iva) - ivaAntes), conNota.iva, 'the note reverses its VAT in bolívares');

  // An annulled invoice leaves every sum.
  q(`UPDATE invoice SET is_anulled = 1 WHERE invoice = ${rVES.invoice_id}`);
  await comprobar('anulada', { ventas: conNota.ventas - 550, total: conNota.total - 638, iva: conNota.iva - 88 });
  q(`UPDATE invoice SET is_anulled = 0 WHERE invoice = ${rVES.invoice_id}`);
});

const round = (x) => Math.round(x * 100) / 100;

test('una factura en dólares sin tasa del día no se emite', async () => {
  const f = cincoRenglones();
  f.set('currency_code', 'USD');
  f.set('invoice_date', '2001-01-05');
  const antes = num('SELECT COUNT(*) FROM invoice');
  const r = await enviar('/invoice/save', f);
  assert.equal(r.status, 409);
  assert.equal(r.cuerpo.error, 'No hay tasa de cambio del día 05/01/2001: registre la tasa antes de facturar en USD');
  assert.equal(num('SELECT COUNT(*) FROM invoice'), antes);
});

test('pagar en Zelle el total que pide el formulario salda la factura; pagar el neto deja el IGTF debido', async () => {
  const caso = async (monto) => {
    const f = cincoRenglones({ saleType: 'multi-pay' });
    f.append('pay_method', 'zelle'); f.append('multipaytype', '5'); f.append('pamount_by_method', monto);
    const r = await postar('/invoice/save', f);
    return q(`SELECT printf('%.2f|%.2f|%.2f|%.2f', total_amount, paid_amount, due_amount, igtf_amount) FROM invoice WHERE invoice = ${r.invoice_id}`);
  };
  // 638 + 3 % = 657.14: settled, the IGTF not charged on itself.
  assert.equal(await caso('657.14'), '657.14|657.14|0.00|19.14');
  // 638 by Zelle: the 19.14 of IGTF stay owed.
  assert.equal(await caso('638.00'), '657.14|638.00|19.14|19.14');
});

test('un borrador no toma número ni asienta nada; emitirlo da el número siguiente y borrarlo no deja rastro', async () => {
  const siguiente = () => num('SELECT COALESCE(MAX(invoice), 999) FROM invoice') + 1;
  const contar = () => q(`SELECT (SELECT COUNT(*) FROM acc_vaucher) || '|' || (SELECT COUNT(*) FROM stock_movement) || '|' ||
    (SELECT COUNT(*) FROM invoice_payment_summary) || '|' || (SELECT value FROM pos_counters WHERE name = 'invoice') || '|' ||
    (SELECT group_concat(control_next) FROM fiscal_series)`);
  const numero = siguiente(), antes = contar();
  const r = await postar('/invoice/save', cincoRenglones({ saleType: 'draft', nota: 'borrador' }));
  assert.deepEqual(Object.keys(r).sort(), ['draft_id', 'msg', 'status']);
  assert.equal(r.msg, 'Borrador guardado');
  assert.equal(contar(), antes, 'a draft takes no number and posts nothing');
  assert.equal(q(`SELECT invoice || '|' || IFNULL(control_no, 'NULL') || '|' || is_draft FROM invoice WHERE id = ${r.draft_id}`),
    `${-r.draft_id}|NULL|yes`);
  // Its pages are reached by its row id.
  assert.match(await pagina(`/invoice/details/${r.draft_id}`), /BORRADOR DE FACTURA/);
  assert.match(await pagina(`/invoice/edit/${r.draft_id}`), new RegExp(`name="draft_id" value="${r.draft_id}"`));
  const lista = await json('/invoice/list/data?draw=1&start=0&length=5');
  assert.deepEqual(lista.data.find((x) => x.id === r.draft_id && x.draft === 'yes')?.invoice_no, 0);

  // Finished: one invoice with the next numbers, the draft gone.
  const fin = cincoRenglones();
  fin.set('draft_id', String(r.draft_id));
  const emitida = await postar('/invoice/save', fin);
  assert.equal(emitida.invoice_id, numero);
  assert.equal(num(`SELECT COUNT(*) FROM invoice WHERE id = ${r.draft_id}`), 0);

  // Deleted: nothing left.
  const otro = await postar('/invoice/save', cincoRenglones({ saleType: 'draft' }));
  const despues = contar();
  assert.equal((await postar(`/invoice/delete/${otro.draft_id}`, {})).msg, 'Borrador eliminado');
  assert.equal(num(`SELECT COUNT(*) FROM invoice WHERE id = ${otro.draft_id}`) + num(`SELECT COUNT(*) FROM invoice_details WHERE invoice_id = '${otro.draft_id}'`), 0);
  assert.equal(contar(), despues);
  assert.equal(siguiente(), numero + 1);

  // A draft stored before drafts stopped posting (with its number, control
  // number, an approved voucher and a stock movement) is deleted with all
  // of it, by its old number: its voucher leaves the ledger.
  const viejo = numero + 500;
  q(`INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, sales_by, invoice_details, is_draft, status, payment_type, control_no, series)
       VALUES (${viejo}, ${viejo}, 7, '${hoy}', 10, '1', 'Kovra', 'yes', 0, 5, '99-00000001', 'FACT');
     INSERT INTO acc_vaucher (fyear, VNo, Vtype, referenceNo, VDate, COAID, RevCodde, Narration, ledgerComment, Debit, Credit, subType, CreateBy, CreateDate, isApproved, status)
       VALUES (1, 'JV-9999', 'JV', '${viejo}', '${hoy}', ${cuenta('costs_of_good_solds')}, ${cuenta('inventoryCode')}, 'Sales cost of goods Voucher', '', 5, 0, 1, 1, '${hoy}', 0, 0);
     INSERT INTO invoice_voucher (invoice_row_id, VNo) SELECT id, 'JV-9999' FROM invoice WHERE invoice = ${viejo};
     INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, unit_cost, reference_type, reference_id, reference_no, date, is_posted, posted_at, created_at)
       SELECT 'sale', 1, 'WH-MAIN', 1, 10, 'invoice', id, 'INV-' || id, '${hoy}', 1, '${hoy} 00:00:00', '${hoy} 00:00:00' FROM invoice WHERE invoice = ${viejo};`);
  assert.equal((await postar('/account/voucher/approve/JV-9999', {})).status, 1);
  assert.ok(num("SELECT COUNT(*) FROM acc_transaction WHERE VNo = 'JV-9999'") > 0);
  const filaVieja = q(`SELECT id FROM invoice WHERE invoice = ${viejo}`);
  assert.equal((await postar(`/invoice/delete/${viejo}`, {})).msg, 'Borrador eliminado');
  assert.equal(q(`SELECT (SELECT COUNT(*) FROM acc_transaction WHERE VNo = 'JV-9999') || '|' || (SELECT COUNT(*) FROM acc_vaucher WHERE VNo = 'JV-9999')
    || '|' || (SELECT COUNT(*) FROM stock_movement WHERE reference_type = 'invoice' AND reference_id = ${filaVieja})`), '0|0|0');
});

test('el libro de ventas muestra sus notas en pantalla e impreso, con la factura que afectan y los totales netos', async () => {
  const r = await postar('/invoice/save', cincoRenglones({ nota: 'con notas' }));
  const fila = q(`SELECT id FROM invoice WHERE invoice = ${r.invoice_id}`);
  const nc = await postar('/creditnote/save', [['invoice_id', fila], ['reason', 'Devolución de mercancía'],
    ['item_id', '2'], ['item_desc', 'Producto 2'], ['item_qty', '1'], ['item_rate', '20'], ['item_vat', '16']]);
  const nd = await postar('/debitnote/save', [['customer_id', '7'], ['invoice_id', fila], ['reason', 'Cargo por mora'],
    ['item_desc', 'Mora'], ['item_qty', '1'], ['item_rate', '5'], ['item_vat', '16']]);
  // Each printed control number belongs to one document.
  const controles = q(`SELECT control_no FROM invoice WHERE control_no IS NOT NULL UNION ALL SELECT control_no FROM credit_note
    UNION ALL SELECT control_no FROM debit_note`).split('\n');
  assert.equal(new Set(controles).size, controles.length, `control numbers on two documents: ${controles}`);
  assert.notEqual(nc.control_no, q(`SELECT control_no FROM invoice WHERE id = ${fila}`));

  const [mes, anio] = [Number(hoy.slice(5, 7)), hoy.slice(0, 4)];
  const libro = await json(`/reports/book-sales/data?month=${mes}&year=${anio}`);
  const nota = libro.credit_notes.find((n) => n.doc_no === nc.note_no.replace(/^(\d)/, 'NC-$1'));
  assert.ok(nota, JSON.stringify(libro.credit_notes));
  assert.equal(nota.invoice_no, String(r.invoice_id));
  assert.ok(libro.debit_notes.some((n) => n.invoice_no === String(r.invoice_id) && n.vat === 0.8));
  const netoIVA = libro.total_vat - libro.credit_notes.reduce((s, n) => s + n.vat, 0) + libro.debit_notes.reduce((s, n) => s + n.vat, 0);
  assert.equal(round(libro.total_vat_net), round(netoIVA));
  // The ledger's VAT payable of the month is the book net of its notes.
  assert.equal(num(`SELECT printf('%.2f', SUM(Credit - Debit)) FROM acc_transaction WHERE COAID = '${cuenta('vat')}'
    AND SUBSTR(VDate, 1, 7) = '${hoy.slice(0, 7)}'`), round(libro.total_vat_net));
  const impreso = await pagina(`/reports/book-sales/print?month=${mes}&year=${anio}`);
  assert.match(impreso, new RegExp(`NC-\\d{8} \\(factura ${r.invoice_id}\\)`));
  assert.match(impreso, new RegExp(`ND-\\d{8} \\(factura ${r.invoice_id}\\)`));
  assert.match(impreso, /id="totalNeto">/);
});

test('la factura impresa lleva base e IVA por tasa, sin «Kovra», y sin pedir el PDF fiscal si no hay imprenta digital', async () => {
  const f = cincoRenglones();
  // Line 5 exempt: 250 at 0 %.
  const vats = f.getAll('vatpercent'), vv = f.getAll('vatvalue');
  vats[4] = '0'; vv[4] = '0.00';
  f.delete('vatpercent'); f.delete('vatvalue');
  for (let i = 0; i < 5; i++) { f.append('vatpercent', vats[i]); f.append('vatvalue', vv[i]); }
  f.set('total_vat_amnt', '48.00');
  f.set('grand_total_price', '598.00');
  const r = await postar('/invoice/save', f);
  assert.equal(r.status, 1, JSON.stringify(r));
  assert.notEqual(q(`SELECT invoice_details FROM invoice WHERE invoice = ${r.invoice_id}`), 'Kovra');
  const html = await pagina(`/invoice/details/${r.invoice_id}`);
  assert.match(html, /Base imponible \(IVA 16 %\)<\/th><td>300,00</);
  assert.match(html, /IVA 16 %<\/th><td>48,00</);
  assert.match(html, /Exento<\/th><td>250,00</);
  assert.doesNotMatch(html, /Kovra<\/em>/);
  assert.doesNotMatch(html, /\/invoice\/fiscal\//);
  // The credit note opened from it has the invoice chosen and each line's
  // own VAT rate.
  const fila = q(`SELECT id FROM invoice WHERE invoice = ${r.invoice_id}`);
  assert.match(html, new RegExp(`href="/creditnote/new\\?invoice_id=${fila}"`));
  const nota = await pagina(`/creditnote/new?invoice_id=${fila}`);
  assert.match(nota, new RegExp(`<option value="${fila}" selected`));
  const lineas = nota.match(/<table class="table table-bordered" id="cnLines">[\s\S]*?<\/tbody>/)[0];
  const ivas = [...lineas.matchAll(/name="item_vat" value="([^"]*)"/g)].map((m) => m[1]);
  assert.deepEqual(ivas, ['16.00', '16.00', '16.00', '16.00', '0.00']);
  assert.match(nota, /<\/html>/i, 'the whole page, not the lines alone');
});

test('la lista de comprobantes muestra el debe y el haber de cada asiento', async () => {
  const r = await postar('/invoice/save', cincoRenglones({ saleType: 'credit_sale' }));
  const lista = await json(`/account/vouchers/data?draw=1&start=0&length=50&search[value]=${r.invoice_id}`);
  const venta = lista.data.find((v) => v.ref === String(r.invoice_id) && v.narration === 'Comprobante de venta');
  assert.ok(venta, JSON.stringify(lista.data));
  assert.equal(venta.debit, '638.00');
  assert.equal(venta.credit, '638.00');
});

test('el producto tiene una sola tasa de IVA y la guarda en sus dos columnas', async () => {
  const form = await pagina('/product/edit/P1');
  assert.doesNotMatch(form, /Impuesto \(%\)/);
  assert.match(form, /IVA \(%\)/);
  const guardar = (campos) => enviar('/product/save', { product_id: 'P6', product_name: 'Producto 6', price: '1.392,50', item_type: 'venta', ...campos });
  assert.equal((await guardar({ product_vat: '16' })).status, 200);
  assert.equal(q("SELECT printf('%g|%g', tax, product_vat) || '|' || price FROM product_information WHERE product_id = 'P6'"), '16|16|1392.50');
  // A rate that is no number is refused, never read as 0.
  const mal = await guardar({ product_vat: '16abc' });
  assert.equal(mal.status, 400);
  assert.equal(mal.cuerpo.error, 'El campo «product_vat» no es un monto válido: «16abc»');
});
