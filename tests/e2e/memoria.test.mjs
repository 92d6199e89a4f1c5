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
import { sembrarEmpresa, CLAVE } from '../../bench/scale/sembrar.mjs';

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
  srv = await startServer({ dir, env: process.env.MEMORIA_ENV ? Object.fromEntries(process.env.MEMORIA_ENV.split(",").map((x) => x.split("="))) : {} });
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

// A working day's crowd at once: 200 signed-in users for a while, each
// asking in turn for pages (30 %), the data of a list (20 %), the JSON API
// (30 %) and saving an invoice (20 %), as browsers ask (gzip accepted). The
// server's resident memory is sampled all along: it stays within 100 MB
// above idle during the load and after it.
const USUARIOS = Number(process.env.MEMORIA_USUARIOS || 200);
const CARGA_MS = Number(process.env.MEMORIA_CARGA_MS || 30000);
const DATOS = ['/invoice/list/data?draw=1&start=0&length=25', '/customer/list/data?draw=1&start=0&length=25'];
const API_RUTAS = ['/api/v1/productos?limit=200', '/api/v1/facturas?limit=200'];
const FACTURA = new URLSearchParams({
  customer_id: '7', sale_type: 'credit_sale', product_id: 'P1', product_quantity: '1', product_rate: '10.00',
  discount: '0', discountvalue: '0.00', vatpercent: '16', vatvalue: '1.60', total_price: '10.00', desc: '',
  total_vat_amnt: '1.60', grand_total_price: '11.60',
}).toString();

test('200 users working at once keep the server within 100 MB above idle, during and after', async (t) => {
  // A spread of the side menu's pages: every seventh link.
  const inicio = await (await cli.fetch('/home')).text();
  const PAGINAS = [...new Set([...inicio.matchAll(/<li><a href="(\/[^"#]*)"><span class="menu-label">/g)].map((m) => m[1]))]
    .filter((_, i) => i % 7 === 0);
  const clientes = [];
  for (let i = 0; i < USUARIOS; i += 20) {
    clientes.push(...await Promise.all(Array.from({ length: Math.min(20, USUARIOS - i) }, () => entrarComo(srv.url))));
  }
  await pausa(500);
  const reposo = rssMB(srv.proc.pid);
  let pico = reposo;
  const muestreo = setInterval(() => { pico = Math.max(pico, rssMB(srv.proc.pid)); }, 20);
  const cuenta = { paginas: 0, datos: 0, api: 0, guardados: 0 };
  const fallos = [];
  const fin = Date.now() + CARGA_MS;
  const uno = async (c, n) => {
    const sorteo = (n * 7919 + clientes.indexOf(c) * 104729) % 10;
    let r;
    if (sorteo < 3) { r = await c.fetch(PAGINAS[n % PAGINAS.length]); cuenta.paginas++; }
    else if (sorteo < 5) { r = await c.fetch(DATOS[n % DATOS.length], { headers: { accept: 'application/json' } }); cuenta.datos++; }
    else if (sorteo < 8) { r = await fetch(srv.url + API_RUTAS[n % API_RUTAS.length], { headers: { authorization: `Bearer ${CLAVE}` } }); cuenta.api++; }
    else {
      r = await c.fetch('/invoice/save', { method: 'POST', body: FACTURA,
        headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': c.cookies.get('kovra_csrf'), accept: 'application/json' } });
      cuenta.guardados++;
    }
    await r.arrayBuffer();
    if (r.status >= 400 && fallos.length < 10) fallos.push(`${r.url} ${r.status}`);
  };
  await Promise.all(clientes.map(async (c) => { for (let n = 0; Date.now() < fin; n++) await uno(c, n); }));
  const alTerminar = rssMB(srv.proc.pid);
  await pausa(3000);
  clearInterval(muestreo);
  const despues = rssMB(srv.proc.pid);
  t.diagnostic(`reposo ${reposo.toFixed(1)} MB; pico +${(pico - reposo).toFixed(1)}; al terminar +${(alTerminar - reposo).toFixed(1)}; ` +
    `3 s después +${(despues - reposo).toFixed(1)}; ${JSON.stringify(cuenta)}`);
  assert.deepEqual(fallos, [], 'respuestas de error durante la carga');
  assert.ok(pico - reposo < LIMITE_MB, `pico de +${(pico - reposo).toFixed(1)} MB sobre el reposo durante la carga`);
  assert.ok(despues - reposo < LIMITE_MB, `tras la carga quedan +${(despues - reposo).toFixed(1)} MB`);
});
