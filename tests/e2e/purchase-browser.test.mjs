// The purchase form in headless Chromium: the supplier list, the lines grid
// (product search with the proposed price and its change against the last
// purchase, a service line with its expense account, discounts, VAT,
// payments), the totals the page computes, the save, the duplicate warning
// on a second save of the same document, quick product entry when a typed
// name is not in the catalogue, and the prefill from a received document.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { launchBrowser, paginaConCookies } from './browser.mjs';
import { sembrarCompras, subir } from './purchase-support.mjs';

let srv, browser, admin;
before(async () => {
  srv = await startServer();
  sembrarCompras(srv.dir);
  browser = await launchBrowser();
  admin = await entrar(srv.url, 'admin', 'tovik482');
  // An earlier purchase of P1 at 8.00: the supplier's price and the last cost.
  const f = new URLSearchParams([['supplier_id', '5'], ['chalan_no', 'PREVIA-1'], ['purchase_date', '2026-03-01'],
    ['grand_total_price', '16.00'], ['due_amount', '16.00'], ['product_id', 'P1'], ['line_concept', ''],
    ['line_item_type', 'venta'], ['line_warehouse', ''], ['line_coa', ''], ['product_quantity', '2'],
    ['product_rate', '8'], ['total_price', '16.00']]);
  const r = await admin.fetch('/purchase/save', { method: 'POST', headers: { 'x-csrf-token': admin.cookies.get('kovra_csrf'),
    'content-type': 'application/x-www-form-urlencoded' }, body: f.toString() });
  assert.equal((await r.json()).status, 1);
});
after(async () => { await browser?.close(); await srv?.stop(); });

const q = (sql) => sqlite(srv.dir, sql);

// A figure the page shows once the server has worked it out (the form asks
// for its figures as the lines change).
async function muestra(campo, valor) {
  const fin = Date.now() + 15000;
  let visto;
  while (Date.now() < fin) {
    visto = await campo.inputValue();
    if (visto === valor) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.equal(visto, valor);
}

async function abrir(ruta) {
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, admin);
  await page.goto(srv.url + ruta);
  await page.waitForFunction(() => document.querySelectorAll('#supplier_id option').length > 1);
  return { page, ctx, errores };
}

