// Runs the checkout load of run.mjs for a while and records a CPU profile of
// the server with perf (call graphs) into perf.data in the current folder.
//   node bench/pos/perfil.mjs [segundos]
import { spawn } from 'node:child_process';
import { startServer, sqlite } from '../../tests/e2e/harness.mjs';
import { entrarComo } from '../../tests/e2e/crash.mjs';
import { sembrar } from '../../tests/e2e/invoice-support.mjs';
import { Caja, sembrarCajeros, sucursalConClaves } from '../../tests/e2e/pos-support.mjs';
import { conTasa } from '../invoice/comun.mjs';

const seg = Number(process.argv[2] || 8);
const srv = await startServer();
sembrar(srv.dir, 1e9);
conTasa(srv.dir);
sembrarCajeros(srv.dir);
sqlite(srv.dir, "UPDATE product_information SET product_vat = 16 WHERE product_id = 'P1'");
const admin = await entrarComo(srv.url);
const terminales = Array.from({ length: 16 }, (_, i) => `T${i + 1}`);
const { claves } = await sucursalConClaves(admin, 'BENCH', terminales);
const cajas = [];
for (const t of terminales) {
  const c = new Caja(srv.url);
  await c.entrar({ terminal_id: t, api_key: claves[t] });
  cajas.push(c);
}
const perf = spawn('perf', ['record', '--call-graph', 'dwarf,16384', '-F', '300', '-p', String(srv.proc.pid), '--', 'sleep', String(seg)], { stdio: 'inherit' });
let fin = false, n = 0;
perf.on('exit', () => { fin = true; });
await Promise.all(cajas.map(async (c, k) => {
  while (!fin) {
    const r = await c.json('/api/pos/checkout', {
      items: [{ product_id: 'P1', quantity: 2 }, { product_id: 'P2', quantity: 1 }],
      payments: [{ method: 'card', amount: 20 }, { method: 'cash', amount: 30 }], offline_id: `V-${k}-${n++}`,
    });
    if (r.status !== 200) console.error(r.status, r.data);
  }
}));
console.log(`${n} ventas en ${seg} s`);
await srv.stop();
