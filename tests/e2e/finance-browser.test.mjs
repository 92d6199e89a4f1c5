// The monitoring block of the receivables and payables screens in headless
// Chromium: the lights and alerts drawn from the panel, a notice sent from
// an alert row through a real SMTP server (the channel's preview filling
// the subject), and an alert discarded from its row.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { launchBrowser, paginaConCookies } from './browser.mjs';
import { startSMTPSink, esperar } from './fakes/smtp.mjs';

let srv, browser, cliente, sink;

before(async () => {
  sink = await startSMTPSink();
  srv = await startServer();
  browser = await launchBrowser();
  sqlite(srv.dir, `
    INSERT INTO customer_information (customer_id, customer_name, customer_email, address2, status) VALUES (7, 'Ana Pérez', 'ana@cliente.test', '', 1);
    INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, sales_by, invoice_details, status, payment_type)
      VALUES (4001, 4001, 7, date('now', '-100 days'), 100, 0, 100, '1', '', 1, 1);
    INSERT INTO supplier_information (supplier_id, supplier_name, address2, status) VALUES (5, 'Proveedor Cinco', '', 1);
    INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, paid_amount, due_amount, purchase_date, status, payment_type)
      VALUES (61, 'F-61', 5, 120, 0, 120, date('now', '-40 days'), 1, 1);
    INSERT INTO notify_channel (kind, name, is_active, cooldown_days, host, port, from_address, security, created_at, updated_at)
      VALUES ('email', 'Cobranza', 1, 3, '127.0.0.1', ${sink.port}, 'cobranza@empresa.test', 'none', '2026-01-01 00:00:00', '2026-01-01 00:00:00');
  `);
  cliente = await entrar(srv.url, 'admin', 'tovik482');
});
after(async () => {
  await browser?.close();
  await srv?.stop();
  sink?.close();
});

test('desde el tablero de cobranza se avisa al cliente de la ficha y se descarta una alerta', async () => {
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, cliente);
  await page.goto(srv.url + '/cartera/list');
  await page.locator('#panelCartera .fin-luz').first().waitFor();
  const fila = page.locator('#panelCartera tr[data-id]', { hasText: 'Cartera vencida' });
  await fila.waitFor();
  assert.match(await fila.textContent(), /critico.*Ana Pérez.*100\.00/);
  await fila.locator('button[data-a="avisar"]').click();
  await page.selectOption('#panelCartera select[name="channel_id"]', { label: 'Cobranza' });
  await page.waitForFunction(() => document.querySelector('#panelCartera input[name="subject"]').value !== '');
  await page.click('#panelCartera button[data-a="enviar"]');
  await esperar(() => sink.mensajes().length === 1, 'el aviso llega al servidor SMTP', 15000);
  assert.deepEqual(sink.mensajes()[0].to, ['ana@cliente.test']);
  await page.locator('#panelCartera table', { hasText: 'ana@cliente.test' }).waitFor();

  const id = sqlite(srv.dir, "SELECT id FROM finance_alert WHERE kind = 'cartera_vencida'");
  await page.locator(`#panelCartera tr[data-id="${id}"] button[data-a="descartada"]`).click();
  for (let i = 0; i < 50 && sqlite(srv.dir, `SELECT status FROM finance_alert WHERE id = ${id}`) !== 'descartada'; i++)
    await new Promise((r) => setTimeout(r, 100));
  assert.equal(sqlite(srv.dir, `SELECT status FROM finance_alert WHERE id = ${id}`), 'descartada');
  await page.locator(`#panelCartera tr[data-id="${id}"]`).waitFor({ state: 'detached' });
  assert.deepEqual(errores, []);
  await ctx.close();
});

test('el tablero de pagos muestra lo que se debe y sus alertas', async () => {
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, cliente);
  await page.goto(srv.url + '/pagar/list');
  await page.locator('#panelPagar .fin-luz', { hasText: 'Por pagar' }).waitFor();
  assert.match(await page.locator('#panelPagar .fin-luz', { hasText: 'Por pagar' }).textContent(), /120,00/);
  await page.locator('#panelPagar tr[data-id]', { hasText: 'Cuenta por pagar vencida' }).waitFor();
  await page.click('#btnRecalcular');
  await page.locator('#panelPagar tr[data-id]', { hasText: 'Cuenta por pagar vencida' }).waitFor();
  assert.deepEqual(errores, []);
  await ctx.close();
});
