// Soak: invoices saved by several clients at once for a while, with disk
// faults switched on and off at random (the database's WAL and the journal;
// write and sync; full disk and I/O error) and the server killed and started
// again now and then. At the end, with the faults gone and one more restart:
//   - an invoice answered 2xx is there exactly once, one refused with the
//     disk's message not at all, any other (cut by a kill) at most once;
//   - invoice and control numbers run without a gap or a repeat;
//   - the ledger balances, and each product's stock is what the invoices left.
// KOVRA_SOAK_S sets the length (default 40 s); KOVRA_SOAK_SEMILLA replays a run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { appendFileSync, existsSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { BIN, startServer, sqlite, tempDir } from './harness.mjs';
import { entrarComo, enviar, esperarRecuperacion, FIXTURE_BIN } from './crash.mjs';
import { cincoRenglones, sembrar } from './invoice-support.mjs';

const LIB = process.env.KOVRA_FALLAS_LIB || resolve(dirname(FIXTURE_BIN), 'libkovra-fallas.so');
const MENSAJE = /^(El disco está lleno|Error de escritura en el disco): /;
const DURACION_MS = Number(process.env.KOVRA_SOAK_S || 40) * 1000;
const UNIDADES = 1_000_000;
const FALLAS = [
  'empresa.sqlite3-wal write 1 ENOSPC', 'empresa.sqlite3-wal write 1 EIO',
  '.journal write 1 ENOSPC', '.journal write 1 EIO', '.journal fsync 1 ENOSPC', '.journal fsync 1 EIO',
  '.journal write 3 ENOSPC', 'empresa.sqlite3-wal write 4 ENOSPC',
];

