// The analyst page and the AI cost page in headless Chromium, where the
// page's script is the behaviour: the report types come from the server and
// are added and removed from the dialogs, a question shows the answer, the
// table (its texts as text, never markup) and the chart; the month's cost is
// posted from its button once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { startServer, sqlite, tempDir } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { launchBrowser, paginaConCookies } from './browser.mjs';
import { certificadoLocal, startFakeGateway, startFakeDoH } from './fakes/pasarela_ia.mjs';
import { aceptarDialogos } from './recorrido.mjs';

let srv, browser, cliente, gw, cf, gg, certs, dirCerts;
const fila = (sql) => sqlite(srv.dir, sql);

before(async () => {
  dirCerts = tempDir('kovra2-analista-nav-');
  certs = certificadoLocal(dirCerts);
  gw = await startFakeGateway(certs);
  cf = await startFakeDoH(certs, 'cloudflare');
  gg = await startFakeDoH(certs, 'google');
  srv = await startServer({ env: {
    KOVRA2_CA_FILE: certs.cert, KOVRA2_AI_URL: gw.url,
    KOVRA2_DOH_CLOUDFLARE: cf.plantilla, KOVRA2_DOH_GOOGLE: gg.plantilla,
  } });
  browser = await launchBrowser();
  cliente = await entrar(srv.url, 'admin', 'tovik482');
});
after(async () => {
  await browser?.close(); await srv?.stop(); await gw?.close(); await cf?.close(); await gg?.close();
  if (dirCerts) rmSync(dirCerts, { recursive: true, force: true });
});

test('a question shows the answer, the table as text and the chart; types are added and removed', async () => {
  fila(`INSERT INTO product_return (return_id, product_id, invoice_id, date_purchase, date_return, byy_qty, ret_qty, customer_id, supplier_id, deduction, net_total_amount, reason, usablity)
        VALUES ('<b>R9</b>', 'P1', '1', '2026-03-01', '2026-03-15', 1, 1, '1', '', 0, 20, 'x', 1)`);
  const { page, errores } = await paginaConCookies(browser, srv.url, cliente);
  aceptarDialogos(page);
  await page.goto(srv.url + '/ai/settings');
  await page.fill('#api_key', 'sk-prueba-analista');
  await Promise.all([page.waitForNavigation(), page.click('button:has-text("Guardar clave")')]);

  await page.goto(srv.url + '/ai/chat');
  await page.locator('#tiposIA option[value="table_summary"]').waitFor({ state: 'attached' });
  assert.equal(await page.locator('#tiposIA option').count(), 7);
  await page.getByText('Proveedor activo: Pralune · PRALUNE').first().waitFor();
  await page.selectOption('#tiposIA', ['sales_return', 'chart', 'table_summary']);
  assert.equal(await page.locator('#insigniasIA .label').count(), 3);
  // The types are offered by their names, the keys travel as values.
  assert.deepEqual((await page.locator('#tiposIA option').evaluateAll((o) => o.map((x) => x.text))).sort(),
    ['Compras', 'Devoluciones a proveedores', 'Devoluciones de ventas', 'Gráfico', 'Inventario', 'Tabla resumen', 'Ventas']);
  assert.deepEqual((await page.locator('#insigniasIA .label').evaluateAll((o) => o.map((x) => x.firstChild.textContent))).sort(),
    ['Devoluciones de ventas', 'Gráfico', 'Tabla resumen']);
  await page.fill('#date_from', '2026-03-01');
  await page.fill('#date_to', '2026-03-31');
  await page.click('#verEjemploIA');
  await page.click('#copiarEjemploIA');
  assert.match(await page.inputValue('#user_input'), /^Prepare un resumen de ventas e inventario/);
  await page.click('#generarIA');
  await page.locator('#imprimirIA').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#respuestaIA').innerText(), '**Ventas estables**');
  assert.ok(await page.locator('#graficoIA').isVisible());
  const tabla = await page.locator('#tablaIA').innerText();
  assert.match(tabla, /Devolución Venta/);
  assert.match(tabla, /<b>R9<\/b>/, 'a reference is shown as text');
  assert.equal(await page.locator('#tablaIA b').count(), 0);

  // A new type from its dialog, then removed from the other one.
  await page.click('#agregarTipoIA');
  await page.fill('#nuevoTipoIA', 'mensual');
  await page.click('#guardarTipoIA');
  await page.locator('#tiposIA option[value="mensual"]').waitFor({ state: 'attached' });
  assert.equal(fila("SELECT COUNT(*) FROM ai_report_types WHERE name = 'mensual'"), '1');
  await page.locator('#modalAgregarTipoIA').waitFor({ state: 'hidden' });
  await page.click('#quitarTipoIA');
  await page.locator('#modalQuitarTipoIA').waitFor({ state: 'visible' });
  // The removal's own answer, so a refusal shows as its message rather than
  // as an option that stays.
  const [quitada] = await Promise.all([
    page.waitForResponse((x) => x.url().endsWith('/ai/report-types/delete')),
    page.locator('#listaQuitarIA div', { hasText: 'mensual' }).locator('button').click(),
  ]);
  assert.equal(`${quitada.status()} ${await quitada.text()}`, '200 {"status":"success"}');
  await page.locator('#tiposIA option[value="mensual"]').waitFor({ state: 'detached' });
  assert.equal(fila("SELECT COUNT(*) FROM ai_report_types WHERE name = 'mensual'"), '0');
  assert.deepEqual(errores, []);
});

test('the month cost is posted from its button and then shows as posted', async () => {
  fila(`INSERT INTO ai_usage (vendor, model, agent_id, source, total_tokens, requests, estimated_cost_usd, ok, created_at, created_day)
        VALUES ('openai', 'gpt-4o', 3, 'agente', 500, 1, 2, 1, '2026-06-10 10:00:00', '2026-06-10');
        INSERT INTO exchange_rate (date, currency, rate_bcv, source, created_at) VALUES ('2026-06-01', 'USD', 40, 'manual', '2026-06-01 00:00:00');`);
  const { page, errores } = await paginaConCookies(browser, srv.url, cliente);
  const avisos = aceptarDialogos(page).textos;
  await page.goto(srv.url + '/ai/costs?periodo=2026-06');
  await page.getByText('listo para contabilizar').first().waitFor();
  await page.click('button:has-text("Contabilizar junio de 2026")');
  await page.getByText('ya contabilizado').first().waitFor();
  assert.match(avisos[0], /^Asiento JV-\d+ posted$/);
  assert.equal(fila("SELECT COUNT(*) || '/' || SUM(Debit) || '/' || SUM(Credit) FROM acc_vaucher WHERE referenceNo = 'AICOST-2026-06'"), '2/80/80');
  assert.equal(await page.locator('#formCosteIA').count(), 0);
  assert.deepEqual(errores, []);
});
