// Reports and lists over a grown company (not part of CI).
//
//   KOVRA_BIN=build/release/kovra2 TZ=America/Caracas node bench/scale/run.mjs [invoices]
//
// The real server saves two one-line invoices (one cash, one on credit, 16 %
// VAT); the sqlite3 shell then copies them, with every row the server wrote
// for them (invoice, invoice_details, invoice_payment_summary,
// invoice_voucher, acc_vaucher, acc_transaction, stock_movement), until the
// company holds `invoices` invoices (default 100,000) over three years and
// 1,000 customers: six ledger rows and one movement of the same product per
// invoice. The monthly ledger sums are kept by triggers in the server; for a
// bulk copy the triggers are set aside and the sums recomputed with the very
// statement the migration fills them with, then the triggers put back.
// Then, with the server started again on that file, each report and list is
// asked RUNS times (default 3) against the straightforward statements that
// give the same answer in the sqlite3 shell (its process start included,
// every row printed into a pipe), on the same file with the same indexes.
// CASOS=text runs only the cases whose name contains it. A case's `antes`
// runs in the shell before each of its requests, untimed.
// Prints shell / ours (median of the runs, min-max of the per-run ratios)
// and the server's resident memory above idle during the request.
// Everything lives in a temporary folder that is removed at the end.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { join } from 'node:path';
import { startServer, sqlite } from '../../tests/e2e/harness.mjs';
import { sembrar } from '../../tests/e2e/invoice-support.mjs';
import { conTasa, entrar, mediana } from '../invoice/comun.mjs';

const N = Number(process.argv[2] || process.env.INVOICES || 100000);
const RUNS = Number(process.env.RUNS || 3);
const CLIENTES = 1000;
const MES = { desde: '2026-06-01', hasta: '2026-06-30' };
const APROBADA = "IsAppove IN ('1','yes','Yes','Approved','approved')";

const rss = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
const ms = (t) => Number(process.hrtime.bigint() - t) / 1e6;

// A GET as a browser makes it (compressed answers accepted), its body read
// to the end and counted, not decoded: the client's own work stays out of
// the figure.
function pedir(port, ruta, cookie) {
  return new Promise((res, rej) => {
    const q = http.get({ host: '127.0.0.1', port, path: ruta, headers: { cookie, 'accept-encoding': 'gzip' } }, (r) => {
      let bytes = 0, inicio = '';
      r.on('data', (d) => { bytes += d.length; if (inicio.length < 300) inicio += d.toString('latin1').slice(0, 300); });
      r.on('end', () => res({ status: r.statusCode, bytes, inicio }));
      r.on('error', rej);
    });
    q.on('error', rej);
  });
}

// One form of a one-line invoice for customer 7.
function factura(saleType) {
  return new URLSearchParams({
    customer_id: '7', sale_type: saleType, product_id: 'P1', product_quantity: '1', product_rate: '10.00',
    discount: '0', discountvalue: '0.00', vatpercent: '16', vatvalue: '1.60', total_price: '10.00', desc: '',
    total_vat_amnt: '1.60', grand_total_price: '11.60',
  }).toString();
}

// The column list of a table with some columns replaced by expressions
// over the template row `s` and the copy number `n.i`.
function columnas(db, tabla, cambios) {
  const cols = execFileSync('sqlite3', [db, `SELECT name FROM pragma_table_info('${tabla}')`], { encoding: 'utf8' })
    .trim().split('\n');
  for (const k of Object.keys(cambios)) if (!cols.includes(k)) throw new Error(`${tabla} no tiene ${k}`);
  return { lista: cols.map((c) => `"${c}"`).join(', '), valores: cols.map((c) => cambios[c] ?? `s."${c}"`).join(', ') };
}

function copiar(db, tabla, cambios, donde) {
  const c = columnas(db, tabla, cambios);
  return `INSERT INTO ${tabla} (${c.lista}) SELECT ${c.valores} FROM n JOIN ${tabla} s ON ${donde} ORDER BY n.i;\n`;
}

