// The process has one clock: once a test moves the server's clock, the rows a
// module writes inside its transaction and the dates a page offers carry the
// moved day, not the machine's.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrarComo, enviar, FIXTURE_BIN } from './crash.mjs';

let srv, c;
before(async () => {
  srv = await startServer({ bin: FIXTURE_BIN });
  c = await entrarComo(srv.url);
});
after(async () => { await srv?.stop(); });

test('un cliente creado con el reloj movido lleva ese día en su cuenta y su subcuenta, y el formulario lo propone', async () => {
  const movido = await enviar(c, { path: '/prueba/reloj', form: { dias: '400' } });
  assert.equal(movido.status, 200);
  const { hoy } = await movido.json();
  const real = new Date().toLocaleDateString('en-CA', { timeZone: 'America/Caracas' });
  assert.notEqual(hoy, real);

  const r = await enviar(c, { path: '/customer/save', form: { customer_name: 'Cliente del reloj', documento_tipo: 'rif', rif: 'J-12345678-4' } });
  assert.equal(r.status, 200, await r.text());
  const id = sqlite(srv.dir, "SELECT customer_id FROM customer_information WHERE customer_name = 'Cliente del reloj'");
  assert.ok(id, 'el cliente no se guardó');
  assert.equal(sqlite(srv.dir, `SELECT created_date FROM acc_subcode WHERE name = 'Cliente del reloj'`).slice(0, 10), hoy);
  assert.equal(sqlite(srv.dir, `SELECT CreateDate FROM acc_coa WHERE customer_id = '${id}'`).slice(0, 10), hoy);

  const pagina = await (await c.fetch('/invoice/new')).text();
  assert.match(pagina, new RegExp(`name="invoice_date" id="invoice_date" value="${hoy}"`));
});
