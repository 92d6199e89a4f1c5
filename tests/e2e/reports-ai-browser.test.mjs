// Drafting a report template with the AI, against the fake gateway: in
// headless Chromium the steps stream onto the template form, a first answer
// the SQL guard refuses goes back to the model once with the guard's text
// and is never run, the corrected draft is previewed and saved with one
// role; a draft refused twice shows the guard's message on the page. Over
// HTTP: the save route refuses what the guard refuses, the plain preview
// answers the same draft, and the routes' bad input.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { startServer, sqlite, tempDir } from './harness.mjs';
import { entrarComo, enviar } from './crash.mjs';
import { probarEntradasMalas } from './bad-input.mjs';
import { launchBrowser, paginaConCookies } from './browser.mjs';
import { certificadoLocal, startFakeGateway, startFakeDoH } from './fakes/pasarela_ia.mjs';

let srv, c, gw, cf, gg, certs, dirCerts, browser;
const fila = (sql) => sqlite(srv.dir, sql);
const respuesta = (content) => [200, { choices: [{ message: { role: 'assistant', content }, finish_reason: 'stop' }], usage: { prompt_tokens: 100, completion_tokens: 20 } }];

const prohibida = JSON.stringify({ title: 'Claves', sql: 'SELECT api_key AS k FROM ai_providers', columns: [{ key: 'k', label: 'K' }], totals: [] });
const buena = {
  title: 'Ventas por cliente',
  sql: 'SELECT c.customer_name AS cliente, SUM(i.total_amount) AS total FROM invoice i JOIN customer_information c ON c.customer_id = i.customer_id GROUP BY c.customer_name ORDER BY c.customer_name',
  columns: [{ key: 'cliente', label: 'Cliente' }, { key: 'total', label: 'Total' }],
  totals: ['total'],
  chart: { type: 'bar', x_key: 'cliente', y_key: 'total', y_label: 'Ventas', title: 'Ventas' },
};

async function postJSON(path, json) {
  const r = await enviar(c, { path, json });
  const texto = await r.text();
  let cuerpo = null;
  try { cuerpo = JSON.parse(texto); } catch { /* plain text or a stream */ }
  return { http: r.status, texto, cuerpo, tipo: r.headers.get('content-type') };
}

before(async () => {
  dirCerts = tempDir('kovra2-borrador-');
  certs = certificadoLocal(dirCerts);
  gw = await startFakeGateway(certs);
  cf = await startFakeDoH(certs, 'cloudflare');
  gg = await startFakeDoH(certs, 'google');
  // First answer: a statement on a table agents may not read, inside prose;
  // the correction (four messages) answers a good definition in a fence.
  gw.guiones.borrador = (pet) => pet.messages.length === 2
    ? respuesta(`Claro, aquí está: ${prohibida} ¡Listo!`)
    : respuesta('```json\n' + JSON.stringify(buena) + '\n```');
  gw.guiones.rechazo = () => respuesta(prohibida);
  gw.guiones.ayuda = () => respuesta('{"title":"Sugerido"}');
  srv = await startServer({ env: { KOVRA2_CA_FILE: certs.cert, KOVRA2_AI_URL: gw.url,
    KOVRA2_DOH_CLOUDFLARE: cf.plantilla, KOVRA2_DOH_GOOGLE: gg.plantilla } });
  c = await entrarComo(srv.url);
  browser = await launchBrowser();
  fila("INSERT INTO sec_role (id, type, level, is_system) VALUES (90, 'Vendedor', 'manager', 0), (91, 'Soporte', 'admin', 0)");
  fila("INSERT INTO customer_information (customer_id, customer_name, address2, status) VALUES (101, 'ACME', '', 1), (102, 'Beta', '', 1)");
  fila(`INSERT INTO invoice (id, invoice_id, customer_id, date, total_amount, invoice, sales_by, invoice_details, status, payment_type) VALUES
    (1, 1001, 101, '2026-03-05', 150.25, 1001, '1', '', 1, 1), (2, 1002, 102, '2026-03-06', 60, 1002, '1', '', 1, 1), (3, 1003, 101, '2026-03-07', 10, 1003, '1', '', 1, 1)`);
  assert.equal((await enviar(c, { path: '/ai/settings/save', form: { api_key: 'sk-prueba-borrador' } })).status, 200);
  assert.equal((await enviar(c, { path: '/ai/agents/save', form: { name: 'Soporte', role_id: '91' } })).status, 200);
});
after(async () => {
  await browser?.close(); await srv?.stop(); await gw?.close(); await cf?.close(); await gg?.close();
  if (dirCerts) rmSync(dirCerts, { recursive: true, force: true });
});

