// The JSON API against raw SQLite, on a fresh server and folder per run:
//   - writes: product creations per second through POST /api/v1/productos
//     (key check, validation as a one-row import, the orchestrator's flushed
//     journal, one transaction per write, the audit rows), with 1 and with 16
//     concurrent clients, against the sqlite3 shell inserting the same rows
//     into a copy of the same database, one BEGIN IMMEDIATE … COMMIT per row,
//     at synchronous=FULL;
//   - reads: GET /api/v1/productos?limit=200 over 100,000 products against the
//     sqlite3 shell running the same query the same number of times.
// Each figure is the median of the runs (min and max beside it). Not part of CI.
//
//   node bench/api/run.mjs [writes_per_run]
// Environment: KOVRA_BIN (default build/release/kovra2), RUNS (3).
import { execFileSync } from 'node:child_process';
import { copyFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createHash } from 'node:crypto';
import { startServer, sqlite, tempDir } from '../../tests/e2e/harness.mjs';

const total = Number(process.argv[2] || 400);
const corridas = Number(process.env.RUNS || 3);
const lecturas = 200;
const CLAVE = 'kovra2_api_' + '0f'.repeat(32);
const mediana = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function sembrarClave(dir) {
  const hash = createHash('sha256').update(CLAVE).digest('hex');
  sqlite(dir, `INSERT INTO users (user_id, last_name, first_name, status, api_enabled) VALUES ('70', 'Bench', 'API', 1, 1);
    INSERT INTO user_login (user_id, username, user_type, status) VALUES ('70', 'bench', 1, 1);
    INSERT INTO api_tokens (user_id, nombre, token_hash) VALUES ('70', 'b', '${hash}');`);
}

async function escrituras(url, paralelas, base) {
  let siguiente = 0;
  const t0 = performance.now();
  await Promise.all(Array.from({ length: paralelas }, async () => {
    while (siguiente < total) {
      const i = siguiente++;
      const r = await fetch(url + '/api/v1/productos', {
        method: 'POST',
        headers: { authorization: `Bearer ${CLAVE}`, 'content-type': 'application/json' },
        body: JSON.stringify({ codigo: `${base}-${i}`, nombre: `Producto ${base} ${i}`, precio: '10,50', iva: '16' }),
      });
      const j = await r.json();
      if (r.status !== 200) throw new Error(`POST ${i}: ${r.status} ${JSON.stringify(j)}`);
    }
  }));
  return total / ((performance.now() - t0) / 1000);
}

function crudoEscrituras(db, base) {
  let sql = 'PRAGMA synchronous=FULL;\n';
  for (let i = 0; i < total; i++)
    sql += `BEGIN IMMEDIATE; INSERT INTO product_information (product_id, category_id, product_name, price, price_usd, currency_code, unit, tax, serial_no, product_vat, product_model, product_details, image, barcode, item_type, default_warehouse_id, cost, status) VALUES ('${base}-${i}', '', 'Producto ${base} ${i}', '10.5', 0, 'VES', '', 16, '', 16, '', '', '', NULL, 'venta', 'WH-MAIN', 0, 1); COMMIT;\n`;
  const f = db + '.sql';
  writeFileSync(f, sql);
  const t0 = performance.now();
  execFileSync('sqlite3', [db, `.read ${f}`]);
  return total / ((performance.now() - t0) / 1000);
}

async function lecturasAPI(url) {
  const t0 = performance.now();
  for (let i = 0; i < lecturas; i++) {
    const r = await fetch(url + '/api/v1/productos?limit=200', { headers: { authorization: `Bearer ${CLAVE}` } });
    const j = await r.json();
    if (r.status !== 200 || j.total !== 200) throw new Error(`GET: ${r.status}`);
  }
  return lecturas / ((performance.now() - t0) / 1000);
}

function crudoLecturas(db) {
  const q = "SELECT IFNULL(product_id,''), IFNULL(product_name,''), TRIM(IFNULL(category_id,'')), IFNULL(unit,''), IFNULL(price,'0'), IFNULL(price_usd,''), IFNULL(currency_code,'VES'), IFNULL(tax,0), IFNULL(barcode,''), IFNULL(item_type,'venta'), IFNULL(default_warehouse_id,''), IFNULL(cost,'0') FROM product_information WHERE status = 1 ORDER BY product_name LIMIT 200;\n";
  const f = db + '.lee.sql';
  writeFileSync(f, '.mode json\n.output /dev/null\n' + q.repeat(lecturas));
  const t0 = performance.now();
  execFileSync('sqlite3', [db, `.read ${f}`]);
  return lecturas / ((performance.now() - t0) / 1000);
}

const filas = { w1: [], w16: [], r: [] };
for (let run = 1; run <= corridas; run++) {
  const srv = await startServer();
  try {
    sembrarClave(srv.dir);
    const tmp = tempDir('kovra2-bench-api-');
    const copia = join(tmp, 'crudo.sqlite3');
    sqlite(srv.dir, 'PRAGMA wal_checkpoint(TRUNCATE);');
    copyFileSync(join(srv.dir, 'data', 'empresa.sqlite3'), copia);
    const a1 = await escrituras(srv.url, 1, `U${run}`), c1 = crudoEscrituras(copia, `U${run}`);
    const a16 = await escrituras(srv.url, 16, `M${run}`), c16 = crudoEscrituras(copia, `M${run}`);
    filas.w1.push([a1 / c1, a1, c1]);
    filas.w16.push([a16 / c16, a16, c16]);
    // 100,000 products for the list page, written while the server runs.
    sqlite(srv.dir, `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
      INSERT INTO product_information (product_id, product_name, price, unit, item_type, status, cost)
      SELECT 'L' || i, 'Lista ' || printf('%06d', i), '5', 'UND', 'venta', 1, 0 FROM n;`);
    sqlite(srv.dir, 'PRAGMA wal_checkpoint(TRUNCATE);');
    copyFileSync(join(srv.dir, 'data', 'empresa.sqlite3'), copia + '.l');
    const ra = await lecturasAPI(srv.url), rc = crudoLecturas(copia + '.l');
    filas.r.push([ra / rc, ra, rc]);
    rmSync(tmp, { recursive: true, force: true });
    console.log(`corrida ${run}: escrituras 1 cliente ${a1.toFixed(0)}/s contra ${c1.toFixed(0)}/s (${(a1 / c1).toFixed(2)}); ` +
      `16 clientes ${a16.toFixed(0)}/s contra ${c16.toFixed(0)}/s (${(a16 / c16).toFixed(2)}); ` +
      `lista de 200 sobre 100.000: ${ra.toFixed(1)}/s contra ${rc.toFixed(1)}/s (${(ra / rc).toFixed(2)})`);
  } finally {
    await srv.stop();
  }
}
for (const [k, nombre] of [['w1', 'escrituras, 1 cliente'], ['w16', 'escrituras, 16 clientes'], ['r', 'lista de productos']]) {
  const rs = filas[k].map((x) => x[0]);
  console.log(`${nombre}: mediana ${mediana(rs).toFixed(2)} (${Math.min(...rs).toFixed(2)}-${Math.max(...rs).toFixed(2)})`);
}
