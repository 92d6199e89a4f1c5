// The document forms that find their customer and product in a look-up box
// (the delivery order, the price discount, the service invoice), in headless
// Chromium: a person types part of a name, clicks the suggestion, saves, and
// the row saved names the customer and product picked; an edit shows them
// by name again. The forms carry none of the catalogue or customer book.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { launchBrowser, paginaConCookies } from './browser.mjs';
import { aceptarDialogos } from './recorrido.mjs';

let srv, browser;
const valor = (q) => sqlite(srv.dir, q);

before(async () => {
  srv = await startServer();
  sqlite(srv.dir, `
    INSERT INTO customer_information (customer_id, customer_name, address2, status, rif, documento_tipo)
      VALUES (7, 'Ana Pérez', '', 1, 'V12345678', 'cedula'), (8, 'Otro Cliente', '', 1, 'V87654321', 'cedula');
    INSERT INTO acc_subcode (subTypeId, name, referenceNo, status) VALUES (3, 'Ana Pérez', 7, 1), (3, 'Otro Cliente', 8, 1);
    INSERT INTO product_information (id, product_id, product_name, product_model, unit, price, cost, status, item_type)
      VALUES (31, '3001', 'Bomba de agua', 'BA-1', 'und', '100', 40, 1, 'venta'),
             (32, '3002', 'Manguera', 'MG-1', 'und', '20', 5, 1, 'venta');
    INSERT INTO product_service (service_id, service_name, charge, description, service_vat)
      VALUES (1, 'Instalación', 50, 'Instalación', 0);
  `);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await srv?.stop();
});

async function buscarYElegir(page, caja, texto, opcion) {
  const c = page.locator(caja);
  await c.click();
  await c.pressSequentially(texto);
  await page.locator('.ui-autocomplete li:visible', { hasText: opcion }).first().click();
}

async function esperarFila(sql, ms = 10000) {
  const hasta = Date.now() + ms;
  while (Date.now() < hasta) {
    const v = valor(sql);
    if (v) return v;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`no apareció: ${sql}`);
}

test('delivery order, price discount and service invoice: customer and product picked in their look-up boxes', async () => {
  const c = await entrar(srv.url, 'admin', 'tovik482');
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, c);
  aceptarDialogos(page);

  // 1. The delivery order: its customer in the box, its product in its own search.
  await page.goto(srv.url + '/delivery_order/add');
  assert.equal(await page.locator('#customer_id option').count(), 0, 'no customer list in the page');
  await buscarYElegir(page, '#cliente_buscar', 'Pér', 'Ana Pérez');
  await page.locator('#buscarProducto').pressSequentially('Bomba');
  await page.locator('.resultado-producto', { hasText: 'Bomba de agua' }).click();
  await page.click('#btnGuardarEntrega');
  const entrega = await esperarFila('SELECT id FROM delivery_order WHERE customer_id = 7');
  await page.goto(srv.url + `/delivery_order/edit/${entrega}`);
  assert.equal(await page.inputValue('#cliente_buscar'), 'Ana Pérez');

  // 2. The price discount: product and customer both looked up.
  await page.goto(srv.url + '/product_price/discount/form');
  assert.doesNotMatch(await page.content(), /Manguera/, 'no product list in the page');
  await buscarYElegir(page, '#d_product_buscar', 'mangu', 'Manguera');
  await buscarYElegir(page, '#d_customer_buscar', 'Otro', 'Otro Cliente');
  await page.fill('#d_pct', '5');
  await page.click('#descuentoForm button[type=submit]');
  const desc = await esperarFila("SELECT id FROM product_price_discount WHERE product_id = '3002' AND customer_id = 8");
  await page.goto(srv.url + `/product_price/discount/form?id=${desc}`);
  assert.equal(await page.inputValue('#d_product_buscar'), 'Manguera');
  assert.equal(await page.inputValue('#d_customer_buscar'), 'Otro Cliente');

  // 3. The service invoice: its customer in the box.
  await page.goto(srv.url + '/service/invoice/new');
  await buscarYElegir(page, '#cliente_buscar', 'Ana', 'Ana Pérez');
  await page.selectOption('#lineasServicio .sv-id', { label: 'Instalación' });
  await page.click('#formFacturaServicio button[type=submit]');
  await esperarFila("SELECT voucher_no FROM service_invoice WHERE CAST(customer_id AS TEXT) = '7'");

  assert.deepEqual(errores, []);
  await ctx.close();
});
