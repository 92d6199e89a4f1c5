// The road of a sale through the pages in headless Chromium: a quotation
// (whose edit keeps its stored line), a sale order confirmed and turned into
// a delivery order, the delivery walked along its states until the goods
// leave stock, the invoice of the goods, and a customer return against it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { launchBrowser, paginaConCookies, cifrasAlDia } from './browser.mjs';
import { elegir, aceptarDialogos } from './recorrido.mjs';

let srv, browser;
const valor = (q) => Number(sqlite(srv.dir, q));

// A customer and a product by numeric code (3001, "Bomba de agua") with 10
// units in the sale warehouse.
before(async () => {
  srv = await startServer();
  sqlite(srv.dir, `
    INSERT INTO customer_information (customer_id, customer_name, address2, status, rif, documento_tipo)
      VALUES (7, 'Ana Pérez', '', 1, 'V12345678', 'cedula');
    INSERT INTO acc_subcode (subTypeId, name, referenceNo, status) VALUES (3, 'Ana Pérez', 7, 1);
    INSERT INTO product_information (id, product_id, product_name, product_model, unit, price, cost, status, item_type)
      VALUES (31, '3001', 'Bomba de agua', 'BA-1', 'und', '100', 40, 1, 'venta');
    INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, unit_cost, reference_type, reference_id,
      reference_no, date, is_posted, posted_at, created_at)
      VALUES ('purchase', 31, 'WH-MAIN', 10, 40, 'purchase', 1, 'PUR-1', '2026-01-02', 1, '2026-01-02 00:00:00', '2026-01-02 00:00:00');
  `);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await srv?.stop();
});

// Types part of a name into a look-up box and clicks the suggestion that
// shows `opcion`, as a person picks a product or a customer.
async function buscarYElegir(page, caja, texto, opcion) {
  const c = typeof caja === 'string' ? page.locator(caja) : caja;
  await c.click();
  await c.pressSequentially(texto);
  await page.locator('.ui-autocomplete li:visible', { hasText: opcion }).first().click();
}

// Confirms the dialog a list button opens.
async function confirmar(page) {
  const b = page.locator('.swal-button--confirm');
  await b.waitFor();
  await b.click();
}

