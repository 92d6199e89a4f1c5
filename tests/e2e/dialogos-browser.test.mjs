// The questions and notices a page asks in its own dialog, never in the
// browser's alert, confirm or prompt box: the month close and its reopening
// reason, the lost reason of an opportunity on the board, the API key that
// is refused, the debit note issued, a rate left empty. Each is answered
// with the mouse or the keyboard, is measured by axe while open, and leaves
// the focus on something of the page, never on the page itself.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar, postarComoPagina } from './pages-support.mjs';
import { launchBrowser } from './browser.mjs';
import { cincoRenglones, sembrar } from './invoice-support.mjs';
import { abrirRecorrido, esperar } from './recorrido.mjs';

let srv, browser, cliente;
const q = (sql) => sqlite(srv.dir, sql);

const postar = (path, campos) => postarComoPagina(cliente, path, campos);

before(async () => {
  srv = await startServer();
  browser = await launchBrowser();
  cliente = await entrar(srv.url, 'admin', 'tovik482');
  sembrar(srv.dir);
  await postar('/invoice/save', cincoRenglones({ saleType: 'credit_sale' }));
});
after(async () => {
  await browser?.close();
  await srv?.stop();
});

// The page's open question: its text, then the answer given by `boton`.
async function responder(r, { texto, boton, escribir }) {
  const d = r.page.locator('dialog.kovra-pregunta[open]');
  await d.waitFor();
  if (texto) assert.match(await d.innerText(), texto);
  await r.axe('diálogo abierto');
  if (escribir != null) await d.locator('input:not([type=hidden])').fill(escribir);
  await r.clicar(d.locator('button', { hasText: boton }));
}

test('cerrar el mes y reabrirlo con su motivo, en los diálogos de la página', async () => {
  const r = await abrirRecorrido(browser, srv, cliente);
  await r.irPorElMenu('Cierre de períodos', '/accounting/periods');
  await r.clicar('#formPeriodo button[type=submit]');
  await r.page.locator('#btnCerrar').waitFor({ state: 'visible' });
  const mes = await r.page.inputValue('#periodo');

  // "Cancelar" leaves the month open and the focus on the button.
  await r.clicar('#btnCerrar');
  await responder(r, { texto: new RegExp(`¿Cerrar el período ${mes}\\?`), boton: 'Cancelar' });
  assert.equal(await r.enfocado(), 'btnCerrar');
  assert.equal(q(`SELECT COUNT(*) FROM acc_period_close WHERE period = '${mes}'`), '0');

  // By keyboard: Enter on the button, Enter on the dialog's main button.
  await r.page.focus('#btnCerrar');
  await r.page.keyboard.press('Enter');
  await r.page.locator('dialog.kovra-pregunta[open]').waitFor();
  assert.match(await r.enfocado(), /btn-danger|btn-primary/, 'el diálogo empieza en su botón principal');
  await r.page.keyboard.press('Enter');
  await r.aviso(/cerrad/i);
  assert.equal(q(`SELECT status FROM acc_period_close WHERE period = '${mes}'`), 'closed');
  // The close button is gone; the focus is on what the close answered.
  assert.equal(await r.enfocado(), 'resultadoCierre');

  // Reopening asks its reason; an empty one is refused inside the dialog.
  const reabrir = r.page.locator('#historial .reabrir', { hasText: 'Reabrir' }).first();
  await reabrir.waitFor();
  await r.clicar(reabrir);
  await responder(r, { boton: 'Reabrir', escribir: '' });
  await r.page.locator('dialog.kovra-pregunta[open] .kovra-pregunta-error', { hasText: 'El motivo es obligatorio' }).waitFor();
  await responder(r, { boton: 'Reabrir', escribir: 'Falta una factura de compra del mes' });
  await r.aviso(/reabiert|abiert/i);
  await esperar(() => q(`SELECT status FROM acc_period_close WHERE period = '${mes}'`) !== 'closed', { que: 'el mes reabierto' });
  assert.equal(q(`SELECT reopen_reason FROM acc_period_close WHERE period = '${mes}'`), 'Falta una factura de compra del mes');
  assert.deepEqual(r.nativos, [], 'ningún cuadro del navegador');
  await r.revisar('cierre y reapertura');
  await r.cerrar();
});

