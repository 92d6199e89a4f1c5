// Purchases per second through the whole save path — POST /purchase/save
// with a session and the anti-forgery token, the orchestrator's flushed
// journal, the executor replaying the form into the posting transaction
// (fingerprint and duplicate lookup, number, header, voucher, lines, stock
// entries, supplier prices, the approval of a fresh company), the audit row —
// for a three-line purchase with VAT on credit, with 1 and with 16
// concurrent submitters, each run on a fresh server and folder, against raw
// SQLite doing the same row writes per purchase (bench_compra_crudo) twice,
// both at synchronous=FULL (the save path commits through the
// orchestrator's flushed journal): into a copy of the server's company
// database taken right after seeding ("mismas tablas": the same rows into
// the same tables, indexes and triggers; the ratio the exit status follows)
// and into the reference's own small schema ("esquema mínimo", the earlier
// figure). Each figure is the median of the runs (min and max beside it).
// Not part of CI.
//
//   node bench/purchase/run.mjs [compras_por_corrida]
// Environment: KOVRA_BIN (default build/release/kovra2), BENCH_CRUDO
// (default build/release/bench/purchase/bench_compra_crudo), RUNS (3).
import { execFileSync } from 'node:child_process';
import { resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer, sqlite } from '../../tests/e2e/harness.mjs';
import { conTasa, copiarEmpresa, cpuMs, entrar, enviarTodos, medirContraCrudo } from '../invoice/comun.mjs';
import { formularioCompra } from './comun.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const crudo = process.env.BENCH_CRUDO || resolve(root, 'build/release/bench/purchase/bench_compra_crudo');
const total = Number(process.argv[2] || 600);
const corridas = Number(process.env.RUNS || 3);

const formulario = (i) => formularioCompra('BENCH', i);

function sembrar(dir) {
  sqlite(dir, `
    INSERT INTO supplier_information (supplier_id, supplier_name, address2, status) VALUES (5, 'Proveedor Bench', '', 1);
    ${[1, 2, 3].map((k) => `INSERT INTO product_information (id, product_id, product_name, status, item_type)
      VALUES (${k}, 'P${k}', 'Producto ${k}', 1, 'venta');`).join('\n')}`);
}

// One run through the server; `copia` receives the company's database as
// the seeding left it, before the first purchase.
let autoaprobar = '1';
async function porHTTP(remitentes, copia) {
  const srv = await startServer();
  try {
    sembrar(srv.dir);
    conTasa(srv.dir);
    autoaprobar = sqlite(srv.dir, 'SELECT COALESCE(MAX(is_autoapprove_v), 0) FROM web_setting');
    copiarEmpresa(srv.dir, copia);
    // One keep-alive connection per submitter, each request written in one
    // piece, through the compiled client (see ../invoice/comun.mjs: a
    // JavaScript client's own time per request would be counted as ours).
    const clientes = [];
    for (let i = 0; i < remitentes; i++) clientes.push(await entrar(srv.url));
    const cuerpos = Array.from({ length: total }, (_, i) => formulario(i).toString());
    const c0 = cpuMs(srv.proc.pid);
    const s = enviarTodos({ url: srv.url, clientes, ruta: '/purchase/save', cuerpos });
    const cpu = (cpuMs(srv.proc.pid) - c0) / total;
    const guardadas = Number(sqlite(srv.dir, 'SELECT COUNT(*) FROM product_purchase'));
    if (guardadas !== total) throw new Error(`se guardaron ${guardadas} compras de ${total}`);
    return { porSegundo: total / s, cpu };
  } finally {
    await srv.stop();
  }
}

const crudoCon = (args) => Number(execFileSync(crudo, args, { encoding: 'utf8', env: { ...process.env, TZ: 'America/Caracas' } }));
const porCrudo = (remitentes) => crudoCon([String(total), String(remitentes), '', autoaprobar]);
const enEmpresa = (remitentes, copia) => crudoCon([String(total), String(remitentes), `--empresa=${copia}`, autoaprobar]);
console.log(`compras por corrida: ${total} (tres renglones con IVA, a crédito), ${corridas} corridas`);
const bajo = await medirContraCrudo({ corridas, unidad: 'compras/s', porDocumento: 'compra', porHTTP, enEmpresa, porCrudo,
  extra: `autoaprobar=${autoaprobar}; ` });
process.exit(bajo ? 1 : 0);
