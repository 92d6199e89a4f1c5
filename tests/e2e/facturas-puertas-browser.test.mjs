// The invoice's documents by a person in Chromium, through the side menu and
// the visible widgets only (click, type, pick from the list): a dollar
// invoice at the day's rate, a draft reopened with the VAT of each line as
// saved and then finished (the page goes to the invoice it became), and a
// credit note for part of an invoice (lines at the quantity still to
// credit, one lowered, one taken out); the debit note's and the quotation's
// figures before "Guardar" are those they store.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { cifrasAlDia, launchBrowser, paginaConCookies } from './browser.mjs';
import { elegir } from './recorrido.mjs';

const TASA = 50;
let srv, browser, page, ctx, errores, cliente;
const q = (sql) => sqlite(srv.dir, sql);

before(async () => {
  srv = await startServer();
  const hoy = q("SELECT date('now', 'localtime')");
  // Harina at 16 % (Bs. 500, no dollar price), Arroz at 8 %, Huevos exempt,
  // Azúcar at 16 % with its own dollar price 2,50, and three sweets of a few
  // cents whose lines' VAT rounds apart from their rate's; 100 of each.
  q(`INSERT INTO customer_information (customer_id, customer_name, address2, status, rif, documento_tipo)
       VALUES (7, 'Ana Pérez', '', 1, 'V12345678', 'cedula');
     INSERT INTO acc_subcode (subTypeId, name, referenceNo, status) VALUES (3, 'Ana Pérez', 7, 1);
     ${[['HAR', 'Harina', 500, 16], ['ARR', 'Arroz', 45.5, 8], ['HUE', 'Huevos', 5, 0], ['AZU', 'Azúcar', 150, 16],
       ['GAL', 'Galleta', 1.03, 16], ['CHI', 'Chicle', 1.03, 16], ['CAR', 'Caramelo', 0.03, 8]].map(([c, nombre, precio, iva], i) => `
     INSERT INTO product_information (id, product_id, product_name, unit, price, cost, status, item_type, product_vat, tax)
       VALUES (${i + 1}, '${c}', '${nombre}', 'und', '${precio}', 1, 1, 'venta', ${iva}, ${iva});
     INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, unit_cost, reference_type, reference_id,
       reference_no, date, is_posted, posted_at, created_at)
       VALUES ('purchase', ${i + 1}, 'WH-MAIN', 100, 1, 'purchase', 1, 'PUR-1', '2026-01-02', 1, '2026-01-02 00:00:00', '2026-01-02 00:00:00');`).join('')}
     UPDATE product_information SET price_usd = 2.5 WHERE product_id = 'AZU';
     INSERT INTO exchange_rate_daily (rate_date, currency, source, buy_rate, official_rate, is_parallel) VALUES ('${hoy}', 'USD', 'BCV', ${TASA}, ${TASA}, 0);`);
  browser = await launchBrowser();
  const c = await entrar(srv.url, 'admin', 'tovik482');
  cliente = c;
  ({ page, ctx, errores } = await paginaConCookies(browser, srv.url, c));
});
after(async () => {
  await ctx?.close();
  await browser?.close();
  await srv?.stop();
});

// The side menu's entry, its group opened by a click as a person does.
async function irPorElMenu(grupo, etiqueta, ruta) {
  await page.goto(srv.url + '/home');
  const enlace = page.locator(`#sideMenu a[href="${ruta}"]`, { hasText: etiqueta });
  if (!(await enlace.isVisible())) await page.locator('#sideMenu > li.treeview > a', { hasText: grupo }).click();
  await Promise.all([page.waitForURL(`**${ruta}`), enlace.click()]);
}

async function elegirCliente(texto) {
  await page.locator('#cliente_buscar').fill(texto);
  await page.locator('.ui-autocomplete li', { hasText: texto }).first().click();
  await page.waitForFunction(() => document.getElementById('customer_id').value !== '');
}

async function elegirProducto(fila, texto) {
  await fila.locator('.buscar-producto').fill(texto);
  await page.locator('.ui-autocomplete li:visible', { hasText: texto }).first().click();
}

