// The proposals screen in headless Chromium: a collection an MCP client
// asked for is listed with its arguments as text, approved from its button
// and applied once; a withdrawn one is never applied.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrarComo } from './crash.mjs';
import { launchBrowser, paginaConCookies } from './browser.mjs';
import { sembrar } from './invoice-support.mjs';
import { agenteOperador, conectar } from './ai-documents-support.mjs';
import { aceptarDialogos } from './recorrido.mjs';

let srv, browser, c, cli;
const q = (sql) => sqlite(srv.dir, sql);

before(async () => {
  srv = await startServer();
  browser = await launchBrowser();
  c = await entrarComo(srv.url);
  sembrar(srv.dir);
  const { token } = await agenteOperador(c, srv.dir, 'Cobrador');
  cli = await conectar(srv.url, token);
});
after(async () => { await cli?.close(); await browser?.close(); await srv?.stop(); });

const llamar = async (nombre, args) => JSON.parse((await cli.callTool({ name: nombre, arguments: args })).content[0].text);

test('a proposal is approved from the screen and applied once; a withdrawn one never', async () => {
  const b = await llamar('invoice_create_draft', { customer_id: 7, items: [{ product_id: 'P2', quantity: 3 }] });
  const f = await llamar('invoice_post', { draft_id: b.draft_id });
  const cobro = await llamar('payment_record', { invoice_id: f.invoice_id, amount: 25, note: '<b>ref</b>', external_ref: 'T-9' });
  const retiro = await llamar('payment_record', { invoice_id: f.invoice_id, amount: 5, external_ref: 'T-10' });

  const { page, errores } = await paginaConCookies(browser, srv.url, c);
  aceptarDialogos(page);
  await page.goto(srv.url + '/ai/proposals');
  await page.getByText('(2 pendientes)').waitFor();
  const fila = page.locator(`tr[data-id="${cobro.proposal_id}"]`);
  assert.match(await fila.innerText(), /<b>ref<\/b>/, 'the arguments are shown as text');
  await Promise.all([page.waitForNavigation(), fila.locator('button.aprobar').click()]);
  await page.locator(`tr[data-id="${cobro.proposal_id}"] td.estado`).getByText('aplicada').waitFor();
  await Promise.all([page.waitForNavigation(), page.locator(`tr[data-id="${retiro.proposal_id}"] button.retirar`).click()]);
  await page.locator(`tr[data-id="${retiro.proposal_id}"] td.estado`).getByText('retirada').waitFor();
  assert.equal(await page.locator('button.aprobar').count(), 0);

  assert.equal(q(`SELECT paid_amount || '|' || due_amount FROM invoice WHERE invoice = ${f.invoice_id}`), '25|35');
  assert.equal(q("SELECT COUNT(*) FROM acc_vaucher WHERE Vtype = 'CV'"), '1');
  assert.deepEqual(errores, []);
});
