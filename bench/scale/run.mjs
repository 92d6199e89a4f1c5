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
import { entrar } from '../invoice/comun.mjs';
import { CLAVE, sembrarEmpresa } from './sembrar.mjs';

const raiz = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const TAMANOS = (process.argv.length > 2 ? process.argv.slice(2) : [process.env.INVOICES || 100000]).map(Number);
const RUNS = Number(process.env.RUNS || 3);
const MES = { desde: '2026-06-01', hasta: '2026-06-30' };
const APROBADA = "IsAppove IN ('1','yes','Yes','Approved','approved')";
const MEDIDOR = process.env.BENCH_ESCALA || join(raiz, 'build/release/bench/scale/bench_escala');

const ms = (t) => Number(process.hrtime.bigint() - t) / 1e6;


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
// One invoice more with the next number, as a save appends it.
const FACTURA_NUEVA = `INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount,
  sales_by, invoice_details, status, payment_type, is_draft, is_anulled) SELECT MAX(invoice_id) + 1, MAX(invoice) + 1, 1001,
  '2026-12-27', 10, 10, 0, '1', '', 1, 1, 'no', 0 FROM invoice;`.replace(/\n\s*/g, ' ');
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
    // The same deep page with an invoice saved before every request (its
    // triggers fire as a save's do; every row distinct): a new invoice goes
    // before every page and moves no kept page place. Then the same with the
    // list's second mark taken away, as every save dropped the places before.
    {
      nombre: 'lista de facturas, página a la mitad tras una factura nueva', ruta: `/invoice/list/data?draw=4&start=${mitad}&length=25`,
      antes: FACTURA_NUEVA,
      sql: `SELECT COUNT(*) FROM invoice;
SELECT ${COLS_FACTURA_LISTA} FROM invoice i LEFT JOIN customer_information c ON c.customer_id = i.customer_id ORDER BY i.id DESC LIMIT 25 OFFSET ${mitad};`,
    },
    {
      nombre: 'lista de facturas, mitad tras factura nueva, sin marca (antes)', ruta: `/invoice/list/data?draw=5&start=${mitad}&length=25`,
      antes: `UPDATE dashboard_conteo SET movidas = NULL WHERE tabla = 'invoice'; ${FACTURA_NUEVA}`,
      sql: `SELECT COUNT(*) FROM invoice;
SELECT ${COLS_FACTURA_LISTA} FROM invoice i LEFT JOIN customer_information c ON c.customer_id = i.customer_id ORDER BY i.id DESC LIMIT 25 OFFSET ${mitad};`,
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
      // The lines are keyed by the invoice's row id written as text: the
      // subquery's integer must be cast for the reference to use the lines'
      // index, as the server's own statement does (without it SQLite scans
      // every line and the reference measures the scan).
      nombre: 'API una factura', ruta: `/api/v1/facturas/${1000 + mitad}`, cabeceras: API, sinGzip: true,
      sql: `SELECT id, invoice_id, customer_id, total_amount, paid_amount, due_amount, date, control_no, series, is_anulled FROM invoice WHERE invoice_id = ${1000 + mitad} OR id = ${1000 + mitad} ORDER BY id DESC LIMIT 1;
SELECT d.product_id, p.product_id, d.description, d.quantity, d.rate, d.total_price FROM invoice_details d LEFT JOIN product_information p ON p.product_id = d.product_id WHERE d.invoice_id = CAST((SELECT id FROM invoice WHERE invoice_id = ${1000 + mitad} OR id = ${1000 + mitad} ORDER BY id DESC LIMIT 1) AS TEXT);`,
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
