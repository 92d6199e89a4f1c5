// A clerk's day through the pages alone, as a person clicks it: a customer,
// a product reached from the side menu, a supplier and a purchase, an
// invoice whose VAT comes from the product, a second identical invoice that
// must be a new one, a collection, a two-line voucher, the trial balance,
// the sales book and the month close; then the invoice and voucher forms on
// a 390-px phone. Any script or console error, any failed request, any
// English widget text or raw error text on a page fails the walk.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { launchBrowser } from './browser.mjs';

let srv, browser, ctx, page, cliente;
const problemas = [];
const q = (sql) => sqlite(srv.dir, sql);

// Texts that must never reach a clerk: the selection widget's English,
// bare error answers and script leftovers.
const PROHIBIDOS = [/Select option/i, /Remove all items/i, /No results found/i, /Searching…/, /page not found/i,
  /\bundefined\b/, /\bNaN\b/, /\[object Object\]/, /Internal Server Error/i, /\btemplate [a-z_]+\.html/i,
  /SQLITE_|no such (table|column)|syntax error/i];

async function revisar(donde) {
  const textos = await page.evaluate(() => {
    const v = [document.body.innerText, document.title];
    document.querySelectorAll('[placeholder], [title]').forEach((e) => {
      if (e.getAttribute('placeholder')) v.push(e.getAttribute('placeholder'));
      if (e.getAttribute('title')) v.push(e.getAttribute('title'));
    });
    return v.join('\n');
  });
  for (const p of PROHIBIDOS) assert.ok(!p.test(textos), `${donde}: aparece ${p} en la página`);
  const vistos = problemas.splice(0);
  assert.deepEqual(vistos, [], `${donde}: errores en el navegador`);
}

// The toast a save shows; an error toast ends the walk with its text.
async function aviso(patron) {
  const t = page.locator('.toast').filter({ hasText: patron }).or(page.locator('.toast-error')).first();
  await t.waitFor({ timeout: 15000 });
  const texto = (await t.textContent()) || '';
  assert.match(texto, patron);
  await page.evaluate(() => document.querySelectorAll('.toast').forEach((x) => x.remove()));
  return texto;
}

async function irPorElMenu(etiqueta, ruta) {
  // What a step that failed early left behind is that step's, not this one's.
  problemas.length = 0;
  await page.goto(srv.url + '/home');
  const enlace = page.locator(`#sideMenu a[href="${ruta}"]`, { hasText: etiqueta });
  assert.equal(await enlace.count(), 1, `el menú lleva a ${ruta}`);
  await Promise.all([page.waitForURL(`**${ruta}`), enlace.evaluate((a) => a.click())]);
}

async function elegir(fila, texto) {
  await fila.locator('.buscar-producto').fill(texto);
  await page.locator('.ui-autocomplete li', { hasText: texto }).first().click();
}

before(async () => {
  srv = await startServer();
  browser = await launchBrowser();
  cliente = await entrar(srv.url, 'admin', 'tovik482');
  ctx = await browser.newContext({ viewport: { width: 1366, height: 900 } });
  await ctx.addCookies([...cliente.cookies].map(([name, value]) => ({ name, value, url: srv.url })));
  page = await ctx.newPage();
  page.on('pageerror', (e) => problemas.push(`error de script: ${e}`));
  page.on('console', (m) => { if (m.type() === 'error') problemas.push(`consola: ${m.text()}`); });
  // A load cut short by the page moving on is not a failure.
  page.on('requestfailed', (r) => {
    if (r.failure()?.errorText !== 'net::ERR_ABORTED') problemas.push(`petición fallida ${r.url()}: ${r.failure()?.errorText}`);
  });
  page.on('response', (r) => { if (r.status() >= 400) problemas.push(`respuesta ${r.status()} de ${r.url()}`); });
  page.on('dialog', (d) => d.accept());
});
after(async () => {
  await browser?.close();
  await srv?.stop();
});