function azar(semilla) {
  let a = semilla >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

test('aguante: facturas con fallas de disco al azar y caídas', { skip: !existsSync(LIB) && `falta ${LIB}`, timeout: DURACION_MS + 240_000 }, async () => {
  const semilla = Number(process.env.KOVRA_SOAK_SEMILLA || Date.now() % 1e9);
  // Printed before anything can fail, so any failure (not only the final
  // checks, which name it too) can be replayed.
  console.log(`# KOVRA_SOAK_SEMILLA=${semilla} replays this run`);
  const r = azar(semilla);
  const control = join(tempDir('kovra2-aguante-'), 'control');
  writeFileSync(control, '');
  const env = { LD_PRELOAD: LIB, KOVRA_FALLAS: control };
  let srv = await startServer({ bin: BIN, env });
  const { dir } = srv;
  // Every server's output, for the failure message.
  const salida = join(dirname(control), 'salida.log');
  const guardarSalida = () => appendFileSync(salida, `---- servidor\n${srv.stdout}${srv.stderr}`);
  sembrar(dir, UNIDADES);
  const estado = [];
  let siguiente = 0;
  const mandar = async (c) => {
    const i = siguiente++;
    estado[i] = { status: 0, error: 'sin respuesta' };
    let plazo;
    try {
      const res = await Promise.race([
        enviar(c, { path: '/invoice/save', body: cincoRenglones({ nota: `aguante ${i}` }).toString(),
          headers: { 'content-type': 'application/x-www-form-urlencoded' } }),
        new Promise((_, no) => { plazo = setTimeout(() => no(new Error('60 s sin respuesta')), 60_000); }),
      ]);
      const cuerpo = await res.text();
      let error = '';
      try { error = JSON.parse(cuerpo).error ?? ''; } catch { /* a page, not JSON */ }
      estado[i] = { status: res.status, error };
    } catch (e) {
      estado[i] = { status: 0, error: String(e) };
    } finally {
      clearTimeout(plazo);
    }
  };
  try {
    const fin = Date.now() + DURACION_MS;
    let rondas = 0, caidas = 0;
    while (Date.now() < fin) {
      rondas++;
      const clientes = await Promise.all([0, 1, 2, 3].map(() => entrarComo(srv.url)));
      const rafaga = clientes.map(async (c) => { for (let k = 0; k < 3; k++) await mandar(c); });
      // A fault comes at some moment of the burst and goes a little later
      // (a refused save holds the ones behind it until the disk frees).
      if (r() < 0.6) {
        const falla = FALLAS[Math.floor(r() * FALLAS.length)];
        await new Promise((ok) => setTimeout(ok, Math.floor(r() * 60)));
        writeFileSync(control, falla + '\n');
        setTimeout(() => writeFileSync(control, ''), 100 + Math.floor(r() * 700));
      }
      if (r() < 0.3) {
        // Killed mid-burst; the requests in flight end without an answer.
        await new Promise((ok) => setTimeout(ok, Math.floor(r() * 40)));
        await srv.stop('SIGKILL', { keepDir: true });
        guardarSalida();
        caidas++;
        await Promise.allSettled(rafaga);
        writeFileSync(control, '');
        srv = await startServer({ bin: BIN, dir, env });
        await esperarRecuperacion(srv);
      } else {
        await Promise.all(rafaga);
        assert.equal(srv.exited, null, 'el servidor sigue vivo');
      }
    }
    writeFileSync(control, '');
    await srv.stop('SIGTERM', { keepDir: true });
    guardarSalida();
    srv = await startServer({ bin: BIN, dir });
    await esperarRecuperacion(srv);
    guardarSalida();

    const veces = new Map(sqlite(dir, "SELECT description, COUNT(*) FROM invoice_details WHERE description LIKE 'aguante %' GROUP BY description")
      .trim().split('\n').filter(Boolean).map((l) => { const [d, n] = l.split('|'); return [Number(d.slice(8)), Number(n)]; }));
    const faltas = [];
    let acusadas = 0;
    estado.forEach(({ status, error }, i) => {
      const n = veces.get(i) ?? 0;
      const acusada = status >= 200 && status < 300;
      if (acusada) acusadas++;
      const rechazada = !acusada && MENSAJE.test(error);
      if (acusada ? n !== 1 : rechazada ? n !== 0 : n > 1) faltas.push(`${i} (${status} ${error}): ${n} veces`);
    });
    assert.deepEqual(faltas, [], `semilla ${semilla}: cada factura acusada una vez, ninguna rechazada guardada (salida: ${salida})`);
    assert.ok(acusadas > 0, `semilla ${semilla}: ninguna factura se guardó en ${rondas} rondas (${caidas} caídas)`);

    const n = Number(sqlite(dir, 'SELECT COUNT(*) FROM invoice'));
    assert.equal(sqlite(dir, "SELECT MIN(invoice) || '-' || MAX(invoice) || '-' || COUNT(DISTINCT invoice) FROM invoice").trim(),
      `1000-${1000 + n - 1}-${n}`, `semilla ${semilla}: números de factura`);
    assert.equal(sqlite(dir, 'SELECT MAX(CAST(substr(control_no, 4) AS INTEGER)) || \'-\' || COUNT(DISTINCT control_no) FROM invoice').trim(),
      `${n}-${n}`, `semilla ${semilla}: números de control`);
    assert.equal(sqlite(dir, "SELECT printf('%.2f', COALESCE(SUM(Debit), 0) - COALESCE(SUM(Credit), 0)) FROM acc_transaction").trim(),
      '0.00', `semilla ${semilla}: el mayor cuadra`);
    for (let p = 1; p <= 5; p++) {
      assert.equal(Number(sqlite(dir, `SELECT COALESCE(SUM(quantity), 0) FROM invoice_details d JOIN product_information p
        ON p.product_id = d.product_id WHERE p.id = ${p}`)), p * n, `semilla ${semilla}: unidades vendidas de P${p}`);
      assert.equal(Number(sqlite(dir, `SELECT COALESCE(SUM(CASE WHEN movement_type = 'purchase' THEN quantity ELSE -ABS(quantity) END), 0)
        FROM stock_movement WHERE product_id = ${p}`)), UNIDADES - p * n, `semilla ${semilla}: existencia de P${p}`);
    }
  } finally {
    await srv.stop();
  }
});
