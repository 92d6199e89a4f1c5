// Finance panel benchmark (not part of CI): a company with 100,000 open
// invoices (1,000 customers, ages up to 400 days) and 100,000 open
// purchases (200 suppliers). Times, RUNS times (default 3), the receivables
// and payables panels with a scan (the scan state cleared before each), a
// forced scan alone, and, as the baseline, the same reads in the sqlite3
// shell on the same file (every open document oldest first, as the panels'
// figures read them; the 5,000 oldest again, as the scan reads them; and the
// sums of the 30-day windows). Prints each median with min and max and the
// ratio of its time to the baseline's.
//
//   KOVRA_BIN=build/release/kovra2 TZ=America/Caracas node bench/finance/run.mjs
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startServer, sqlite } from '../../tests/e2e/harness.mjs';
import { entrar } from '../../tests/e2e/pages-support.mjs';

const RUNS = Number(process.env.RUNS || 3);
const N = Number(process.env.DOCS || 100000);

const srv = await startServer();
try {
  sqlite(srv.dir, `
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
      INSERT INTO customer_information (customer_id, customer_name, customer_email, address2, status) SELECT 1000 + i, 'Cliente ' || i, 'c' || i || '@x.test', '', 1 FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${N})
      INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, sales_by, invoice_details, status, payment_type)
      SELECT i, i, 1001 + i % 1000, date('now', '-' || (i % 400) || ' days'), 100, 0, 10 + i % 90, '1', '', 1, 1 FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)
      INSERT INTO supplier_information (supplier_id, supplier_name, address2, status) SELECT 1000 + i, 'Proveedor ' || i, '', 1 FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${N})
      INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, paid_amount, due_amount, purchase_date, status, payment_type)
      SELECT i, 'F' || i, 1001 + i % 200, 100, 0, 5 + i % 50, date('now', '-' || (i % 300) || ' days'), 1, 1 FROM n;
  `);
  const c = await entrar(srv.url, 'admin', 'tovik482');
  const db = join(srv.dir, 'data', 'empresa.sqlite3');
  const ms = async (fn) => { const t = process.hrtime.bigint(); await fn(); return Number(process.hrtime.bigint() - t) / 1e6; };
  const stats = (xs) => { const s = [...xs].sort((a, b) => a - b); return { med: s[Math.floor(s.length / 2)], min: s[0], max: s.at(-1) }; };
  const base = () => execFileSync('sqlite3', [db], { input: `
    SELECT COUNT(*), SUM(due_amount) FROM (SELECT i.invoice_id, i.due_amount, c.customer_name FROM invoice i LEFT JOIN customer_information c ON c.customer_id = i.customer_id
      WHERE i.due_amount > 0.005 AND IFNULL(i.is_anulled, 0) = 0 ORDER BY i.date, i.id);
    SELECT COUNT(*), SUM(due_amount) FROM (SELECT p.purchase_id, p.due_amount, s.supplier_name FROM product_purchase p LEFT JOIN supplier_information s ON s.supplier_id = p.supplier_id
      WHERE p.due_amount > 0.005 ORDER BY p.purchase_date, p.id);
    SELECT COUNT(*), SUM(due_amount) FROM (SELECT i.invoice_id, i.due_amount, c.customer_name FROM invoice i LEFT JOIN customer_information c ON c.customer_id = i.customer_id
      WHERE i.due_amount > 0.005 AND IFNULL(i.is_anulled, 0) = 0 ORDER BY i.date, i.id LIMIT 5000);
    SELECT IFNULL(SUM(total_amount), 0) FROM invoice WHERE IFNULL(is_anulled, 0) = 0 AND SUBSTR(IFNULL(date, ''), 1, 10) >= date('now', '-30 days') AND SUBSTR(IFNULL(date, ''), 1, 10) < date('now');
    SELECT COUNT(*), SUM(due_amount) FROM (SELECT p.purchase_id, p.due_amount, s.supplier_name FROM product_purchase p LEFT JOIN supplier_information s ON s.supplier_id = p.supplier_id
      WHERE p.due_amount > 0.005 ORDER BY p.purchase_date, p.id LIMIT 5000);` });
  const filas = { base: [], cxc: [], cxp: [], scan: [] };
  for (let i = 0; i < RUNS; i++) {
    filas.base.push(await ms(async () => base()));
    sqlite(srv.dir, 'DELETE FROM finance_scan_state');
    filas.cxc.push(await ms(async () => { const r = await c.fetch('/cartera/panel'); if (r.status !== 200) throw new Error(`panel ${r.status}`); await r.json(); }));
    filas.cxp.push(await ms(async () => { const r = await c.fetch('/pagar/panel'); if (r.status !== 200) throw new Error(`panel ${r.status}`); await r.json(); }));
    filas.scan.push(await ms(async () => {
      const r = await c.fetch('/cartera/escanear', { method: 'POST', headers: { 'x-csrf-token': c.cookies.get('kovra_csrf') } });
      if (r.status !== 200) throw new Error(`escaneo ${r.status}`);
      await r.json();
    }));
  }
  const b = stats(filas.base);
  console.log(`documentos abiertos: ${N} facturas, ${N} compras; ${RUNS} corridas`);
  console.log(`sqlite3 (misma lectura): mediana ${b.med.toFixed(0)} ms (${b.min.toFixed(0)}-${b.max.toFixed(0)})`);
  for (const k of ['cxc', 'cxp', 'scan']) {
    const s = stats(filas[k]);
    console.log(`${k === 'scan' ? 'escaneo forzado cxc' : 'panel ' + k + ' con escaneo'}: mediana ${s.med.toFixed(0)} ms (${s.min.toFixed(0)}-${s.max.toFixed(0)}), razón ${(s.med / b.med).toFixed(2)}`);
  }
} finally {
  await srv.stop();
}
