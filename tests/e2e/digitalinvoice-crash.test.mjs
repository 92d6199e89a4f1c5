// The emission queue survives a SIGKILL of the server while a document is at
// the printer: after the restart the printer is asked whether it holds the
// document, and it is recorded without a second emission.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite, tempDir } from './harness.mjs';
import { entrarComo as entrar } from './crash.mjs';
import { cincoRenglones, sembrar } from './invoice-support.mjs';
import { certificado, startFakeUnidigital } from './fakes/unidigital.mjs';
import { startFakeTHKA } from './fakes/imprentas.mjs';

let fake, thka;
after(async () => { await fake?.close(); await thka?.close(); });

const post = (c, path, form) => c.fetch(path, {
  method: 'POST',
  headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': c.cookies.get('kovra_csrf'), accept: 'application/json' },
  body: new URLSearchParams(form).toString(),
});
async function esperar(cond, ms, que) {
  const fin = Date.now() + ms;
  for (;;) {
    const v = cond();
    if (v) return v;
    if (Date.now() > fin) throw new Error(`no se cumplió a tiempo: ${que}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

test('a SIGKILL mid-emission never leads to a second emission', { timeout: 90000 }, async () => {
  const certs = certificado(tempDir('kovra2-di-caida-'), 'imprenta');
  fake = await startFakeUnidigital(certs);
  const env = { KOVRA2_CA_FILE: certs.cert, KOVRA2_DI_CICLO_MS: '200', KOVRA2_DI_ESPERA_S: '0', KOVRA2_DI_LIMITE_MS: '20000' };
  let srv = await startServer({ env });
  const dir = srv.dir;
  sembrar(dir);
  let c = await entrar(srv.url);
  let r = await post(c, '/settings/digital-invoice/save', { provider_code: 'unidigital', base_url: fake.url, bearer_token: fake.token, serie_id: 'SER-1' });
  assert.equal(r.status, 200, await r.text());
  r = await post(c, '/settings/digital-invoice/activate', { provider_code: 'unidigital' });
  assert.equal(r.status, 200, await r.text());

  // The printer takes the document and never answers; the server dies then.
  fake.modo = 'colgar';
  const d = await (await post(c, '/invoice/save', cincoRenglones())).json();
  const n = d.invoice_id;
  await esperar(() => fake.recibidosDe(n) === 1, 15000, 'la imprenta recibió el documento');
  assert.equal(sqlite(dir, `SELECT status || '|' || por_conciliar FROM digital_invoice_log WHERE invoice_id = ${n}`), 'pending|1');
  await srv.stop('SIGKILL', { keepDir: true });

  fake.modo = 'ok';
  srv = await startServer({ dir, env });
  await esperar(() => sqlite(dir, `SELECT status FROM digital_invoice_log WHERE invoice_id = ${n}`) === 'sent', 20000, 'registrada tras reiniciar');
  assert.equal(sqlite(dir, `SELECT strong_id FROM digital_invoice_log WHERE invoice_id = ${n}`), fake.emitidos.get(n));
  assert.equal(fake.recibidosDe(n), 1, 'one emission only');
  assert.ok(fake.consultas >= 1);
  // A second invoice after the restart goes straight through.
  c = await entrar(srv.url);
  const d2 = await (await post(c, '/invoice/save', cincoRenglones({ nota: 'otra' }))).json();
  await esperar(() => sqlite(dir, `SELECT status FROM digital_invoice_log WHERE invoice_id = ${d2.invoice_id}`) === 'sent', 20000, 'segunda');
  assert.equal(fake.recibidosDe(d2.invoice_id), 1);
  await srv.stop();
});

// The Factory HKA answers the download of a document it holds, not its
// control number: the one it assigned is asked for and recorded.
test('a THKA document reconciled after a lost reply keeps the control number the printer assigned', { timeout: 90000 }, async () => {
  const certs = certificado(tempDir('kovra2-di-caida-thka-'), 'imprenta');
  thka = await startFakeTHKA(certs);
  const env = { KOVRA2_CA_FILE: certs.cert, KOVRA2_DI_CICLO_MS: '200', KOVRA2_DI_ESPERA_S: '0', KOVRA2_DI_LIMITE_MS: '20000' };
  let srv = await startServer({ env });
  const dir = srv.dir;
  sembrar(dir);
  const c = await entrar(srv.url);
  let r = await post(c, '/settings/digital-invoice/save', { provider_code: 'thka', base_url: thka.url, user_name: thka.usuario, user_password: thka.clave, numero_serie: 'A' });
  assert.equal(r.status, 200, await r.text());
  r = await post(c, '/settings/digital-invoice/activate', { provider_code: 'thka' });
  assert.equal(r.status, 200, await r.text());

  // The Factory HKA needs the customer's fiscal address.
  sqlite(dir, "UPDATE customer_information SET customer_address = 'Av. Principal 1, Caracas' WHERE customer_id = 7");
  thka.modo = 'colgar';
  const n = (await (await post(c, '/invoice/save', cincoRenglones())).json()).invoice_id;
  await esperar(() => thka.emisionesDe(n) === 1, 15000, 'la imprenta recibió el documento');
  await srv.stop('SIGKILL', { keepDir: true });

  thka.modo = 'ok';
  srv = await startServer({ dir, env });
  await esperar(() => sqlite(dir, `SELECT status FROM digital_invoice_log WHERE invoice_id = ${n}`) === 'sent', 20000, 'registrada tras reiniciar');
  const control = thka.emitidos.get(n);
  assert.equal(sqlite(dir, `SELECT COALESCE(nro_control_texto, '') || '|' || COALESCE(nro_control, '') FROM digital_invoice_log WHERE invoice_id = ${n}`),
    `${control}|${Number(control.split('-')[1])}`);
  assert.equal(thka.emisionesDe(n), 1, 'one emission only');
  await srv.stop();
});