test('the draft streams its steps to the page, is corrected once and saved with one role', async () => {
  const { page, errores } = await paginaConCookies(browser, srv.url, c);
  await page.goto(srv.url + '/reports/custom/add');
  await page.fill('#iaPedido', 'Ventas por cliente, con gráfico');
  const antes = gw.pedidos.length;
  await page.click('#iaGenerar');
  await page.locator('#iaVista').waitFor({ state: 'visible' });
  assert.deepEqual(await page.locator('#iaProgreso li').allInnerTexts(), [
    'Preparando el esquema completo de la base (cache del MCP)...',
    'Consultando a la IA (un solo prompt: reglas + solicitud + esquema completo)...',
    'La definición no pasó la prueba. Corrección única con el error real...',
    'Vista previa lista.',
  ]);
  // The preview is the seeded sales, per customer.
  assert.deepEqual(await page.locator('#iaTabla tbody tr').allInnerTexts(), ['ACME\t160.25', 'Beta\t60']);
  assert.match(await page.locator('#iaGrafico').innerText(), /Gráfico bar: 2 categorías/);
  assert.equal(await page.inputValue('#nombreInforme'), 'Ventas por cliente');

  // Two model calls; the second carries the guard's refusal of the first.
  const llamadas = gw.pedidos.slice(antes);
  assert.equal(llamadas.length, 2);
  const correccion = llamadas[1].body.messages;
  assert.deepEqual(correccion.map((m) => m.role), ['system', 'user', 'assistant', 'user']);
  assert.match(correccion[3].content, /^TU DEFINICIÓN ANTERIOR FALLÓ\.\n\nDEFINICIÓN QUE ENTREGASTE:\n\{"title":"Claves"/);
  assert.match(correccion[3].content, /EL FALLO QUE DEVOLVIÓ EL MOTOR:\nla definición no pasa el guardián o la prueba de ejecución: la definición no pasa el guardián: .*ai_providers/);
  assert.match(llamadas[0].body.messages[1].content, /^SOLICITUD DEL USUARIO:\nVentas por cliente, con gráfico\n\nESQUEMA COMPLETO DE LA BASE DE DATOS/);
  // The refused statement never ran; the corrected one ran once, as a test.
  assert.equal(fila("SELECT COUNT(*) FROM report_run WHERE `sql` LIKE '%ai_providers%'"), '0');
  assert.equal(fila("SELECT COUNT(*) FROM report_run WHERE report_id = 0 AND `sql` LIKE '%customer_information%'"), '1');

  await page.check('.ia-rol[value="90"]');
  await Promise.all([page.waitForURL(/\/reports\/custom\/edit\/\d+$/), page.click('#iaGuardar')]);
  const id = page.url().split('/').pop();
  assert.equal(fila(`SELECT name || '|' || created_by || '|' || status FROM report_template WHERE id = ${id}`), 'Ventas por cliente|ia:1|1');
  assert.equal(fila(`SELECT group_concat(role_id) FROM report_template_acl WHERE report_template_id = ${id}`), '90');
  assert.deepEqual(JSON.parse(fila(`SELECT definition FROM report_template WHERE id = ${id}`)).chart,
    { type: 'bar', x_key: 'cliente', y_key: 'total', y_label: 'Ventas', title: 'Ventas' });
  assert.deepEqual(errores, []);
});

test('a draft the guard refuses twice is shown with the guard\'s message and never run', async () => {
  assert.equal((await enviar(c, { path: '/ai/settings/save', form: { api_key: 'sk-prueba-rechazo' } })).status, 200);
  const { page, errores } = await paginaConCookies(browser, srv.url, c);
  await page.goto(srv.url + '/reports/custom/add');
  await page.fill('#iaPedido', 'Dame las claves');
  await page.click('#iaGenerar');
  await page.locator('#iaError').waitFor({ state: 'visible' });
  assert.match(await page.locator('#iaError').innerText(),
    /^el informe falló también con la corrección: la definición no pasa el guardián: .*ai_providers/);
  assert.equal(await page.locator('#iaVista').isVisible(), false);
  assert.equal(fila("SELECT COUNT(*) FROM report_run WHERE `sql` LIKE '%ai_providers%'"), '0');
  assert.deepEqual(errores, []);

  // The same draft over the plain route: 502 with the same text.
  const r = await postJSON('/reports/custom/ai-preview', { request: 'Dame las claves' });
  assert.equal(r.http, 502);
  assert.match(r.cuerpo.error, /^el informe falló también con la corrección: la definición no pasa el guardián: /);
  // The stream: 200, then one final "error" event.
  const s = await postJSON('/reports/custom/ai-preview-stream', { request: 'x' });
  assert.equal(s.http, 200);
  assert.match(s.tipo, /^text\/event-stream/);
  assert.deepEqual([...s.texto.matchAll(/^event: (\w+)$/gm)].map((m) => m[1]), ['progreso', 'progreso', 'progreso', 'error']);
});

test('the save refuses what the guard refuses and what does not run cleanly', async () => {
  const guardar = (def, extra = {}) => postJSON('/reports/custom/ai-save', { name: 'X', description: '', definition: typeof def === 'string' ? def : JSON.stringify(def), role_ids: [], ...extra });
  const cuenta = fila('SELECT COUNT(*) FROM report_template');
  let r = await guardar(prohibida);
  assert.equal(r.http, 400);
  assert.match(r.cuerpo.error, /ai_providers/);
  r = await guardar({ ...buena, totals: ['nada'] });
  assert.equal(r.http, 400);
  assert.match(r.cuerpo.error, /^totals apunta a columnas que no están en columns: nada/);
  r = await guardar({ ...buena, columns: [{ key: 'cliente', label: 'Cliente' }, { key: 'total', label: 'Total' }, { key: 'extra', label: 'E' }], totals: ['extra'] });
  assert.equal(r.http, 400);
  assert.match(r.cuerpo.error, /^la definición tiene warnings: no se pudo calcular el total de la columna/);
  for (const [cuerpo, error] of [[{ name: ' ', definition: JSON.stringify(buena) }, 'Nombre y definition son obligatorios'],
    [{ name: 'X', definition: JSON.stringify(buena), role_ids: ['90'] }, 'role_ids debe ser una lista de identificadores de rol']]) {
    const x = await postJSON('/reports/custom/ai-save', cuerpo);
    assert.deepEqual([x.http, x.cuerpo.error], [400, error]);
  }
  assert.equal(fila('SELECT COUNT(*) FROM report_template'), cuenta);
  // An empty role list leaves the template open to every role.
  r = await guardar(buena, { name: 'Abierto' });
  assert.equal(r.http, 200);
  assert.deepEqual(r.cuerpo, { status: 1, id: r.cuerpo.id, redirect: `/reports/custom/edit/${r.cuerpo.id}` });
  assert.equal(fila(`SELECT COUNT(*) FROM report_template_acl WHERE report_template_id = ${r.cuerpo.id}`), '0');

  for (const [ruta, cuerpo, error] of [
    ['/reports/custom/ai-preview', { request: '  ' }, 'Describe el informe que necesitas'],
    ['/reports/custom/ai-refine', { request: 'más' }, 'Debes generar primero el borrador (falta la definición previa)'],
    ['/reports/custom/ai-refine', { definition: '{}' }, 'Describe el ajuste que necesitas'],
    ['/reports/custom/ai-help', {}, 'Describe el informe que necesitas'],
  ]) {
    const x = await postJSON(ruta, cuerpo);
    assert.deepEqual([x.http, x.cuerpo?.error], [400, error], ruta);
  }
  const sinBorrador = await postJSON('/reports/custom/ai-refine-stream', { request: 'más', definition: '' });
  assert.deepEqual([sinBorrador.http, sinBorrador.texto.trim()], [400, 'Debes generar primero el borrador']);

  // The help runs the IT agent's tool loop in JSON answer mode, without the
  // tool that would store a template.
  assert.equal((await enviar(c, { path: '/ai/settings/save', form: { api_key: 'sk-prueba-ayuda' } })).status, 200);
  const antes = gw.pedidos.length;
  const ayuda = await postJSON('/reports/custom/ai-help', { request: 'Propón un informe de ventas' });
  assert.deepEqual([ayuda.http, ayuda.cuerpo], [200, { status: 1, report: '{"title":"Sugerido"}' }]);
  const pedido = gw.pedidos[antes].body;
  assert.match(pedido.messages[1].content, /^TAREA: Ayuda de diseño de informe\n\nINSTRUCCIONES:\nPropón un informe de ventas\n[\s\S]*responde ÚNICAMENTE con el objeto JSON solicitado/);
  assert.ok(pedido.tools.length > 0);
  assert.ok(!pedido.tools.some((t) => t.function.name === 'report_save_template'));

  await probarEntradasMalas(c, srv.dir, {
    ruta: '/reports/custom/ai-save', forma: 'json',
    valido: { name: 'Malas', definition: JSON.stringify(buena) }, opcionales: { description: 'd', role_ids: [90] },
  });
});
