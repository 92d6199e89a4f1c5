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
// run (100000 measures the save path on a grown book). That company is seeded
// once and kept (comun.mjs `historiaGuardada`, under HISTORIAS); each run
// starts on a copy of it, and from 500,000 on every run goes to one server.
// Environment: KOVRA_BIN (default build/release/kovra2), BENCH_CRUDO
// (default build/release/bench/invoice/bench_factura_crudo), RUNS (3),
// LOTE (the same-tables reference commits that many invoices at a time).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { sqlite, startServer } from '../../tests/e2e/harness.mjs';
import { cincoRenglones, sembrar } from '../../tests/e2e/invoice-support.mjs';
import {
  conTasa, copiarEmpresa, copiarGuardada, copiarMigrada, cpuHilos, cpuMs, entrar, enviarTodos, esperarComprobacion,
  hiloMasOcupado, historiaGuardada, medirContraCrudo,
} from './comun.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const crudo = process.env.BENCH_CRUDO || resolve(root, 'build/release/bench/invoice/bench_factura_crudo');
const total = Number(process.argv[2] || 600);
const previas = Number(process.argv[3] || 0);
const corridas = Number(process.env.RUNS || 3);

const guardada = previas ? await historiaGuardada(previas) : null;
// On a company this big every run goes to one server (its start-up check
// of the whole file takes minutes) and the reference writes into one copy
// of it: a run adds 600 invoices to a million.
const unServidor = previas >= 500000;
let compartido = null;

// A server on a fresh copy of the kept company (or the sample company
// seeded in a fresh folder), its clients logged in, warmed up; `copia`
// receives the company's database as it was before the first invoice.
async function servidor(copia) {
  const base = guardada ? mkdtempSync(join(tmpdir(), 'bench-servidor-')) : null;
  // The reference's copy is taken from the server's, once it has this
  // binary's schema.
  const dir = guardada ? copiarMigrada(guardada, join(base, 'servidor')) : null;
  if (guardada) copiarGuardada(join(dir, 'data', 'empresa.sqlite3'), copia);
  const srv = await startServer(guardada ? { dir } : {});
  if (!guardada) {
    sembrar(srv.dir, 1e9);
    conTasa(srv.dir);
    copiarEmpresa(srv.dir, copia);
  }
  const clientes = [];
  for (let i = 0; i < 16; i++) clientes.push(await entrar(srv.url));
  if (guardada) await esperarComprobacion(srv.url, clientes[0].cookieHeader());
  // A book seeded by SQL holds none of the figures the saves keep beside
  // it (where each product's valuation stands, the series' last number):
  // the first save of each product reads its whole history once. A few
  // saves before the clock starts leave the book as a server that wrote
  // it would, so the figure is the steady rate, not the first reads.
  if (previas) {
    const previos = Array.from({ length: 20 }, (_, i) => cincoRenglones({ nota: `calentar ${i}` }).toString());
    enviarTodos({ url: srv.url, clientes: clientes.slice(0, 1), ruta: '/invoice/save', cuerpos: previos });
  }
  return {
    srv, clientes, copia,
    parar: async () => { await srv.stop(); if (base) rmSync(base, { recursive: true, force: true }); },
  };
}

let corrida = 0;
// One run through the server: invoices a second and the server's CPU per
// invoice, and the copy the reference is to write into.
async function porHTTP(remitentes, copia) {
  const s = compartido || await servidor(unServidor ? join(tmpdir(), `bench-referencia-${process.pid}.sqlite3`) : copia);
  if (unServidor) compartido = s;
  try {
    const clientes = s.clientes.slice(0, remitentes);
    const cuenta = () => Number(sqlite(s.srv.dir, 'SELECT COUNT(*) FROM invoice'));
    const antes = cuenta();
    const cuerpos = Array.from({ length: total }, (_, i) => cincoRenglones({ nota: `bench ${corrida} ${i}` }).toString());
    corrida++;
    const c0 = cpuMs(s.srv.proc.pid), h0 = cpuHilos(s.srv.proc.pid);
    const segundos = enviarTodos({ url: s.srv.url, clientes, ruta: '/invoice/save', cuerpos });
    const cpu = (cpuMs(s.srv.proc.pid) - c0) / total;
    const hilo = hiloMasOcupado(h0, cpuHilos(s.srv.proc.pid)) / total;
    const guardadas = cuenta() - antes;
    if (guardadas !== total) throw new Error(`se guardaron ${guardadas} facturas de ${total}`);
    return { porSegundo: total / segundos, cpu, hilo, copia: s.copia };
  } finally {
    if (!unServidor) await s.parar();
  }
}

const crudoCon = (args) => Number(execFileSync(crudo, args, { encoding: 'utf8', env: { ...process.env, TZ: 'America/Caracas' } }));
const porCrudo = (remitentes) => crudoCon([String(total), String(remitentes)]);
// LOTE=k: with several submitters the same-tables reference commits k
// invoices at a time (each in its own savepoint), as a writer grouping the
// waiting commands would. One submitter waits for each answer before it
// sends the next invoice, so the writer has nothing to group: its reference
// commits every invoice whatever LOTE says.
const enEmpresa = (remitentes, copia) => crudoCon([String(total), String(remitentes), `--empresa=${copia}`,
  ...(process.env.LOTE && remitentes > 1 ? [`--lote=${process.env.LOTE}`] : [])]);
console.log(`facturas por corrida: ${total} (cinco renglones con IVA), ${corridas} corridas` +
  (previas ? `, sobre ${previas} facturas previas` : ''));
let bajo;
try {
  bajo = await medirContraCrudo({ corridas, unidad: 'fact/s', porDocumento: 'factura', porHTTP, enEmpresa, porCrudo });
} finally {
  if (compartido) {
    await compartido.parar();
    rmSync(compartido.copia, { force: true });
    rmSync(`${compartido.copia}-wal`, { force: true });
    rmSync(`${compartido.copia}-shm`, { force: true });
  }
}
process.exit(bajo ? 1 : 0);