// Copies the two saved invoices (row ids 1 and 2, numbers 1000 and 1001,
// vouchers JV-1..JV-6) into invoices 3..N: copy i takes template 1 + i % 2.
function sembrarCopias(db) {
  const t = '(1 + n.i % 2)';
  const fila = '(2 + n.i)';
  const numero = '(1001 + n.i)';
  const fecha = `date('2024-01-01', '+' || (n.i * 1095 / ${N}) || ' days')`;
  const cliente = `(1000 + n.i % ${CLIENTES})`;
  const vno = "(6 + 3 * (n.i - 1) + (CAST(SUBSTR(s.VNo, 4) AS INTEGER) - 1) % 3 + 1)";
  const triggers = execFileSync('sqlite3', [db,
    "SELECT sql || ';' FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'acc_transaction' AND name LIKE 'trg_acc_transaction_month%'"],
  { encoding: 'utf8' });
  const nombres = execFileSync('sqlite3', [db,
    "SELECT name FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'acc_transaction' AND name LIKE 'trg_acc_transaction_month%'"],
  { encoding: 'utf8' }).trim().split('\n');
  if (nombres.length !== 4) throw new Error(`disparadores de las sumas mensuales: ${nombres}`);
  const mov = execFileSync('sqlite3', [db, "SELECT reference_type, reference_id, reference_no FROM stock_movement WHERE movement_type = 'sale' ORDER BY id"],
    { encoding: 'utf8' }).trim();
  if (mov !== 'invoice|1|INV-1\ninvoice|2|INV-2') throw new Error(`movimientos de venta inesperados:\n${mov}`);
  let sql = `PRAGMA synchronous = OFF;
BEGIN;
CREATE TEMP TABLE n (i INTEGER PRIMARY KEY);
WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < ${N - 2}) INSERT INTO n SELECT i FROM c;
WITH RECURSIVE c(i) AS (SELECT 1000 UNION ALL SELECT i + 1 FROM c WHERE i < ${1000 + CLIENTES - 1})
  INSERT INTO customer_information (customer_id, customer_name, address2, status, rif, documento_tipo)
  SELECT i, 'Cliente ' || i, '', 1, 'V' || (20000000 + i), 'cedula' FROM c;
INSERT INTO acc_subcode (id, subTypeId, name, referenceNo, status)
  SELECT 1000000 + customer_id, 3, customer_name, customer_id, 1 FROM customer_information WHERE customer_id >= 1000;
${nombres.map((x) => `DROP TRIGGER ${x};`).join('\n')}
`;
  sql += copiar(db, 'invoice', {
    id: fila, invoice_id: numero, invoice: numero, customer_id: cliente, date: fecha,
    control_no: `'00-' || printf('%08d', ${fila})`, customer_rif: `'V' || (20000000 + ${cliente})`,
  }, `s.id = ${t}`);
  sql += copiar(db, 'invoice_details', { id: 'NULL', invoice_details_id: "printf('C%014d', n.i)", invoice_id: fila },
    `s.invoice_id = ${t}`);
  sql += copiar(db, 'invoice_payment_summary', { id: 'NULL', invoice_id: numero }, `s.invoice_id = 999 + ${t}`);
  sql += copiar(db, 'invoice_voucher', { id: 'NULL', invoice_row_id: fila, VNo: `'JV-' || ${vno}` },
    `s.invoice_row_id = ${t}`);
  const sub = `CASE WHEN s.subCode IS NULL THEN NULL ELSE 1000000 + ${cliente} END`;
  sql += copiar(db, 'acc_vaucher', {
    id: vno, VNo: `'JV-' || ${vno}`, referenceNo: numero, VDate: fecha, subCode: sub,
    CreateDate: `${fecha} || ' 10:00:00'`, approvedDate: `${fecha} || ' 10:00:00'`,
  }, `s.referenceNo = 999 + ${t}`);
  sql += copiar(db, 'acc_transaction', {
    ID: 'NULL', vid: `(6 + 3 * (n.i - 1) + (s.vid - 1) % 3 + 1)`, VNo: `'JV-' || ${vno}`, referenceNo: numero,
    VDate: fecha, CreateDate: `${fecha} || ' 10:00:00'`,
    ...(columnas(db, 'acc_transaction', {}).lista.includes('"subCode"') ? { subCode: sub } : {}),
  }, `s.referenceNo = 999 + ${t}`);
  sql += copiar(db, 'stock_movement', {
    id: 'NULL', reference_id: fila, reference_no: `'INV-' || ${fila}`, date: fecha,
    posted_at: `${fecha} || ' 10:00:00'`, created_at: `${fecha} || ' 10:00:00'`,
  }, `s.movement_type = 'sale' AND s.reference_id = ${t}`);
  // The monthly sums, recomputed as the migration that created them does.
  sql += `DELETE FROM acc_transaction_month;
INSERT INTO acc_transaction_month (COAID, anio, mes, neto, compensacion) SELECT COAID, SUBSTR(VDate, 1, 4), CAST(SUBSTR(VDate, 6, 2) AS INTEGER), COALESCE(SUM(Debit), 0) - COALESCE(SUM(Credit), 0), 0 FROM acc_transaction WHERE ${APROBADA} AND VDate IS NOT NULL GROUP BY COAID, SUBSTR(VDate, 1, 4), CAST(SUBSTR(VDate, 6, 2) AS INTEGER);
${triggers}
INSERT INTO pos_counters (name, value, updated_at) VALUES ('invoice', ${1001 + N - 2}, datetime('now')), ('voucher:JV', ${3 * N}, datetime('now'))
  ON CONFLICT (name) DO UPDATE SET value = excluded.value;
UPDATE fiscal_series SET next_no = ${N + 1}, control_next = ${N + 1} WHERE code = 'FACT';
COMMIT;
PRAGMA wal_checkpoint(TRUNCATE);
ANALYZE;
`;
  execFileSync('sqlite3', [db], { input: sql, stdio: ['pipe', 'ignore', 'inherit'], maxBuffer: 1 << 26 });
}

