// The long report pages show a page of rows at a time, with the totals of
// everything the filter selects on every page: the pages of the tax report,
// of the stock report and of the cost-versus-price report, read one after
// another, give every row of the period or of the catalogue once, in order,
// with the same figures as the whole list.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrarComo } from './crash.mjs';

let srv, admin;
const q = (sql) => sqlite(srv.dir, sql);
const deVe = (t) => Number(String(t).replace(/\./g, '').replace(',', '.'));
// A figure as a page shows it, in either form ("1.392,00" or "1392.00").
const cifra = (t) => (String(t).includes(',') ? deVe(t) : Number(t));
const paginasDe = (html) => Number(/Página \d+ de (\d+)/.exec(html)?.[1] || 1);
const FACTURAS = 1234, PRODUCTOS = 1100;

before(async () => {
  srv = await startServer();
  admin = await entrarComo(srv.url);
  q(`INSERT INTO customer_information (customer_id, customer_name, address2, status) VALUES (7, 'Cliente Siete', '', 1);
     WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < ${FACTURAS})
     INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, sales_by,
       invoice_details, status, payment_type, is_draft, is_anulled, total_vat_amnt, total_tax)
     SELECT 5000 + n, 5000 + n, 7, date('2026-01-01', '+' || (n % 300) || ' days'), 100 + n, 100 + n, 0, '1', '', 1, 1,
       'no', 0, round(n * 0.16, 2), n % 3 FROM k;
     WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < ${PRODUCTOS})
     INSERT INTO product_information (id, product_id, product_name, price, cost, status, item_type, unit, tax, category_id)
     SELECT 1000 + n, 'PG-' || n, 'Artículo ' || printf('%05d', (n * 7919) % ${PRODUCTOS}), '12.50', 5, 1,
       CASE WHEN n % 4 = 0 THEN 'consumo' ELSE 'venta' END, 'und', 16, '' FROM k;
     WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < ${PRODUCTOS})
     INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, unit_cost, reference_type,
       reference_id, reference_no, date, is_posted, posted_at, created_at)
     SELECT 'purchase', 1000 + n, 'WH-MAIN', n % 17, 5, 'purchase', 1, 'PUR-1', '2026-01-02', 1, '2026-01-02', '2026-01-02'
     FROM k WHERE n % 3 = 0;`);
});
after(async () => { await srv?.stop(); });

// Every page of a report, from the first: their HTML texts.
async function paginas(ruta) {
  const primera = await (await admin.fetch(ruta)).text();
  const n = paginasDe(primera);
  const out = [primera];
  for (let p = 2; p <= n; p++) {
    const html = await (await admin.fetch(`${ruta}&pagina=${p}`)).text();
    assert.match(html, new RegExp(`Página ${p} de ${n}`), ruta);
    out.push(html);
  }
  return out;
}

