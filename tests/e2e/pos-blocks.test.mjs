// Fiscal number blocks of every series, reserved by many tills at once while
// the server numbers its own invoices: every till prints its numbers with
// the same control prefix, so no printed control number may be handed out
// twice, across blocks and invoices together, and every number of every
// block can be consumed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrarComo, enviar } from './crash.mjs';
import { cincoRenglones, sembrar } from './invoice-support.mjs';
import { sucursalConClaves } from './pos-support.mjs';
import { CajaOffline } from './pos-till.mjs';

const TERMINALES = Array.from({ length: 16 }, (_, i) => `B${i + 1}`);
const SERIES = ['FACT', 'B', 'CONT', 'NC'];
let srv, admin, claves, branch;

before(async () => {
  srv = await startServer();
  sembrar(srv.dir, 5000);
  admin = await entrarComo(srv.url);
  ({ branch, claves } = await sucursalConClaves(admin, 'BLQ', TERMINALES));
});
after(async () => { await srv?.stop(); });

const control = (n) => `00-${String(n).padStart(8, '0')}`;

let facturadas = 0;
async function ronda(terminales, facturas) {
  const trabajos = [];
  for (const t of terminales) {
    const caja = new CajaOffline(srv.url, { terminal: t, branch: branch.id, apiKey: claves[t] });
    trabajos.push((async () => {
      for (const series of SERIES) {
        const r = await caja.llamar('/api/pos/fiscal-block/reserve', { terminal_id: t, branch_id: branch.id, series, block_size: 3 });
        assert.equal(r.data.success, true, JSON.stringify(r.data));
        // Every number of the block can be taken: none is stuck behind
        // another till's or another series' number.
        for (let i = r.data.used_count; i < r.data.block_end - r.data.block_start + 1; i++) {
          const c = await caja.llamar('/api/pos/fiscal-block/consume', { terminal_id: t, block_id: r.data.block_id });
          assert.equal(c.data.success, true, `${t} ${series}: ${JSON.stringify(c.data)}`);
          assert.equal(c.data.control_no, control(c.data.fiscal_number));
        }
      }
    })());
  }
  for (let i = 0; i < facturas; i++) {
    const nota = `f${++facturadas}`;
    trabajos.push((async () => {
      const r = await enviar(admin, { path: '/invoice/save', form: cincoRenglones({ nota }) });
      assert.equal(r.status, 200, await r.text());
    })());
  }
  await Promise.all(trabajos);
}

function sinRepetidos() {
  const vistos = new Map();
  const anotar = (texto, de) => {
    assert.ok(!vistos.has(texto), `${texto} entregado a ${vistos.get(texto)} y a ${de}`);
    vistos.set(texto, de);
  };
  for (const fila of sqlite(srv.dir, "SELECT invoice || '|' || control_no FROM invoice WHERE COALESCE(control_no, '') <> ''").split('\n').filter(Boolean)) {
    const [inv, c] = fila.split('|');
    anotar(c, `la factura ${inv}`);
  }
  for (const fila of sqlite(srv.dir, "SELECT terminal_id || '|' || series || '|' || block_start || '|' || block_end FROM pos_fiscal_blocks").split('\n').filter(Boolean)) {
    const [t, s, a, b] = fila.split('|');
    for (let n = Number(a); n <= Number(b); n++) anotar(control(n), `el bloque ${s} de ${t}`);
  }
  return vistos.size;
}

test('two, then sixteen tills reserving blocks in every series while invoices are issued: no control number twice', { timeout: 120000 }, async () => {
  await ronda(TERMINALES.slice(0, 2), 3);
  assert.ok(sinRepetidos() >= 2 * SERIES.length * 3 + 3);
  await ronda(TERMINALES, 8);
  const n = sinRepetidos();
  assert.ok(n >= 16 * SERIES.length * 3 + 11, String(n));
});
