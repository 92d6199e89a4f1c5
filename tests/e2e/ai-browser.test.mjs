// The AI settings page and the agent screens in headless Chromium, where the
// page's script is the behaviour: the key is saved from the password field
// (and never written back into the page), the consumption panel reads
// /ai/usage and inserts what it gets as text, and an agent is created from
// its form and deleted from the list.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { launchBrowser, paginaConCookies } from './browser.mjs';
import { aceptarDialogos, esperar } from './recorrido.mjs';

let srv, browser, cliente;
const fila = (sql) => sqlite(srv.dir, sql);

before(async () => {
  srv = await startServer();
  browser = await launchBrowser();
  cliente = await entrar(srv.url, 'admin', 'tovik482');
});
after(async () => { await browser?.close(); await srv?.stop(); });

test('the key is saved from the settings page and the consumption panel shows the usage', async () => {
  const { page, errores } = await paginaConCookies(browser, srv.url, cliente);
  aceptarDialogos(page);
  await page.goto(srv.url + '/ai/settings');
  await page.getByText('Todavía no hay consumo registrado en este periodo.').first().waitFor();
  await page.fill('#api_key', 'sk-navegador');
  await page.click('#verClaveIA');
  assert.equal(await page.getAttribute('#api_key', 'type'), 'text');
  await Promise.all([page.waitForNavigation(), page.click('button:has-text("Guardar clave")')]);
  await page.getByText('está habilitado').first().waitFor();
  assert.ok(!(await page.content()).includes('sk-navegador'));

  // Usage rows, one of them with a vendor name that is markup.
  fila(`INSERT INTO ai_usage (vendor, model, source, prompt_tokens, completion_tokens, total_tokens, requests, ok, created_at, created_day)
        VALUES ('pralune', 'PRALUNE', 'agente', 1200, 300, 1500, 1, 1, datetime('now', 'localtime'), date('now', 'localtime')),
               ('<b>x</b>', 'm', 'informe', 10, 0, 10, 1, 0, datetime('now', 'localtime'), date('now', 'localtime'))`);
  await page.selectOption('#diasConsumo', '7');
  await page.locator('#consumoIA table').waitFor();
  const panel = await page.locator('#consumoIA').innerText();
  assert.match(panel, /Llamadas\s*2/);
  assert.match(panel, /Tokens totales\s*1\.510/);
  assert.match(panel, /Pralune/);
  assert.match(panel, /<b>x<\/b>/, 'a vendor name is shown as text');
  assert.equal(await page.locator('#consumoIA b').count(), 0);
  assert.deepEqual(errores, []);
});

test('an agent is created from its form and deleted from the list', async () => {
  fila("INSERT INTO sec_role (id, type, level, is_system) VALUES (95, 'Cobrador', 'manager', 0)");
  const { page, errores } = await paginaConCookies(browser, srv.url, cliente);
  aceptarDialogos(page);
  await page.goto(srv.url + '/ai/agents/add');
  await page.fill('#name', 'Cobranza Norte');
  await page.selectOption('#role_id', '95');
  await Promise.all([page.waitForURL(/\/ai\/agents$/), page.click('button:has-text("Guardar y Salir")')]);
  await page.locator('#agentTable td', { hasText: 'agente.cobranza-norte' }).waitFor();
  assert.equal(fila("SELECT max_steps || '/' || max_rows || '/' || enabled || '/' || operator_enabled FROM ai_agent"), '8/200/1/0');
  await page.click('.agente-borrar');
  await page.locator('#agentTable td', { hasText: 'agente.cobranza-norte' }).waitFor({ state: 'detached' });
  assert.equal(fila('SELECT COUNT(*) FROM ai_agent'), '0');
  assert.deepEqual(errores, []);
});

