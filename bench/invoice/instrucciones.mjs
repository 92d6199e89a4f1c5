// Instructions the server executes per saved invoice (one submitter), under
// valgrind's callgrind: unlike a time, the count barely moves with the
// machine's load, so a cut of 1-3 % of the save path shows here when the
// wall-time ratio cannot tell it from the noise. The server starts under
// callgrind with instrumentation off, the sample company is seeded, three
// invoices warm it up, and only the next ones are counted (every thread:
// request, orchestrator, checkpointer). Not part of CI; needs valgrind.
//
//   node bench/invoice/instrucciones.mjs [facturas] [función]
// `función` counts only inside that function (callgrind's --toggle-collect,
// e.g. 'kovra::web::emitirFacturaTx*'). GUARDAR=1 keeps the data folder
// with its callgrind.out for callgrind_annotate. Environment: KOVRA_BIN
// (default build/release/kovra2).
import { spawn, execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, rmSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { freePort, tempDir } from '../../tests/e2e/harness.mjs';
import { sembrar } from '../../tests/e2e/invoice-support.mjs';
import { Conexion, conTasa, entrar, enviar } from './comun.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const bin = process.env.KOVRA_BIN || resolve(root, 'build/release/kovra2');
const total = Number(process.argv[2] || 30);
const funcion = process.argv[3];

const dir = tempDir('kovra2-instrucciones-');
const salida = join(dir, 'callgrind.out');
const args = ['--tool=callgrind', '--compress-strings=no', '--compress-pos=no', '--instr-atstart=no',
  `--callgrind-out-file=${salida}`];
if (funcion) args.push('--collect-atstart=no', `--toggle-collect=${funcion}`);
const port = await freePort();
const proc = spawn('valgrind', [...args, bin, '--puerto', String(port)], {
  cwd: dir, env: { ...process.env, TZ: 'America/Caracas' }, stdio: ['ignore', 'ignore', 'pipe'],
});
let stderr = '';
proc.stderr.on('data', (d) => (stderr += d));
const url = `http://127.0.0.1:${port}`;
try {
  for (let t = Date.now(); ;) {
    try { if ((await fetch(url + '/health')).status === 200) break; } catch { /* starting */ }
    if (Date.now() - t > 300000) throw new Error('el servidor no arrancó bajo valgrind:\n' + stderr.slice(-2000));
    await new Promise((r) => setTimeout(r, 200));
  }
  sembrar(dir, 1e9);
  conTasa(dir);
  const c = await Conexion.de(url, await entrar(url));
  for (let i = 0; i < 3; i++) await enviar(c, i);
  execFileSync('callgrind_control', ['-i', 'on', String(proc.pid)], { stdio: 'ignore' });
  for (let i = 0; i < total; i++) await enviar(c, 100 + i);
  execFileSync('callgrind_control', ['-i', 'off', String(proc.pid)], { stdio: 'ignore' });
  c.cerrar();
  const fin = new Promise((r) => proc.on('exit', r));
  proc.kill('SIGTERM');
  await fin;
  // The file's totals line holds the count of the whole run.
  let cuenta = 0;
  for (const f of readdirSync(dir).filter((x) => x.startsWith('callgrind.out')))
    for (const l of readFileSync(join(dir, f), 'utf8').split('\n')) {
      const m = /^(?:summary|totals): (\d+)/.exec(l);
      if (m) cuenta = Math.max(cuenta, Number(m[1]));
    }
  console.log(`${(cuenta / total / 1e6).toFixed(3)} M instrucciones por factura (${total} facturas` +
    `${funcion ? `, dentro de ${funcion}` : ', todo el proceso'})`);
  if (process.env.GUARDAR) console.log(`datos en ${dir}`);
} finally {
  if (proc.exitCode === null) proc.kill('SIGKILL');
  if (!process.env.GUARDAR) rmSync(dir, { recursive: true, force: true });
}