test('quotation, order, delivery, invoice and return through the pages', async () => {
  const c = await entrar(srv.url, 'admin', 'tovik482');
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, c);
  aceptarDialogos(page);

  // 1. A quotation of 2 pumps at the catalogue price: 200.00.
  await page.goto(srv.url + '/quotation/new');
  await buscarYElegir(page, '#cliente_buscar', 'Ana', 'Ana Pérez');
  const linea = page.locator('#lineasCotizacion tr.linea').first();
  await buscarYElegir(page, linea.locator('.q-buscar'), 'Bomba', 'Bomba de agua');
  await linea.locator('.q-qty').fill('2');
  assert.equal(await linea.locator('.q-rate').inputValue(), '100,00');
  await cifrasAlDia(page, '#quotForm');
  assert.equal(await page.inputValue('#grand_total'), '200,00');
  await Promise.all([page.waitForURL('**/quotation/list'), page.click('#btnGuardarSalir')]);
  await page.locator('#tablaCotizaciones tbody tr', { hasText: 'QUOT-1' }).waitFor();
  const qid = sqlite(srv.dir, 'SELECT quotation_id FROM quotation');
  // Editing shows the stored line and keeps it; a note is added.
  await page.goto(srv.url + `/quotation/edit/${qid}`);
  assert.equal(await page.locator('#lineasCotizacion tr.linea').count(), 1);
  assert.equal(await page.locator('#lineasCotizacion .q-qty').first().inputValue(), '2');
  // The form shows its own customer and product by name.
  assert.equal(await page.inputValue('#cliente_buscar'), 'Ana Pérez');
  assert.equal(await page.locator('#lineasCotizacion .q-buscar').first().inputValue(), 'Bomba de agua (BA-1)');
  await page.fill('#quot_description', 'Entrega en obra');
  await Promise.all([page.waitForURL('**/quotation/list'), page.click('#btnGuardarSalir')]);
  assert.equal(valor('SELECT COUNT(*) FROM quot_products_used'), 1);
  assert.equal(valor('SELECT item_total_amount FROM quotation'), 200);
  await page.goto(srv.url + `/quotation/details/${qid}`);
  assert.match(await page.textContent('#totalGeneral'), /^Bs\. 200,00$/);

  // 2. The order: saved, confirmed (2 reserved), turned into a delivery.
  await page.goto(srv.url + '/order/add');
  await buscarYElegir(page, '#cliente_buscar', 'Pérez', 'Ana Pérez');
  await page.fill('#date', '2026-03-10');
  await buscarYElegir(page, page.locator('#lineasPedido .o-buscar').first(), '3001', 'Bomba de agua');
  await page.locator('#lineasPedido .o-qty').first().fill('2');
  await Promise.all([page.waitForURL('**/order/list'), page.click('#btnGuardarPedido')]);
  const fila = page.locator('#tablaPedidos tbody tr', { hasText: 'ORD-' });
  await fila.locator('.btn-confirmar').click();
  await confirmar(page);
  await fila.locator('.estado-pedido', { hasText: 'Confirmado' }).waitFor();
  assert.equal(valor("SELECT SUM(quantity) FROM stock_reservation WHERE status = 'pending'"), 2);
  await fila.locator('.btn-entrega').click();
  await confirmar(page);
  await fila.locator('.estado-pedido', { hasText: 'delivered' }).waitFor();
  assert.equal(valor("SELECT COUNT(*) FROM stock_reservation WHERE status = 'pending'"), 0);
  const entrega = valor('SELECT MAX(id) FROM delivery_order');

  // 3. The delivery walked to delivered: the goods leave on "Enviar".
  await page.goto(srv.url + '/delivery_order/list');
  const filaEntrega = page.locator('#tablaEntregas tbody tr', { hasText: `DO-${entrega}` });
  for (const [boton, estado] of [['Confirmar', 'Confirmado'], ['Iniciar Picking', 'En Picking'], ['Empacar', 'Empacado'],
    ['Enviar', 'Enviado'], ['Marcar Entregado', 'Entregado']]) {
    await filaEntrega.locator('.btn-estado', { hasText: boton }).click();
    await confirmar(page);
    await filaEntrega.locator('.estado-entrega', { hasText: estado }).waitFor();
  }
  assert.equal(valor(`SELECT SUM(quantity) FROM stock_movement WHERE movement_type = 'delivery' AND reference_id = ${entrega}`), 2);

  // 4. The invoice of the pumps: 2 × 100 with 16 % VAT = 232.00.
  await page.goto(srv.url + '/invoice/new');
  await page.click('#btnContado');
  await page.waitForFunction(() => document.getElementById('customer_id').value !== '');
  const renglon = page.locator('tr.renglon').nth(0);
  await renglon.locator('.buscar-producto').fill('3001');
  await page.locator('.ui-autocomplete li', { hasText: 'Bomba de agua' }).first().click();
  await renglon.locator('.product_quantity').fill('2');
  await renglon.locator('.vatpercent').fill('16');
  await cifrasAlDia(page);
  assert.equal(await page.inputValue('#grand_total_price'), '232,00');
  await Promise.all([page.waitForURL('**/invoice/details/**'), page.click('#btnGuardarSalir')]);
  const factura = valor('SELECT MAX(id) FROM invoice');

  // 5. One pump comes back against the invoice: worth 116.00.
  await page.goto(srv.url + '/return/new');
  await elegir(page, '#invoice_id', `${valor(`SELECT invoice_id FROM invoice WHERE id = ${factura}`)} - `);
  await buscarYElegir(page, '#producto_buscar', 'bomba', 'Bomba de agua');
  await page.fill('#quantity', '1');
  await page.fill('#reason', 'Llegó con defecto');
  await page.click('#btnRegistrarDevolucion');
  await page.waitForFunction(() => document.querySelector('.toast-success, .toast-message') !== null);
  assert.equal(valor('SELECT COUNT(*) FROM stock_return'), 1);
  assert.equal(valor('SELECT amount FROM stock_return'), 116);
  assert.equal(valor("SELECT COUNT(*) FROM stock_movement WHERE movement_type = 'return_customer'"), 1);
  // 10 − 2 delivered − 2 invoiced + 1 back.
  assert.equal(valor("SELECT SUM(CASE WHEN movement_type IN ('purchase', 'return_customer') THEN quantity ELSE -quantity END) FROM stock_movement WHERE product_id = 31"), 7);
  await page.goto(srv.url + '/return/list');
  const filaDev = page.locator('#tablaDevoluciones tbody tr', { hasText: 'RET-1' });
  await filaDev.waitFor();
  assert.match(await filaDev.textContent(), /Venta/);
  assert.match(await filaDev.textContent(), /Bs\. 116,00/);

  assert.deepEqual(errores, []);
  await ctx.close();
});
