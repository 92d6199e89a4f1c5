// Reports, lists, the home page and the JSON API over a grown company, and
// over a growth series of companies (not part of CI).
//
//   KOVRA_BIN=build/release/kovra2 TZ=America/Caracas node bench/scale/run.mjs [invoices...]
//
// Each size given (default 100000; "10000 100000 1000000" is the growth
// series) is a company: the real server saves two one-line invoices (one
// cash, one on credit, 16 % VAT); the sqlite3 shell then copies them, with
// every row the server wrote for them (invoice, invoice_details,
// invoice_payment_summary, invoice_voucher, acc_vaucher, acc_transaction,
// stock_movement), until the company holds that many invoices over three
// years and 1,000 customers: six ledger rows and one movement of the same
// product per invoice. The monthly ledger sums are kept by triggers in the
// server; for a bulk copy the triggers are set aside and the sums recomputed
// with the very statement the migration fills them with, then the triggers
// put back. Besides, a tenth as many products as invoices (100,000 at
// 1,000,000), every second one with a purchase of 0 to 19 units, and an API
// key.
//
// With the server started on that file, bench_escala (built with the
// release build) asks each route as a browser does and runs the reference
// in-process: the straightforward statements that give the same answer, on
// the same file with the same indexes, prepared once. The home page's
// reference is /health, asked the same way. RUNS runs (default 3); each
// alternates reference and route enough times to last some 300 ms. Prints
// reference / ours (median of the runs, min-max of the per-run ratios) and
// the server's resident memory above idle (peak during the requests, and
// what is left after them), then, for a series, each case's time at every
// size. CASOS=text runs only the cases whose name contains it.
//
// DATOS=folder keeps each seeded company in folder/escala-<invoices> and
// starts from it the next time (seeding 1,000,000 takes some four minutes
// and 3.1 GB); without it the company lives in a temporary folder that is
// removed at the end. The server applies its newer migrations to a kept
// company when it starts on it.
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { BIN, startServer, sqlite, tempDir } from '../../tests/e2e/harness.mjs';
import { sembrar } from '../../tests/e2e/invoice-support.mjs';
import { conTasa, entrar } from '../invoice/comun.mjs';

const raiz = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const TAMANOS = (process.argv.length > 2 ? process.argv.slice(2) : [process.env.INVOICES || 100000]).map(Number);
const RUNS = Number(process.env.RUNS || 3);
const CLIENTES = 1000;
const MES = { desde: '2026-06-01', hasta: '2026-06-30' };
const APROBADA = "IsAppove IN ('1','yes','Yes','Approved','approved')";
const CLAVE = 'kovra2_api_' + '0f'.repeat(32);
const MEDIDOR = process.env.BENCH_ESCALA || join(raiz, 'build/release/bench/scale/bench_escala');