test('la grilla calcula, guarda, y la misma compra otra vez muestra el aviso de duplicado', async () => {
  const { page, ctx, errores } = await abrir('/purchase/add');
  await page.selectOption('#supplier_id', '5');
  await page.fill('#chalan_no', 'WEB-1');
  // Row 1: P1 from the search; the proposed rate is the supplier's last price.
  const fila1 = page.locator('tr.renglon').nth(0);
  await fila1.locator('.buscar-producto').fill('Harina');
  await page.locator('.ui-autocomplete li', { hasText: 'P1' }).first().click();
  assert.equal(await fila1.locator('.product_id').inputValue(), 'P1');
  assert.equal(await fila1.locator('.product_rate').inputValue(), '8,00');
  assert.equal(await fila1.locator('.line_warehouse').inputValue(), 'WH-MAIN');
  // 3 × 8.00 with 16 % VAT: 24.00 and 3.84.
  await fila1.locator('.product_quantity').fill('3');
  await fila1.locator('.vatpercent').fill('16');
  await muestra(fila1.locator('.total_price'), '24,00');
  await muestra(fila1.locator('.vatvalue'), '3,84');
  // A price 25 % above the last purchase is marked on the row and warned once.
  await fila1.locator('.product_rate').fill('10');
  assert.match(await fila1.locator('.ultima-compra').textContent(), /Última compra 8,00 ▲ 25,0 %/);
  await page.locator('.toast', { hasText: 'subió 25,0 % respecto a la última compra (8,00).' }).waitFor();
  await fila1.locator('.product_rate').fill('8');
  // Row 2: a service with its expense account, 1 × 50.00, 10 % discount: 45.00.
  await page.click('#btnAgregarRenglon');
  const fila2 = page.locator('tr.renglon').nth(1);
  await fila2.locator('.line_item_type').selectOption('servicio');
  assert.equal(await fila2.locator('.line_concept').isVisible(), true);
  assert.equal(await fila2.locator('.buscar-producto').isVisible(), false);
  await fila2.locator('.line_concept').fill('Flete a Valencia');
  const cuenta = await fila2.locator('.line_coa option').nth(1).getAttribute('value');
  await fila2.locator('.line_coa').selectOption(cuenta);
  await fila2.locator('.product_rate').fill('50');
  await fila2.locator('.discount_per').fill('10');
  await muestra(fila2.locator('.discountvalue'), '5,00');
  await muestra(fila2.locator('.total_price'), '45,00');
  // Totals: 24 + 45 = 69.00, less 4.00 of the purchase's discount, plus 3.84 VAT.
  await page.fill('#discount', '4');
  await muestra(page.locator('#subtotal'), '69,00');
  await muestra(page.locator('#total_discount'), '9,00');
  await muestra(page.locator('#total_vat_amnt'), '3,84');
  await muestra(page.locator('#grand_total_price'), '68,84');
  await page.click('#btnAgregarPago');
  await page.locator('#filasPago .pamount_by_method').fill('20');
  await muestra(page.locator('#paid_amount'), '20,00');
  await muestra(page.locator('#due_amount'), '48,84');
  // A row left empty is not posted.
  await page.click('#btnAgregarRenglon');

  await page.click('#btnGuardar');
  await page.locator('.toast', { hasText: /Compra registrada #\d+/ }).waitFor();
  const id = q("SELECT purchase_id FROM product_purchase WHERE chalan_no = 'WEB-1'");
  assert.equal(q(`SELECT grand_total_amount || '|' || paid_amount || '|' || due_amount FROM product_purchase WHERE purchase_id = ${id}`), '68.84|20|48.84');
  assert.equal(q(`SELECT group_concat(COALESCE(product_id, '') || ':' || item_type || ':' || COALESCE(warehouse_id, '') || ':' || COALESCE(coa_id, '') || ':' || COALESCE(concept, ''), ';') FROM (SELECT * FROM product_purchase_details WHERE purchase_id = ${id} ORDER BY id)`),
    `P1:venta:WH-MAIN::;:servicio::${cuenta}:Flete a Valencia`);

  // The same document again: the pre-check finds it; nothing is saved.
  await page.click('#btnGuardar');
  await page.locator('.swal-title', { hasText: 'Esa compra ya está registrada' }).waitFor();
  assert.equal(await page.locator('.swal-button', { hasText: 'Ver la compra' }).count(), 1);
  assert.equal(q("SELECT COUNT(*) FROM product_purchase WHERE chalan_no = 'WEB-1'"), '1');
  await Promise.all([page.waitForURL(`**/purchase/details/${id}`), page.locator('.swal-button', { hasText: 'Ver la compra' }).click()]);
  assert.match(await page.textContent('#totalesCompra'), /68,84/);
  assert.deepEqual(errores, []);
  await ctx.close();
});

test('un nombre que no está en el catálogo se da de alta y la compra sigue sola', async () => {
  const { page, ctx, errores } = await abrir('/purchase/add');
  await page.selectOption('#supplier_id', '5');
  await page.fill('#chalan_no', 'WEB-2');
  const fila = page.locator('tr.renglon').nth(0);
  // Typed exactly as the catalogue names it (other case): found on submit.
  await fila.locator('.buscar-producto').fill('café molido (500G)');
  await page.click('#btnAgregarRenglon');
  const nueva = page.locator('tr.renglon').nth(1);
  await nueva.locator('.buscar-producto').fill('Papelón en panela');
  await nueva.locator('.product_rate').fill('3');
  await page.click('#btnGuardarSalir');
  await page.locator('.swal-title', { hasText: '«Papelón en panela» no está en el catálogo. ¿Darlo de alta ahora mismo?' }).waitFor();
  await page.locator('.swal-button', { hasText: 'Dar de alta' }).click();
  await page.locator('#modalProducto').waitFor({ state: 'visible' });
  assert.equal(await page.inputValue('#qp_nombre'), 'Papelón en panela');
  await page.fill('#qp_precio', '5');
  await Promise.all([page.waitForURL('**/purchase/details/**'), page.click('#qp_guardar')]);
  const codigo = q("SELECT product_id FROM product_information WHERE product_name = 'Papelón en panela'");
  const id = q("SELECT purchase_id FROM product_purchase WHERE chalan_no = 'WEB-2'");
  assert.equal(q(`SELECT group_concat(product_id, ',') FROM (SELECT product_id FROM product_purchase_details WHERE purchase_id = ${id} ORDER BY id)`), `P3,${codigo}`);
  assert.deepEqual(errores, []);
  await ctx.close();
});

test('sin proveedor o sin renglones la página avisa y no envía nada', async () => {
  const { page, ctx, errores } = await abrir('/purchase/add');
  const antes = q('SELECT COUNT(*) FROM product_purchase');
  await page.click('#btnGuardar');
  await page.locator('.toast', { hasText: 'Seleccione un proveedor' }).waitFor();
  await page.selectOption('#supplier_id', '5');
  await page.click('#btnGuardar');
  await page.locator('.toast', { hasText: 'Agregue al menos un producto' }).waitFor();
  const fila = page.locator('tr.renglon').nth(0);
  await fila.locator('.line_item_type').selectOption('servicio');
  await fila.locator('.product_quantity').fill('2');
  await fila.locator('.line_concept').fill('Vigilancia');
  await fila.locator('.product_quantity').fill('0');
  await page.click('#btnGuardar');
  await page.locator('.toast', { hasText: 'Complete producto (o concepto) y cantidad en todas las filas' }).waitFor();
  assert.equal(q('SELECT COUNT(*) FROM product_purchase'), antes);
  assert.deepEqual(errores, []);
  await ctx.close();
});

test('un documento recibido propone sus renglones y el proveedor', async () => {
  const xml = `<Factura><RIF>J-30123456-7</RIF><NumeroFactura>XML-77</NumeroFactura><Detalles>
    <Item><Descripcion>Harina de maíz</Descripcion><Cantidad>4</Cantidad><PrecioUnitario>8,50</PrecioUnitario></Item>
    <Item><Descripcion>Arroz blanco</Descripcion><Cantidad>2</Cantidad><PrecioUnitario>11</PrecioUnitario></Item>
  </Detalles></Factura>`;
  const r = await subir(admin, '/purchase/inbox', { nombre: 'propuesta.xml', datos: xml });
  const { page, ctx, errores } = await abrir(r.json.ir);
  assert.equal(await page.inputValue('#supplier_id'), '5');
  assert.equal(await page.inputValue('#chalan_no'), 'XML-77');
  assert.equal(await page.locator('tr.renglon').count(), 2);
  assert.equal(await page.locator('tr.renglon .buscar-producto').nth(1).inputValue(), 'Arroz blanco');
  assert.equal(await page.locator('tr.renglon .product_rate').nth(0).inputValue(), '8,50');
  await muestra(page.locator('#grand_total_price'), '56,00'); // 4 × 8.50 + 2 × 11
  assert.match(await page.textContent('#panelDocumento'), /propuesta\.xml/);
  assert.deepEqual(errores, []);
  await ctx.close();
});

test('la lista se llena desde sus datos y elimina con confirmación', async () => {
  q(`CREATE TABLE IF NOT EXISTS accounts_payable (id INTEGER PRIMARY KEY, purchase_id INTEGER);
     CREATE TABLE IF NOT EXISTS vat_retention (id INTEGER PRIMARY KEY, purchase_id INTEGER);
     INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, status, payment_type)
       VALUES (800000, 'SIN-RENGLONES', 5, 0, 1, 1)`);
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, admin);
  await page.goto(srv.url + '/purchase/list');
  const fila = page.locator('#tablaCompras tbody tr', { hasText: 'SIN-RENGLONES' });
  await fila.waitFor();
  assert.match(await page.textContent('#tablaCompras tbody'), /PREVIA-1/);
  await fila.locator('.btn-borrar').click();
  await page.locator('.swal-title', { hasText: '¿Eliminar compra #800000?' }).waitFor();
  await page.locator('.swal-button', { hasText: 'Eliminar' }).click();
  await page.locator('.toast', { hasText: 'Eliminada' }).waitFor();
  await fila.waitFor({ state: 'detached' });
  assert.equal(q('SELECT COUNT(*) FROM product_purchase WHERE purchase_id = 800000'), '0');
  assert.deepEqual(errores, []);
  await ctx.close();
});

test('elegir un producto trae su tasa de IVA al renglón', async () => {
  q("UPDATE product_information SET product_vat = 16 WHERE product_id = 'P2'");
  const { page, ctx, errores } = await abrir('/purchase/add');
  const fila = page.locator('tr.renglon').nth(0);
  await fila.locator('.buscar-producto').fill('Arroz');
  await page.locator('.ui-autocomplete li', { hasText: 'P2' }).first().click();
  await page.waitForFunction(() => document.querySelector('tr.renglon .vatpercent').value === '16');
  await fila.locator('.product_quantity').fill('2');
  const precio = Number((await fila.locator('.product_rate').inputValue()).replace(/\./g, '').replace(',', '.'));
  await muestra(fila.locator('.vatvalue'), (2 * precio * 0.16).toFixed(2).replace('.', ','));
  assert.deepEqual(errores, []);
  await ctx.close();
});

// Five lines of 1 × 1,03 at 16 %: each line's VAT rounds to 0,16 (0,80 in
// all), but the rate's VAT on its base of 5,15 is 0,82. The page shows what
// the save stores, before "Guardar": IVA 0,82 and total 5,97, to the cent.
test('el total que muestra la compra antes de guardar es el que queda guardado', async () => {
  const { page, ctx, errores } = await abrir('/purchase/add');
  await page.selectOption('#supplier_id', '5');
  await page.fill('#chalan_no', 'IVA-TASA-1');
  for (let i = 0; i < 5; i++) {
    if (i > 0) await page.click('#btnAgregarRenglon');
    const fila = page.locator('tr.renglon').nth(i);
    await fila.locator('.buscar-producto').fill('Arroz');
    await page.locator('.ui-autocomplete li:visible', { hasText: 'P2' }).first().click();
    await fila.locator('.product_quantity').fill('1');
    await fila.locator('.product_rate').fill('1,03');
    await fila.locator('.vatpercent').fill('16');
  }
  await muestra(page.locator('#total_vat_amnt'), '0,82');
  await muestra(page.locator('#grand_total_price'), '5,97');
  await muestra(page.locator('#due_amount'), '5,97');
  const ivas = await page.locator('tr.renglon .vatvalue').evaluateAll((xs) => xs.map((x) => x.value));
  assert.deepEqual(ivas, ['0,16', '0,16', '0,16', '0,16', '0,18']);
  await page.click('#btnGuardar');
  await page.locator('.toast', { hasText: /Compra registrada #\d+/ }).waitFor();
  assert.equal(q("SELECT grand_total_amount || '|' || total_vat_amnt || '|' || due_amount FROM product_purchase WHERE chalan_no = 'IVA-TASA-1'"),
    '5.97|0.82|5.97');
  assert.equal(q("SELECT group_concat(vat_amnt, ' ') FROM (SELECT vat_amnt FROM product_purchase_details d JOIN product_purchase p ON p.purchase_id = d.purchase_id WHERE p.chalan_no = 'IVA-TASA-1' ORDER BY d.id)"),
    '0.16 0.16 0.16 0.16 0.18');
  assert.deepEqual(errores, []);
  await ctx.close();
});
