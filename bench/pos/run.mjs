// Online checkouts per second with 16 tills at once — POST /api/pos/checkout
// with a till token: the till guard, the cart, the invoice path (numbers,
// lines, stock checks and movements, payment rows, vouchers approved at once
// as a fresh company is set), the idempotency claim and the audit row —
// against raw SQLite doing the same row writes per sale (bench_pos_crudo).
// Three runs, each on a fresh server and data folder; median, min and max.
// Not part of CI.
//
//   node bench/pos/run.mjs [ventas_por_corrida] [aprobar]
// `aprobar` 0 runs both sides as a company without automatic approval of
// vouchers (the invoice's vouchers stay pending for the accountant).
// Environment: KOVRA_BIN (default build/release/kovra2), BENCH_CRUDO
// (default build/release/bench/pos/bench_pos_crudo).
import { execFileSync } from 'node:child_process';
import { resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer, sqlite } from '../../tests/e2e/harness.mjs';
import { entrarComo } from '../../tests/e2e/crash.mjs';
import { sembrar } from '../../tests/e2e/invoice-support.mjs';
import { Caja, sembrarCajeros, sucursalConClaves } from '../../tests/e2e/pos-support.mjs';
import { Conexion, conTasa } from '../invoice/comun.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const crudo = process.env.BENCH_CRUDO || resolve(root, 'build/release/bench/pos/bench_pos_crudo');
const total = Number(process.argv[2] || 600);
const aprobar = (process.argv[3] ?? '1') !== '0';
const CAJAS = 16;

async function porHTTP() {
  let srv = await startServer();
  try {
    sembrar(srv.dir, 1e9);
    conTasa(srv.dir);
    sembrarCajeros(srv.dir);
    sqlite(srv.dir, "UPDATE product_information SET product_vat = 16 WHERE product_id = 'P1'");
    if (!aprobar) {
      // The setting is read at start: restart on the same folder.
      await srv.stop();
      sqlite(srv.dir, 'UPDATE web_setting SET is_autoapprove_v = 0');
      srv = await startServer({ dir: srv.dir });
    }
    const admin = await entrarComo(srv.url);
    const terminales = Array.from({ length: CAJAS }, (_, i) => `T${i + 1}`);
    const { claves } = await sucursalConClaves(admin, 'BENCH', terminales);
    // Each till logs in, then sends its sales from one keep-alive
    // connection written in one piece (fetch() would measure the client).
    const cajas = [];
    for (const t of terminales) {
      const c = new Caja(srv.url);
      const r = await c.entrar({ terminal_id: t, api_key: claves[t] });
      if (r.status !== 200) throw new Error(JSON.stringify(r.data));
      cajas.push(await Conexion.json(srv.url, { 'X-POS-Token': c.token }));
    }
    // Each till sells its own share: a till that took more than its share
    // would meet its rate limit (a burst of 60, then 5 a second), which a
    // real till never reaches.
    let fallos = 0;
    const t0 = process.hrtime.bigint();
    await Promise.all(cajas.map(async (c, k) => {
      for (let i = k; i < total; i += CAJAS) {
        const r = await c.post('/api/pos/checkout', JSON.stringify({
          items: [{ product_id: 'P1', quantity: 2 }, { product_id: 'P2', quantity: 1 }],
          payments: [{ method: 'card', amount: 20 }, { method: 'cash', amount: 30 }],
          offline_id: `V-${k}-${i}`,
        }));
        if (r.status !== 200) { fallos++; if (fallos < 3) console.error(r.status, r.cuerpo); }
      }
    }));
    const s = Number(process.hrtime.bigint() - t0) / 1e9;
    for (const c of cajas) c.cerrar();
    if (fallos) throw new Error(`${fallos} ventas fallaron`);
    return total / s;
  } finally {
    await srv.stop();
  }
}

const porCrudo = () => Number(execFileSync(crudo, [String(total), String(CAJAS), aprobar ? '1' : '0'], { encoding: 'utf8' }));
const mediana = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const f = (x) => x.toFixed(0);

console.log(`ventas por corrida: ${total} (dos renglones, tarjeta y efectivo con vuelto), ${CAJAS} cajas, tres corridas, ` +
  (aprobar ? 'asientos aprobados al momento' : 'asientos pendientes'));
const ours = [], raw = [], razones = [];
for (let k = 0; k < 3; k++) {
  const o = await porHTTP(), c = porCrudo();
  ours.push(o); raw.push(c); razones.push(o / c);
}
const ratio = mediana(razones);
console.log(`kovra2 ${f(mediana(ours))} ventas/s (${f(Math.min(...ours))}-${f(Math.max(...ours))}), ` +
  `SQLite ${f(mediana(raw))} ventas/s (${f(Math.min(...raw))}-${f(Math.max(...raw))}), ` +
  `razón ${ratio.toFixed(2)} (${Math.min(...razones).toFixed(2)}-${Math.max(...razones).toFixed(2)})`);
process.exit(ratio < 0.5 ? 1 : 0);
