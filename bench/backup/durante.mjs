// How long an invoice save takes through the server while a backup archive
// (POST /settings/database/backup: online copy, check, zip) or an SQL dump
// (POST /settings/backup/run) of the same company runs, against the same
// saves with nothing else running. One submitter saves five-line invoices
// back to back over keep-alive; each phase prints the saves' median, 99th
// percentile, longest and how many took over 50 ms, with the machine's load
// average beside it. Goal: p99 at most 1.5 times the idle one, none over
// 50 ms. Not part of CI.
//
//   node bench/backup/durante.mjs [facturas_previas]   (default 50000)
// Environment: KOVRA_BIN (default build/release/kovra2); CADA_MS (0): a save
// starts every that many milliseconds (a clerk's pace) instead of back to
// back; one that takes longer is followed at once. REPOSO_S (5): the idle
// phase's seconds; SOLO_RESPALDO=1 leaves the SQL dump out. EMPRESA=folder
// keeps the seeded company there (seeded on the first run, 4-12 minutes at
// 1,000,000) and starts each later run on a copy of it, once the server's
// start-up check of the copied file has ended. LENTAS=file writes there each
// save over 40 ms (LENTAS_MS=0: every save) with its wall-clock start (ms
// since the epoch) and each phase's start, to lay beside a trace of the
// server or of the disk.
// Before each phase and after the last, the disk's own sync rate: 4 KiB
// written and fdatasync'd in a loop for one second, in the folder of the
// server's data.
import { execFileSync } from 'node:child_process';
import { appendFileSync, closeSync, existsSync, fdatasyncSync, openSync, readdirSync, readFileSync, rmSync, statSync, writeSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { startServer, tempDir } from '../../tests/e2e/harness.mjs';
import { sembrar } from '../../tests/e2e/invoice-support.mjs';
import { cincoRenglones } from '../../tests/e2e/invoice-support.mjs';
import { Conexion, conTasa, entrar, sembrarHistoria } from '../invoice/comun.mjs';

const previas = Number(process.argv[2] || 50000);
const cadaMs = Number(process.env.CADA_MS || 0);
const reposo = Number(process.env.REPOSO_S || 5);
const guardada = process.env.EMPRESA;
const sembrada = guardada && join(guardada, `sembrada-${previas}`);
if (guardada && !existsSync(sembrada)) {
  const s = await startServer({ dir: guardada });
  try {
    sembrarEmpresa(s.dir);
  } finally {
    await s.stop('SIGTERM', { keepDir: true });
  }
  writeFileSync(sembrada, new Date().toISOString());
}
let srv;
if (guardada) {
  const dir = tempDir();
  // Its folder of archives too: the automatic archive made while it was
  // seeded is less than a day old, so the server's scheduler does not start
  // one two minutes after the start, beside the phases timed here.
  execFileSync('cp', ['-a', join(guardada, 'data'), join(guardada, 'backup'), dir]);
  // The kept file's pages would stay in the page cache beside the copy's:
  // read again without keeping them (dd's nocache lets them go), so the
  // cache holds what a running server's would.
  execFileSync('dd', [`if=${join(guardada, 'data', 'empresa.sqlite3')}`, 'of=/dev/null', 'bs=8M', 'iflag=nocache',
    'status=none']);
  srv = await startServer({ dir });
} else {
  srv = await startServer();
  sembrarEmpresa(srv.dir);
}
function sembrarEmpresa(dir) {
  sembrar(dir, 1e9);
  conTasa(dir);
  sembrarHistoria(dir, previas);
}
// The server checks its whole file in the background after it answers: a
// copied company's check reads gigabytes beside the saves. Its end is a line
// of the server's log.
async function esperarComprobacion() {
  const hasta = Date.now() + 1800000;
  const log = join(srv.dir, 'logs', 'kovra2.log');
  while (!(existsSync(log) && readFileSync(log, 'utf8').includes('comprobación de la base'))) {
    if (Date.now() > hasta) throw new Error('la comprobación de la base no terminó en 30 min');
    await new Promise((r) => setTimeout(r, 250));
  }
}
const lentasArchivo = process.env.LENTAS;
const lentasMs = Number(process.env.LENTAS_MS ?? 40);
if (lentasArchivo) writeFileSync(lentasArchivo, '');
const anotar = (linea) => { if (lentasArchivo) appendFileSync(lentasArchivo, linea + '\n'); };
// Syncs a second the disk takes right now (nothing of the server's is timed
// meanwhile).
function sincroniasPorSegundo() {
  const ruta = join(srv.dir, 'data', 'sonda-de-sincronias');
  const fd = openSync(ruta, 'w');
  const bloque = Buffer.alloc(4096, 1);
  let n = 0;
  const hasta = performance.now() + 1000;
  try {
    while (performance.now() < hasta) {
      writeSync(fd, bloque, 0, bloque.length, 0);
      fdatasyncSync(fd);
      n++;
    }
  } finally {
    closeSync(fd);
    rmSync(ruta, { force: true });
  }
  return n;
}
try {
  // The seed (or the copy) leaves gigabytes of pages for the kernel to write
  // out over the next half minute or more, and every save's sync meanwhile
  // waits behind them: on disk before anything is timed.
  execFileSync('sync');
  // Before the saves' connection opens: the server closes one left idle.
  if (guardada) await esperarComprobacion();
  const guardador = await Conexion.de(srv.url, await entrar(srv.url));
  const otroCliente = await entrar(srv.url);
  let i = 0;
  // A book seeded by SQL holds none of the figures the saves keep beside it:
  // the first save of each product reads its whole history once. These
  // saves are not timed, so the idle phase measures steady saves.
  for (let k = 0; k < 20; k++) {
    const { status, cuerpo } = await guardador.post('/invoice/save', cincoRenglones({ nota: `calentar ${k}` }).toString());
    if (status !== 200 || !cuerpo.includes('"status":1')) throw new Error(`factura: ${status} ${cuerpo.slice(0, 200)}`);
  }
  // Saves until `hasta` resolves (and one more second); their times in ms.
  async function guardarMientras(hasta) {
    let fin = false, extra = null;
    const trabajo = hasta.then((r) => { extra = Date.now() + 1000; return r; });
    const ms = [], lentas = [], inicios = [];
    const inicio = performance.now();
    let terminado = null;
    hasta.then(() => { terminado = performance.now() - inicio; });
    while (!fin) {
      const t0 = performance.now();
      const { status, cuerpo } = await guardador.post('/invoice/save', cincoRenglones({ nota: `durante ${i++}` }).toString());
      const t = performance.now() - t0;
      ms.push(t);
      inicios.push(t0);
      if (t > 50) lentas.push(`${((t0 - inicio) / 1000).toFixed(2)} s`);
      if (t > lentasMs) anotar(`lenta ${(performance.timeOrigin + t0).toFixed(1)} ${t.toFixed(1)}`);
      if (status !== 200 || !cuerpo.includes('"status":1') || cuerpo.includes('"duplicado":true')) throw new Error(`factura: ${status} ${cuerpo.slice(0, 200)}`);
      if (extra && Date.now() > extra) fin = true;
      const resto = cadaMs - (performance.now() - t0);
      if (!fin && resto > 1) await new Promise((r) => setTimeout(r, resto));
    }
    return { ms, lentas, inicios, terminado, respuesta: await trabajo };
  }
  const pausa = (s) => new Promise((r) => setTimeout(r, s * 1000));
  // Each job on a connection of its own, opened when it starts: one opened
  // at the beginning would have been closed by the server as idle by then.
  const trabajo = async (ruta) => {
    const c = await Conexion.de(srv.url, otroCliente);
    try { return await c.post(ruta, ''); } finally { c.cerrar(); }
  };
  const fases = [
    [`sin nada (${reposo} s)`, () => pausa(reposo - 1)],
    ['respaldo (copia, comprobación, zip)', () => trabajo('/settings/database/backup')],
    ...(process.env.SOLO_RESPALDO === '1' ? [] : [['volcado SQL', () => trabajo('/settings/backup/run')]]),
    // The machine's own stalls come and go: idle again at the end, against
    // the same baseline.
    [`sin nada otra vez (${reposo} s)`, () => pausa(reposo - 1)],
  ];
  // What the backup is doing, seen from its folder ("<archive>.parcial"
  // is the zip once written, "….copia-tmp" the copy, "….parcial.XXXXXX"
  // the zip while it is written): the copy grows, then stands while it is
  // checked, the zip grows beside it, the copy is cut and removed, and the
  // archive is synced and read back for its hash.
  // The copy is written at a steady pace, in the steps of SQLite's page
  // cache: it counts as checked only once it has stood still for 2 s, from
  // when it last grew.
  function vigilarRespaldo() {
    const carpeta = join(srv.dir, 'backup');
    const cambios = [];
    let antes = '', tamCopia = -1, crecio = 0;
    const mirar = () => {
      let nombres = [];
      try { nombres = readdirSync(carpeta); } catch { return; }
      const copia = nombres.find((n) => n.endsWith('.copia-tmp'));
      const zip = nombres.some((n) => /\.parcial\.[A-Za-z0-9]{6}$/.test(n));
      const parcial = nombres.some((n) => n.endsWith('.parcial'));
      const ahora = performance.now();
      let fase = 'fin', desde = ahora;
      if (copia) {
        let tam = 0;
        try { tam = statSync(join(carpeta, copia)).size; } catch {}
        if (tam > tamCopia) crecio = ahora;
        if (zip) fase = 'zip';
        else if (tam < tamCopia || (parcial && antes !== 'copia')) fase = 'borrado de la copia';
        else if (antes === 'copia' || antes === '') fase = ahora - crecio > 2000 ? 'comprobación' : 'copia';
        else fase = antes;
        if (fase === 'comprobación' && antes === 'copia') desde = crecio;
        tamCopia = tam;
      } else if (parcial) {
        fase = 'sincronía y lectura del zip';
      }
      if (fase !== antes) { cambios.push({ t: desde, fase }); antes = fase; }
    };
    const reloj = setInterval(mirar, 250);
    return () => { clearInterval(reloj); mirar(); return cambios; };
  }
  // The saves of each phase the watcher saw: count, p99, longest, over 50 ms.
  function porFase(cambios, inicios, ms, t0) {
    return cambios.map((c, k) => {
      const hasta = k + 1 < cambios.length ? cambios[k + 1].t : Infinity;
      const v = ms.filter((_, j) => inicios[j] >= c.t && inicios[j] < hasta).sort((a, b) => a - b);
      if (!v.length) return `${c.fase} ${((c.t - t0) / 1000).toFixed(1)} s`;
      return `${c.fase} ${((c.t - t0) / 1000).toFixed(1)} s (${v.length}, p99 ${v[Math.floor(v.length * 0.99)].toFixed(1)}, máx ${v.at(-1).toFixed(1)}, > 50: ${v.filter((x) => x > 50).length})`;
    }).join('; ');
  }
  let p99Base = 0;
  for (const [nombre, hacer] of fases) {
    const sincronias = sincroniasPorSegundo();
    const t0 = performance.now();
    anotar(`fase ${(performance.timeOrigin + t0).toFixed(1)} ${nombre}`);
    const cargaAntes = loadavg()[0];
    const vigia = nombre.startsWith('respaldo') ? vigilarRespaldo() : null;
    const { ms, lentas, inicios, terminado, respuesta } = await guardarMientras(hacer());
    const fasesVistas = vigia ? porFase(vigia(), inicios, ms, t0) : '';
    if (respuesta && respuesta.status !== 200) throw new Error(`${nombre}: ${respuesta.status} ${respuesta.cuerpo.slice(0, 200)}`);
    const v = [...ms].sort((a, b) => a - b);
    const p99 = v[Math.floor(v.length * 0.99)];
    if (!p99Base) p99Base = p99;
    console.log(`${nombre.padEnd(36)} ${((performance.now() - t0) / 1000).toFixed(1).padStart(6)} s  ${String(v.length).padStart(5)} guardadas` +
      `  mediana ${v[v.length >> 1].toFixed(2)} ms  p99 ${p99.toFixed(2)} ms (${(p99 / p99Base).toFixed(2)}×)` +
      `  máx ${v.at(-1).toFixed(1)} ms  > 50 ms: ${lentas.length}  carga ${cargaAntes.toFixed(1)}-${loadavg()[0].toFixed(1)}` +
      `  disco ${sincronias} sincronías/s antes` +
      (lentas.length ? ` (a los ${lentas.join(', ')}; el trabajo terminó a los ${(terminado / 1000).toFixed(2)} s)` : '') +
      (fasesVistas ? `\n  fases: ${fasesVistas}` : ''));
  }
  console.log(`disco al final: ${sincroniasPorSegundo()} sincronías/s`);
  guardador.cerrar();
} finally {
  await srv.stop();
}
