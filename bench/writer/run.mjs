// Credit notes and online till checkouts through the single writer
// (journalled and synced before the answer) against the same acts written
// directly by their handler in a transaction of its own at
// synchronous=NORMAL, the road they took before: two server binaries, the
// one built from this tree and one built from the commit before the move
// (KOVRA_BIN_DIRECTO), alternated in the same minutes, each run on a fresh
// server and data folder. Prints documents per second, each side's median
// with its range, and the ratio ours / direct. Not part of CI.
//
//   KOVRA_BIN_DIRECTO=/path/to/kovra2-before node bench/writer/run.mjs [documentos] [corridas]
// Environment: KOVRA_BIN (default build/release/kovra2), BENCH_CLIENTE (the
// compiled client, see bench/invoice/comun.mjs).
import { startServer, sqlite, BIN } from '../../tests/e2e/harness.mjs';
import { entrarComo, enviar as enviarPagina } from '../../tests/e2e/crash.mjs';
import { cincoRenglones, sembrar } from '../../tests/e2e/invoice-support.mjs';
import { sembrarCajeros } from '../../tests/e2e/pos-support.mjs';
import { conTasa, enviarTodos, mediana } from '../invoice/comun.mjs';
import { ventasDeCajas } from '../common/cajas.mjs';

const directo = process.env.KOVRA_BIN_DIRECTO;
if (!directo) {
  console.error('KOVRA_BIN_DIRECTO: el binario de antes (notas y caja escritas por su manejador)');
  process.exit(2);
}
const total = Number(process.argv[2] || 400);
const corridas = Number(process.argv[3] || 3);
const CAJAS = 16;

// Credit notes of 1.00 + 16 % on one large invoice, `remitentes` at once.
async function notas(bin, remitentes) {
  const srv = await startServer({ bin });
  try {
    sembrar(srv.dir, 1e9);
    const admin = await entrarComo(srv.url);
    const r = await enviarPagina(admin, { path: '/invoice/save', body: cincoRenglones({ cantidad1: 100000, nota: 'grande' }).toString(),
      headers: { 'content-type': 'application/x-www-form-urlencoded' } });
    const d = await r.json();
    if (r.status !== 200) throw new Error(JSON.stringify(d));
    const factura = sqlite(srv.dir, `SELECT id FROM invoice WHERE invoice = ${d.invoice_id}`);
    const cuerpo = (i) => new URLSearchParams([['invoice_id', factura], ['reason', `bench ${i}`], ['item_id', ''],
      ['item_qty', '1'], ['item_rate', '1'], ['item_vat', '16']]).toString();
    // A few saves before the clock: the first of each kind reads what the
    // later ones find kept.
    enviarTodos({ url: srv.url, clientes: [admin], ruta: '/creditnote/save', cuerpos: [0, 1, 2].map((i) => cuerpo(`previa ${i}`)) });
    const cuerpos = Array.from({ length: total }, (_, i) => cuerpo(i));
    const s = enviarTodos({ url: srv.url, clientes: Array(remitentes).fill(admin), ruta: '/creditnote/save', cuerpos });
    return total / s;
  } finally {
    await srv.stop();
  }
}

// Online checkouts of 16 tills, each from its keep-alive connection.
async function caja(bin) {
  const srv = await startServer({ bin });
  try {
    sembrar(srv.dir, 1e9);
    conTasa(srv.dir);
    sembrarCajeros(srv.dir);
    const admin = await entrarComo(srv.url);
    return await ventasDeCajas(srv.url, admin, total, CAJAS);
  } finally {
    await srv.stop();
  }
}

const casos = [
  { nombre: 'notas de crédito, 1 remitente', medir: (bin) => notas(bin, 1), unidad: 'notas/s' },
  { nombre: 'notas de crédito, 16 remitentes', medir: (bin) => notas(bin, 16), unidad: 'notas/s' },
  { nombre: `ventas de caja en línea, ${CAJAS} cajas`, medir: (bin) => caja(bin), unidad: 'ventas/s' },
];
const f0 = (x) => x.toFixed(0);
const rango = (xs) => `${f0(mediana(xs))} (${f0(Math.min(...xs))}-${f0(Math.max(...xs))})`;
console.log(`${total} documentos por corrida, ${corridas} corridas; por el escritor: ${BIN}; directo: ${directo}`);
for (const c of casos) {
  const nuestro = [], antes = [];
  for (let k = 0; k < corridas; k++) {
    antes.push(await c.medir(directo));
    nuestro.push(await c.medir(BIN));
  }
  const razones = nuestro.map((o, k) => o / antes[k]);
  console.log(`${c.nombre}: por el escritor ${rango(nuestro)} ${c.unidad}; directo ${rango(antes)} ${c.unidad}; ` +
    `razón ${mediana(razones).toFixed(2)} (${Math.min(...razones).toFixed(2)}-${Math.max(...razones).toFixed(2)})`);
}
