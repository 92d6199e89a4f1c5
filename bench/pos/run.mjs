// Online checkouts per second with 16 tills at once — POST /api/pos/checkout
// with a till token: the till guard, the cart, the invoice path (numbers,
// lines, stock checks and movements, payment rows, vouchers approved at once
// as a fresh company is set), the idempotency claim and the audit row —
// against raw SQLite doing the same row writes per sale (bench_pos_crudo)
// twice, both at synchronous=NORMAL (the checkout itself is a command of the
// single writer, its journal synced before each answer, so this reference is
// less durable than it; SINCRONIA=FULL gives one at the same durability):
// into a copy of the server's company database taken right after seeding
// ("mismas tablas": the same rows into the same tables, indexes and
// triggers, without the audit row; the ratio the exit status follows) and
// into the reference's own small schema with the audit row ("esquema
// mínimo", the earlier figure). Three runs, each on a fresh server and data folder; median, min
// and max. Not part of CI.
//
//   node bench/pos/run.mjs [ventas_por_corrida] [aprobar]
// `aprobar` 0 runs both sides as a company without automatic approval of
// vouchers (the invoice's vouchers stay pending for the accountant).
// Environment: KOVRA_BIN (default build/release/kovra2), BENCH_CRUDO
// (default build/release/bench/pos/bench_pos_crudo), SINCRONIA (default
// NORMAL; FULL runs the same-tables reference with a sync per sale, as
// durable as the checkout).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer, sqlite } from '../../tests/e2e/harness.mjs';
import { entrarComo } from '../../tests/e2e/crash.mjs';
import { sembrar } from '../../tests/e2e/invoice-support.mjs';
import { sembrarCajeros } from '../../tests/e2e/pos-support.mjs';
import { conTasa, copiarEmpresa, mediana } from '../invoice/comun.mjs';
import { ventasDeCajas } from '../common/cajas.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const crudo = process.env.BENCH_CRUDO || resolve(root, 'build/release/bench/pos/bench_pos_crudo');
const total = Number(process.argv[2] || 600);
const aprobar = (process.argv[3] ?? '1') !== '0';
const sincronia = process.env.SINCRONIA || 'NORMAL';
const CAJAS = 16;

// One run through the server; `copia` receives the company's database as
// the seeding left it, before the tills log in.
async function porHTTP(copia) {
  let srv = await startServer();
  try {
    sembrar(srv.dir, 1e9);
    conTasa(srv.dir);
    sembrarCajeros(srv.dir);
    sqlite(srv.dir, "UPDATE product_information SET product_vat = 16 WHERE product_id = 'P1'");
    if (!aprobar) {
      // The setting is read at start: restart on the same folder.
      await srv.stop('SIGTERM', { keepDir: true });
      sqlite(srv.dir, 'UPDATE web_setting SET is_autoapprove_v = 0');
      srv = await startServer({ dir: srv.dir });
    }
    copiarEmpresa(srv.dir, copia);
    const admin = await entrarComo(srv.url);
    return await ventasDeCajas(srv.url, admin, total, CAJAS);
  } finally {
    await srv.stop();
  }
}

const crudoCon = (...mas) => Number(execFileSync(crudo, [String(total), String(CAJAS), aprobar ? '1' : '0', ...mas],
  { encoding: 'utf8', env: { ...process.env, TZ: 'America/Caracas' } }));
const f = (x) => x.toFixed(0);

console.log(`ventas por corrida: ${total} (dos renglones, tarjeta y efectivo con vuelto), ${CAJAS} cajas, tres corridas, ` +
  (aprobar ? 'asientos aprobados al momento' : 'asientos pendientes'));
const ours = [], mismas = [], minimo = [];
for (let k = 0; k < 3; k++) {
  const dir = mkdtempSync(join(tmpdir(), 'bench-pos-empresa-'));
  try {
    const copia = join(dir, 'empresa.sqlite3');
    ours.push(await porHTTP(copia));
    mismas.push(crudoCon(`--empresa=${copia}`, `--sincronia=${sincronia}`));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  minimo.push(crudoCon());
}
// The median of the per-run ratios, with their range.
const contra = (nombre, raw) => {
  const razones = ours.map((o, k) => o / raw[k]);
  const ratio = mediana(razones);
  return {
    ratio,
    texto: `${nombre} ${f(mediana(raw))} ventas/s (${f(Math.min(...raw))}-${f(Math.max(...raw))}), ` +
      `razón ${ratio.toFixed(2)} (${Math.min(...razones).toFixed(2)}-${Math.max(...razones).toFixed(2)})`,
  };
};
const m = contra(`SQLite ${sincronia}, mismas tablas`, mismas), e = contra('SQLite NORMAL, esquema mínimo', minimo);
console.log(`kovra2 ${f(mediana(ours))} ventas/s (${f(Math.min(...ours))}-${f(Math.max(...ours))}); ${m.texto}; ${e.texto}`);
process.exit(m.ratio < 0.5 ? 1 : 0);
