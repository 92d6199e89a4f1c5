// The remarketing pages in headless Chromium: a segment made and previewed
// from its page, a template from its form, a campaign from its form, then
// launched from the campaign list (after the confirmation) into a real SMTP
// sink; the detail page shows the counters and every recipient.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrarComo, enviar } from './crash.mjs';
import { launchBrowser, paginaConCookies } from './browser.mjs';
import { startSMTPSink, partes } from './fakes/smtp.mjs';
import { aceptarDialogos } from './recorrido.mjs';

let srv, browser, sumidero, cliente;
const fila = (sql) => sqlite(srv.dir, sql);

before(async () => {
  sumidero = await startSMTPSink();
  srv = await startServer();
  browser = await launchBrowser();
  cliente = await entrarComo(srv.url);
  const r = await enviar(cliente, { path: '/settings/notify/save', form: { kind: 'email', name: 'Correo', host: '127.0.0.1', port: String(sumidero.port), security: 'none', from_address: 'ventas@empresa.test', is_active: '1', cooldown_days: '0' } });
  assert.equal(r.status, 200);
  fila(`INSERT INTO crm_contact (full_name, email, company_name, status) VALUES
    ('Ana Sol', 'ana@sol.test', 'Sol', 1), ('Beto Luna', 'beto@luna.test', 'Luna', 1), ('Ciro Sin Correo', '', '', 1)`);
});
after(async () => {
  await browser?.close();
  await srv?.stop();
  sumidero?.close();
});

test('segmento, plantilla y campaña desde sus páginas, lanzada desde la lista', async () => {
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, cliente);
  aceptarDialogos(page);

  // 1. The segment: the days field shows only for the no-purchase rules.
  await page.goto(srv.url + '/crm/remarketing/segments');
  await page.click('#nuevoSegmento');
  assert.equal(await page.locator('#grupoDias').isVisible(), false);
  await page.selectOption('#seg_regla', 'no_purchase_90d');
  assert.equal(await page.locator('#grupoDias').isVisible(), true);
  await page.selectOption('#seg_regla', 'contact_all');
  assert.equal(await page.locator('#grupoDias').isVisible(), false);
  await page.fill('#seg_nombre', 'Todos');
  await page.click('#guardarSegmento');
  const filaSeg = page.locator('#tablaSegmentos tr', { hasText: 'Todos' });
  await filaSeg.waitFor();
  await filaSeg.locator('.seg-previa').click();
  await page.getByText('3 contactos en este segmento').first().waitFor();
  await page.click('#cerrarPrevia');

  // 2. The template.
  await page.goto(srv.url + '/crm/remarketing/template/add');
  await page.fill('#tpl_nombre', 'Novedades');
  await page.fill('#tpl_asunto', 'Novedades para %empresa%');
  await page.fill('#tpl_cuerpo', 'Hola %nombre%, tenemos novedades.');
  await page.click('#formPlantilla button[type=submit]');
  await page.getByText('Plantilla guardada').first().waitFor();

  // 3. The campaign, from its form back to the list.
  await page.goto(srv.url + '/crm/remarketing/campaign/add');
  await page.fill('#camp_nombre', 'Primera');
  await page.selectOption('#camp_segmento', { label: 'Todos' });
  await page.selectOption('#camp_plantilla', { label: 'Novedades' });
  await page.selectOption('#camp_canal', { label: 'Correo (email)' });
  await page.click('#formCampana button[type=submit]');
  await page.waitForURL(/\/crm\/remarketing\/campaigns$/);
  const filaCamp = page.locator('#tablaCampanas tr', { hasText: 'Primera' });
  assert.match(await filaCamp.textContent(), /borrador/);

  // 4. Launched from the list: the detail page opens with the outcome.
  await filaCamp.locator('.camp-lanzar').click();
  await page.waitForURL(/\/crm\/remarketing\/campaign\/view\/\d+$/);
  assert.equal(await page.locator('#estadoCampana').textContent(), 'enviada');
  assert.deepEqual(await Promise.all(['#cTotal', '#cEnviados', '#cErrores', '#cPendientes'].map((s) => page.locator(s).textContent())), ['3', '2', '0', '0']);
  const destinos = await page.locator('#tablaDestinatarios tbody tr').evaluateAll((trs) => trs.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent.trim()).join('|')));
  assert.equal(destinos.length, 3);
  assert.ok(destinos.some((t) => /^\|Error\|contacto sin correo\|$/.test(t)), destinos.join(' | '));
  assert.equal(destinos.filter((t) => /^[a-z]+@[a-z]+\.test\|Enviado\|\|\d{4}-/.test(t)).length, 2);
  const llegados = sumidero.mensajes().map((m) => [m.to[0], partes(m.data).asunto]).sort();
  assert.deepEqual(llegados, [['ana@sol.test', 'Novedades para Sol'], ['beto@luna.test', 'Novedades para Luna']]);
  // The home counts what the lists hold.
  await page.goto(srv.url + '/crm/remarketing');
  assert.deepEqual(await Promise.all(['#cajaSegmentos h3', '#cajaPlantillas h3', '#cajaCampanas h3'].map((s) => page.locator(s).textContent())), ['4', '1', '1'], 'the three seeded segments and ours');
  await page.locator('#canalesDisponibles').getByText('Correo (email)').waitFor();
  assert.deepEqual(errores, []);
  await ctx.close();
});
