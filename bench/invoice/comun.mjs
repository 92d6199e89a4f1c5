// What the invoice benchmarks share: logging in, and one keep-alive HTTP/1.1
// connection per submitter that writes each request in one piece and reads
// the answer by its Content-Length. fetch() costs the client 1-4 ms per
// request on a loaded machine (more than the server's own work on a small
// request), which would measure the client instead of the save path; the
// timed loops of the save benches go through the compiled client
// (`enviarTodos`), which spends microseconds where this one spends 0.5-0.7 ms.
import { execFileSync } from 'node:child_process';
import { closeSync, existsSync, fdatasyncSync, mkdirSync, mkdtempSync, openSync, readFileSync, readdirSync, rmSync, writeFileSync,
  writeSync } from 'node:fs';
import net from 'node:net';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { BIN, sqlite, startServer } from '../../tests/e2e/harness.mjs';
import { entrarComo } from '../../tests/e2e/crash.mjs';
import { cincoRenglones, sembrar } from '../../tests/e2e/invoice-support.mjs';

const raiz = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

// A logged-in administrator's client (session and anti-forgery cookies).
export const entrar = (url) => entrarComo(url);

export class Conexion {
  // `cabeceras`: the headers sent with every request besides Host and the
  // body's type and length.
  constructor(port, cabeceras, tipo = 'application/x-www-form-urlencoded') {
    this.port = port; this.tipo = tipo;
    this.cabeceras = Object.entries(cabeceras).map(([k, v]) => `${k}: ${v}\r\n`).join('');
    this.buf = Buffer.alloc(0); this.espera = null;
  }
  // A logged-in browser's connection: its session cookie and anti-forgery token.
  static async de(url, client) {
    const c = new Conexion(Number(new URL(url).port),
      { Cookie: client.cookieHeader(), 'X-CSRF-Token': client.cookies.get('kovra_csrf') });
    await c.abrir();
    return c;
  }
  // Any other client: JSON bodies with the given headers (a till's token).
  static async json(url, cabeceras) {
    const c = new Conexion(Number(new URL(url).port), cabeceras, 'application/json');
    await c.abrir();
    return c;
  }
  abrir() {
    return new Promise((res, rej) => {
      this.s = net.connect(this.port, '127.0.0.1', res);
      this.s.setNoDelay(true);
      this.s.on('error', (e) => { if (this.espera) this.espera.rej(e); else rej(e); });
      this.s.on('data', (d) => { this.buf = Buffer.concat([this.buf, d]); this.leer(); });
      // A connection the server closed (idle too long, say) fails the
      // request waiting on it instead of leaving it unanswered.
      this.s.on('close', () => { if (this.espera) this.espera.rej(new Error(`conexión cerrada por el servidor (puerto ${this.port})`)); });
    });
  }
  leer() {
    if (!this.espera) return;
    const fin = this.buf.indexOf('\r\n\r\n');
    if (fin < 0) return;
    const cab = this.buf.subarray(0, fin).toString('latin1');
    const m = /\r\ncontent-length:\s*(\d+)/i.exec(cab);
    if (!m) { this.espera.rej(new Error(`respuesta sin Content-Length: ${cab}`)); return; }
    const total = fin + 4 + Number(m[1]);
    if (this.buf.length < total) return;
    const status = Number(cab.split(' ')[1]);
    const cuerpo = this.buf.subarray(fin + 4, total).toString('utf8');
    this.buf = this.buf.subarray(total);
    const { res } = this.espera;
    this.espera = null;
    res({ status, cuerpo });
  }
  post(path, cuerpo) {
    const b = Buffer.from(cuerpo);
    const req = `POST ${path} HTTP/1.1\r\nHost: 127.0.0.1:${this.port}\r\n${this.cabeceras}` +
      `Content-Type: ${this.tipo}\r\nContent-Length: ${b.length}\r\n\r\n`;
    return new Promise((res, rej) => {
      this.espera = { res, rej };
      this.s.write(Buffer.concat([Buffer.from(req, 'latin1'), b]));
    });
  }
  cerrar() { this.s.destroy(); }
}

