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
  page.on('dialog', (d) => d.accept());
  await page.goto(srv.url + '/ai/settings');
  await page.getByText('Todavía no hay consumo registrado en este periodo.').waitFor();
  await page.fill('#api_key', 'sk-navegador');
  await page.click('#verClaveIA');
  assert.equal(await page.getAttribute('#api_key', 'type'), 'text');
  await Promise.all([page.waitForNavigation(), page.click('button:has-text("Guardar clave")')]);
  await page.getByText('está habilitado').waitFor();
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
  page.on('dialog', (d) => d.accept());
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
