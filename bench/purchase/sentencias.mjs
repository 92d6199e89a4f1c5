// How many SQL statements one purchase costs: the server runs under
// valgrind's callgrind, one purchase warms it up (the supplier's payable
// account and sub-code are made then), and the calls of the database layer's
// statement entry points (a pooled connection's exec, forEach, execPlain) are counted over
// the next purchases, inside the posting (`comprarConTx` and what it calls)
// and over the whole process (request, session, audit, orchestrator,
// posting, commit), with the instructions executed there (callgrind's count:
// unlike a time, it does not move with the machine's load). Not part of CI;
// needs valgrind.
//
//   node bench/purchase/sentencias.mjs [renglones] [compras]
// Environment: KOVRA_BIN (default build/release/kovra2).
import { spawn, execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, rmSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { freePort, sqlite, tempDir } from '../../tests/e2e/harness.mjs';
import { Conexion, conTasa, entrar } from '../invoice/comun.mjs';
import { formularioCompra } from './comun.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const bin = process.env.KOVRA_BIN || resolve(root, 'build/release/kovra2');
const renglones = Number(process.argv[2] || 5);
const compras = Number(process.argv[3] || 5);

const formulario = (i) => formularioCompra('SENT', i, renglones);

// Every statement on a pooled connection passes one of these (a query
// passes forEach); BEGIN, COMMIT and ROLLBACK pass execPlain.
const puntos = ['exec(', 'forEach(', 'execPlain('].map((m) => `kovra::db::detail::Connection::${m}`);

// Calls of the statement entry points recorded in a callgrind output file,
// and the instructions it counted (key "instrucciones").
function contar(archivo) {
  const lineas = readFileSync(archivo, 'utf8').split('\n');
  const cuenta = {};
  for (let i = 0; i < lineas.length; i++) {
    const t = /^(?:summary|totals): (\d+)/.exec(lineas[i]);
    if (t) { cuenta.instrucciones = Math.max(cuenta.instrucciones || 0, Number(t[1])); continue; }
    const m = /^cfn=(?:\(\d+\) )?(.*)$/.exec(lineas[i]);
    if (!m) continue;
    const p = puntos.find((x) => m[1].startsWith(x));
    const c = /^calls=(\d+)/.exec(lineas[i + 1] || '');
    if (p && c) cuenta[p] = (cuenta[p] || 0) + Number(c[1]);
  }
  return cuenta;
}

async function medir(toggle) {
  const dir = tempDir('kovra2-sentencias-');
  const port = await freePort();
  const salida = join(dir, 'callgrind.out');
  // Instrumented only once warmed up; with a toggle, events are collected
  // only inside that function.
  const args = ['--tool=callgrind', '--compress-strings=no', '--compress-pos=no', '--instr-atstart=no',
    `--callgrind-out-file=${salida}`];
  if (toggle) args.push('--collect-atstart=no', `--toggle-collect=${toggle}`);
  const proc = spawn('valgrind', [...args, bin, '--puerto', String(port)], {
    cwd: dir, env: { ...process.env, TZ: 'America/Caracas' }, stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  proc.stderr.on('data', (d) => (stderr += d));
  const url = `http://127.0.0.1:${port}`;
  try {
    for (let t = Date.now(); ; ) {
      try { if ((await fetch(url + '/health')).status === 200) break; } catch { /* starting */ }
      if (Date.now() - t > 300000) throw new Error('el servidor no arrancó bajo valgrind:\n' + stderr.slice(-2000));
      await new Promise((r) => setTimeout(r, 200));
    }
    sqlite(dir, `INSERT INTO supplier_information (supplier_id, supplier_name, address2, status) VALUES (5, 'Proveedor', '', 1);
      ${Array.from({ length: renglones }, (_, j) => `INSERT INTO product_information (id, product_id, product_name, status, item_type)
        VALUES (${j + 1}, 'P${j + 1}', 'Producto ${j + 1}', 1, 'venta');`).join('\n')}`);
    conTasa(dir);
    const con = await Conexion.de(url, await entrar(url));
    const enviar = async (i) => {
      const { status, cuerpo } = await con.post('/purchase/save', formulario(i).toString());
      if (status !== 200 || JSON.parse(cuerpo).status !== 1) throw new Error(`compra ${i}: ${status} ${cuerpo}`);
    };
    await enviar(0);
    execFileSync('callgrind_control', ['-i', 'on', String(proc.pid)]);
    for (let i = 1; i <= compras; i++) await enviar(i);
    execFileSync('callgrind_control', ['-i', 'off', String(proc.pid)]);
    con.cerrar();
    const fin = new Promise((r) => proc.on('exit', r));
    proc.kill('SIGTERM');
    await fin;
    const archivos = readdirSync(dir).filter((f) => f.startsWith('callgrind.out')).map((f) => join(dir, f));
    const total = {};
    for (const a of archivos) for (const [k, v] of Object.entries(contar(a))) total[k] = (total[k] || 0) + v;
    return total;
  } finally {
    if (!proc.exitCode && proc.exitCode !== 0) proc.kill('SIGKILL');
    rmSync(dir, { recursive: true, force: true });
  }
}

const informe = (nombre, { instrucciones = 0, ...c }) => {
  const suma = Object.values(c).reduce((a, b) => a + b, 0);
  const detalle = Object.entries(c).map(([k, v]) => `${k.replace('kovra::db::detail::Connection::', '').replace('(', '')} ${(v / compras).toFixed(1)}`).join(', ');
  console.log(`${nombre}: ${(suma / compras).toFixed(1)} sentencias por compra (${detalle}); ` +
    `${(instrucciones / compras / 1e6).toFixed(2)} M instrucciones por compra`);
};
console.log(`compra de ${renglones} renglones con IVA, a crédito, aprobación automática; ${compras} compras medidas`);
informe('en la contabilización (comprarConTx)', await medir('kovra::web::comprarConTx*'));
informe('en todo el proceso', await medir(null));
