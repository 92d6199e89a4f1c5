// Long stock histories: one product's kardex with tens of thousands of movements
// is written as it is read (in chunks past a few MiB) and gives the very
// rows the book of all products computes for it in memory.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { crearProducto, movimiento } from './stock-support.mjs';

let srv, master;
const q = (sql) => sqlite(srv.dir, sql);

before(async () => {
  srv = await startServer();
  master = await entrar(srv.url, 'admin', 'tovik482');
  const id = await crearProducto(master, srv.dir, '901', 'Artículo largo');
  // 24,000 movements over 400 days: purchases at varying costs, sales,
  // adjustments and customer returns without cost, several a day, some
  // days with exits stored before entries.
  q(`WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 24000)
     INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, unit_cost, reference_type, reference_id,
       reference_no, date, is_posted, posted_at, created_at)
     SELECT CASE n % 7 WHEN 0 THEN 'sale' WHEN 1 THEN 'purchase' WHEN 2 THEN 'sale' WHEN 3 THEN 'adjustment_add'
              WHEN 4 THEN 'purchase' WHEN 5 THEN 'return_customer' ELSE 'adjustment_remove' END,
            ${id}, 'WH-MAIN', 1 + n % 13, CASE WHEN n % 5 = 5 THEN 0 ELSE 1.25 + (n % 11) * 0.37 END, 'prueba', n,
            'DOC-' || n, date('2025-01-01', '+' || (n / 60) || ' days'), 1, '2025-01-01', '2025-01-01' FROM k`);
});
after(async () => { await srv?.stop(); });

test('a long kardex streamed is the same book as computed whole', async () => {
  for (const qs of ['', '&from=2025-06-01', '&from=2025-06-01&to=2025-09-30']) {
    const res = await master.fetch('/reports/kardex/data?product_id=901' + qs);
    assert.equal(res.status, 200);
    assert.match(res.headers.get('content-type'), /^application\/json/);
    const uno = await res.json();
    const todos = await (await master.fetch('/reports/kardex/data?product_id=0' + qs)).json();
    const bloque = todos.blocks.find((b) => b.ProductID === '901');
    assert.ok(uno.data.length > 5000, qs);
    assert.equal(JSON.stringify(uno.data), JSON.stringify(bloque.Rows), qs);
    assert.equal(uno.final_qty, bloque.FinalQty, qs);
    assert.equal(uno.final_total, bloque.FinalTotal, qs);
    assert.equal(uno.product, 'Artículo largo');
  }
  // Uncompressed, the whole book is past the transport's buffer: it went
  // out in chunks while it was read.
  const completo = await master.fetch('/reports/kardex/data?product_id=901', { headers: { 'accept-encoding': 'identity' } });
  assert.equal(completo.headers.get('transfer-encoding'), 'chunked');
  assert.ok((await completo.text()).length > 4 << 20);
});

test('the book of all products, written block by block, keeps each product apart', async () => {
  // Two products of one name whose movements interleave by date, and one
  // more: each block is that product's own book, in the order of name and
  // first movement, and the totals add the blocks.
  for (const [code, nombre] of [['911', 'Artículo gemelo'], ['912', 'Artículo gemelo'], ['913', 'Artículo aparte']])
    await crearProducto(master, srv.dir, code, nombre);
  const mov = (...datos) => movimiento(srv.dir, ...datos);
  mov('912', 'purchase', 10, 2, '2026-03-01');
  mov('911', 'purchase', 5, 3, '2026-03-02');
  mov('912', 'sale', 4, 0, '2026-03-03');
  mov('911', 'sale', 1, 0, '2026-03-04');
  mov('913', 'purchase', 7, 1, '2026-03-02');
  const todos = await (await master.fetch('/reports/kardex/data?product_id=0&from=2026-03-01')).json();
  assert.deepEqual(todos.blocks.map((b) => b.ProductID), ['913', '912', '911']);
  for (const b of todos.blocks) {
    const uno = await (await master.fetch(`/reports/kardex/data?product_id=${b.ProductID}&from=2026-03-01`)).json();
    assert.equal(JSON.stringify(b.Rows), JSON.stringify(uno.data), b.ProductID);
  }
  assert.equal(todos.qty_in, 22);
  assert.equal(todos.qty_out, 5);
  assert.deepEqual(todos.data, []);
});

// The rows of a kardex page as the table shows them: date, concept, document.
const filasDe = (html) => [...html.matchAll(/<tr><td>([^<]*)<\/td><td>([^<]*)<\/td><td>([^<]*)<\/td>/g)]
  .map((m) => `${m[1]}|${m[2]}|${m[3]}`.replaceAll('&#43;', '+'));
const paginasDe = (html) => Number(/Página \d+ de (\d+)/.exec(html)?.[1] || 1);
// The data route keeps the machine date; the page shows it as people read it.
const fechaVe = (iso) => String(iso).replace(/^(\d{4})-(\d{2})-(\d{2})/, '$3/$2/$1');
const desdeDatos = (filas) => filas.map((f) => `${fechaVe(f.date)}|${f.concept}|${f.doc_number}`);

test('the kardex pages, one after another, show the whole book with the period totals on each', async () => {
  for (const [qs, esperado] of [
    ['?product_id=901', async () => (await (await master.fetch('/reports/kardex/data?product_id=901')).json()).data],
    ['?from=2025-06-01', async () => (await (await master.fetch('/reports/kardex/data?product_id=0&from=2025-06-01')).json())
      .blocks.flatMap((b) => b.Rows)],
  ]) {
    const filas = desdeDatos(await esperado());
    const primera = await (await master.fetch('/reports/kardex' + qs)).text();
    const n = paginasDe(primera);
    // One page holds a bounded number of rows, never the whole history.
    assert.equal(n, Math.ceil(filas.length / 500), qs);
    const vistas = [];
    let totales = null;
    for (let p = 1; p <= n; p++) {
      const html = p === 1 ? primera : await (await master.fetch(`/reports/kardex${qs}&pagina=${p}`)).text();
      assert.match(html, new RegExp(`Página ${p} de ${n}`), qs);
      const t = /TOTALES DEL PERÍODO[\s\S]*?<\/(?:tr|div)>/.exec(html)[0];
      if (totales === null) totales = t;
      assert.equal(t, totales, `${qs} página ${p}`);
      vistas.push(...filasDe(html));
    }
    assert.equal(vistas.length, filas.length, qs);
    assert.deepEqual(vistas, filas, qs);
    // The neighbour links keep the product and the period.
    assert.ok(primera.includes(`href="/reports/kardex${qs}&amp;pagina=2"`), qs);
  }
  // A block cut by a page's end says so and shows its totals where it ends.
  const p1 = await (await master.fetch('/reports/kardex?from=2025-06-01')).text();
  assert.match(p1, /Continúa en la página siguiente/);
  const p2 = await (await master.fetch('/reports/kardex?from=2025-06-01&pagina=2')).text();
  assert.match(p2, /\(continuación\)/);
  // A page past the end shows no rows, and is not "no movements".
  const lejos = await (await master.fetch('/reports/kardex?product_id=901&pagina=9999')).text();
  assert.deepEqual(filasDe(lejos), []);
  assert.match(lejos, /href="\/reports\/kardex\?product_id=901&amp;pagina=\d+">Anterior/);
});