test('una factura en dólares desde "Nueva Factura" toma los precios del catálogo en dólares, a la tasa del día', async () => {
  await irPorElMenu('Ventas', 'Nueva Factura', '/invoice/new');
  assert.match(await page.textContent('#tasaDelDia'), /Tasa del día: 50,00 Bs\. por USD/);
  await elegirCliente('Ana');
  // 2 × Harina, Bs. 500 in the catalogue, entered while the invoice is in
  // bolívares; then the currency changes to dollars and the line follows:
  // 500 at 50 is 10 USD. 2 × 10 + 16 % = 23,20 USD, Bs. 1.160,00.
  const fila = page.locator('tr.renglon').nth(0);
  await elegirProducto(fila, 'Harina');
  await fila.locator('.product_quantity').fill('2');
  assert.equal(await fila.locator('.product_rate').inputValue(), '500,00');
  await page.selectOption('#currency_code', 'USD');
  await cifrasAlDia(page);
  assert.equal(await fila.locator('.product_rate').inputValue(), '10,00');
  assert.equal(await page.textContent('#etqOtraMoneda'), 'Total en bolívares');
  assert.equal(await page.inputValue('#grand_total_price'), '23,20');
  assert.equal(await page.inputValue('#total_usd'), '1.160,00');
  // Azúcar has its own dollar price: the line takes 2,50, not 150 / 50.
  await page.click('#btnAgregarRenglon');
  const azucar = page.locator('tr.renglon').nth(1);
  await elegirProducto(azucar, 'Azúcar');
  await cifrasAlDia(page);
  assert.equal(await azucar.locator('.product_rate').inputValue(), '2,50');
  // Back to bolívares and again to dollars: each line takes its catalogue
  // price in the currency chosen.
  await page.selectOption('#currency_code', 'VES');
  await cifrasAlDia(page);
  assert.deepEqual([await fila.locator('.product_rate').inputValue(), await azucar.locator('.product_rate').inputValue()], ['500,00', '150,00']);
  assert.equal(await page.textContent('#etqOtraMoneda'), 'Total en dólares');
  await page.selectOption('#currency_code', 'USD');
  await cifrasAlDia(page);
  assert.deepEqual([await fila.locator('.product_rate').inputValue(), await azucar.locator('.product_rate').inputValue()], ['10,00', '2,50']);
  // The price stays editable; the Azúcar line is taken out again.
  await azucar.locator('.quitar').click();
  await cifrasAlDia(page);
  assert.equal(await page.inputValue('#grand_total_price'), '23,20');
  await page.locator('label', { hasText: 'Crédito' }).locator('input').check();
  await Promise.all([page.waitForURL('**/invoice/details/**'), page.click('#btnGuardarSalir')]);
  assert.match(await page.textContent('#tituloFactura'), /FACTURA #1000/);
  assert.equal(q('SELECT currency_code || "|" || exchange_rate || "|" || total_amount || "|" || total_amount_usd || "|" || total_vat_amnt FROM invoice WHERE invoice = 1000'),
    `USD|${TASA}|23.2|23.2|3.2`);
  // The books in bolívares: 23.20 × 50 on the receivable.
  assert.equal(q("SELECT printf('%.2f', SUM(Debit)) FROM acc_vaucher WHERE referenceNo = '1000' AND Narration = 'Comprobante de venta'"), '1160.00');
});

test('un borrador reabierto muestra y conserva el IVA de cada renglón, y al terminarlo la página va a la factura', async () => {
  await irPorElMenu('Ventas', 'Nueva Factura', '/invoice/new');
  await elegirCliente('Ana');
  // 5 × Arroz at 45.50 with its 8 %: 227.50 + 18.20 = 245.70; and 1 × Huevos
  // exempt, 5.00: total 250.70.
  const uno = page.locator('tr.renglon').nth(0);
  await elegirProducto(uno, 'Arroz');
  await uno.locator('.product_quantity').fill('5');
  await page.click('#btnAgregarRenglon');
  await elegirProducto(page.locator('tr.renglon').nth(1), 'Huevos');
  await cifrasAlDia(page);
  assert.equal(await page.inputValue('#grand_total_price'), '250,70');
  await page.locator('label', { hasText: 'Borrador' }).locator('input').check();
  await page.click('#btnGuardar');
  await page.locator('.toast-message', { hasText: 'Borrador guardado' }).waitFor();
  const borrador = q("SELECT id FROM invoice WHERE is_draft = 'yes'");
  assert.match(borrador, /^\d+$/);

  // Reopened from the list: each line with its own VAT, the same total, and
  // still a draft until another sale type is chosen.
  await irPorElMenu('Ventas', 'Gestionar Facturas', '/invoice/list');
  await Promise.all([page.waitForURL(`**/invoice/edit/${borrador}`),
    page.locator('#tablaFacturas tbody tr', { hasText: 'Ana' }).getByRole('link', { name: 'Editar' }).click()]);
  const filas = page.locator('tr.renglon');
  assert.equal(await filas.count(), 2);
  await cifrasAlDia(page);
  assert.equal(await filas.nth(0).locator('.vatpercent').inputValue(), '8,00');
  assert.equal(await filas.nth(0).locator('.vatvalue').inputValue(), '18,20');
  assert.equal(await filas.nth(1).locator('.vatpercent').inputValue(), '0,00');
  assert.equal(await page.inputValue('#grand_total_price'), '250,70');
  assert.equal(await page.locator('input[name=sale_type][value=draft]').isChecked(), true);

  // Finished as a cash sale: the page goes to the invoice it became.
  await page.locator('label', { hasText: 'Contado' }).locator('input').check();
  await Promise.all([page.waitForURL('**/invoice/details/**'), page.click('#btnGuardar')]);
  const numero = q("SELECT invoice FROM invoice WHERE is_draft = 'no' ORDER BY id DESC LIMIT 1");
  assert.match(await page.textContent('#tituloFactura'), new RegExp(`FACTURA #${numero}`));
  assert.equal(await page.locator('text=Factura no encontrada').count(), 0);
  assert.equal(q(`SELECT total_amount || '|' || total_vat_amnt || '|' || paid_amount FROM invoice WHERE invoice = ${numero}`), '250.7|18.2|250.7');
  assert.equal(q(`SELECT COUNT(*) FROM invoice WHERE id = ${borrador}`), '0', 'the draft became the invoice');
});

test('una nota de crédito por parte de una factura: renglones en lo que queda por acreditar, uno rebajado y otro quitado', async () => {
  // The invoice of the earlier test: 5 Arroz (8 %) and 1 Huevos. A first
  // note took 2 Arroz back already.
  const numero = q("SELECT invoice FROM invoice WHERE is_draft = 'no' ORDER BY id DESC LIMIT 1");
  const fila = q(`SELECT id FROM invoice WHERE invoice = ${numero}`);
  q(`INSERT INTO credit_note (note_no, control_no, series, invoice_id, customer_id, date, total_amount, vat_amount, reason, doc_type, created_by, created_at, currency_code)
       VALUES (900, '00-00000900', 'NC', ${fila}, 7, date('now', 'localtime'), 98.28, 7.28, 'anterior', '03', '1', datetime('now'), 'VES');
     INSERT INTO credit_note_details (credit_note_id, description, quantity, rate, vat_percent, vat_amount, total_price)
       SELECT id, 'Arroz', 2, 45.5, 8, 7.28, 91 FROM credit_note WHERE note_no = 900;`);
  await page.goto(srv.url + `/invoice/details/${fila}`);
  await Promise.all([page.waitForURL('**/creditnote/new**'), page.getByRole('link', { name: 'Nota de crédito' }).click()]);
  const renglones = page.locator('#cnLines tbody tr');
  assert.equal(await renglones.count(), 2);
  // What is left of each line: 3 Arroz, 1 Huevos.
  assert.equal(await renglones.nth(0).locator('.cn-qty').inputValue(), '3');
  assert.equal(await renglones.nth(1).locator('.cn-qty').inputValue(), '1');
  // One Arroz back, the Huevos line taken out: 45.50 + 3.64 = 49.14.
  await renglones.nth(0).locator('.cn-qty').fill('1');
  await renglones.nth(1).getByRole('button', { name: /Quitar/ }).click();
  assert.equal(await renglones.count(), 1);
  await cifrasAlDia(page, '#cnForm');
  assert.equal(await page.textContent('#tTotal'), '49,14');
  await page.click('#btnEmitir');
  await page.locator('#modalNota', { hasText: 'Nota emitida' }).waitFor({ state: 'visible' });
  assert.equal(q("SELECT total_amount || '|' || vat_amount FROM credit_note WHERE note_no <> 900"), '49.14|3.64');
  assert.equal(q("SELECT group_concat(description || ' ' || quantity, ';') FROM credit_note_details d JOIN credit_note n ON n.id = d.credit_note_id WHERE n.note_no <> 900"), 'Arroz 1');
  assert.deepEqual(errores, []);
});

// Lines whose VAT rounded one by one is not their rate's: Galleta and Chicle
// at 1,03 with 16 % are 0,16 each (0,32), but 16 % of their 2,06 is 0,33;
// Caramelo 0,03 at 8 %; Huevos 5,00 exempt. The invoice is 7,09 + 0,33 =
// 7,42, paid 4,00 cash and the rest by Zelle with its IGTF: the page shows,
// before "Guardar", the very total the invoice then stores.
test('el total que la página muestra antes de guardar es el guardado, al céntimo, con efectivo y Zelle con IGTF', async () => {
  await irPorElMenu('Ventas', 'Nueva Factura', '/invoice/new');
  await elegirCliente('Ana');
  const productos = ['Galleta', 'Chicle', 'Caramelo', 'Huevos'];
  for (const [i, nombre] of productos.entries()) {
    if (i > 0) await page.click('#btnAgregarRenglon');
    await elegirProducto(page.locator('tr.renglon').nth(i), nombre);
  }
  await cifrasAlDia(page);
  const filas = page.locator('tr.renglon');
  assert.deepEqual(await Promise.all([0, 1, 2, 3].map((i) => filas.nth(i).locator('.vatvalue').inputValue())), ['0,17', '0,16', '0,00', '0,00'],
    "the rate's 0,33 carried by its lines, the cent on the largest");
  assert.equal(await page.inputValue('#total_vat_amnt'), '0,33');
  assert.equal(await page.inputValue('#grand_total_price'), '7,42');
  await page.locator('label', { hasText: 'Pago múltiple' }).locator('input').check();
  const pagos = page.locator('#filasPago tr');
  await pagos.nth(0).locator('.pamount_by_method').fill('4,00');
  await page.click('#btnAgregarPago');
  await pagos.nth(1).locator('select').selectOption({ label: 'Zelle' });
  await pagos.nth(1).locator('.pamount_by_method').fill('3,42');
  await cifrasAlDia(page);
  // 3 % of the 3,42 the Zelle covers: 0,10 more, still owed.
  assert.equal(await page.inputValue('#igtf_amount'), '0,10');
  assert.equal(await page.inputValue('#total_cobrar'), '7,52');
  assert.equal(await page.textContent('#resta'), '0,10');
  await pagos.nth(1).locator('.pamount_by_method').fill('3,52');
  await cifrasAlDia(page);
  assert.equal(await page.inputValue('#total_cobrar'), '7,52');
  assert.equal(await page.textContent('#resta'), '0,00');
  await Promise.all([page.waitForURL('**/invoice/details/**'), page.click('#btnGuardarSalir')]);
  const numero = q("SELECT invoice FROM invoice WHERE is_draft = 'no' ORDER BY id DESC LIMIT 1");
  assert.equal(q(`SELECT total_amount || '|' || total_vat_amnt || '|' || igtf_amount || '|' || paid_amount || '|' || due_amount FROM invoice WHERE invoice = ${numero}`),
    '7.52|0.33|0.1|7.52|0');
  assert.deepEqual(errores, []);
});

// Five charges of 1,03 at 16 %: each line's VAT 0,16 adds 0,80, but 16 %
// of their 5,15 is 0,82, as the note is issued.
test('la nota de débito muestra antes de guardar el IVA de su tasa que guarda, al céntimo', async () => {
  // An open invoice of Ana's for the note to come from.
  const r = await cliente.postForm('/invoice/save', new URLSearchParams([['customer_id', '7'], ['sale_type', 'credit_sale'],
    ['currency_code', 'VES'], ['invoice_discount', '0,00'], ['shipping_cost', '0,00'], ['product_id', 'HUE'], ['product_quantity', '1'],
    ['product_rate', '5,00'], ['discount', '0,00'], ['vatpercent', '0'], ['desc', '']]));
  assert.equal(r.status, 200, await r.clone().text());
  const numero = (await r.json()).invoice_id;
  await irPorElMenu('Ventas', 'Notas de Débito', '/debitnote/list');
  await Promise.all([page.waitForURL('**/debitnote/new'), page.click('#btnNuevaNota')]);
  await elegir(page, '#customer_id', 'Ana Pérez');
  await elegir(page, '#invoice_id', `#${numero} `);
  await page.fill('#reason', 'Cargos varios');
  const filas = page.locator('#dnLines tbody tr');
  for (let i = 0; i < 5; i++) {
    if (i > 0) await page.click('#btnAgregar');
    await filas.nth(i).locator('input[name=item_desc]').fill(`Cargo ${i + 1}`);
    await filas.nth(i).locator('.dn-rate').fill('1,03');
  }
  await cifrasAlDia(page, '#dnForm');
  assert.deepEqual([await page.textContent('#dSub'), await page.textContent('#dIva'), await page.textContent('#dTotal')], ['5,15', '0,82', '5,97']);
  await page.click('#dnForm button[value=save]');
  const aviso = page.locator('dialog.kovra-pregunta[open]');
  await aviso.waitFor();
  assert.match(await aviso.innerText(), /Nota: /);
  await Promise.all([page.waitForURL('**/debitnote/list'), aviso.locator('button', { hasText: 'Aceptar' }).click()]);
  assert.equal(q('SELECT total_amount || \'|\' || vat_amount FROM debit_note ORDER BY id DESC LIMIT 1'), '5.97|0.82');
  assert.deepEqual(errores, []);
});

// The quotation stores each line's amount with its discount apart: 3
// Galletas at 1,03 less 0,10 are a line of 3,09 and a discount of 0,10, as
// the details page then shows them.
test('la cotización muestra antes de guardar los totales que guarda', async () => {
  await page.goto(srv.url + '/quotation/new');
  await page.locator('#cliente_buscar').fill('Ana');
  await page.locator('.ui-autocomplete li', { hasText: 'Ana' }).first().click();
  const linea = page.locator('#lineasCotizacion tr.linea').first();
  await linea.locator('.q-buscar').fill('Galleta');
  await page.locator('.ui-autocomplete li:visible', { hasText: 'Galleta' }).first().click();
  await linea.locator('.q-qty').fill('3');
  await linea.locator('.q-discount').fill('0.10');
  await cifrasAlDia(page, '#quotForm');
  assert.equal(await linea.locator('.q-total').textContent(), '3,09');
  assert.equal(await page.inputValue('#item_total'), '3,09');
  assert.equal(await page.inputValue('#grand_total'), '3,09');
  assert.equal(await page.textContent('#descuentoIva'), 'Descuento: 0,10 · IVA 16 %: 0,49');
  await Promise.all([page.waitForURL('**/quotation/list'), page.click('#btnGuardarSalir')]);
  assert.equal(q("SELECT item_total_amount || '|' || item_total_dicount || '|' || item_total_vat FROM quotation ORDER BY id DESC LIMIT 1"), '3.09|0.1|0.49');
  assert.deepEqual(errores, []);
});
