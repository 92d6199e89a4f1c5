// A customer's statement as a person opens it from Cuentas por Cobrar: a
// page (not the JSON programs read) with every movement, its running
// balance ending at the statement's own balance, every figure in the
// 1.392,00 form, and a printout without the menu and the buttons.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar, postarComoPagina } from './pages-support.mjs';
import { launchBrowser } from './browser.mjs';
import { cincoRenglones, sembrar } from './invoice-support.mjs';
import { abrirRecorrido, cifra, cifrasVe } from './recorrido.mjs';

let srv, browser, cliente;
const q = (sql) => sqlite(srv.dir, sql);

const postar = (path, campos) => postarComoPagina(cliente, path, campos);

before(async () => {
  srv = await startServer();
  browser = await launchBrowser();
  cliente = await entrar(srv.url, 'admin', 'tovik482');
  sembrar(srv.dir);
  // Two credit invoices of 638,00 (five lines: 550 + VAT 88), a credit note
  // of 10 + 1,60 on the first and a collection of 100,00 on the second:
  // 638 + 638 − 11,60 − 100 = 1.164,40 owed.
  for (let i = 0; i < 2; i++) await postar('/invoice/save', cincoRenglones({ saleType: 'credit_sale', nota: `venta ${i}` }));
  const primera = q('SELECT id FROM invoice ORDER BY id LIMIT 1');
  await postar('/creditnote/save', [['invoice_id', primera], ['reason', 'Descuento posterior a la venta'], ['item_id', '1'],
    ['item_desc', 'Producto 1'], ['item_qty', '1'], ['item_rate', '10'], ['item_vat', '16']]);
  const segunda = q('SELECT invoice_id FROM invoice ORDER BY id DESC LIMIT 1');
  await postar('/cartera/cobrar', { customer_id: '7', amount: '100', apply_invoice: segunda, apply_amount: '100', reference: 'TR-55' });
});
after(async () => {
  await browser?.close();
  await srv?.stop();
});

test('el estado de cuenta es una página con sus movimientos y el saldo acumulado, imprimible', async () => {
  const r = await abrirRecorrido(browser, srv, cliente);
  await r.irPorElMenu('Cuentas por Cobrar', '/cartera/list');
  const enlace = r.page.getByRole('link', { name: 'Estado de cuenta de Ana Pérez' });
  await Promise.all([r.page.waitForURL('**/cartera/estado/7'), enlace.click()]);
  const filas = r.page.locator('#tablaMovimientos tbody tr');
  await filas.first().waitFor();
  const celdas = await filas.evaluateAll((fs) => fs.map((f) => [...f.cells].map((c) => c.textContent.trim())));
  assert.deepEqual(celdas.map((c) => c[1].replace(/#\d+/, '#')), ['Factura #', 'Factura #', 'Nota de crédito #', 'Cobro #']);
  assert.deepEqual(celdas.map((c) => c[5]), ['638,00', '1.276,00', '1.264,40', '1.164,40']);
  assert.deepEqual(celdas.map((c) => c[3] || c[4]), ['638,00', '638,00', '11,60', '100,00']);

  // The page's figures are the statement's own.
  const json = JSON.parse(await (await cliente.fetch('/cartera/statement/7', { headers: { accept: 'application/json' } })).text());
  assert.equal(json.summary.balance, '1164.40');
  assert.equal(cifra(await r.page.textContent('#resSaldo')), Number(json.summary.balance));
  assert.match(await r.page.textContent('#resSaldo'), /^Bs\. 1\.164,40$/);
  cifrasVe(await r.texto('#estadoCuenta'), 'estado de cuenta');
  await r.axe('estado de cuenta');

  // The printout keeps the statement and leaves the menu and the buttons out.
  await r.page.emulateMedia({ media: 'print' });
  assert.equal(await r.page.locator('.main-sidebar').isVisible(), false);
  assert.equal(await r.page.locator('#btnImprimirEstado').isVisible(), false);
  assert.equal(await r.page.locator('#tablaMovimientos').isVisible(), true);
  await r.page.emulateMedia({ media: 'screen' });
  await r.revisar('estado de cuenta');
  await r.cerrar();
});

test('el estado de cuenta de un cliente que no existe dice que no está', async () => {
  const res = await cliente.fetch('/cartera/estado/99999');
  assert.equal(res.status, 404);
  assert.match(await res.text(), /Cliente no encontrado/);
});
