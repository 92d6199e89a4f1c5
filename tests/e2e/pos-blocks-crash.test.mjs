// A till's fiscal number blocks through a crash: a burst of reservations by
// many tills, or of numbers taken by eight tills, the server killed with
// SIGKILL in the middle, started again on the same folder, and every call
// that got no answer sent again (the till's retry): each till holds one
// block, the blocks follow one another out of the control counter without a
// gap or an overlap, and each sale holds one number, the numbers of a block
// taken in order without a gap.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { probarCaida } from './crash.mjs';
import { BIN, sqlite } from './harness.mjs';
import { sucursalConClaves } from './pos-support.mjs';

const llamar = (url, clave, ruta, cuerpo) => fetch(url + ruta, {
  method: 'POST', headers: { 'x-api-key': clave, 'content-type': 'application/json' }, body: JSON.stringify(cuerpo),
});

test('reservas de bloques de 48 cajas con una caída en medio: un bloque por caja, seguidos y sin huecos', async () => {
  const TOTAL = 48, TAMANO = 5;
  const terminales = Array.from({ length: TOTAL }, (_, i) => `R${i + 1}`);
  let claves = {};
  let comprobado = false;
  await probarCaida({
    bin: BIN, total: TOTAL, paralelas: 8, matarTras: 12, reenviar: true,
    preparar: async ({ cliente }) => { ({ claves } = await sucursalConClaves(cliente, 'RSV', terminales)); },
    peticion: (i) => ({ path: '/api/pos/fiscal-block/reserve', headers: { 'x-api-key': claves[terminales[i]] },
      json: { terminal_id: terminales[i], block_size: TAMANO } }),
    veces: (dir, i) => {
      if (!comprobado) {
        comprobado = true;
        const bloques = sqlite(dir, 'SELECT block_start || \'-\' || block_end FROM pos_fiscal_blocks ORDER BY block_start')
          .split('\n').filter(Boolean).map((f) => f.split('-').map(Number));
        assert.equal(bloques.length, TOTAL);
        bloques.forEach(([a, b], k) => assert.deepEqual([a, b], [k * TAMANO + 1, (k + 1) * TAMANO], `bloque ${k}`));
        assert.equal(sqlite(dir, "SELECT control_next FROM fiscal_series WHERE code = 'FACT'"), String(TOTAL * TAMANO + 1));
      }
      return Number(sqlite(dir, `SELECT COUNT(*) FROM pos_fiscal_blocks WHERE terminal_id = '${terminales[i]}'`));
    },
  });
});

test('números de bloque tomados por 8 cajas con una caída en medio: uno por venta, en orden y sin huecos', async () => {
  const CAJAS = 8, TOTAL = 120, TAMANO = TOTAL / CAJAS;
  const terminales = Array.from({ length: CAJAS }, (_, i) => `N${i + 1}`);
  let claves = {};
  const bloques = {};
  let comprobado = false;
  // Call i: till i % 8, its (i / 8)-th sale.
  const consumo = (i) => ({ terminal_id: terminales[i % CAJAS], sale_local_id: Math.floor(i / CAJAS) + 1 });
  await probarCaida({
    bin: BIN, total: TOTAL, paralelas: CAJAS, matarTras: 30, reenviar: true,
    preparar: async ({ srv, cliente }) => {
      ({ claves } = await sucursalConClaves(cliente, 'CNS', terminales));
      for (const t of terminales) {
        bloques[t] = await (await llamar(srv.url, claves[t], '/api/pos/fiscal-block/reserve', { terminal_id: t, block_size: TAMANO })).json();
        assert.equal(bloques[t].message, 'block reserved', JSON.stringify(bloques[t]));
      }
    },
    peticion: (i) => ({ path: '/api/pos/fiscal-block/consume', headers: { 'x-api-key': claves[consumo(i).terminal_id] }, json: consumo(i) }),
    veces: (dir, i) => {
      if (!comprobado) {
        comprobado = true;
        for (const t of terminales) {
          const b = bloques[t];
          const numeros = sqlite(dir, `SELECT fiscal_number FROM pos_fiscal_block_usage WHERE block_id = ${b.block_id} ORDER BY id`)
            .split('\n').filter(Boolean).map(Number);
          assert.deepEqual(numeros, Array.from({ length: TAMANO }, (_, k) => b.block_start + k), t);
          assert.equal(sqlite(dir, `SELECT used_count || ' ' || last_used FROM pos_fiscal_blocks WHERE id = ${b.block_id}`),
            `${TAMANO} ${b.block_end}`, t);
        }
      }
      const c = consumo(i);
      return Number(sqlite(dir, `SELECT COUNT(*) FROM pos_fiscal_block_usage WHERE terminal_id = '${c.terminal_id}' AND sale_local_id = ${c.sale_local_id}`));
    },
  });
});
