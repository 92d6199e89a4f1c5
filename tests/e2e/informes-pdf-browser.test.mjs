// A report template from its form to its PDF, through the menu by visible
// widgets: written with :desde and :hasta and summed in bolívares, it gives
// one answer on every screen (the engine asks for the two dates, shows the
// same rows and totals as "Reportes guardados"), its figures in the
// 1.392,00 form, and its PDF carries those rows, its page number and its
// accents.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { launchBrowser } from './browser.mjs';
import { abrirRecorrido, cifra, cifrasVe } from './recorrido.mjs';

let srv, browser, cliente;
const q = (sql) => sqlite(srv.dir, sql);

before(async () => {
  srv = await startServer();
  browser = await launchBrowser();
  cliente = await entrar(srv.url, 'admin', 'tovik482');
  const hoy = q("SELECT date('now', '-4 hours')");
  // This month: two bolívar invoices of Ana (1.200,50 and 29.790,00) and a
  // dollar one of Beto (100 USD at 36,50 = 3.650,00 Bs.); one of last year
  // falls outside the dates.
  q(`INSERT INTO customer_information (customer_id, customer_name, address2, status) VALUES (7, 'Ana Pérez', '', 1), (8, 'Beto Díaz', '', 1);
     INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, sales_by, invoice_details, status, payment_type, currency_code, exchange_rate)
     VALUES (5001, 5001, 7, '${hoy}', 1200.5, 0, 1200.5, '1', '', 1, 1, 'VES', 36.5),
            (5002, 5002, 7, '${hoy}', 29790, 0, 29790, '1', '', 1, 1, 'VES', 36.5),
            (5003, 5003, 8, '${hoy}', 100, 0, 100, '1', '', 1, 1, 'USD', 36.5),
            (5004, 5004, 8, '2020-01-15', 999, 0, 999, '1', '', 1, 1, 'VES', 1);`);
});
after(async () => {
  await browser?.close();
  await srv?.stop();
});

const DEFINICION = JSON.stringify({
  title: 'Ventas por cliente en bolívares',
  sql: 'SELECT c.customer_name AS cliente, COUNT(*) AS facturas, SUM(bolivares(i.total_amount, i.currency_code, i.exchange_rate)) AS total ' +
    'FROM invoice i JOIN customer_information c ON c.customer_id = i.customer_id WHERE i.date BETWEEN :desde AND :hasta ' +
    'GROUP BY c.customer_name ORDER BY c.customer_name',
  columns: [{ key: 'cliente', label: 'Cliente' }, { key: 'facturas', label: 'Facturas' }, { key: 'total', label: 'Total' }],
  totals: ['total'],
});

test('una plantilla con :desde y :hasta, de su formulario a su PDF: una sola respuesta en cada pantalla', async () => {
  const r = await abrirRecorrido(browser, srv, cliente);

  // 1. The template, written on its form.
  await r.irPorElMenu('Motor de reportes', '/reports/engine');
  await Promise.all([r.page.waitForURL('**/reports/custom/add'), r.clicar(r.page.getByRole('link', { name: 'Crear un informe nuevo' }))]);
  await r.page.fill('#nombreInforme', 'Ventas por cliente');
  await r.page.fill('#definicionInforme', DEFINICION);
  await r.axe('Nuevo Informe');
  await r.clicar('#btnGuardarSalir');
  await r.page.waitForURL(/\/reports\/custom(\?|$)/);
  const id = q("SELECT id FROM report_template WHERE name = 'Ventas por cliente'");
  assert.match(id, /^\d+$/, 'la plantilla guardada');

  // 2. "Reportes guardados": the month so far, its rows and total.
  await r.irPorElMenu('Reportes guardados', '/reports/custom');
  await Promise.all([r.page.waitForURL(`**/reports/custom/run/${id}`),
    r.clicar(r.page.locator(`a[href="/reports/custom/run/${id}"]`, { hasText: 'Ver' }))]);
  const guardados = await r.page.$$eval('#tablaCorrida tbody tr', (fs) => fs.map((f) => [...f.cells].map((c) => c.textContent.trim())));
  assert.deepEqual(guardados, [['Ana Pérez', '2', '30.990,50'], ['Beto Díaz', '1', '3.650,00']]);
  assert.match(await r.texto('#totalesInforme'), /34\.640,50/);

  // 3. The engine: the two dates asked, the same rows, the same total.
  await r.irPorElMenu('Motor de reportes', '/reports/engine');
  await r.clicar(r.page.locator('#listaInformes .list-group-item', { hasText: 'Ventas por cliente' }));
  await r.page.locator('#formInforme input[name=p_desde]').waitFor();
  assert.equal(await r.page.locator('#formInforme input[name=p_desde]').getAttribute('type'), 'date');
  assert.doesNotMatch(await r.texto('#motorInformes'), /no necesita filtros/);
  const tabla = r.page.locator('#resultadoInforme table');
  await tabla.waitFor();
  const motor = await tabla.locator('tbody tr').evaluateAll((fs) => fs.map((f) => [...f.cells].map((c) => c.textContent.trim())));
  assert.deepEqual(motor, guardados, 'el motor responde lo mismo que Reportes guardados');
  assert.equal(cifra(await tabla.locator('tfoot th.text-right').textContent()), 34640.5);
  cifrasVe(await r.texto('#resultadoInforme'), 'motor');
  // The engine's guide opens above its backdrop and closes with the mouse.
  await r.abrirDialogo('#btnGuia', '#guiaInformes');
  await r.axe('Guía abierta');
  await r.clicar('#guiaInformes .modal-header .close, #guiaInformes [data-dismiss=modal]');
  await r.page.locator('#guiaInformes').waitFor({ state: 'hidden' });

  // 4. The PDF from its button: the same rows and total, numbered pages.
  const [descarga] = await Promise.all([r.page.waitForEvent('download'), r.clicar('#btnPDF')]);
  assert.match(descarga.suggestedFilename(), /\.pdf$/);
  const pdf = (await import('node:fs')).readFileSync(await descarga.path()).toString('latin1');
  assert.match(pdf, /^%PDF-1\.4/);
  for (const t of ['(Ana P\xe9rez)', '(30.990,50)', '(3.650,00)', '(TOTALES)', '(34.640,50)', '(P\xe1gina 1)'])
    assert.ok(pdf.includes(t), `el PDF lleva ${t}`);
  // The engine's PDF is the engine's run: the run log of the saved routes
  // is not its; the saved-template PDF is, stamped as exported.

  // Other dates, the same answer on the two runners: last year's invoice only.
  await r.page.fill('#formInforme input[name=p_desde]', '2020-01-01');
  await r.page.fill('#formInforme input[name=p_hasta]', '2020-12-31');
  await r.clicar('#btnEjecutar');
  await r.page.locator('#resultadoInforme table tbody tr', { hasText: 'Beto Díaz' }).waitFor();
  assert.deepEqual(await tabla.locator('tbody tr').evaluateAll((fs) => fs.map((f) => [...f.cells].map((c) => c.textContent.trim()))),
    [['Beto Díaz', '1', '999,00']]);
  await r.revisar('informe');
  await r.cerrar();
});