const ms = (t) => Number(process.hrtime.bigint() - t) / 1e6;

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
function sembrarCopias(db, N) {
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

// A tenth as many products as invoices, named out of their id order, every
// second one with one purchase of 0 to 19 units (so about a quarter of the
// catalogue is at 5 or less), and a user with an API key.
function sembrarCatalogo(dir, N) {
  const P = Math.max(100, Math.floor(N / 10));
  const hash = createHash('sha256').update(CLAVE).digest('hex');
  sqlite(dir, `PRAGMA synchronous = OFF;
BEGIN;
WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i < ${P - 1})
  INSERT INTO product_information (id, product_id, product_name, price, cost, status, item_type, unit, tax, category_id,
    currency_code, default_warehouse_id)
  SELECT 100 + i, 'Q' || (100 + i), 'Artículo ' || printf('%07d', (i * 7919) % ${P}), '12.50', 5, 1, 'venta', 'und', 16, '',
    'VES', 'WH-MAIN' FROM c;
WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 2 FROM c WHERE i < ${P - 2})
  INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, unit_cost, reference_type, reference_id,
    reference_no, date, is_posted, posted_at, created_at)
  SELECT 'purchase', 100 + i, 'WH-MAIN', (i / 2) % 20, 5, 'purchase', 1, 'PUR-1', '2025-01-02', 1, '2025-01-02 00:00:00',
    '2025-01-02 00:00:00' FROM c;
INSERT INTO users (user_id, last_name, first_name, status, api_enabled) VALUES ('70', 'Bench', 'API', 1, 1);
INSERT INTO user_login (user_id, username, user_type, status) VALUES ('70', 'bench', 1, 1);
INSERT INTO api_tokens (user_id, nombre, token_hash) VALUES ('70', 'b', '${hash}');
COMMIT;`);
}

// A company of N invoices in `dir` (its data folder is made here).
async function sembrarEmpresa(dir, N) {
  const srv = await startServer({ dir });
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
  } finally {
    await srv.stop('SIGTERM', { keepDir: true });
  }
  const db = join(dir, 'data', 'empresa.sqlite3');
  const t = process.hrtime.bigint();
  sembrarCatalogo(dir, N);
  sembrarCopias(db, N);
  console.log(`${N} facturas sembradas en ${(ms(t) / 1000).toFixed(1)} s; ` +
    sqlite(dir, "SELECT (SELECT COUNT(*) FROM acc_transaction) || ' asientos, ' || (SELECT COUNT(*) FROM stock_movement) || ' movimientos, ' || (SELECT COUNT(*) FROM product_information) || ' productos, ' || (SELECT page_count * page_size / 1048576 FROM pragma_page_count, pragma_page_size) || ' MiB'"));
  // The sums the triggers would have written: each month's net of the ledger.
  const dif = sqlite(dir, `SELECT COUNT(*) FROM (SELECT COAID, SUBSTR(VDate, 1, 4) a, CAST(SUBSTR(VDate, 6, 2) AS INTEGER) m, SUM(Debit) - SUM(Credit) n FROM acc_transaction WHERE ${APROBADA} GROUP BY 1, 2, 3) l
    LEFT JOIN acc_transaction_month s ON s.COAID = l.COAID AND s.anio = l.a AND s.mes = l.m WHERE s.COAID IS NULL OR abs(s.neto + s.compensacion - l.n) > 0.005`);
  if (dif !== '0') throw new Error(`sumas mensuales distintas del libro en ${dif} cuentas-mes`);
}

// What each route costs the server, and the statements that give the same
// answer. `ruta`, `sql` (the reference) or `contra` (a route as reference),
// `antes` (SQL run untimed before each request), `cabeceras`, `sinGzip`.
const signo = "CASE WHEN movement_type IN ('purchase','adjustment_add','return_customer','transfer_in') THEN quantity " +
  "WHEN movement_type IN ('sale','delivery','adjustment_remove','return_supplier','consumo','transfer_out') THEN -quantity ELSE 0 END";
