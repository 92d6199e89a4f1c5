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
import { readFileSync, rmSync } from 'node:fs';
import { resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { tempDir } from '../../tests/e2e/harness.mjs';
import { servidorBajoCallgrind } from '../common/callgrind.mjs';
import { sembrar } from '../../tests/e2e/invoice-support.mjs';
import { Conexion, conTasa, entrar, enviar } from './comun.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const bin = process.env.KOVRA_BIN || resolve(root, 'build/release/kovra2');
const total = Number(process.argv[2] || 30);
const funcion = process.argv[3];

const dir = tempDir('kovra2-instrucciones-');
let srv;
try {
  srv = await servidorBajoCallgrind(bin, dir, funcion);
  sembrar(dir, 1e9);
  conTasa(dir);
  const c = await Conexion.de(srv.url, await entrar(srv.url));
  for (let i = 0; i < 3; i++) await enviar(c, i);
  await srv.contando(async () => { for (let i = 0; i < total; i++) await enviar(c, 100 + i); });
  c.cerrar();
  const archivos = await srv.parar();
  // The file's totals line holds the count of the whole run.
  let cuenta = 0;
  for (const f of archivos)
    for (const l of readFileSync(f, 'utf8').split('\n')) {
      const m = /^(?:summary|totals): (\d+)/.exec(l);
      if (m) cuenta = Math.max(cuenta, Number(m[1]));
    }
  console.log(`${(cuenta / total / 1e6).toFixed(3)} M instrucciones por factura (${total} facturas` +
    `${funcion ? `, dentro de ${funcion}` : ', todo el proceso'})`);
  if (process.env.GUARDAR) console.log(`datos en ${dir}`);
} finally {
  srv?.matar();
  if (!process.env.GUARDAR) rmSync(dir, { recursive: true, force: true });
}