test('an MCP token is created, shown once and revoked from the agent list', async () => {
  fila("INSERT INTO sec_role (id, type, level, is_system) VALUES (96, 'Analista MCP', 'admin', 0)");
  const { page, errores } = await paginaConCookies(browser, srv.url, cliente);
  aceptarDialogos(page);
  await page.goto(srv.url + '/ai/agents/add');
  await page.fill('#name', 'Cliente MCP');
  await page.selectOption('#role_id', '96');
  await Promise.all([page.waitForURL(/\/ai\/agents$/), page.click('button:has-text("Guardar y Salir")')]);
  await page.locator('#mcpAgente option', { hasText: 'Cliente MCP' }).waitFor({ state: 'attached' });
  await page.fill('#mcpNombre', '<b>escritorio</b>');
  await page.click('#mcpCrear button');
  // The token shows once the server answered (later on a busy machine).
  await page.locator('#mcpToken', { hasText: 'kovra_mcp_' }).waitFor();
  const token = (await page.locator('#mcpToken').innerText()).trim();
  assert.match(token, /^kovra_mcp_[0-9a-f]{64}$/);
  assert.match(await page.locator('#mcpSnippet').innerText(), /"Authorization": "Bearer kovra_mcp_/);
  await page.locator('#mcpTabla td', { hasText: 'nunca' }).waitFor();
  assert.equal(await page.locator('#mcpTabla b').count(), 0, 'the label is shown as text');
  await page.click('.mcp-revocar');
  await page.locator('#mcpTabla td', { hasText: 'Revocado' }).waitFor();
  assert.equal(fila('SELECT revoked FROM mcp_tokens'), '1');
  // Reloaded, the page never shows the token again.
  await page.goto(srv.url + '/ai/agents');
  await page.locator('#mcpTabla td', { hasText: 'Revocado' }).waitFor();
  assert.ok(!(await page.content()).includes(token.slice(10)));
  assert.deepEqual(errores, []);
});

test('a task is written on its form: a second Guardar updates it, and the list shows its schedule', async () => {
  const agente = fila("SELECT id FROM ai_agent WHERE name = 'Cliente MCP'");
  const { page, errores } = await paginaConCookies(browser, srv.url, cliente);
  const avisos = aceptarDialogos(page).textos;
  await page.goto(srv.url + '/ai/tasks/add');
  assert.equal(await page.isVisible('#schedule_value'), false, 'no value for a manual task');
  await page.selectOption('#agent_id', agente);
  await page.fill('#name', 'Cartera <b>diaria</b>');
  await page.fill('#instructions', 'Resume la cartera vencida.');
  await page.selectOption('#schedule_type', 'daily');
  await page.fill('#schedule_value', '7');
  await page.click('button:has-text("Guardar")');
  await page.waitForURL(/\/ai\/tasks\/edit\/\d+$/);
  const id = page.url().split('/').pop();
  // The notice of the first save is answered before the form is touched.
  for (let i = 0; avisos.length < 1 && i < 100; i++) await page.waitForTimeout(50);
  await page.fill('#instructions', 'Resume la cartera vencida por cliente.');
  await page.click('button[value="save"]');
  // The second Guardar itself writes the change (not only the Guardar y
  // Salir after it).
  await esperar(() => fila(`SELECT instructions FROM ai_task WHERE id = ${id}`) === 'Resume la cartera vencida por cliente.',
    { ms: 30000, que: 'el segundo Guardar' });
  for (let i = 0; avisos.length < 2 && i < 100; i++) await page.waitForTimeout(50);
  await Promise.all([page.waitForURL(/\/ai\/tasks$/), page.click('button:has-text("Guardar y Salir")')]);
  assert.deepEqual(avisos.slice(0, 2), ['Tarea creada', 'Tarea actualizada']);
  assert.equal(fila("SELECT COUNT(*) FROM ai_task"), '1');
  assert.equal(fila(`SELECT instructions || '|' || schedule_type || '|' || schedule_value FROM ai_task WHERE id = ${id}`),
    'Resume la cartera vencida por cliente.|daily|7');
  const filaTabla = page.locator('#taskTable tbody tr', { hasText: 'Cartera' });
  await filaTabla.waitFor();
  assert.match(await filaTabla.innerText(), /Cartera <b>diaria<\/b>\s+Cliente MCP\s+Diaria \(7:00\)\s+Sin ejecutar/);
  assert.deepEqual(errores, []);
});
