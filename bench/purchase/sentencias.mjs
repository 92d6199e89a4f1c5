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
import { readFileSync, rmSync } from 'node:fs';
import { resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { sqlite, tempDir } from '../../tests/e2e/harness.mjs';
import { servidorBajoCallgrind } from '../common/callgrind.mjs';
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
  let srv;
  try {
    srv = await servidorBajoCallgrind(bin, dir, toggle);
    sqlite(dir, `INSERT INTO supplier_information (supplier_id, supplier_name, address2, status) VALUES (5, 'Proveedor', '', 1);
      ${Array.from({ length: renglones }, (_, j) => `INSERT INTO product_information (id, product_id, product_name, status, item_type)
        VALUES (${j + 1}, 'P${j + 1}', 'Producto ${j + 1}', 1, 'venta');`).join('\n')}`);
    conTasa(dir);
    const con = await Conexion.de(srv.url, await entrar(srv.url));
    const enviar = async (i) => {
      const { status, cuerpo } = await con.post('/purchase/save', formulario(i).toString());
      if (status !== 200 || JSON.parse(cuerpo).status !== 1) throw new Error(`compra ${i}: ${status} ${cuerpo}`);
    };
    await enviar(0);
    await srv.contando(async () => { for (let i = 1; i <= compras; i++) await enviar(i); });
    con.cerrar();
    const archivos = await srv.parar();
    const total = {};
    for (const a of archivos) for (const [k, v] of Object.entries(contar(a))) total[k] = (total[k] || 0) + v;
    return total;
  } finally {
    srv?.matar();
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