test('la clave de API rechazada y la nota de débito emitida se dicen en el diálogo de la página', async () => {
  const r = await abrirRecorrido(browser, srv, cliente);
  await r.page.goto(r.url('/api/panel'));
  await r.page.fill('#apiCrearPropia input[name=nombre]', 'Integración');
  await r.clicar('#apiCrearPropia button[type=submit]');
  await responder(r, { texto: /Ese usuario no tiene habilitada la API/, boton: 'Aceptar' });
  assert.equal(await r.enfocado() !== '', true, 'el foco vuelve a la página, no al documento');
  r.problemas.length = 0; // the refusal's 400 was the point

  await r.page.goto(r.url('/debitnote/new'));
  await r.elegir('#customer_id', 'Ana Pérez');
  // A debit note is collected with the invoice it comes from, one of the
  // chosen customer's that still owe.
  await r.elegir('#invoice_id', `#${q('SELECT MAX(invoice) FROM invoice')}`);
  await r.page.fill('#reason', 'Cargo por mora');
  await r.page.fill('#dnLines input[name=item_desc]', 'Mora de marzo');
  await r.page.fill('#dnLines .dn-rate', '10,50');
  await r.page.locator('#dnLines .dn-rate').press('Tab');
  assert.equal(await r.page.inputValue('#dnLines .dn-rate'), '10,50');
  await r.page.waitForSelector('#dnForm[data-cifras="al-dia"]', { state: 'attached' });
  assert.equal(await r.page.textContent('#dTotal'), '12,18');
  await r.clicar('#dnForm button[value=save]');
  // Accepted, the page goes where the save sends it (the form it came from,
  // fresh): the check below reads that page, not the one going away.
  await Promise.all([r.page.waitForNavigation({ waitUntil: 'load' }), responder(r, { texto: /Nota: \d+/, boton: 'Aceptar' })]);
  assert.equal(q("SELECT printf('%.2f', total_amount) || ' ' || invoice_id FROM debit_note"), `12.18 ${q('SELECT MAX(id) FROM invoice')}`);
  assert.deepEqual(r.nativos, [], 'ningún cuadro del navegador');
  await r.revisar('api y nota de débito');
  await r.cerrar();
});

test('una tasa vacía se explica en la página, en castellano, junto al campo', async () => {
  const r = await abrirRecorrido(browser, srv, cliente);
  await r.page.goto(r.url('/settings/exchange-rate'));
  await r.clicar('#formTasaLegado button[value=save]');
  const nota = r.page.locator('#er_rate-invalido');
  await nota.waitFor();
  assert.equal(await nota.textContent(), 'Complete este campo.');
  assert.equal(await r.enfocado(), 'er_rate');
  assert.equal(await r.page.getAttribute('#er_rate', 'aria-invalid'), 'true');
  await r.axe('tasa sin valor');
  await r.page.fill('#er_rate', '36,52');
  assert.equal(await nota.textContent(), '');
  await Promise.all([r.page.waitForLoadState('load'), r.clicar('#formTasaLegado button[value=save]')]);
  await esperar(() => q('SELECT COUNT(*) FROM exchange_rate WHERE rate_bcv = 36.52') === '1', { que: 'la tasa con coma decimal guardada' });
  assert.deepEqual(r.nativos, [], 'ningún cuadro del navegador');
  await r.cerrar();
});

test('una oportunidad perdida en el tablero pide su motivo en el diálogo de la página', async () => {
  const c = await postar('/crm/contact/save', { full_name: 'Rosa Martínez' });
  const contacto = c.id || q("SELECT id FROM crm_contact WHERE full_name = 'Rosa Martínez'");
  const perdido = q("SELECT id FROM crm_stage WHERE is_lost = 1 ORDER BY id LIMIT 1");
  const previa = q(`SELECT id FROM crm_stage WHERE position < (SELECT position FROM crm_stage WHERE id = ${perdido}) AND status = 1 ORDER BY position DESC LIMIT 1`);
  await postar('/crm/opportunity/save', { title: 'Suministro', contact_id: String(contacto), amount: '12.500,00', stage_id: previa });
  const op = q("SELECT id FROM crm_opportunity WHERE title = 'Suministro'");
  assert.equal(q(`SELECT amount FROM crm_opportunity WHERE id = ${op}`), '12500');
  const r = await abrirRecorrido(browser, srv, cliente);
  await r.irPorElMenu('Embudo', '/crm/pipeline');
  const tarjeta = r.page.locator(`.crm-tarjeta[data-id="${op}"]`);
  assert.match(await tarjeta.innerText(), /12\.500,00/);
  const aPerdido = tarjeta.locator('.crm-a-etapa[data-perdida="1"]');
  await r.clicar(aPerdido);
  await responder(r, { texto: /Perdido/, boton: 'Cancelar' });
  assert.notEqual(q(`SELECT stage_id FROM crm_opportunity WHERE id = ${op}`), perdido);
  await r.clicar(aPerdido);
  await Promise.all([r.page.waitForNavigation({ waitUntil: 'load' }),
    responder(r, { boton: 'Guardar', escribir: 'Eligieron otro proveedor' })]);
  assert.equal(q(`SELECT stage_id || '|' || lost_reason FROM crm_opportunity WHERE id = ${op}`), `${perdido}|Eligieron otro proveedor`);
  assert.deepEqual(r.nativos, [], 'ningún cuadro del navegador');
  await r.cerrar();
});