// What each report and list costs the server, and the statements that give
// the same answer in the shell.
const signo = "CASE WHEN movement_type IN ('purchase','adjustment_add','return_customer','transfer_in') THEN quantity " +
  "WHEN movement_type IN ('sale','delivery','adjustment_remove','return_supplier','consumo','transfer_out') THEN -quantity ELSE 0 END";
const casos = [
  {
    nombre: 'lista de facturas, página 1', ruta: '/invoice/list/data?draw=1&start=0&length=25',
    sql: `SELECT COUNT(*) FROM invoice;
SELECT i.invoice_id, i.invoice, i.customer_id, c.customer_name, i.total_amount, i.paid_amount, i.due_amount, i.date, i.is_draft, i.status, IFNULL(i.sales_by, '')
  FROM invoice i LEFT JOIN customer_information c ON c.customer_id = i.customer_id ORDER BY i.id DESC LIMIT 25;`,
  },
  {
    nombre: 'cuentas por cobrar', ruta: '/cartera/por-cobrar',
    sql: `SELECT c.customer_id, c.customer_name, s.n, s.f, s.c, s.d FROM (SELECT customer_id, COUNT(*) AS n, SUM(total_amount) AS f, SUM(paid_amount) AS c, SUM(due_amount) AS d FROM invoice GROUP BY customer_id) s
  JOIN customer_information c ON c.customer_id = s.customer_id ORDER BY s.d DESC, c.customer_name LIMIT 500;
SELECT i.invoice_id, i.invoice, i.date, i.customer_id, c.customer_name, i.total_amount, i.paid_amount, i.due_amount FROM invoice i LEFT JOIN customer_information c ON c.customer_id = i.customer_id WHERE i.due_amount > 0 ORDER BY i.date, i.id LIMIT 500;
SELECT d.id, d.customer_id, c.customer_name, d.invoice_id, d.amount FROM debt_collection d LEFT JOIN customer_information c ON c.customer_id = d.customer_id ORDER BY d.id DESC LIMIT 50;`,
  },
  {
    nombre: 'estado de cuenta de un cliente', ruta: '/cartera/statement/1001',
    sql: `SELECT customer_name, customer_mobile, customer_address FROM customer_information WHERE customer_id = 1001;
SELECT invoice_id, invoice, date, total_amount, paid_amount, due_amount, status FROM invoice WHERE customer_id = 1001 ORDER BY date DESC, id DESC LIMIT 500;
SELECT d.id, d.invoice_id, d.amount, d.collection_date FROM debt_collection d WHERE d.customer_id = 1001 ORDER BY d.collection_date DESC, d.id DESC LIMIT 500;`,
  },
  {
    nombre: 'libro de ventas de un mes', ruta: '/reports/book-sales/data?month=6&year=2026',
    sql: `SELECT IFNULL(i.date, ''), COALESCE(i.customer_rif, c.rif, ''), IFNULL(c.customer_name, ''), i.invoice, IFNULL(i.control_no, ''), IFNULL(i.total_amount, 0), IFNULL(i.total_vat_amnt, 0), IFNULL(i.igtf_amount, 0)
  FROM invoice i LEFT JOIN customer_information c ON c.customer_id = i.customer_id
  WHERE i.date BETWEEN '${MES.desde}' AND '${MES.hasta}' AND i.is_draft = 'no' AND IFNULL(i.is_anulled, 0) = 0 ORDER BY i.date, i.id;
SELECT n.date, n.note_no, n.total_amount FROM credit_note n WHERE n.date BETWEEN '${MES.desde}' AND '${MES.hasta}' ORDER BY n.date, n.id;`,
  },
  {
    nombre: 'kardex de un producto', ruta: '/reports/kardex/data?product_id=P1',
    sql: `SELECT date, movement_type, reference_no, quantity, unit_cost, warehouse_id, SUM(${signo}) OVER (ORDER BY date, id)
  FROM stock_movement WHERE product_id = 1 AND (is_posted = 1 OR is_posted IS NULL) ORDER BY date, id;`,
  },
  {
    nombre: 'kardex de un producto, un mes', ruta: `/reports/kardex/data?product_id=P1&from=${MES.desde}&to=${MES.hasta}`,
    sql: `SELECT SUM(${signo}), SUM((${signo}) * IFNULL(unit_cost, 0)) FROM stock_movement WHERE product_id = 1 AND (is_posted = 1 OR is_posted IS NULL) AND date < '${MES.desde}';
SELECT date, movement_type, reference_no, quantity, unit_cost, warehouse_id, SUM(${signo}) OVER (ORDER BY date, id)
  FROM stock_movement WHERE product_id = 1 AND (is_posted = 1 OR is_posted IS NULL) AND date BETWEEN '${MES.desde}' AND '${MES.hasta}' ORDER BY date, id;`,
  },
  {
    // The same month with no stored valuation point: the history before it
    // is read and valued (and the points it passes stored for later).
    nombre: 'kardex de un producto, un mes, sin puntos guardados',
    ruta: `/reports/kardex/data?product_id=P1&from=${MES.desde}&to=${MES.hasta}`,
    antes: 'DELETE FROM kardex_punto;',
    sql: `SELECT SUM(${signo}), SUM((${signo}) * IFNULL(unit_cost, 0)) FROM stock_movement WHERE product_id = 1 AND (is_posted = 1 OR is_posted IS NULL) AND date < '${MES.desde}';
SELECT date, movement_type, reference_no, quantity, unit_cost, warehouse_id, SUM(${signo}) OVER (ORDER BY date, id)
  FROM stock_movement WHERE product_id = 1 AND (is_posted = 1 OR is_posted IS NULL) AND date BETWEEN '${MES.desde}' AND '${MES.hasta}' ORDER BY date, id;`,
  },
  {
    nombre: 'balance general', ruta: '/account/balance-sheet?as_of=2026-12-31',
    sql: `SELECT c.HeadCode, c.HeadName, c.HeadType, SUM(m.neto + m.compensacion) FROM acc_transaction_month m JOIN acc_coa c ON c.HeadCode = m.COAID
  WHERE m.anio <= '2026' GROUP BY c.HeadCode ORDER BY c.HeadCode;`,
  },
  {
    nombre: 'estado de resultados', ruta: '/account/income-statement?from=2026-01-01&to=2026-12-31',
    sql: `SELECT c.HeadCode, c.HeadName, c.HeadType, SUM(m.neto + m.compensacion) FROM acc_transaction_month m JOIN acc_coa c ON c.HeadCode = m.COAID
  WHERE m.anio = '2026' AND c.HeadType IN ('I', 'E') GROUP BY c.HeadCode ORDER BY c.HeadCode;`,
  },
  {
    nombre: 'balance de comprobación', ruta: '/account/trial-balance?from=2026-01-01&to=2026-12-31',
    sql: `SELECT c.HeadCode, c.HeadName, c.HeadType, s.d, s.c FROM (SELECT COAID, SUM(Debit) AS d, SUM(Credit) AS c FROM acc_transaction
  WHERE VDate >= '2026-01-01' AND VDate < '2027-01-01' AND ${APROBADA} GROUP BY COAID) s JOIN acc_coa c ON c.HeadCode = s.COAID ORDER BY c.HeadCode;`,
  },
];

