// Invoices per second through the whole save path — POST /invoice/save, the
// orchestrator's journal, the executor and the posting transaction — with 1
// and with 16 concurrent submitters, against raw SQLite doing the same row
// writes per invoice (bench_factura_crudo) twice: into a copy of the
// server's company database taken right after seeding ("mismas tablas": the
// same rows into the same tables, indexes and triggers; the ratio the exit
// status follows) and into the reference's own small schema ("esquema
// mínimo", the earlier figure). Each figure is the median of three runs
// (min and max beside it), each run on a fresh server and data folder. Not
// part of CI.
//
//   node bench/invoice/run.mjs [facturas_por_corrida] [facturas_previas]
// `facturas_previas` (default 0): the company already holds that many
// invoices, with their vouchers, ledger rows and stock movements, before the
// run (100000 measures the save path on a grown book).
// Environment: KOVRA_BIN (default build/release/kovra2), BENCH_CRUDO
// (default build/release/bench/invoice/bench_factura_crudo), RUNS (3),
// LOTE (the same-tables reference commits that many invoices at a time).
import { execFileSync } from 'node:child_process';
import { resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { sqlite, startServer } from '../../tests/e2e/harness.mjs';
import { cincoRenglones, sembrar } from '../../tests/e2e/invoice-support.mjs';
import { conTasa, copiarEmpresa, cpuMs, entrar, enviarTodos, medirContraCrudo, sembrarHistoria } from './comun.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const crudo = process.env.BENCH_CRUDO || resolve(root, 'build/release/bench/invoice/bench_factura_crudo');
const total = Number(process.argv[2] || 600);
const previas = Number(process.argv[3] || 0);
const corridas = Number(process.env.RUNS || 3);

// One run through the server; `copia` receives the company's database as
// the seeding left it, before the first invoice.
async function porHTTP(remitentes, copia) {
  const srv = await startServer();
  try {
    sembrar(srv.dir, 1e9);
    conTasa(srv.dir);
    sembrarHistoria(srv.dir, previas);
    copiarEmpresa(srv.dir, copia);
    const clientes = [];
    for (let i = 0; i < remitentes; i++) clientes.push(await entrar(srv.url));
    // A book seeded by SQL holds none of the figures the saves keep beside
    // it (where each product's valuation stands, the series' last number):
    // the first save of each product reads its whole history once. A few
    // saves before the clock starts leave the book as a server that wrote
    // it would, so the figure is the steady rate, not the first reads.
    const calentar = previas ? 20 : 0;
    if (calentar) {
      const previos = Array.from({ length: calentar }, (_, i) => cincoRenglones({ nota: `calentar ${i}` }).toString());
      enviarTodos({ url: srv.url, clientes: clientes.slice(0, 1), ruta: '/invoice/save', cuerpos: previos });
    }
    const cuerpos = Array.from({ length: total }, (_, i) => cincoRenglones({ nota: `bench ${i}` }).toString());
    const c0 = cpuMs(srv.proc.pid);
    const s = enviarTodos({ url: srv.url, clientes, ruta: '/invoice/save', cuerpos });
    const cpu = (cpuMs(srv.proc.pid) - c0) / total;
    const guardadas = Number(sqlite(srv.dir, 'SELECT COUNT(*) FROM invoice')) - previas - calentar;
    if (guardadas !== total) throw new Error(`se guardaron ${guardadas} facturas de ${total}`);
    return { porSegundo: total / s, cpu };
  } finally {
    await srv.stop();
  }
}

const crudoCon = (args) => Number(execFileSync(crudo, args, { encoding: 'utf8', env: { ...process.env, TZ: 'America/Caracas' } }));
const porCrudo = (remitentes) => crudoCon([String(total), String(remitentes)]);
// LOTE=k: the same-tables reference commits k invoices at a time (each in
// its own savepoint), as a writer grouping the waiting commands would.
const enEmpresa = (remitentes, copia) => crudoCon([String(total), String(remitentes), `--empresa=${copia}`,
  ...(process.env.LOTE ? [`--lote=${process.env.LOTE}`] : [])]);
console.log(`facturas por corrida: ${total} (cinco renglones con IVA), ${corridas} corridas` +
  (previas ? `, sobre ${previas} facturas previas` : ''));
const bajo = await medirContraCrudo({ corridas, unidad: 'fact/s', porDocumento: 'factura', porHTTP, enEmpresa, porCrudo });
process.exit(bajo ? 1 : 0);