// An API client as a program makes it: its key, and no compressed answers
// asked (pages are asked as a browser asks them, gzip accepted).
const API = [`authorization: Bearer ${CLAVE}`];
const COLS_FACTURA_LISTA = "i.invoice_id, i.invoice, i.customer_id, c.customer_name, i.total_amount, i.paid_amount, i.due_amount, i.date, i.is_draft, i.status, IFNULL(i.sales_by, '')";
const COLS_PRODUCTO_API = "IFNULL(product_id,''), IFNULL(product_name,''), TRIM(IFNULL(category_id,'')), IFNULL(unit,''), IFNULL(price,'0'), IFNULL(price_usd,''), IFNULL(currency_code,'VES'), IFNULL(tax,0), IFNULL(barcode,''), IFNULL(item_type,'venta'), IFNULL(default_warehouse_id,''), IFNULL(cost,'0')";
// The cursor the API writes for a name and an id: the name in hexadecimal,
// a point and the id.
const cursorMitad = (P) => `${Buffer.from(`Artículo ${String(Math.floor(P / 2)).padStart(7, '0')}`).toString('hex')}.1`;
const casos = (N) => {
  const mitad = Math.floor(N / 2);
  const P = Math.max(100, Math.floor(N / 10));
  return [
    { nombre: 'inicio (contra /health)', ruta: '/home', contra: '/health' },
    {
      nombre: 'lista de facturas, página 1', ruta: '/invoice/list/data?draw=1&start=0&length=25',
      sql: `SELECT COUNT(*) FROM invoice;
SELECT ${COLS_FACTURA_LISTA} FROM invoice i LEFT JOIN customer_information c ON c.customer_id = i.customer_id ORDER BY i.id DESC LIMIT 25;`,
    },
    {
      nombre: 'lista de facturas, página a la mitad', ruta: `/invoice/list/data?draw=2&start=${mitad}&length=25`,
      sql: `SELECT COUNT(*) FROM invoice;
SELECT ${COLS_FACTURA_LISTA} FROM invoice i LEFT JOIN customer_information c ON c.customer_id = i.customer_id ORDER BY i.id DESC LIMIT 25 OFFSET ${mitad};`,
    },
    {
      nombre: 'lista de facturas, página siguiente a la mitad', ruta: `/invoice/list/data?draw=3&start=${mitad + 25}&length=25`,
      sql: `SELECT COUNT(*) FROM invoice;
SELECT ${COLS_FACTURA_LISTA} FROM invoice i LEFT JOIN customer_information c ON c.customer_id = i.customer_id ORDER BY i.id DESC LIMIT 25 OFFSET ${mitad + 25};`,
    },
    {
      nombre: 'lista de productos, página 1', ruta: '/product/list/data?draw=1&start=0&length=25',
      sql: `SELECT COUNT(*) FROM product_information;
SELECT p.id, p.product_id, p.product_name, IFNULL(p.product_model,''), IFNULL(c.category_name,''), IFNULL(p.unit,''), IFNULL(p.price,''), IFNULL(p.status,1), p.item_type FROM (SELECT * FROM product_information ORDER BY id DESC LIMIT 25) p LEFT JOIN product_category c ON c.category_id = p.category_id ORDER BY p.id DESC;
SELECT h.product_id, SUM(h.quantity + h.compensation) FROM stock_on_hand h WHERE h.product_id IN (SELECT id FROM product_information ORDER BY id DESC LIMIT 25) GROUP BY h.product_id;`,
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
SELECT note_no, invoice_id, date, total_amount FROM credit_note WHERE customer_id = 1001 ORDER BY date DESC, id DESC LIMIT 500;
SELECT note_no, invoice_id, date, total_amount FROM debit_note WHERE customer_id = 1001 ORDER BY date DESC, id DESC LIMIT 500;
SELECT d.id, d.invoice_id, m.name, d.amount, d.collection_date, d.reference, d.notes FROM debt_collection d LEFT JOIN payment_method m ON m.id = d.payment_method_id WHERE d.customer_id = 1001 ORDER BY d.collection_date DESC, d.id DESC LIMIT 500;`,
    },
    {
      // What every API call costs before its own work: the key, its user's
      // level, its last use written, the answer.
      nombre: 'API, solo la clave (auth/verify)', ruta: '/api/v1/auth/verify', cabeceras: API, sinGzip: true,
      sql: `SELECT t.id, t.user_id, l.username, u.api_only, u.api_enabled, t.revoked, t.expires_at, u.status FROM api_tokens t JOIN users u ON u.user_id = t.user_id JOIN user_login l ON l.user_id = t.user_id WHERE t.token_hash = '${createHash('sha256').update(CLAVE).digest('hex')}' LIMIT 1;`,
    },
    {
      nombre: 'API productos, primera página', ruta: '/api/v1/productos?limit=200', cabeceras: API, sinGzip: true,
      sql: `SELECT ${COLS_PRODUCTO_API} FROM product_information WHERE status = 1 ORDER BY product_name LIMIT 200;`,
    },
    {
      // The page after the middle one of the catalogue, through the cursor
      // of the page before it (the name order of the seed is i * 7919 mod P).
      nombre: 'API productos, página por el cursor a la mitad', ruta: `/api/v1/productos?limit=200&cursor=${cursorMitad(P)}`,
      cabeceras: API, sinGzip: true,
      sql: `SELECT ${COLS_PRODUCTO_API} FROM product_information WHERE status = 1 AND (product_name, id) > ('Artículo ${String(Math.floor(P / 2)).padStart(7, '0')}', 0) ORDER BY product_name, id LIMIT 201;`,
    },
    {
      nombre: 'API facturas, primera página', ruta: '/api/v1/facturas', cabeceras: API, sinGzip: true,
      sql: `SELECT i.id, IFNULL(i.invoice_id,0), IFNULL(i.customer_id,0), IFNULL(c.customer_name,''), IFNULL(i.total_amount,0), IFNULL(i.paid_amount,0), IFNULL(i.due_amount,0), IFNULL(i.date,''), IFNULL(i.is_draft,''), IFNULL(i.status,0), IFNULL(i.control_no,''), IFNULL(i.series,''), IFNULL(i.is_anulled,0) FROM invoice i JOIN customer_information c ON c.customer_id = i.customer_id ORDER BY i.id DESC LIMIT 200;`,
    },
    {
      nombre: 'API una factura', ruta: `/api/v1/facturas/${1000 + mitad}`, cabeceras: API, sinGzip: true,
      sql: `SELECT id, invoice_id, customer_id, total_amount, paid_amount, due_amount, date, control_no, series, is_anulled FROM invoice WHERE invoice_id = ${1000 + mitad} OR id = ${1000 + mitad} ORDER BY id DESC LIMIT 1;
SELECT d.product_id, p.product_id, d.description, d.quantity, d.rate, d.total_price FROM invoice_details d LEFT JOIN product_information p ON p.product_id = d.product_id WHERE d.invoice_id = (SELECT id FROM invoice WHERE invoice_id = ${1000 + mitad} OR id = ${1000 + mitad} ORDER BY id DESC LIMIT 1);`,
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
  ].filter((x) => x.nombre.includes(process.env.CASOS || ''));
};

function archivoDeCasos(lista, destino) {
  let t = '';
  for (const c of lista) {
    t += `@caso ${c.nombre}\n@ruta ${c.ruta}\n`;
    for (const h of c.cabeceras || []) t += `@cabecera ${h}\n`;
    if (c.antes) t += `@antes ${c.antes}\n`;
    if (c.contra) t += `@contra ${c.contra}\n`;
    if (c.sinGzip) t += '@sin-gzip\n';
    t += `${c.sql || ''}\n`;
  }
  writeFileSync(destino, t);
}

// The company of N invoices: kept under DATOS when given, else temporary.
async function empresa(N) {
  if (!process.env.DATOS) {
    const dir = tempDir();
    await sembrarEmpresa(dir, N);
    return { dir, temporal: true };
  }
  const dir = join(resolve(process.env.DATOS), `escala-${N}`);
  if (!existsSync(join(dir, 'sembrada'))) {
    const obra = `${dir}.sembrando`;
    rmSync(obra, { recursive: true, force: true });
    mkdirSync(obra, { recursive: true });
    await sembrarEmpresa(obra, N);
    writeFileSync(join(obra, 'sembrada'), `${new Date().toISOString()}\n`);
    rmSync(dir, { recursive: true, force: true });
    renameSync(obra, dir);
  }
  return { dir, temporal: false };
}

// The server on a kept company: started here rather than by the tests'
// harness, which gives a start 20 s and removes the folder of a server that
// did not answer (a 3 GB company's start-up check takes longer on a loaded
// machine). Never removes anything.
async function arrancar(dir) {
  const puerto = 20000 + Math.floor(Math.random() * 20000);
  const proc = spawn(BIN, ['--puerto', String(puerto)], { cwd: dir, stdio: 'ignore', env: { ...process.env, TZ: 'America/Caracas' } });
  let salio = false;
  proc.on('exit', () => { salio = true; });
  const url = `http://127.0.0.1:${puerto}`;
  const hasta = Date.now() + 600000;
  for (;;) {
    if (salio) throw new Error(`kovra2 terminó al arrancar en ${dir}`);
    try { if ((await fetch(url + '/health')).status === 200) break; } catch { /* not yet */ }
    if (Date.now() > hasta) { proc.kill('SIGKILL'); throw new Error(`kovra2 no respondió en ${dir}`); }
    await new Promise((r) => setTimeout(r, 100));
  }
  return {
    url, port: puerto, proc,
    stop: () => new Promise((r) => { if (salio) r(); else { proc.on('exit', r); proc.kill('SIGTERM'); } }),
  };
}

// The server checks its whole file in the background after it answers
// (seconds of CPU on a big company); a case measured meanwhile shares the
// machine with that check. Waits until the database settings page no
// longer says the check is running.
async function esperarComprobacion(url, cookie) {
  const t = process.hrtime.bigint();
  const hasta = Date.now() + 1800000;
  for (;;) {
    const r = await fetch(url + '/settings/database', { headers: { cookie } });
    const html = await r.text();
    if (r.status !== 200) throw new Error(`/settings/database respondió ${r.status}`);
    if (!html.includes('comprobando (se verifica en segundo plano')) break;
    if (Date.now() > hasta) throw new Error('la comprobación de la base no terminó en 30 min');
    await new Promise((r) => setTimeout(r, 250));
  }
  console.log(`comprobación de fondo terminada tras ${(ms(t) / 1000).toFixed(1)} s más`);
}

const f = (x, d = 1) => x.toFixed(d);
const resultados = {};
for (const N of TAMANOS) {
  const { dir, temporal } = await empresa(N);
  // Migrations new to a kept company first (at 1,000,000 invoices a new
  // kept figure takes longer to fill than a start waits for /health).
  const m0 = process.hrtime.bigint();
  execFileSync(BIN, ['--migrate'], { cwd: dir, stdio: 'ignore', env: { ...process.env, TZ: 'America/Caracas' } });
  console.log(`migraciones: ${(ms(m0) / 1000).toFixed(1)} s`);
  const t0 = process.hrtime.bigint();
  const srv = temporal ? await startServer({ dir }) : await arrancar(dir);
  console.log(`arranque hasta /health: ${(ms(t0) / 1000).toFixed(1)} s`);
  try {
    const c = await entrar(srv.url);
    await esperarComprobacion(srv.url, c.cookieHeader());
    const archivo = join(dir, 'casos.txt');
    archivoDeCasos(casos(N), archivo);
    console.log(`\n${N} facturas (${dir})`);
    const salida = execFileSync(MEDIDOR, [join(dir, 'data', 'empresa.sqlite3'), String(srv.port), c.cookieHeader(),
      String(srv.proc.pid), archivo, String(RUNS)], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
    for (const l of salida.trim().split('\n')) {
      if (l.startsWith('#memoria')) {
        const [, antes, despues] = l.split('\t');
        console.log(`memoria del servidor: ${antes} MB antes del primer caso, ${despues} MB después del último`);
        continue;
      }
      const [nombre, ours, ref, razon, min, max, pico, queda, bytes] = l.split('\t');
      (resultados[nombre] ||= {})[N] = { ours: Number(ours), razon: Number(razon) };
      console.log(`${nombre.padEnd(46)} nuestro ${f(Number(ours), 2).padStart(9)} ms  referencia ${f(Number(ref), 2).padStart(9)} ms  ` +
        `razón ${f(Number(razon), 2)} (${f(Number(min), 2)}-${f(Number(max), 2)})  memoria +${pico} MB, queda +${queda} MB  ` +
        `${(Number(bytes) / 1024).toFixed(0)} KiB`);
    }
  } finally {
    await (temporal ? srv.stop('SIGTERM') : srv.stop());
  }
}
if (TAMANOS.length > 1) {
  console.log(`\nserie (ms nuestro, razón): ${TAMANOS.join(' / ')}`);
  for (const [nombre, por] of Object.entries(resultados))
    console.log(`${nombre.padEnd(46)} ${TAMANOS.map((n) => por[n] ? `${f(por[n].ours, 2)} ms ${f(por[n].razon, 2)}` : '-').join('  |  ')}`);
}
const bajos = Object.entries(resultados).filter(([n, por]) => Object.values(por).some((x) => x.razon < (n.startsWith('inicio') ? 0.25 : 0.5)));
if (bajos.length) console.log(`bajo la meta: ${bajos.map(([n]) => n).join(', ')}`);
process.exitCode = bajos.length ? 1 : 0;
