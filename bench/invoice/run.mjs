// Invoices per second through the whole save path — POST /invoice/save, the
// orchestrator's journal, the executor and the posting transaction — with 1
// and with 16 concurrent submitters, against raw SQLite doing the same row
// writes per invoice (bench_factura_crudo). Each figure is the median of
// three runs, each run on a fresh server and data folder. Not part of CI.
//
//   node bench/invoice/run.mjs [facturas_por_corrida]
// Environment: KOVRA_BIN (default build/release/kovra2), BENCH_CRUDO
// (default build/release/bench/invoice/bench_factura_crudo).
import { execFileSync } from 'node:child_process';
import { resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer, Client } from '../../tests/e2e/harness.mjs';
import { cincoRenglones, sembrar } from '../../tests/e2e/invoice-support.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const crudo = process.env.BENCH_CRUDO || resolve(root, 'build/release/bench/invoice/bench_factura_crudo');
const total = Number(process.argv[2] || 600);

async function entrar(url) {
  const c = new Client(url);
  await c.fetch('/login', {
    method: 'POST', headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: 'username=admin&password=tovik482',
  });
  await (await c.fetch('/home')).text();
  return c;
}

async function porHTTP(remitentes) {
  const srv = await startServer();
  try {
    sembrar(srv.dir, 1e9);
    const clientes = [];
    for (let i = 0; i < remitentes; i++) clientes.push(await entrar(srv.url));
    let siguiente = 0, fallos = 0;
    const t0 = process.hrtime.bigint();
    await Promise.all(clientes.map(async (c) => {
      while (siguiente < total) {
        const i = siguiente++;
        const r = await c.fetch('/invoice/save', {
          method: 'POST',
          headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': c.cookies.get('kovra_csrf') },
          body: cincoRenglones({ nota: `bench ${i}` }).toString(),
        });
        const d = await r.json();
        if (r.status !== 200 || d.status !== 1) { fallos++; if (fallos < 3) console.error(r.status, d); }
      }
    }));
    const s = Number(process.hrtime.bigint() - t0) / 1e9;
    if (fallos) throw new Error(`${fallos} facturas fallaron`);
    return total / s;
  } finally {
    await srv.stop();
  }
}

const porCrudo = (remitentes) => Number(execFileSync(crudo, [String(total), String(remitentes)], { encoding: 'utf8' }));
const mediana = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const f = (x) => x.toFixed(0);

console.log(`facturas por corrida: ${total} (cinco renglones con IVA), tres corridas`);
let bajo = false;
for (const remitentes of [1, 16]) {
  const ours = [], raw = [];
  for (let k = 0; k < 3; k++) {
    ours.push(await porHTTP(remitentes));
    raw.push(porCrudo(remitentes));
  }
  const ratio = mediana(ours) / mediana(raw);
  bajo ||= ratio < 0.5;
  console.log(`${String(remitentes).padStart(2)} remitentes: kovra2 ${f(mediana(ours))} fact/s (${f(Math.min(...ours))}-${f(Math.max(...ours))}), ` +
    `SQLite FULL ${f(mediana(raw))} fact/s (${f(Math.min(...raw))}-${f(Math.max(...raw))}), razón ${ratio.toFixed(2)}`);
}
process.exit(bajo ? 1 : 0);
