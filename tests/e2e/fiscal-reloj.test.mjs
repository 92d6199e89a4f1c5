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

// A clock jumped 400 days ahead stops issuing at once (the invoice is
// refused, not dated a year ahead); one jumped less than that issues a
// document that, once the clock is back, holds today's back until the
// administrator releases the series with a reason (the document stays as it
// is). A login right after the clock is set back gets a live session, and a
// date after today is refused.
test('un reloj adelantado no deja la serie detenida', { skip: !FAKETIME_LIB && 'falta libfaketime' }, async () => {
  const reloj = join(tempDir('kovra2-reloj-'), 'faketime');
  const fijar = async (cuando) => {
    writeFileSync(reloj, `@${cuando}\n`);
    await new Promise((r) => setTimeout(r, 2500));
  };
  writeFileSync(reloj, '@2026-12-27 09:00:00\n');
  const srv = await startServer({ env: {
    LD_PRELOAD: FAKETIME_LIB, FAKETIME_TIMESTAMP_FILE: reloj, FAKETIME_CACHE_DURATION: '1',
    FAKETIME_DONT_FAKE_MONOTONIC: '1', FAKETIME_DONT_RESET: '1',
  } });
  const q = (sql) => sqlite(srv.dir, sql).trim();
  const form = (campos) => ({ body: new URLSearchParams(campos).toString(), headers: { 'content-type': 'application/x-www-form-urlencoded' } });
  const facturar = async (c, nota, fecha) => {
    const f = cincoRenglones({ nota });
    if (fecha) f.set('invoice_date', fecha);
    const r = await enviar(c, { path: '/invoice/save', body: f.toString(), headers: { 'content-type': 'application/x-www-form-urlencoded' } });
    return { status: r.status, cuerpo: await r.json() };
  };
  const liberar = async (c, campos) => {
    const r = await enviar(c, { path: '/settings/fiscal/series/release', ...form(campos) });
    return { status: r.status, cuerpo: await r.json() };
  };
  try {
    sembrar(srv.dir, 1000);
    let c = await entrarComo(srv.url);
    assert.equal((await facturar(c, 'día 27')).status, 200);
    const facturas = () => q('SELECT COUNT(*) FROM invoice');

    // A day after today, from the page.
    const manana = await facturar(c, 'mañana', '2026-12-28');
    assert.equal(manana.status, 400, JSON.stringify(manana.cuerpo));
    assert.equal(manana.cuerpo.error, 'La fecha de la factura (2026-12-28) es posterior a hoy (2026-12-27): un documento fiscal no se emite con una fecha que no ha llegado. Revise la fecha del documento.');

    // 400 days ahead: refused at the time, nothing numbered.
    await fijar('2028-01-31 09:00:00');
    const saltada = await facturar(c, 'saltada');
    assert.equal(saltada.status, 409, JSON.stringify(saltada.cuerpo));
    assert.match(saltada.cuerpo.error, /^La fecha del servidor \(2028-01-31\) está más de 366 días después del último documento fiscal \(2026-12-27\): revise la fecha del servidor/);
    assert.equal(facturas(), '1');

    // Back: the first login gets a session that lives, and today's invoice goes.
    await fijar('2026-12-27 10:00:00');
    c = await entrarComo(srv.url);
    const sesion = await c.fetch('/settings/fiscal');
    assert.equal(sesion.status, 200, 'la sesión recién creada no nace vencida');
    assert.equal((await facturar(c, 'de vuelta')).status, 200);

    // 30 days ahead issues; back again, it holds today's invoices back.
    await fijar('2027-01-26 09:00:00');
    assert.equal((await facturar(c, 'adelantada')).status, 200);
    const adelantada = q("SELECT id FROM invoice ORDER BY invoice DESC LIMIT 1");
    await fijar('2026-12-27 11:00:00');
    const detenida = await facturar(c, 'detenida');
    assert.equal(detenida.status, 409, JSON.stringify(detenida.cuerpo));
    assert.match(detenida.cuerpo.error, /^La fecha del documento \(2026-12-27\) es anterior a la del último documento emitido de la serie FACT \(2027-01-26\).*el administrador puede liberar la serie/);
    const pagina = await (await c.fetch('/settings/fiscal')).text();
    assert.match(pagina, /<strong>Serie FACT detenida:<\/strong> 1 documento\(s\) con fecha posterior a hoy \(hasta el 26\/01\/2027\)/);
    assert.doesNotMatch(pagina, /Serie NC detenida/);

    const fact = q("SELECT id FROM fiscal_series WHERE code = 'FACT'");
    const nc = q("SELECT id FROM fiscal_series WHERE code = 'NC'");
    for (const [campos, status, error] of [
      [{ id: fact, motivo: '  ' }, 400, 'Indique el motivo de la liberación de la serie'],
      [{ id: nc, motivo: 'no hace falta' }, 409, /^La serie NC no está detenida/],
      [{ id: '999', motivo: 'x' }, 404, 'Serie no encontrada'],
    ]) {
      const r = await liberar(c, campos);
      assert.equal(r.status, status, JSON.stringify(r.cuerpo));
      if (typeof error === 'string') assert.equal(r.cuerpo.error, error);
      else assert.match(r.cuerpo.error, error);
    }
    assert.equal(q('SELECT COUNT(*) FROM fiscal_series_release'), '0');
    const r = await liberar(c, { id: fact, motivo: 'El reloj estuvo adelantado un mes; ya se corrigió' });
    assert.equal(r.status, 200, JSON.stringify(r.cuerpo));
    assert.equal(r.cuerpo.msg, 'Serie FACT liberada: sus documentos quedan como están');
    assert.equal(q("SELECT series || ' ' || dia || ' ' || documentos || ' ' || fecha_hasta || ' ' || motivo FROM fiscal_series_release"),
      'FACT 2026-12-27 1 2027-01-26 El reloj estuvo adelantado un mes; ya se corrigió');
    assert.match(q("SELECT action || ' ' || module || ' ' || table_name || ' ' || new_value FROM audit_log WHERE action = 'liberar_serie'"),
      /^liberar_serie fiscal fiscal_series_release \{.*"motivo":"El reloj estuvo adelantado un mes; ya se corrigió"/);
    assert.equal((await facturar(c, 'liberada')).status, 200);
    assert.equal(q(`SELECT date FROM invoice WHERE id = ${adelantada}`), '2027-01-26', 'el documento no se reescribe');
    assert.equal(q("SELECT invoice || ' ' || date FROM invoice ORDER BY invoice DESC LIMIT 1"), '1003 2026-12-27');
    assert.doesNotMatch(await (await c.fetch('/settings/fiscal')).text(), /Serie FACT detenida/);
    const otra = await liberar(c, { id: fact, motivo: 'otra vez' });
    assert.equal(otra.status, 409, JSON.stringify(otra.cuerpo));
  } finally {
    await srv.stop();
  }
});
