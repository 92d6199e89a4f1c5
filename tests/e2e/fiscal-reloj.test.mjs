// The server's clock set back and forward under libfaketime, as on a
// machine whose date someone changed: a fiscal series numbers its documents
// in date order, so an invoice dated before the last one issued is refused
// with the day and that date (the sales book would otherwise list later
// numbers first); once the clock is forward again invoices go through; a
// till's offline sale keeps the date it was sold on; each jump is logged.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { BIN, startServer, sqlite, tempDir } from './harness.mjs';
import { entrarComo, enviar } from './crash.mjs';
import { cincoRenglones, sembrar } from './invoice-support.mjs';
import { sucursalConClaves } from './pos-support.mjs';
import { CajaOffline } from './pos-till.mjs';

const FAKETIME_LIB = ['/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1', '/usr/lib/faketime/libfaketimeMT.so.1'].find(existsSync);

test('un reloj atrasado no fecha facturas antes de la última de su serie', { skip: !FAKETIME_LIB && 'falta libfaketime' }, async () => {
  const reloj = join(tempDir('kovra2-reloj-'), 'faketime');
  const fijar = async (cuando) => {
    writeFileSync(reloj, `@${cuando}\n`);
    // libfaketime reads the file again at most once a second.
    await new Promise((r) => setTimeout(r, 2500));
  };
  writeFileSync(reloj, '@2026-12-27 09:00:00\n');
  const srv = await startServer({ env: {
    LD_PRELOAD: FAKETIME_LIB, FAKETIME_TIMESTAMP_FILE: reloj, FAKETIME_CACHE_DURATION: '1',
    FAKETIME_DONT_FAKE_MONOTONIC: '1', FAKETIME_DONT_RESET: '1',
  } });
  const q = (sql) => sqlite(srv.dir, sql).trim();
  const log = () => readFileSync(join(srv.dir, 'logs', 'kovra2.log'), 'utf8');
  const facturar = async (c, nota) => {
    const r = await enviar(c, { path: '/invoice/save', body: cincoRenglones({ nota }).toString(),
      headers: { 'content-type': 'application/x-www-form-urlencoded' } });
    return { status: r.status, cuerpo: await r.json() };
  };
  try {
    sembrar(srv.dir, 1000);
    let c = await entrarComo(srv.url);
    for (let i = 0; i < 3; i++) assert.equal((await facturar(c, `día 27 #${i}`)).status, 200);

    await fijar('2026-12-24 09:00:00');
    const atrasada = await facturar(c, 'día 24');
    assert.equal(atrasada.status, 409, JSON.stringify(atrasada.cuerpo));
    assert.match(atrasada.cuerpo.error, /^La fecha del documento \(2026-12-24\) es anterior a la del último documento emitido de la serie FACT \(2026-12-27\)/);
    assert.equal(q("SELECT COUNT(*) || ' ' || MAX(invoice) FROM invoice"), '3 1002', 'nada se guardó ni se numeró');
    assert.match(log(), /RELOJ: la hora del sistema retrocedió (2 d 23|3 d 0) h \d+ min \(de 2026-12-27 [\d:]+ a 2026-12-24 [\d:]+\)/);

    await fijar('2026-12-28 09:00:00');
    const alDia = await facturar(c, 'día 28');
    assert.equal(alDia.status, 200, JSON.stringify(alDia.cuerpo));
    assert.equal(q("SELECT invoice || ' ' || date FROM invoice ORDER BY invoice DESC LIMIT 1"), '1003 2026-12-28',
      'el número que la factura rechazada no usó');
    assert.match(log(), /RELOJ: la hora del sistema saltó (3 d 23|4 d 0) h \d+ min hacia adelante \(de 2026-12-2[45] [\d:]+ a 2026-12-28 [\d:]+\)/);

    // A till's offline sale keeps the day it was sold on, before the last
    // invoice, and the number of its block.
    const { branch, claves } = await sucursalConClaves(c, 'REL', ['T1']);
    const caja = new CajaOffline(srv.url, { terminal: 'T1', branch: branch.id, apiKey: claves.T1 });
    assert.equal((await caja.reservarBloque(5)).status, 200);
    const venta = caja.vender([{ product_code: 'P1', quantity: 1, unit_price: 10, tax_rate: 16, description: 'fuera de línea' }],
      [{ method: 'efectivo', amount: 11.6 }], { created_at: '2026-12-20T10:00:00-04:00' });
    const r = await caja.subir(venta);
    assert.equal(r.status, 200, JSON.stringify(r.data));
    assert.equal(q(`SELECT date || ' ' || series || ' ' || control_no FROM invoice WHERE offline_invoice_no IS NOT NULL`),
      `2026-12-20 CONT 00-${String(venta.fiscal_number).padStart(8, '0')}`);
  } finally {
    await srv.stop();
  }
});
