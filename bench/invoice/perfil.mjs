// Profiles the server while it saves invoices (one submitter): starts the
// server, seeds the sample company, then runs `perf record` on the server's
// process for the length of the burst. Prints nothing but perf's own output;
// read the profile with `perf report -i <file>`.
//
//   node bench/invoice/perfil.mjs [facturas] [perf.data] [facturas_previas]
// SIN_PERF=1 only times the burst and the server's CPU; SINCRONIAS=1 counts
// the server's fdatasync and fsync calls over the burst instead of sampling
// (`perf stat`); REMITENTES=n sends from n keep-alive connections at once
// (default 1); ESPERAS=1 records the threads' switches and wake-ups instead
// (`perf sched timehist -i <file>` then says, per thread, how long it ran
// and how long it waited, and for what); TRAZA=1 writes every thread's
// system calls with their times to the file instead (`strace -f -tt -T`):
// the timeline of each save, from the request's read to the reply's write.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startServer } from '../../tests/e2e/harness.mjs';
import { sembrar } from '../../tests/e2e/invoice-support.mjs';
import { Conexion, conTasa, copiarMigrada, entrar, enviar, esperarComprobacion, historiaGuardada } from './comun.mjs';

const total = Number(process.argv[2] || 600);
const salida = process.argv[3] || 'perf.data';
const previas = Number(process.argv[4] || 0);
// A grown company is the kept one (comun.mjs `historiaGuardada`), copied.
const base = previas ? mkdtempSync(join(tmpdir(), 'bench-perfil-')) : null;
const srv = await startServer(previas ? { dir: copiarMigrada(await historiaGuardada(previas), join(base, 'servidor')) } : {});
try {
  if (!previas) {
    sembrar(srv.dir, 1e9);
    conTasa(srv.dir);
  }
  const remitentes = Number(process.env.REMITENTES || 1);
  const cs = [];
  const clientes = [];
  for (let i = 0; i < remitentes; i++) clientes.push(await entrar(srv.url));
  if (previas) await esperarComprobacion(srv.url, clientes[0].cookieHeader());
  for (const k of clientes) cs.push(await Conexion.de(srv.url, k));
  const c = cs[0];
  for (let i = 0; i < 20; i++) await enviar(c, i);
  const pid = String(srv.proc.pid);
  const perf = process.env.SIN_PERF ? { kill() {}, on(_, f) { f(); } }
    : process.env.TRAZA ? spawn('strace', ['-f', '-tt', '-T', '-o', salida, '-p', pid], { stdio: 'inherit' })
    : process.env.ESPERAS ? spawn('perf', ['sched', 'record', '-o', salida, '-p', pid], { stdio: 'inherit' })
    : process.env.SINCRONIAS ? spawn('perf', ['stat', '-e', 'syscalls:sys_enter_fdatasync,syscalls:sys_enter_fsync', '-p', pid], { stdio: 'inherit' })
    : spawn('perf', ['record', '-F', '2000', '--call-graph', 'dwarf,16384', '-o', salida, '-p', pid], { stdio: 'inherit' });
  await new Promise((r) => setTimeout(r, 500));
  // utime + stime of the server, in clock ticks (100 per second).
  const cpu = () => readFileSync(`/proc/${srv.proc.pid}/stat`, 'utf8').split(') ')[1].split(' ').slice(11, 13).reduce((a, b) => a + Number(b), 0);
  const t0 = Date.now(), c0 = cpu();
  // The warm-up took bodies 0-19: the measured ones follow them.
  let siguiente = 20;
  await Promise.all(cs.map(async (k) => { while (siguiente < 20 + total) await enviar(k, siguiente++); }));
  const ms = Date.now() - t0;
  console.log(`${(total / (ms / 1000)).toFixed(1)} fact/s bajo perf; ${(ms / total).toFixed(2)} ms por factura, ` +
    `CPU del servidor ${((cpu() - c0) * 10 / total).toFixed(2)} ms por factura`);
  for (const k of cs) k.cerrar();
  perf.kill('SIGINT');
  await new Promise((r) => perf.on('exit', r));
} finally {
  await srv.stop();
  if (base) rmSync(base, { recursive: true, force: true });
}
