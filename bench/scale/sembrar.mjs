// The grown company of the scale benchmark, also used by the end-to-end
// memory test: the real server saves two one-line invoices (one cash, one on
// credit, 16 % VAT); the sqlite3 shell then copies them, with every row the
// server wrote for them, over the three years ending yesterday and 1,000
// customers, and adds a tenth as many products as invoices and an API key.
// See run.mjs for what each table holds.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { join } from 'node:path';
import { startServer, sqlite } from '../../tests/e2e/harness.mjs';
import { sembrar } from '../../tests/e2e/invoice-support.mjs';
import { conTasa, entrar } from '../invoice/comun.mjs';

const CLIENTES = 1000;
const APROBADA = "IsAppove IN ('1','yes','Yes','Approved','approved')";
export const CLAVE = 'kovra2_api_' + '0f'.repeat(32);
const ms = (t) => Number(process.hrtime.bigint() - t) / 1e6;

// Yesterday's date in the local time zone (the server's TZ), YYYY-MM-DD.
export function ayer() {
  const d = new Date(Date.now() - 86400000);
  const dos = (x) => String(x).padStart(2, '0');
  return `${d.getFullYear()}-${dos(d.getMonth() + 1)}-${dos(d.getDate())}`;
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
function sembrarCopias(db, N) {
  const t = '(1 + n.i % 2)';
  const fila = '(2 + n.i)';
  const numero = '(1001 + n.i)';
  // Three years ending yesterday: a seeded invoice dated after today would
  // make the series refuse every new one (its dates never go back).
  const fecha = `date('${ayer()}', '-' || ((${N - 2} - n.i) * 1095 / ${N}) || ' days')`;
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
export async function sembrarEmpresa(dir, N) {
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