// utime + stime of a process, in milliseconds (clock ticks of 10 ms).
export const cpuMs = (pid) => readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ').slice(11, 13)
  .reduce((a, b) => a + Number(b), 0) * 10;

// The same for each thread of the process: Map of thread id → ms.
export function cpuHilos(pid) {
  const out = new Map();
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try { out.set(tid, cpuMs(`${pid}/task/${tid}`)); } catch { /* the thread ended */ }
  }
  return out;
}
// The CPU of the busiest thread between two readings of cpuHilos: with many
// submitters, the thread that applies the commands (the single writer).
export function hiloMasOcupado(antes, despues) {
  let max = 0;
  for (const [tid, ms] of despues) max = Math.max(max, ms - (antes.get(tid) ?? 0));
  return max;
}

// Every body of `cuerpos` posted to `ruta` by the compiled client
// (bench/common/cliente_http.cpp), over one keep-alive connection per
// logged-in client of `clientes`, the connections taking the bodies in turn;
// answers the seconds from the first request to the last answer, and throws
// unless every answer was a 200 saying "status":1. Environment:
// BENCH_CLIENTE (default build/release/bench/common/bench_cliente_http).
export function enviarTodos({ url, clientes, ruta, cuerpos, tipo = 'application/x-www-form-urlencoded' }) {
  const bin = process.env.BENCH_CLIENTE || join(raiz, 'build/release/bench/common/bench_cliente_http');
  const dir = mkdtempSync(join(tmpdir(), 'bench-cliente-'));
  try {
    writeFileSync(join(dir, 'cuerpos'), cuerpos.join('\n') + '\n');
    const cabeceras = clientes.map((c, k) => {
      const f = join(dir, `cabeceras${k}`);
      writeFileSync(f, `Cookie: ${c.cookieHeader()}\r\nX-CSRF-Token: ${c.cookies.get('kovra_csrf')}\r\n`);
      return f;
    });
    const salida = execFileSync(bin, [String(new URL(url).port), ruta, tipo, join(dir, 'cuerpos'), ...cabeceras],
      { encoding: 'utf8' });
    return Number(salida);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// One five-line invoice through POST /invoice/save; throws unless saved as a
// new document (a body posted again is answered from the first save and
// writes nothing: callers number their bodies so that none repeats).
export async function enviar(con, i) {
  const { status, cuerpo } = await con.post('/invoice/save', cincoRenglones({ nota: `bench ${i}` }).toString());
  let d = {};
  try { d = JSON.parse(cuerpo); } catch { /* reported below */ }
  if (status !== 200 || d.status !== 1 || d.duplicado) throw new Error(`factura ${i}: ${status} ${cuerpo.slice(0, 300)}`);
}

// A company that has already issued `n` invoices like the benchmark's (five
// lines with VAT, cash): their invoice rows and lines, the three approved
// vouchers of each with their six ledger rows and links, the five stock
// movements, spread over the year before today, and the counters (invoice
// number, FACT series and control number, voucher numbers) moved past them,
// so the save path works on a grown book. One transaction through the
// sqlite3 tool, while the server runs (as the seeding of the tests does).
// The orchestrator's own tables and the audit chain are not grown: their
// reads are by key. The log is copied into the database file and cut
// afterwards, as on a company that grew over months: left in the log, the
// seed's one transaction (4 GB for 1,000,000 invoices) would be copied by
// the server's checkpoints under the measured saves.
export function sembrarHistoria(dir, n) {
  if (!n) return;
  const dias = (i) => `date('2026-01-01', '+' || ((${i} - 1) * 350 / ${n}) || ' days')`;
  sqlite(dir, `
    BEGIN;
    CREATE TEMP TABLE n (i INTEGER PRIMARY KEY);
    WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < ${n}) INSERT INTO n SELECT i FROM c;
    CREATE TEMP TABLE linea (k INTEGER PRIMARY KEY);
    INSERT INTO linea VALUES (1), (2), (3), (4), (5);
    INSERT INTO invoice (id, invoice_id, customer_id, date, emission_time, cash_amount, card_amount, total_amount,
      paid_amount, due_amount, prevous_due, shipping_cost, invoice, is_online, currency, invoice_discount, total_discount,
      total_vat_amnt, total_tax, sales_by, invoice_details, is_credit, is_fixed, is_draft, is_dynamic, status,
      payment_type, control_no, customer_rif, series, igtf_amount, igtf_rate, is_anulled, cash_session_id, warehouse_id,
      currency_code, exchange_rate, total_amount_usd, exchange_rate_source)
      SELECT i, 1999999 + i, 7, ${dias('i')}, '10:00:00', 0, 0, 638, 638, 0, 0, 0, 1999999 + i, 1, 'VES', 0, 0, 88, 0,
        1, 'Kovra', 1, 1, 'no', 0, 1, 1, '00-' || printf('%08d', i), 'V12345678', 'FACT', 0, 3, 0, 0, 'WH-MAIN', 'VES',
        1, 0, 'BCV' FROM n;
    INSERT INTO invoice_details (invoice_details_id, invoice_id, product_id, serial_no, description, quantity, rate,
      total_price, discount, discount_per, price_list_id, discount_pct, discount_amount, base_price, vat_amnt,
      vat_amnt_per, tax, paid_amount, due_amount, status)
      SELECT printf('H%08dL%d', i, k), i, 'P' || k, '', '', k, 10 * k, 10 * k * k, 0, '0.00', 1, 0, 0, 10 * k,
        round(10 * k * k * 0.16, 2), '16.00', 0, 638, 0, 1 FROM n, linea;
    INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, unit_cost, reference_type,
      reference_id, reference_no, date, is_posted, posted_at, created_at)
      SELECT 'sale', k, 'WH-MAIN', k, 10 * k, 'invoice', i, 'INV-' || i, ${dias('i')}, 1, ${dias('i')}, ${dias('i')}
      FROM n, linea;
    CREATE TEMP TABLE asiento (v INTEGER PRIMARY KEY, coa INTEGER, contra INTEGER, monto REAL, narr TEXT);
    INSERT INTO asiento VALUES (1, 1020101, 3010301, 638, 'Comprobante de venta'), (2, 4010101, 1020401, 137.5,
      'Comprobante de costo de ventas'), (3, 3010301, 5020701, 88, 'Clasificación de IVA repercutido');
    INSERT INTO acc_vaucher (id, fyear, VNo, Vtype, referenceNo, VDate, COAID, Narration, isHonour, ledgerComment,
      Debit, Credit, RevCodde, subType, isApproved, CreateBy, CreateDate, approvedBy, approvedDate, isyearClosed,
      status, currency_code, exchange_rate)
      SELECT 3 * (i - 1) + v, 1, 'JV-' || (3 * (i - 1) + v), 'JV', 1999999 + i, ${dias('i')}, coa, narr, 0, narr,
        monto, 0, contra, 1, 1, 1, ${dias('i')}, 1, ${dias('i')}, 0, 1, 'VES', 1 FROM n, asiento;
    INSERT INTO acc_transaction (vid, fyear, VNo, Vtype, referenceNo, VDate, COAID, Narration, isHonour,
      ledgerComment, Debit, Credit, StoreID, IsPosted, CreateBy, CreateDate, IsAppove, RevCodde, subType,
      currency_code, exchange_rate)
      SELECT 3 * (i - 1) + v, 1, 'JV-' || (3 * (i - 1) + v), 'JV', 1999999 + i, ${dias('i')}, CAST(coa AS TEXT), narr,
        0, narr, monto, 0, 0, '1', '1', ${dias('i')}, '1', contra, 1, 'VES', 1 FROM n, asiento;
    INSERT INTO acc_transaction (vid, fyear, VNo, Vtype, referenceNo, VDate, COAID, Narration, isHonour,
      ledgerComment, Debit, Credit, StoreID, IsPosted, CreateBy, CreateDate, IsAppove, RevCodde, subType,
      currency_code, exchange_rate)
      SELECT 3 * (i - 1) + v, 1, 'JV-' || (3 * (i - 1) + v), 'JV', 1999999 + i, ${dias('i')}, CAST(contra AS TEXT),
        narr, 0, narr, 0, monto, 0, '1', '1', ${dias('i')}, '1', coa, 1, 'VES', 1 FROM n, asiento;
    INSERT INTO invoice_voucher (invoice_row_id, VNo) SELECT i, 'JV-' || (3 * (i - 1) + v) FROM n, asiento;
    INSERT INTO pos_counters (name, value, updated_at) VALUES ('invoice', 1999999 + ${n}, datetime('now')),
      ('voucher:JV', ${3 * n}, datetime('now'))
      ON CONFLICT (name) DO UPDATE SET value = excluded.value;
    UPDATE fiscal_series SET next_no = ${n + 1}, control_next = ${n + 1} WHERE code = 'FACT';
    COMMIT;
    PRAGMA wal_checkpoint(TRUNCATE);
  `);
}

// The folder of a stopped server holding the sample company grown by
// `sembrarHistoria(n)`, made once and kept: at 1,000,000 invoices the seed
// takes minutes and makes a 3-4 GB file, where copying the kept one takes
// seconds. Kept under HISTORIAS (default <tmp>/kovra-bench-historias) as
// facturas-<n>, and never written once made: each copy gets the binary's
// migrations newer than it (`copiarMigrada`), so two binaries alternated on
// one kept company each run on their own schema.
export async function historiaGuardada(n) {
  const dir = join(process.env.HISTORIAS || join(tmpdir(), 'kovra-bench-historias'), `facturas-${n}`);
  if (existsSync(join(dir, 'sembrada'))) return dir;
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  const srv = await startServer({ dir });
  try {
    sembrar(dir, 1e9);
    conTasa(dir);
    sembrarHistoria(dir, n);
  } finally {
    await srv.stop('SIGTERM', { keepDir: true });
  }
  writeFileSync(join(dir, 'sembrada'), `${new Date().toISOString()}\n`);
  return dir;
}

// A copy of a kept company's folder (or of its database file alone), its
// data written out before anything is timed: left dirty, gigabytes of it
// would go to the disk under the measured saves.
export function copiarGuardada(origen, destino) {
  execFileSync('cp', ['-a', '--', origen, destino]);
  execFileSync('find', [destino, '-type', 'f', '-exec', 'sync', '--', '{}', '+']);
  return destino;
}

// A copy of a kept company's folder with the binary's newer migrations
// applied to it (`kovra2 --migrate` in the copy), written out as above.
export function copiarMigrada(origen, destino) {
  copiarGuardada(origen, destino);
  execFileSync(BIN, ['--migrate'], { cwd: destino, stdio: 'ignore', env: { ...process.env, TZ: 'America/Caracas' } });
  execFileSync('find', [destino, '-type', 'f', '-exec', 'sync', '--', '{}', '+']);
  return destino;
}

// What the machine is doing the minute a figure is taken: the load average
// and how many 4 KiB write + fdatasync rounds the disk takes a second, in the
// folder given (1 s of it).
export function minuto(dir) {
  const f = join(dir, `.sincronias-${process.pid}`);
  const fd = openSync(f, 'w');
  const b = Buffer.alloc(4096, 1);
  let n = 0;
  const hasta = Date.now() + 1000;
  try {
    while (Date.now() < hasta) { writeSync(fd, b, 0, b.length, 0); fdatasyncSync(fd); n++; }
  } finally {
    closeSync(fd);
    rmSync(f, { force: true });
  }
  return { carga: loadavg()[0], sincronias: n };
}
export const textoMinuto = (m) => `carga ${m.carga.toFixed(1)}, disco ${m.sincronias} sincronías/s`;

// The server checks its whole file in the background after it answers
// (a minute or two of CPU at 1,000,000 invoices); a burst timed meanwhile
// would share the machine with it. Waits until the database settings page
// no longer says the check is running.
export async function esperarComprobacion(url, cookie) {
  const hasta = Date.now() + 1800000;
  for (;;) {
    const r = await fetch(url + '/settings/database', { headers: { cookie } });
    const html = await r.text();
    if (r.status !== 200) throw new Error(`/settings/database respondió ${r.status}`);
    if (!html.includes('comprobando (se verifica en segundo plano')) return;
    if (Date.now() > hasta) throw new Error('la comprobación de la base no terminó en 30 min');
    await new Promise((res) => setTimeout(res, 250));
  }
}

// The day's official USD rate, as a company that invoices has it (loaded
// from the central bank each morning): dated yesterday by UTC, so it is the
// latest rate for the company's date whatever its time zone.
export function conTasa(dir) {
  sqlite(dir, "INSERT INTO exchange_rate_daily (rate_date, currency, source, buy_rate, official_rate, is_parallel) " +
    "VALUES (date('now','-1 day'), 'USD', 'BCV', 36.5, 36.5, 0)");
}

// A copy of the company's database as it stands (the server may be running:
// the sqlite3 tool's online backup), for the raw reference to write into the
// same tables, starting from the same rows.
export function copiarEmpresa(dir, destino) {
  execFileSync('sqlite3', ['-cmd', '.timeout 10000', join(dir, 'data', 'empresa.sqlite3'), `.backup '${destino}'`]);
}

export const mediana = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const f0 = (x) => x.toFixed(0);

// Our runs against a reference's (same order, one each per run): the
// reference's median with its range, and the ratio of the medians with the
// range of the per-run ratios.
export function contra(nombre, ours, raw, unidad) {
  const ratios = ours.map((o, k) => o / raw[k]);
  const ratio = mediana(ours) / mediana(raw);
  return {
    ratio,
    texto: `${nombre} ${f0(mediana(raw))} ${unidad} (${f0(Math.min(...raw))}-${f0(Math.max(...raw))}), razón ${ratio.toFixed(2)} ` +
      `(por corrida ${Math.min(...ratios).toFixed(2)}-${Math.max(...ratios).toFixed(2)})`,
  };
}

// The runs of one save-path bench for 1 and for 16 submitters: each run
// saves through the server (`porHTTP(remitentes, copia)` answers
// {porSegundo, cpu} and leaves the seeded company's database in `copia`),
// then the same-tables reference on that copy and the minimal-schema one.
// Prints one line per number of submitters (`extra` adds to it) and
// answers whether a same-tables ratio is under 0.5.
export async function medirContraCrudo({ corridas, unidad, porDocumento, porHTTP, enEmpresa, porCrudo, extra = '' }) {
  let bajo = false;
  for (const remitentes of [1, 16]) {
    const ours = [], mismas = [], minimo = [], cpu = [], hilo = [];
    for (let k = 0; k < corridas; k++) {
      const dir = mkdtempSync(join(tmpdir(), 'bench-empresa-'));
      const m = minuto(dir);
      try {
        // A run on a kept grown company may name the reference's copy
        // itself (one copy the reference goes on writing into).
        const r = await porHTTP(remitentes, join(dir, 'empresa.sqlite3'));
        ours.push(r.porSegundo);
        cpu.push(r.cpu);
        if (r.hilo !== undefined) hilo.push(r.hilo);
        mismas.push(enEmpresa(remitentes, r.copia || join(dir, 'empresa.sqlite3')));
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
      minimo.push(porCrudo(remitentes));
      console.log(`  corrida ${k + 1}, ${remitentes} remitentes: kovra2 ${f0(ours[k])}, mismas tablas ${f0(mismas[k])} ` +
        `(razón ${(ours[k] / mismas[k]).toFixed(2)}), CPU ${cpu[k].toFixed(2)} ms` +
        `${hilo.length > k ? ` (hilo más ocupado ${hilo[k].toFixed(2)})` : ''}; ${new Date().toISOString().slice(11, 19)} UTC, ` +
        `${textoMinuto(m)}`);
    }
    const m = contra('SQLite FULL, mismas tablas', ours, mismas, unidad);
    const e = contra('SQLite FULL, esquema mínimo', ours, minimo, unidad);
    bajo ||= m.ratio < 0.5;
    console.log(`${String(remitentes).padStart(2)} remitentes: kovra2 ${f0(mediana(ours))} ${unidad} ` +
      `(${f0(Math.min(...ours))}-${f0(Math.max(...ours))}); ${m.texto}; ${e.texto}; ${extra}` +
      `CPU del servidor ${mediana(cpu).toFixed(2)} ms por ${porDocumento}` +
      (hilo.length ? `, su hilo más ocupado ${mediana(hilo).toFixed(2)} ms` : ''));
  }
  return bajo;
}
