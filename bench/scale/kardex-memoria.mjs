// The kardex as JSON over one long history (not part of CI).
//
//   KOVRA_BIN=build/release/kovra2 TZ=America/Caracas node bench/scale/kardex-memoria.mjs [movements]
//
// One product holds `movements` posted movements (default 200,000: purchases
// at varying costs, sales, adjustments, customer returns, several a day over
// three years); the server is asked for its book alone, for the book of all
// products (that one product's block is the whole answer) and for one month
// of it, each gzipped as a browser asks and uncompressed. Prints the time,
// the bytes sent and the server's resident memory (from /proc, sampled every
// 2 ms): idle before, the peak during the request and what stays after it.
// The month is asked twice: the first reading may have to value the history
// before it, the second starts from what the first left.
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { startServer, sqlite } from '../../tests/e2e/harness.mjs';
import { entrar } from '../invoice/comun.mjs';
import { crearProducto } from '../../tests/e2e/stock-support.mjs';

const N = Number(process.argv[2] || process.env.MOVIMIENTOS || 200000);
const rss = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

function pedir(port, ruta, cookie, encoding) {
  return new Promise((res, rej) => {
    const q = http.get({ host: '127.0.0.1', port, path: ruta, headers: { cookie, 'accept-encoding': encoding } }, (r) => {
      let bytes = 0;
      r.on('data', (d) => { bytes += d.length; });
      r.on('end', () => res({ status: r.statusCode, bytes }));
      r.on('error', rej);
    });
    q.on('error', rej);
  });
}

const srv = await startServer();
try {
  const c = await entrar(srv.url);
  const id = await crearProducto(c, srv.dir, '901', 'Artículo largo');
  const porDia = Math.max(1, Math.ceil(N / 1095));
  sqlite(srv.dir, `WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < ${N})
     INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, unit_cost, reference_type, reference_id,
       reference_no, date, is_posted, posted_at, created_at)
     SELECT CASE n % 7 WHEN 0 THEN 'sale' WHEN 1 THEN 'purchase' WHEN 2 THEN 'sale' WHEN 3 THEN 'adjustment_add'
              WHEN 4 THEN 'purchase' WHEN 5 THEN 'return_customer' ELSE 'adjustment_remove' END,
            ${id}, 'WH-MAIN', 1 + n % 13, 1.25 + (n % 11) * 0.37, 'prueba', n,
            'DOC-' || n, date('2024-01-01', '+' || (n / ${porDia}) || ' days'), 1, '2024-01-01', '2024-01-01' FROM k`);
  const pid = srv.proc.pid;
  const casos = [
    ['un producto, todo', '/reports/kardex/data?product_id=901'],
    ['todos los productos', '/reports/kardex/data?product_id=0'],
    ['un producto, un mes', '/reports/kardex/data?product_id=901&from=2026-06-01&to=2026-06-30'],
    ['un producto, un mes (otra vez)', '/reports/kardex/data?product_id=901&from=2026-06-01&to=2026-06-30'],
  ];
  console.log(`${N} movimientos de un producto`);
  for (const [nombre, ruta] of casos) {
    for (const encoding of ['gzip', 'identity']) {
      await new Promise((x) => setTimeout(x, 300));
      const reposo = rss(pid);
      let pico = reposo;
      const muestreo = setInterval(() => { pico = Math.max(pico, rss(pid)); }, 2);
      const t = process.hrtime.bigint();
      const res = await pedir(srv.port, ruta, c.cookieHeader(), encoding);
      const ms = Number(process.hrtime.bigint() - t) / 1e6;
      clearInterval(muestreo);
      pico = Math.max(pico, rss(pid));
      await new Promise((x) => setTimeout(x, 300));
      if (res.status !== 200) throw new Error(`${ruta}: ${res.status}`);
      console.log(`${(nombre + ', ' + encoding).padEnd(40)} ${ms.toFixed(0).padStart(6)} ms  ${(res.bytes / 1048576).toFixed(1).padStart(6)} MiB  ` +
        `reposo ${reposo.toFixed(1)} MB  pico ${pico.toFixed(1)} MB  después ${rss(pid).toFixed(1)} MB`);
    }
  }
} finally {
  await srv.stop();
}
