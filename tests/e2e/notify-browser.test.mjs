// The channel settings page and the delivery switch in headless Chromium,
// where the page's script is the behaviour: a new channel from the dialog
// (the kind decides which group of fields shows), editing keeps the stored
// password without ever showing it, the test dialog sends to a real SMTP
// server, deletion asks first, and the digital-invoice page saves the
// delivery switch.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { launchBrowser, paginaConCookies } from './browser.mjs';
import { startSMTPSink, esperar } from './fakes/smtp.mjs';

let srv, browser, cliente, sumidero;

before(async () => {
  sumidero = await startSMTPSink();
  srv = await startServer();
  browser = await launchBrowser();
  cliente = await entrar(srv.url, 'admin', 'tovik482');
});
after(async () => {
  await browser?.close();
  await srv?.stop();
  sumidero?.close();
});

test('un canal se crea, se edita sin perder la clave, se prueba y se elimina desde la página', async () => {
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, cliente);
  await page.goto(srv.url + '/settings/notify');
  await page.getByText('Todavía no hay canales').first().waitFor();

  await page.click('#nuevoCanal');
  const dlg = page.locator('#dlgCanal');
  assert.equal(await dlg.locator('.grupo-http').isVisible(), false);
  await dlg.locator('select[name=kind]').selectOption('webhook');
  assert.equal(await dlg.locator('.grupo-email').isVisible(), false);
  await dlg.locator('select[name=kind]').selectOption('email');
  await dlg.locator('input[name=name]').fill('Correo de cobranza');
  await dlg.locator('input[name=host]').fill('127.0.0.1');
  await dlg.locator('input[name=port]').fill(String(sumidero.port));
  await dlg.locator('select[name=security]').selectOption('none');
  await dlg.locator('input[name=from_address]').fill('cobranza@empresa.test');
  await dlg.locator('input[name=username]').fill('buzon');
  await dlg.locator('input[name=password]').fill('secreta');
  // A save refused by the server keeps the dialog open with the reason.
  await dlg.locator('input[name=from_address]').fill('');
  await page.click('#guardarCanal');
  await dlg.getByText('Un canal de correo necesita servidor (host) y dirección del remitente.').waitFor();
  await dlg.locator('input[name=from_address]').fill('cobranza@empresa.test');
  await page.click('#guardarCanal');
  await page.locator('#tablaCanales tr', { hasText: 'Correo de cobranza' }).waitFor();
  const fila = page.locator('#tablaCanales tr', { hasText: 'Correo de cobranza' });
  assert.match(await fila.textContent(), new RegExp(`127\\.0\\.0\\.1:${sumidero.port} · none · de cobranza@empresa\\.test`));
  assert.match(await fila.textContent(), /solo personas[\s\S]*3 día\(s\)[\s\S]*activo/);
  const guardada = sqlite(srv.dir, 'SELECT password FROM notify_channel');
  assert.match(guardada, /^enc:v1:/);
  assert.ok(!(await page.content()).includes('secreta'));

  // Editing: the form comes filled but for the password, which stays stored.
  await fila.locator('.canal-editar').click();
  assert.equal(await dlg.locator('input[name=name]').inputValue(), 'Correo de cobranza');
  assert.equal(await dlg.locator('input[name=password]').inputValue(), '');
  assert.equal(await dlg.locator('input[name=username]').inputValue(), 'buzon');
  await dlg.locator('input[name=cooldown_days]').fill('0');
  await dlg.locator('input[name=ai_allowed]').check();
  await page.click('#guardarCanal');
  await page.locator('#tablaCanales tr', { hasText: 'permitidos' }).waitFor();
  assert.equal(sqlite(srv.dir, 'SELECT password || \'|\' || cooldown_days || \'|\' || ai_allowed FROM notify_channel'), `${guardada}|0|1`);

  // The test dialog: a real message reaches the SMTP server.
  await page.locator('#tablaCanales tr', { hasText: 'Correo de cobranza' }).locator('.canal-probar').click();
  assert.equal(await page.textContent('#dlgProbar .probar-linea'), 'Prueba de «Correo de cobranza» (email).');
  await page.fill('#dlgProbar input[name=to]', 'admin@empresa.test');
  await page.click('#enviarPrueba');
  await page.locator('#dlgProbar', { hasText: 'Prueba enviada a admin@empresa.test por «Correo de cobranza». Queda en Mensajes enviados.' }).waitFor();
  await esperar(() => sumidero.mensajes().length === 1, 'mensaje de prueba');
  assert.deepEqual(sumidero.mensajes()[0].to, ['admin@empresa.test']);
  await page.locator('#dlgProbar .dlg-cerrar').click();

  // The delivery switch on the digital-invoice page.
  await page.goto(srv.url + '/settings/digital-invoice');
  await page.check('#diEntrega input[name=enabled]');
  await page.click('#diEntregaGuardar');
  await page.getByText('Las facturas emitidas se entregarán a su cliente por «Correo de cobranza».').first().waitFor();
  assert.equal(sqlite(srv.dir, "SELECT group_concat(key || '=' || value, ',') FROM fiscal_setting WHERE key LIKE 'invoice_delivery%' ORDER BY key"),
    'invoice_delivery=1,invoice_delivery_channel=1');

  // Deleting asks first.
  await page.goto(srv.url + '/settings/notify');
  await page.locator('#tablaCanales tr', { hasText: 'Correo de cobranza' }).locator('.canal-borrar').click();
  assert.equal(await page.textContent('#dlgBorrar .borrar-titulo'), '¿Eliminar el canal «Correo de cobranza»?');
  await page.click('#confirmarBorrar');
  await page.getByText('Todavía no hay canales').first().waitFor();
  assert.equal(sqlite(srv.dir, 'SELECT COUNT(*) FROM notify_channel'), '0');
  assert.deepEqual(errores, []);
  await ctx.close();
});
