// How long an invoice save takes through the server while a backup archive
// (POST /settings/database/backup: online copy, check, zip) or an SQL dump
// (POST /settings/backup/run) of the same company runs, against the same
// saves with nothing else running. One submitter saves five-line invoices
// back to back over keep-alive; each phase prints the saves' median, 99th
// percentile, longest and how many took over 50 ms. Goal: p99 at most twice
// the idle one, none over 50 ms. Not part of CI.
//
//   node bench/backup/durante.mjs [facturas_previas]   (default 50000)
// Environment: KOVRA_BIN (default build/release/kovra2).
import { startServer } from '../../tests/e2e/harness.mjs';
import { sembrar } from '../../tests/e2e/invoice-support.mjs';
import { cincoRenglones } from '../../tests/e2e/invoice-support.mjs';
import { Conexion, conTasa, entrar, sembrarHistoria } from '../invoice/comun.mjs';

const previas = Number(process.argv[2] || 50000);
const srv = await startServer();
try {
  sembrar(srv.dir, 1e9);
  conTasa(srv.dir);
  sembrarHistoria(srv.dir, previas);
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
    const ms = [], lentas = [];
    const inicio = performance.now();
    let terminado = null;
    hasta.then(() => { terminado = performance.now() - inicio; });
    while (!fin) {
      const t0 = performance.now();
      const { status, cuerpo } = await guardador.post('/invoice/save', cincoRenglones({ nota: `durante ${i++}` }).toString());
      const t = performance.now() - t0;
      ms.push(t);
      if (t > 50) lentas.push(`${((t0 - inicio) / 1000).toFixed(2)} s`);
      if (status !== 200 || !cuerpo.includes('"status":1') || cuerpo.includes('"duplicado":true')) throw new Error(`factura: ${status} ${cuerpo.slice(0, 200)}`);
      if (extra && Date.now() > extra) fin = true;
    }
    return { ms, lentas, terminado, respuesta: await trabajo };
  }
  const pausa = (s) => new Promise((r) => setTimeout(r, s * 1000));
  // Each job on a connection of its own, opened when it starts: one opened
  // at the beginning would have been closed by the server as idle by then.
  const trabajo = async (ruta) => {
    const c = await Conexion.de(srv.url, otroCliente);
    try { return await c.post(ruta, ''); } finally { c.cerrar(); }
  };
  const fases = [
    ['sin nada (5 s)', () => pausa(4)],
    ['respaldo (copia, comprobación, zip)', () => trabajo('/settings/database/backup')],
    ['volcado SQL', () => trabajo('/settings/backup/run')],
  ];
  let p99Base = 0;
  for (const [nombre, hacer] of fases) {
    const t0 = performance.now();
    const { ms, lentas, terminado, respuesta } = await guardarMientras(hacer());
    if (respuesta && respuesta.status !== 200) throw new Error(`${nombre}: ${respuesta.status} ${respuesta.cuerpo.slice(0, 200)}`);
    const v = [...ms].sort((a, b) => a - b);
    const p99 = v[Math.floor(v.length * 0.99)];
    if (!p99Base) p99Base = p99;
    console.log(`${nombre.padEnd(36)} ${((performance.now() - t0) / 1000).toFixed(1).padStart(6)} s  ${String(v.length).padStart(5)} guardadas` +
      `  mediana ${v[v.length >> 1].toFixed(2)} ms  p99 ${p99.toFixed(2)} ms (${(p99 / p99Base).toFixed(2)}×)` +
      `  máx ${v.at(-1).toFixed(1)} ms  > 50 ms: ${lentas.length}` +
      (lentas.length ? ` (a los ${lentas.join(', ')}; el trabajo terminó a los ${(terminado / 1000).toFixed(2)} s)` : ''));
  }
  guardador.cerrar();
} finally {
  await srv.stop();
}