test('la jornada del empleado, solo con las páginas', async (t) => {
  let clienteId, productoId, facturas;

  await t.test('cliente', async () => {
    await irPorElMenu('Añadir Cliente', '/customer/add');
    await page.fill('#customer_name', 'Comercial El Paseo C.A.');
    await page.selectOption('#documento_tipo', 'rif');
    await page.fill('#rif', 'J-12345678-4');
    await page.fill('#customer_mobile', '04141234567');
    await Promise.all([page.waitForURL('**/customer/list'), page.click('button[value=save_exit]')]);
    clienteId = q("SELECT customer_id FROM customer_information WHERE customer_name = 'Comercial El Paseo C.A.'");
    assert.match(clienteId, /^\d+$/);
    await revisar('cliente');
  });

  await t.test('producto desde el menú', async () => {
    await irPorElMenu('Añadir Producto', '/product/add');
    await page.fill('#product_name', 'Harina de maíz 1 kg');
    await page.fill('#product_model', 'HM-1');
    await page.fill('#price', '10');
    await page.fill('#product_vat', '16');
    await Promise.all([page.waitForURL('**/product/list'), page.click('button[value=save_exit]')]);
    productoId = q("SELECT product_id FROM product_information WHERE product_name = 'Harina de maíz 1 kg'");
    assert.ok(productoId, 'producto guardado');
    await revisar('producto');
  });

  await t.test('proveedor y compra', async () => {
    await irPorElMenu('Añadir Proveedor', '/supplier/add');
    await page.fill('#supplier_name', 'Molinos del Centro C.A.');
    await page.fill('#rif', 'J-12345678-4');
    await Promise.all([page.waitForURL('**/supplier/list'), page.click('button[value=save_exit]')]);
    const proveedor = q("SELECT supplier_id FROM supplier_information WHERE supplier_name = 'Molinos del Centro C.A.'");
    assert.ok(proveedor, 'proveedor guardado');

    await irPorElMenu('Nueva Compra', '/purchase/add');
    await page.waitForFunction(() => document.querySelectorAll('#supplier_id option').length > 1);
    await page.selectOption('#supplier_id', proveedor);
    await page.fill('#chalan_no', 'MC-000123');
    const fila = page.locator('tr.renglon').nth(0);
    await elegir(fila, 'Harina de maíz 1 kg');
    await fila.locator('.product_quantity').fill('50');
    await fila.locator('.product_rate').fill('6');
    await fila.locator('.vatpercent').fill('16');
    assert.equal(await page.inputValue('#grand_total_price'), '348.00');
    await page.click('#btnGuardar');
    await aviso(/Compra registrada/);
    assert.equal(q("SELECT grand_total_amount FROM product_purchase WHERE chalan_no = 'MC-000123'"), '348');
    await revisar('compra');
  });

  // One invoice as the clerk types it: the customer by name, a credit sale,
  // two units of the product, whose VAT the line takes from the product.
  async function facturar() {
    await page.waitForSelector('tr.renglon');
    await page.fill('#cliente_buscar', 'Comercial El');
    await page.locator('.ui-autocomplete li', { hasText: 'Comercial El Paseo' }).first().click();
    await page.waitForFunction((id) => document.getElementById('customer_id').value === id, clienteId);
    await page.check('input[name=sale_type][value=credit_sale]');
    const fila = page.locator('tr.renglon').nth(0);
    await elegir(fila, 'Harina de maíz 1 kg');
    await fila.locator('.product_quantity').fill('2');
    assert.equal(await fila.locator('.vatpercent').inputValue(), '16.00', 'el IVA viene del producto');
    assert.equal(await fila.locator('.vatvalue').inputValue(), '3.20');
    assert.equal(await page.inputValue('#grand_total_price'), '23.20');
    await page.click('#btnGuardar');
    return aviso(/Factura registrada #\d+/);
  }

  await t.test('factura con el IVA del producto', async () => {
    await irPorElMenu('Nueva Factura', '/invoice/new');
    await facturar();
    assert.equal(q('SELECT COUNT(*) FROM invoice'), '1');
    await revisar('factura');
  });

  await t.test('una segunda factura idéntica es otra factura', async () => {
    problemas.length = 0;
    await page.goto(srv.url + '/invoice/new');
    await facturar();
    facturas = q('SELECT group_concat(invoice, \',\') FROM (SELECT invoice FROM invoice ORDER BY invoice)').split(',');
    assert.equal(facturas.length, 2, 'dos facturas registradas');
    assert.notEqual(facturas[0], facturas[1]);
    assert.equal(q('SELECT SUM(total_amount) FROM invoice'), '46.4');
    await revisar('segunda factura');
  });

  await t.test('cobro', async () => {
    await irPorElMenu('Cuentas por Cobrar', '/cartera/list');
    await page.click('#btnNuevoCobro');
    await page.selectOption('#cobro_cliente', clienteId);
    await page.locator('#tablaReparto .apply-amount').first().waitFor();
    await page.fill('#cobro_monto', '23.20');
    await page.click('#btnRegistrarCobro');
    await aviso(/Cobro registrado|registrad/i);
    assert.equal(q(`SELECT printf('%.2f', SUM(due_amount)) FROM invoice WHERE customer_id = ${clienteId}`), '23.20');
    await revisar('cobro');
  });

  await t.test('comprobante de dos líneas', async () => {
    await irPorElMenu('Nuevo Multi-Línea', '/account/voucher/new-multi');
    await page.fill('#m_narr', 'Depósito de la caja al banco');
    const filas = page.locator('#lineasMulti tbody tr');
    await filas.nth(0).locator('select[name=COAID]').selectOption('1020501');
    await filas.nth(0).locator('input[name=Debit]').fill('20');
    await filas.nth(1).locator('select[name=COAID]').selectOption('1020101');
    await filas.nth(1).locator('input[name=Credit]').fill('20');
    assert.equal(await page.textContent('#cuadreMulti'), 'Cuadrado');
    const antes = Number(q('SELECT COUNT(DISTINCT VNo) FROM acc_vaucher'));
    await page.click('#formMulti button[value=save]');
    await aviso(/\(/);
    assert.equal(Number(q('SELECT COUNT(DISTINCT VNo) FROM acc_vaucher')), antes + 1);
    await revisar('comprobante');
  });

  await t.test('balance de comprobación', async () => {
    await irPorElMenu('Balance Comprobación', '/account/trial-balance');
    await Promise.all([page.waitForLoadState('load'), page.click('#balanceComprobacion button[type=submit], form button[type=submit]')]);
    assert.match(await page.textContent('#estadoBalance'), /CUADRADO/);
    assert.doesNotMatch(await page.textContent('#estadoBalance'), /DESCUADRADO/);
    await revisar('balance');
  });

  await t.test('libro de ventas', async () => {
    await irPorElMenu('Libro de Ventas (IVA)', '/reports/book-sales');
    const cuerpo = await page.textContent('table.libro');
    assert.equal(cuerpo.split('Comercial El Paseo C.A.').length - 1, 2, 'las dos facturas en el libro');
    assert.match(cuerpo, /TOTALES\s*40[.,]00\s*6[.,]40/);
    await revisar('libro de ventas');
  });

  await t.test('cierre del mes', async () => {
    await irPorElMenu('Cierre de períodos', '/accounting/periods');
    await page.click('#formPeriodo button[type=submit]');
    await page.locator('#btnCerrar').waitFor({ state: 'visible' });
    await page.click('#btnCerrar');
    await aviso(/cerrad/i);
    const mes = await page.inputValue('#periodo');
    assert.equal(q(`SELECT status FROM acc_period_close WHERE period = '${mes}'`), 'closed');
    await revisar('cierre');
  });

  await t.test('factura y comprobante en un teléfono de 390 px', async () => {
    problemas.length = 0;
    await page.setViewportSize({ width: 390, height: 844 });
    for (const [ruta, tabla] of [['/invoice/new', '#tablaRenglones'], ['/account/voucher/new-multi', '#lineasMulti']]) {
      await page.goto(srv.url + ruta);
      await page.waitForSelector(`${tabla} tbody tr td`);
      const r = await page.$eval(tabla, (tb) => ({
        anchos: [...tb.querySelectorAll('tbody tr:first-child td')].map((td) => {
          const c = td.querySelector('.select2-container') || td.querySelector('input:not([type=hidden]), select');
          return c ? c.getBoundingClientRect() : null;
        }).filter((b) => b && b.width > 0).map((b) => ({ ancho: b.width, derecha: b.right })),
        ventana: window.innerWidth,
        pagina: document.documentElement.scrollWidth,
      }));
      for (const c of r.anchos) {
        assert.ok(c.ancho >= r.ventana / 2, `${ruta}: un campo mide ${Math.round(c.ancho)}px`);
        assert.ok(c.derecha <= r.ventana + 1, `${ruta}: un campo sale de la pantalla`);
      }
      assert.ok(r.pagina <= r.ventana + 1, `${ruta}: la página mide ${r.pagina}px`);
      await revisar(`${ruta} a 390 px`);
    }
  });
});
