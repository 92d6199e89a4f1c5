// Operating-flow benchmark (not part of CI): a year of 100,000 invoices
// (two lines each, 1,000 products), 20,000 purchase lines, 50,000 stock
// movements, 6,000 timesheet rows and 24,000 postings. Times, RUNS times
// (default 3), the screen of one open month (gathered, computed and stored
// on each view) and, as the baseline, the same aggregates in the sqlite3
// shell on the same file (the month's sales, its product groups, the month's
// snapshot, product costs, purchase averages, hours by grade, the grades,
// the ledger expense, stock by product, the products, receivables and
// payables; the shell's process start included). Prints each median with
// min and max and the ratio of the screen's time to the shell's.
//
//   KOVRA_BIN=build/release/kovra2 TZ=America/Caracas node bench/finance/flujo.mjs
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startServer, sqlite } from '../../tests/e2e/harness.mjs';
import { entrar } from '../../tests/e2e/pages-support.mjs';

const RUNS = Number(process.env.RUNS || 3);
const N = Number(process.env.DOCS || 100000);
const MES = '2026-06';

const srv = await startServer();
try {
  sqlite(srv.dir, `
    UPDATE labor_grade SET base_salary_annual = 20800 + LENGTH(code) * 1000;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
      INSERT INTO product_information (id, product_id, product_name, cost) SELECT i, 'P' || i, 'Producto ' || i, CASE WHEN i % 3 = 0 THEN 0 ELSE i % 50 + 1 END FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)
      INSERT INTO cost_snapshot (period, product_id, final_cost) SELECT '${MES}', 'P' || (i * 3), i % 40 + 1 FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${N})
      INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, sales_by, invoice_details, status, payment_type, total_amount_usd, exchange_rate)
      SELECT i, i, 1 + i % 500, printf('2026-%02d-%02d', 1 + i % 12, 1 + i % 28), 100 + i % 900, 100, i % 7 * 10, '1', '', 1, 1, CASE WHEN i % 4 = 0 THEN 5 + i % 20 ELSE 0 END, CASE WHEN i % 8 = 0 THEN 36.5 ELSE NULL END FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${N * 2})
      INSERT INTO invoice_details (invoice_details_id, invoice_id, product_id, quantity, total_price, status)
      SELECT i, CAST((i + 1) / 2 AS TEXT), 'P' || (1 + i % 1000), 1 + i % 5, 10 + i % 400, 1 FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
      INSERT INTO product_purchase_details (purchase_id, product_id, quantity, total_amount) SELECT i, 'P' || (1 + i % 1000), 1 + i % 30, 50 + i % 3000 FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)
      INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, paid_amount, due_amount, purchase_date, status, payment_type)
      SELECT i, 'C' || i, 1 + i % 50, 500, 400, i % 3 * 50, '2026-05-01', 1, 1 FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000)
      INSERT INTO stock_movement (movement_type, product_id, quantity, reference_type, reference_id, date, is_posted, posted_at, created_at)
      SELECT CASE i % 3 WHEN 0 THEN 'sale' ELSE 'purchase' END, 1 + i % 1000, 1 + i % 9, 'x', i, '2026-01-01', 1, '2026-01-01', '2026-01-01' FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000)
      INSERT INTO cost_timesheet (employee_id, work_date, hours, grade) SELECT 1 + i % 40, printf('2026-%02d-%02d', 1 + i % 12, 1 + i % 28), 1 + i % 8, CASE i % 3 WHEN 0 THEN 'maestro' WHEN 1 THEN 'ayudante' ELSE 'supervisor' END FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 24000)
      INSERT INTO acc_transaction (VNo, Vtype, VDate, COAID, Debit, Credit, IsAppove)
      SELECT 'V' || i, 'JV', printf('2026-%02d-%02d', 1 + i % 12, 1 + i % 28), CASE i % 4 WHEN 0 THEN '40203' WHEN 1 THEN '40204' WHEN 2 THEN '4010101' ELSE '1020101' END, i % 500, 0, '1' FROM n;
  `);
  const c = await entrar(srv.url, 'admin', 'tovik482');
  const db = join(srv.dir, 'data', 'empresa.sqlite3');
  const ms = async (fn) => { const t = process.hrtime.bigint(); await fn(); return Number(process.hrtime.bigint() - t) / 1e6; };
  const stats = (xs) => { const s = [...xs].sort((a, b) => a - b); return { med: s[Math.floor(s.length / 2)], min: s[0], max: s.at(-1) }; };
  const base = () => execFileSync('sqlite3', [db], { input: `
    SELECT COUNT(*), SUM(CASE WHEN IFNULL(total_amount_usd, 0) > 0 AND IFNULL(exchange_rate, 0) > 0 THEN total_amount_usd * exchange_rate WHEN IFNULL(total_amount_usd, 0) > 0 THEN total_amount_usd ELSE total_amount END)
      FROM invoice WHERE IFNULL(is_anulled, 0) = 0 AND LOWER(TRIM(IFNULL(is_draft, ''))) <> 'yes' AND SUBSTR(IFNULL(date, ''), 1, 7) = '${MES}';
    SELECT COUNT(*), SUM(v) FROM (SELECT d.product_id, IFNULL(p.product_name, ''), SUM(IFNULL(d.quantity, 0)), SUM(IFNULL(d.total_price, 0)) AS v FROM invoice_details d
      JOIN invoice i ON d.invoice_id = CAST(i.invoice_id AS TEXT) LEFT JOIN product_information p ON p.product_id = d.product_id
      WHERE IFNULL(i.is_anulled, 0) = 0 AND IFNULL(i.is_draft, '') <> 'yes' AND SUBSTR(IFNULL(i.date, ''), 1, 7) = '${MES}'
      GROUP BY d.product_id, IFNULL(p.product_name, '') ORDER BY v DESC);
    SELECT COUNT(*) FROM (SELECT product_id, final_cost FROM cost_snapshot WHERE period = '${MES}');
    SELECT COUNT(*) FROM (SELECT product_id, cost FROM product_information);
    SELECT COUNT(*) FROM (SELECT product_id, SUM(total_amount), SUM(quantity) FROM product_purchase_details WHERE IFNULL(quantity, 0) > 0 GROUP BY product_id);
    SELECT grade, SUM(hours) FROM cost_timesheet WHERE SUBSTR(work_date, 1, 7) = '${MES}' GROUP BY grade;
    SELECT code, base_salary_annual, overhead_pct, hours_per_year, productivity_factor FROM labor_grade WHERE active = 1;
    SELECT IFNULL(SUM(t.Debit), 0) - IFNULL(SUM(t.Credit), 0) FROM acc_transaction t JOIN acc_coa c ON c.HeadCode = t.COAID
      WHERE c.HeadType = 'E' AND NOT EXISTS (SELECT 1 FROM acc_coa h WHERE h.PHeadCode = c.HeadCode) AND c.HeadCode NOT IN (4010101, 4020501)
      AND IFNULL(t.IsAppove, '') IN ('1', 'yes', 'Yes', 'Approved', 'approved') AND SUBSTR(t.VDate, 1, 7) = '${MES}';
    SELECT COUNT(*) FROM (SELECT product_id, SUM(CASE WHEN movement_type IN ('purchase', 'adjustment_add', 'return_customer', 'transfer_in') THEN quantity
      WHEN movement_type IN ('sale', 'delivery', 'adjustment_remove', 'return_supplier', 'consumo', 'transfer_out') THEN -quantity ELSE 0 END)
      FROM stock_movement WHERE IFNULL(is_posted, 1) = 1 GROUP BY product_id);
    SELECT COUNT(*) FROM (SELECT id, product_id FROM product_information WHERE IFNULL(item_type, 'venta') = 'venta');
    SELECT SUM(due_amount) FROM invoice WHERE IFNULL(is_anulled, 0) = 0 AND due_amount > 0.005;
    SELECT SUM(due_amount) FROM product_purchase WHERE due_amount > 0.005;
    SELECT SUM(due_amount) FROM accounts_payable WHERE origin = 'servicio' AND due_amount > 0.005;` });
  const filas = { base: [], pantalla: [] };
  for (let i = 0; i < RUNS; i++) {
    filas.base.push(await ms(async () => base()));
    filas.pantalla.push(await ms(async () => {
      const r = await c.fetch(`/cost/flujo?periodo=${MES}`);
      if (r.status !== 200) throw new Error(`pantalla ${r.status}`);
      await r.text();
    }));
  }
  const fila = sqlite(srv.dir, `SELECT sales || ' ventas, ' || invoices || ' facturas, ' || products_sold || ' productos' FROM cost_flow_period WHERE period = '${MES}'`);
  const b = stats(filas.base), p = stats(filas.pantalla);
  console.log(`un año de ${N} facturas; el mes ${MES}: ${fila}; ${RUNS} corridas`);
  console.log(`sqlite3 (mismos agregados): mediana ${b.med.toFixed(0)} ms (${b.min.toFixed(0)}-${b.max.toFixed(0)})`);
  console.log(`pantalla /cost/flujo: mediana ${p.med.toFixed(0)} ms (${p.min.toFixed(0)}-${p.max.toFixed(0)}), razón ${(p.med / b.med).toFixed(2)}`);
} finally {
  await srv.stop();
}