test('the tax report, page after page: each invoice once, newest first, the period totals on every page', async () => {
  const ruta = '/reports/tax?from=2026-01-01&to=2026-12-31';
  const htmls = await paginas(ruta);
  assert.equal(htmls.length, Math.ceil(FACTURAS / 500));
  const filas = [];
  for (const html of htmls) {
    const estas = [...html.matchAll(/<tr><td>([^<]*)<\/td><td><a href="\/invoice\/details\/\d+">#(\d+)<\/a>/g)]
      .map((m) => [m[1].replace(/^(\d{2})\/(\d{2})\/(\d{4})$/, '$3-$2-$1'), Number(m[2])]);
    assert.ok(estas.length <= 500);
    filas.push(...estas);
    const total = (id) => deVe(html.match(new RegExp(`id="${id}">([-\\d.,]+)<`))[1]);
    assert.equal(total('totalIVA'), Number(q('SELECT round(SUM(total_vat_amnt), 2) FROM invoice')));
    assert.equal(total('totalOtros'), Number(q('SELECT SUM(total_tax) FROM invoice')));
  }
  assert.equal(filas.length, FACTURAS);
  assert.equal(new Set(filas.map((f) => f[1])).size, FACTURAS);
  assert.ok(filas.every((f, i) => i === 0 || filas[i - 1][0] >= f[0]), 'más reciente primero');
  // The filter travels with the page links.
  assert.ok(htmls[0].includes('href="/reports/tax?from=2026-01-01&amp;to=2026-12-31&amp;pagina=2"'));
});

test('the stock report, page after page, is the whole list of the same filter, row by row', async () => {
  for (const [tipo, almacen] of [['', ''], ['venta', 'WH-MAIN'], ['consumo', '']]) {
    const donde = `tipo=${tipo} almacén=${almacen}`;
    const todo = await (await admin.fetch(`/reports/stock/data?tipo=${tipo}&warehouse=${almacen}`)).json();
    const htmls = await paginas(`/reports/stock?tipo=${tipo}&warehouse=${almacen}`);
    assert.equal(htmls.length, Math.max(1, Math.ceil(todo.length / 500)), donde);
    const filas = htmls.flatMap((html) => [...html.split('id="tablaStock"')[1].matchAll(/<tr><td>([^<]*)<\/td>.*?<td class="text-right">(?:<span[^>]*>)?([-\d.,]+)(?:<\/span>)?<\/td><\/tr>/g)]
      .map((m) => `${m[1]}|${cifra(m[2])}`));
    assert.deepEqual(filas, todo.map((i) => `${i.id}|${i.stock}`), donde);
  }
});

test('the cost-versus-price report, page after page, is the whole list, row by row', async () => {
  const todo = (await (await admin.fetch('/cost/report/cost-margin/data?lista=0')).json()).rows;
  // The data, written a piece at a time, holds every active product once.
  assert.equal(todo.length, Number(q('SELECT COUNT(*) FROM product_information WHERE status = 1')));
  assert.equal(new Set(todo.map((i) => i.product_id)).size, todo.length);
  const htmls = await paginas('/cost/report/cost-margin?lista=0');
  assert.equal(htmls.length, Math.ceil(todo.length / 500));
  const filas = htmls.flatMap((html) => [...html.split('id="m_tabla"')[1].matchAll(/<tr><td>([^<]*)<\/td><td>[^<]*<\/td><td class="text-right">([-\d.,]+)<\/td>/g)]
    .map((m) => `${m[1]}|${cifra(m[2])}`));
  assert.deepEqual(filas, todo.map((i) => `${i.product_id}|${i.costo}`));
});

test('the sales data of a long range, written in pieces as it is read, is whole, with the totals after the rows', async () => {
  const r = await admin.fetch('/reports/sales/data?from=2026-01-01&to=2026-12-31', { headers: { 'accept-encoding': 'identity' } });
  assert.equal(r.status, 200);
  const texto = await r.text();
  assert.ok(texto.length > 128 * 1024, 'more than one piece');
  const d = JSON.parse(texto);
  assert.equal(d.data.length, FACTURAS);
  assert.equal(d.total, Number(q('SELECT SUM(total_amount) FROM invoice')));
  assert.equal(d.sales, Number(q('SELECT round(SUM(total_amount - total_vat_amnt), 2) FROM invoice')));
});

test('the inventory control book, page after page and printed whole, is its data row by row', async () => {
  const todo = await (await admin.fetch('/reports/inventory-control/data')).json();
  assert.equal(todo.length, Number(q(`SELECT COUNT(*) FROM product_information WHERE status = 1
    AND IFNULL(item_type, 'venta') <> 'servicio'`)));
  const esperadas = todo.map((l) => [l.product_id, l.entries, l.exits, l.adjustments, l.stock, l.avg_cost, l.value]
    .map((x, i) => (i ? Number(x).toFixed(2) : x)).join('|'));
  const fila = /<tr><td>([^<]*)<\/td><td>[^<]*<\/td><td>[^<]*<\/td><td>[^<]*<\/td>((?:<td class="(?:text-right|r)">[-\d.,]+<\/td>){6})<\/tr>/g;
  const filasDe = (html) => [...html.matchAll(fila)]
    .map((m) => [m[1], ...[...m[2].matchAll(/>([-\d.,]+)</g)].map((c) => cifra(c[1]).toFixed(2))].join('|'));
  const htmls = await paginas('/reports/inventory-control?month=3');
  assert.equal(htmls.length, Math.ceil(todo.length / 500));
  assert.ok(htmls[0].includes('href="/reports/inventory-control?month=3&amp;pagina=2"'));
  assert.deepEqual(htmls.flatMap(filasDe), esperadas);
  // The printout, written as it is read: every line once, in the book's order.
  const r = await admin.fetch('/reports/inventory-control/print', { headers: { 'accept-encoding': 'identity' } });
  assert.equal(r.status, 200);
  const impreso = await r.text();
  assert.ok(impreso.endsWith('</body></html>'));
  assert.deepEqual(filasDe(impreso), esperadas);
  // People read the printout's figures in the Venezuelan form, as on the page.
  assert.doesNotMatch(impreso, /<td class="r">-?\d+\.\d{2}<\/td>/);
  assert.match(impreso, /<td class="r">12,00<\/td>/);
});

test('the kardex printouts, written as they are read, show every row and the totals of their data', async () => {
  const libro = await (await admin.fetch('/reports/kardex/data')).json();
  const impreso = await (await admin.fetch('/reports/kardex/print')).text();
  const bloques = impreso.split('<p><strong>').slice(1);
  assert.equal(bloques.length, libro.blocks.length);
  bloques.forEach((b, i) => {
    assert.ok(b.startsWith(`${libro.blocks[i].ProductID} — `), libro.blocks[i].ProductID);
    assert.equal((b.match(/<tr><td>/g) || []).length, libro.blocks[i].Rows.length, libro.blocks[i].ProductID);
  });
  const totales = /TOTALES DEL PERÍODO: entradas ([\d.,]+) \(([\d.,]+)\) · salidas ([\d.,]+) \(([\d.,]+)\)/.exec(impreso);
  assert.deepEqual(totales.slice(1).map(cifra), [libro.qty_in, libro.total_in, libro.qty_out, libro.total_out]);
  // One product's: its rows, then its totals and final balance.
  const codigo = libro.blocks[0].ProductID;
  const uno = await (await admin.fetch(`/reports/kardex/data?product_id=${codigo}`)).json();
  const suyo = await (await admin.fetch(`/reports/kardex/print?product_id=${codigo}`)).text();
  assert.equal((suyo.match(/<tr><td>/g) || []).length, uno.data.length);
  const fin = /<th colspan="3">TOTALES<\/th>(.*)<\/tr>/.exec(suyo)[1];
  const cifras = [...fin.matchAll(/<th class="r">([-\d.,]+)<\/th>/g)].map((m) => cifra(m[1]));
  assert.deepEqual(cifras.slice(-2), [uno.final_qty, uno.final_total]);
  assert.ok(suyo.endsWith('</body></html>'));
});

test('the invoice list\'s deep pages stay right across new invoices, and a delete or an insert below the last moves them', async () => {
  const pagina = async (start) => (await (await admin.fetch(`/invoice/list/data?draw=1&start=${start}&length=25`)).json());
  const fresca = (start) => q(`SELECT invoice_id FROM invoice ORDER BY id DESC LIMIT 25 OFFSET ${start}`).split('\n').map(Number);
  const marca = () => Number(q("SELECT movidas FROM dashboard_conteo WHERE tabla = 'invoice'"));
  const nueva = (n) => q(`WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < ${n})
    INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, sales_by,
      invoice_details, status, payment_type, is_draft, is_anulled)
    SELECT (SELECT MAX(invoice_id) FROM invoice) + n, (SELECT MAX(invoice) FROM invoice) + n, 7, '2026-11-30', 10, 10, 0,
      '1', '', 1, 1, 'no', 0 FROM k`);
  const antes = marca();
  for (const start of [600, 625, 650, 600]) assert.deepEqual((await pagina(start)).data.map((f) => f.id), fresca(start), `start ${start}`);
  // Appends, one at a time and several at once, between the reads.
  for (const n of [1, 1, 3, 40]) {
    nueva(n);
    for (const start of [600, 625, 575]) {
      const p = await pagina(start);
      assert.equal(p.recordsTotal, Number(q('SELECT COUNT(*) FROM invoice')));
      assert.deepEqual(p.data.map((f) => f.id), fresca(start), `start ${start} tras ${n} nuevas`);
    }
  }
  assert.equal(marca(), antes, 'a new invoice with the next id leaves the mark');
  // A delete and an insert below the largest id move it; the pages follow.
  const hueco = Number(q('SELECT id FROM invoice ORDER BY id DESC LIMIT 1 OFFSET 610'));
  q(`DELETE FROM invoice WHERE id = ${hueco}`);
  assert.equal(marca(), antes + 1);
  assert.deepEqual((await pagina(600)).data.map((f) => f.id), fresca(600));
  q(`INSERT INTO invoice (id, invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, sales_by,
      invoice_details, status, payment_type, is_draft, is_anulled)
    VALUES (${hueco}, 99999, 99999, 7, '2025-01-01', 1, 1, 0, '1', '', 1, 1, 'no', 0)`);
  assert.equal(marca(), antes + 2);
  for (const start of [600, 625]) assert.deepEqual((await pagina(start)).data.map((f) => f.id), fresca(start));
});

test('the product prices data, written in pieces as it is read, is every product once in name order', async () => {
  q("INSERT INTO product_price_list (product_id, price_list_id, price) VALUES ('PG-7', 1, 11.5), ('PG-7', 3, 9.25)");
  const r = await admin.fetch('/product_price/data', { headers: { 'accept-encoding': 'identity' } });
  assert.equal(r.status, 200);
  const texto = await r.text();
  assert.ok(texto.length > 128 * 1024, 'more than one piece');
  const { data } = JSON.parse(texto);
  assert.equal(data.length, Number(q('SELECT COUNT(*) FROM product_information')));
  assert.deepEqual(data.map((p) => p.product_id), q('SELECT product_id FROM product_information ORDER BY product_name').split('\n'));
  const pg7 = data.find((p) => p.product_id === 'PG-7');
  assert.deepEqual([pg7.price, pg7.price_detalle, pg7.price_mayor, pg7.price_gran_mayor], [12.5, 11.5, 0, 9.25]);
});
