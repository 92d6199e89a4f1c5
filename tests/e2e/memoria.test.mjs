// The server's memory stays bounded on a grown company: started on a company
// seeded as the scale benchmark seeds it (MEMORIA_FACTURAS invoices, 30,000
// by default, with a tenth as many products and three years of history), it
// answers every page of the side menu once while its resident memory is
// sampled, and no answer takes it more than 100 MB above what it held idle,
// nor is more than that kept after the last one.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startServer, tempDir } from './harness.mjs';
import { entrarComo } from './crash.mjs';
import { sembrarEmpresa } from '../../bench/scale/sembrar.mjs';

const N = Number(process.env.MEMORIA_FACTURAS || 100000);
const LIMITE_MB = 100;
// Pages known to pass the bound, with the figure measured: none.
const CONOCIDAS = {};

const rssMB = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
const pausa = (ms) => new Promise((r) => setTimeout(r, ms));

let srv, cli;
before(async () => {
  const dir = tempDir();
  await sembrarEmpresa(dir, N);
  srv = await startServer({ dir });
  cli = await entrarComo(srv.url);
  // The file check after start-up reads the whole file: measured after it.
  for (let i = 0; i < 600; i++) {
    const html = await (await cli.fetch('/settings/database')).text();
    if (!html.includes('comprobando (se verifica en segundo plano')) break;
    await pausa(100);
  }
});
after(async () => { await srv?.stop(); });

test('every page of the menu, once, keeps the server within 100 MB above idle', async (t) => {
  const inicio = await (await cli.fetch('/home')).text();
  const enlaces = [...new Set([...inicio.matchAll(/<li><a href="(\/[^"#]*)"><span class="menu-label">/g)].map((m) => m[1]))];
  assert.ok(enlaces.length > 50, `enlaces del menú: ${enlaces.length}`);
  await (await cli.fetch('/home')).text();
  await pausa(300);
  const reposo = rssMB(srv.proc.pid);
  const pasadas = [];
  const medidas = [];
  // Each page, and the data its table asks for on load where it has one
  // ("/data" beside the page, asked as a first load asks it); and the
  // printouts of the books of the whole company and the data of a page not
  // beside it, which no menu link names.
  const otras = ['/reports/inventory-control/print', '/reports/kardex/print', '/product_price/data'];
  const rutas = [...enlaces.flatMap((e) => [e, `${e.replace(/\/$/, '')}/data`]), ...otras];
  for (const ruta of rutas) {
    let pico = rssMB(srv.proc.pid);
    const muestreo = setInterval(() => { pico = Math.max(pico, rssMB(srv.proc.pid)); }, 3);
    const r = await cli.fetch(ruta);
    await r.arrayBuffer();
    clearInterval(muestreo);
    if (r.status === 404 || r.status === 405) continue;
    pico = Math.max(pico, rssMB(srv.proc.pid));
    const sobre = pico - reposo;
    medidas.push(`${ruta} ${r.status} +${sobre.toFixed(1)} MB`);
    if (sobre > LIMITE_MB && !(ruta in CONOCIDAS)) pasadas.push(`${ruta}: +${sobre.toFixed(1)} MB`);
  }
  await pausa(500);
  // The five largest, for the record.
  const cifra = (m) => Number(/\+([\d.]+) MB$/.exec(m)[1]);
  t.diagnostic(`reposo ${reposo.toFixed(1)} MB; mayores: ${[...medidas].sort((a, b) => cifra(b) - cifra(a)).slice(0, Number(process.env.MEMORIA_MOSTRAR || 5)).join('; ')}`);
  const despues = rssMB(srv.proc.pid) - reposo;
  assert.deepEqual(pasadas, [], `páginas sobre ${LIMITE_MB} MB por encima del reposo (${reposo.toFixed(1)} MB):\n` +
    medidas.join('\n'));
  assert.ok(despues < LIMITE_MB, `tras todas las páginas quedan +${despues.toFixed(1)} MB`);
});
