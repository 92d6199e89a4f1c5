// One figure for sales: the same day's and month's documents — invoices in
// bolívares and in dollars with VAT at 16 % and 8 %, exempt lines and IGTF
// on a dollar payment, a credit note and a debit note — give the same
// "Ventas (sin IVA)" on every screen that shows sales: the home tile and its
// chart, the month-close review, the sales report, the currency position,
// the operating flow and the sales book (base plus exempt, net of notes).
// The operating flow also finds the lines of the invoices the screen saved.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar, postarComoPagina } from './pages-support.mjs';

let srv, c;
const q = (sql) => sqlite(srv.dir, sql);
const r2 = (x) => Math.round((x + Math.sign(x) * 1e-9) * 100) / 100;
const HOY = new Date(Date.now() - 4 * 3600e3).toISOString().slice(0, 10);
const MES = HOY.slice(0, 7), TASA = 36.5;

const postar = (path, campos) => postarComoPagina(c, path, campos);
const json = async (path) => JSON.parse(await (await c.fetch(path, { headers: { accept: 'application/json' } })).text());
const ve = (t) => Number(String(t).replace(/[^\d,-]/g, '').replace(',', '.'));

// A form of lines [product, quantity, price, rate]: the VAT of each rate its
// base × the rate, rounded once; gives the form and its sales without VAT.
function factura(lineas, { moneda = 'VES', pago = null } = {}) {
  const f = [['customer_id', '7'], ['invoice_date', HOY], ['currency_code', moneda]];
  const porTasa = {};
  let sub = 0;
  for (const [p, cant, precio, tasa] of lineas) {
    const total = Math.round(cant * precio * 100) / 100;
    porTasa[tasa] = (porTasa[tasa] ?? 0) + total;
    sub = r2(sub + total);
    f.push(['product_id', p], ['product_quantity', String(cant)], ['product_rate', precio.toFixed(2)], ['total_price', total.toFixed(2)],
      ['vatpercent', String(tasa)], ['vatvalue', r2(total * tasa / 100).toFixed(2)], ['discount', '0'], ['discountvalue', '0.00']);
  }
  const iva = r2(Object.entries(porTasa).reduce((a, [t, b]) => a + r2(b * Number(t) / 100), 0));
  const total = r2(sub + iva);
  f.push(['total_vat_amnt', iva.toFixed(2)], ['grand_total_price', total.toFixed(2)]);
  if (pago) f.push(['sale_type', 'multi-pay'], ['pay_method', pago], ['multipaytype', '5'], ['pamount_by_method', total.toFixed(2)]);
  else f.push(['sale_type', 'cash']);
  return { f, ventas: moneda === 'USD' ? r2(r2(total * TASA) - r2(iva * TASA)) : sub };
}

before(async () => {
  srv = await startServer();
  c = await entrar(srv.url, 'admin', 'tovik482');
  q(`UPDATE web_setting SET is_autoapprove_v = 1;
     INSERT INTO exchange_rate_daily (rate_date, currency, source, buy_rate, official_rate, is_parallel) VALUES ('${HOY}', 'USD', 'BCV', ${TASA}, ${TASA}, 0);
     INSERT INTO customer_information (customer_id, customer_name, address2, status, rif, documento_tipo) VALUES (7, 'Ana Pérez', '', 1, 'V12345678', 'cedula');
     INSERT INTO acc_subcode (subTypeId, name, referenceNo, status) VALUES (3, 'Ana Pérez', 7, 1);`);
  for (const [codigo, nombre] of [['P1', 'Harina'], ['P2', 'Arroz'], ['P3', 'Libros']])
    q(`INSERT INTO product_information (product_id, product_name, unit, price, cost, status, item_type) VALUES ('${codigo}', '${nombre}', 'und', '10', 0, 1, 'servicio')`);
});
after(async () => { await srv?.stop(); });

test('cada pantalla que muestra las ventas del día o del mes da la misma cifra sin IVA', async () => {
  let esperado = 0;
  const documentos = [
    factura([['P1', 3, 100, 16], ['P2', 2, 50, 8], ['P3', 1, 80, 0]]),
    factura([['P1', 2, 10.5, 16], ['P3', 3, 1.1, 0]], { moneda: 'USD' }),
    // Paid by Zelle: the IGTF it charges is no sale.
    factura([['P2', 4, 2.25, 8]], { moneda: 'USD', pago: 'zelle' }),
  ];
  let primera = null;
  for (const d of documentos) {
    const r = await postar('/invoice/save', d.f);
    primera ??= r.invoice_id;
    esperado = r2(esperado + d.ventas);
  }
  assert.ok(Number(q("SELECT SUM(igtf_amount) FROM invoice")) > 0, 'one invoice carries IGTF');
  // A credit note of 100 + VAT and a debit note of 25 + VAT on the first.
  const fila = q(`SELECT id FROM invoice WHERE invoice = ${primera}`);
  await postar('/creditnote/save', [['invoice_id', fila], ['reason', 'Descuento'], ['item_id', '1'], ['item_desc', 'Harina'],
    ['item_qty', '1'], ['item_rate', '100'], ['item_vat', '16']]);
  await postar('/debitnote/save', [['customer_id', '7'], ['invoice_id', fila], ['reason', 'Flete'], ['item_desc', 'Flete'],
    ['item_qty', '1'], ['item_rate', '25'], ['item_vat', '16']]);
  esperado = r2(esperado - 100 + 25);

  const mes = `month=${Number(MES.slice(5, 7))}&year=${MES.slice(0, 4)}`;
  const inicio = await (await c.fetch('/home')).text();
  const libro = await json(`/reports/book-sales/data?${mes}`);
  const notas = (l) => l.reduce((a, n) => a + n.total - n.vat, 0);
  const flujo = await (await c.fetch(`/cost/flujo?periodo=${MES}`)).text();
  const figuras = {
    'Ventas de hoy': ve(inicio.match(/id="ventasHoy">([^<]*)</)[1]),
    'gráfico del inicio': (await json(`/dashboard/chart-data?year=${MES.slice(0, 4)}`)).sales[Number(MES.slice(5, 7)) - 1],
    'revisión del cierre del mes': (await json(`/accounting/periods/check?period=${MES.replace("-", "")}`)).summary.sales,
    'reporte de ventas': (await json(`/reports/sales/data?from=${HOY}&to=${HOY}`)).sales,
    'posición en divisas': (await json(`/api/reports/currency-position?fecha=${HOY}`)).ingresos_ves,
    'flujo operativo': ve(flujo.match(/id="f_ventas">([^<]*)</)[1]),
    'libro de ventas (base + exento, neto de notas)':
      r2(libro.total_base + libro.total_exempt - notas(libro.credit_notes) + notas(libro.debit_notes)),
  };
  for (const [pantalla, cifra] of Object.entries(figuras)) assert.equal(r2(cifra), esperado, pantalla);
  // The screen's invoices reach the flow's product rows.
  assert.doesNotMatch(flujo, /0 renglón\(es\)/);
  assert.equal(Number(q(`SELECT products_sold FROM cost_flow_period WHERE period = '${MES}'`)), 3);
});
