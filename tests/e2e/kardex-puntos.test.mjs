// A period's kardex starts from the valuation points the readings store,
// and a movement written before a point, by anyone (here the sqlite3 tool,
// beside the running server), takes the point away: the reply is the very
// text of the book valued from the first movement.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { crearProducto } from './stock-support.mjs';

let srv, master, id;
const q = (sql) => sqlite(srv.dir, sql);

before(async () => {
  srv = await startServer();
  master = await entrar(srv.url, 'admin', 'tovik482');
  id = await crearProducto(master, srv.dir, '801', 'Artículo con historia');
  q(`WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 1500)
     INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, unit_cost, reference_type, reference_id,
       reference_no, date, is_posted, posted_at, created_at)
     SELECT CASE n % 5 WHEN 0 THEN 'sale' WHEN 1 THEN 'purchase' WHEN 2 THEN 'consumo' WHEN 3 THEN 'adjustment_add'
              ELSE 'purchase' END,
            ${id}, 'WH-MAIN', 1 + n % 9, 0.75 + (n % 13) * 0.41, 'prueba', n, 'DOC-' || n,
            date('2025-01-01', '+' || (n * 640 / 1500) || ' days'), 1, '2025-01-01', '2025-01-01' FROM k`);
});
after(async () => { await srv?.stop(); });

const libro = async (desde, hasta) => {
  const res = await master.fetch(`/reports/kardex/data?product_id=801&from=${desde}&to=${hasta}`);
  assert.equal(res.status, 200);
  return res.text();
};

test('a month read from stored points is the month valued from the first movement, whoever changes the history', async () => {
  const meses = [['2025-03-01', '2025-03-31'], ['2025-11-01', '2025-11-30'], ['2026-06-01', '2026-06-30']];
  const cambios = [
    ['nada', ''],
    ['una entrada con fecha atrasada', `INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, unit_cost,
       reference_type, reference_id, reference_no, date, is_posted, posted_at, created_at)
       VALUES ('purchase', ${id}, 'WH-MAIN', 40, 12.5, 'prueba', 0, 'TARDE', '2025-02-10', 1, '2025-02-10', '2025-02-10')`],
    ['una cantidad corregida', `UPDATE stock_movement SET quantity = quantity + 3 WHERE product_id = ${id} AND date = '2025-08-05'`],
    ['un movimiento borrado', `DELETE FROM stock_movement WHERE id = (SELECT MIN(id) FROM stock_movement WHERE product_id = ${id} AND date >= '2025-10-01')`],
    ['un movimiento anulado', `UPDATE stock_movement SET is_posted = 0 WHERE id = (SELECT MIN(id) FROM stock_movement WHERE product_id = ${id} AND date >= '2026-01-01')`],
  ];
  for (const [nombre, sql] of cambios) {
    if (sql) q(sql);
    for (const [desde, hasta] of meses) {
      const primero = await libro(desde, hasta);
      const conPuntos = await libro(desde, hasta);
      q('DELETE FROM kardex_punto');
      const desdeElPrimero = await libro(desde, hasta);
      assert.equal(conPuntos, desdeElPrimero, `${nombre}, ${desde}`);
      assert.equal(primero, desdeElPrimero, `${nombre}, ${desde}`);
      assert.ok(JSON.parse(conPuntos).data.length > 20, desde);
      // The points are a cache a reading stores without waiting for the
      // write lock: on a busy machine one reading may find it taken, so a
      // few more readings are allowed before it must have stored one.
      const guardados = () => Number(q(`SELECT COUNT(*) FROM kardex_punto WHERE product_id = ${id} AND filas IS NOT NULL`));
      for (let k = 0; k < 5 && guardados() === 0; k++) await libro(desde, hasta);
      assert.ok(guardados() > 0, 'the reading stored where the month starts');
    }
  }
});