const srv = await startServer();
let srv2 = null;
try {
  sembrar(srv.dir, 10 * N);
  conTasa(srv.dir);
  const cli = await entrar(srv.url);
  for (const tipo of ['cash', 'credit_sale']) {
    const r = await cli.fetch('/invoice/save', {
      method: 'POST', body: factura(tipo),
      headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': cli.cookies.get('kovra_csrf') },
    });
    const d = await r.json();
    if (d.status !== 1) throw new Error(`factura ${tipo}: ${JSON.stringify(d)}`);
  }
  await srv.stop('SIGTERM', { keepDir: true });
  const db = join(srv.dir, 'data', 'empresa.sqlite3');
  let t = process.hrtime.bigint();
  sembrarCopias(db);
  console.log(`${N} facturas sembradas en ${(ms(t) / 1000).toFixed(1)} s; ` +
    sqlite(srv.dir, "SELECT (SELECT COUNT(*) FROM acc_transaction) || ' asientos, ' || (SELECT COUNT(*) FROM stock_movement) || ' movimientos, ' || (SELECT page_count * page_size / 1048576 FROM pragma_page_count, pragma_page_size) || ' MiB'"));
  // The sums the triggers would have written: each month's net of the ledger.
  const dif = sqlite(srv.dir, `SELECT COUNT(*) FROM (SELECT COAID, SUBSTR(VDate, 1, 4) a, CAST(SUBSTR(VDate, 6, 2) AS INTEGER) m, SUM(Debit) - SUM(Credit) n FROM acc_transaction WHERE ${APROBADA} GROUP BY 1, 2, 3) l
    LEFT JOIN acc_transaction_month s ON s.COAID = l.COAID AND s.anio = l.a AND s.mes = l.m WHERE s.COAID IS NULL OR abs(s.neto + s.compensacion - l.n) > 0.005`);
  if (dif !== '0') throw new Error(`sumas mensuales distintas del libro en ${dif} cuentas-mes`);

  srv2 = await startServer({ dir: srv.dir });
  const c = await entrar(srv2.url);
  const pid = srv2.proc.pid;
  const filas = [];
  for (const caso of casos.filter((x) => x.nombre.includes(process.env.CASOS || ''))) {
    const ours = [], shell = [], picos = [];
    let bytes = 0;
    for (let k = 0; k < RUNS; k++) {
      // Not timed; a binary without the table has nothing to delete.
      if (caso.antes) try { execFileSync('sqlite3', ['-cmd', '.timeout 10000', db, caso.antes], { stdio: 'ignore' }); } catch {}
      await new Promise((r) => setTimeout(r, 200));
      const reposo = rss(pid);
      let pico = reposo;
      const muestreo = setInterval(() => { pico = Math.max(pico, rss(pid)); }, 2);
      t = process.hrtime.bigint();
      const r = await pedir(srv2.port, caso.ruta, c.cookieHeader());
      ours.push(ms(t));
      bytes = r.bytes;
      clearInterval(muestreo);
      pico = Math.max(pico, rss(pid));
      picos.push((pico - reposo) / 1024);
      if (r.status !== 200) throw new Error(`${caso.ruta}: ${r.status} ${r.inicio}`);
      t = process.hrtime.bigint();
      execFileSync('sqlite3', [db], { input: caso.sql, stdio: ['pipe', 'ignore', 'inherit'] });
      shell.push(ms(t));
    }
    const ratios = ours.map((o, k) => shell[k] / o);
    filas.push([caso.nombre, mediana(ours), mediana(shell), mediana(shell) / mediana(ours), Math.min(...ratios),
      Math.max(...ratios), Math.max(...picos), bytes]);
    const f = filas.at(-1);
    console.log(`${f[0].padEnd(32)} nuestro ${f[1].toFixed(1).padStart(8)} ms  shell ${f[2].toFixed(1).padStart(8)} ms  ` +
      `razón ${f[3].toFixed(2)} (${f[4].toFixed(2)}-${f[5].toFixed(2)})  memoria sobre reposo ${f[6].toFixed(1)} MB  ${(f[7] / 1024).toFixed(0)} KiB enviados`);
  }
  const bajos = filas.filter((f) => f[3] < 0.5);
  if (bajos.length) console.log(`bajo 0.5: ${bajos.map((f) => f[0]).join(', ')}`);
  process.exitCode = bajos.length ? 1 : 0;
} finally {
  if (srv2) await srv2.stop();
  await srv.stop();
}
