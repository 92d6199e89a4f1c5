// The page widgets every screen shares, driven as a person drives them: a
// choice picked from a search-box list reaches the page's own reaction (the
// list widget announces it only through jQuery, while pages listen to the
// browser's change), by mouse and by keyboard, on each screen that reacts to
// one; and every dialog written inside a page is drawn above its backdrop,
// so its buttons take the mouse's clicks.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar, postarComoPagina } from './pages-support.mjs';
import { launchBrowser } from './browser.mjs';
import { cincoRenglones, sembrar } from './invoice-support.mjs';
import { abrirRecorrido, esperar } from './recorrido.mjs';

let srv, browser, cliente;
const q = (sql) => sqlite(srv.dir, sql);

const postar = (path, campos) => postarComoPagina(cliente, path, campos);

before(async () => {
  srv = await startServer();
  browser = await launchBrowser();
  cliente = await entrar(srv.url, 'admin', 'tovik482');
  sembrar(srv.dir);
  // Three credit invoices of Ana Pérez (#1000 to #1002, 638,00 each) and two banks.
  for (let i = 0; i < 3; i++) await postar('/invoice/save', cincoRenglones({ saleType: 'credit_sale', nota: `venta ${i}` }));
  assert.equal(q('SELECT group_concat(invoice) FROM invoice'), '1000,1001,1002');
  for (const nombre of ['Banco Uno', 'Banco Dos']) await postar('/bank/save', { bank_name: nombre });
});
after(async () => {
  await browser?.close();
  await srv?.stop();
});

test('un cobro nuevo: el cliente elegido en la lista trae sus facturas, con el ratón y con el teclado', async (t) => {
  for (const teclado of [false, true]) {
    await t.test(teclado ? 'teclado' : 'ratón', async () => {
      const r = await abrirRecorrido(browser, srv, cliente);
      await r.irPorElMenu('Cuentas por Cobrar', '/cartera/list');
      await r.abrirDialogo('#btnNuevoCobro', '#dlgCobro');
      await r.elegir('#cobro_cliente', 'Ana Pérez', { teclado });
      const filas = r.page.locator('#tablaReparto tbody tr[data-due]');
      await filas.first().waitFor();
      assert.equal(await filas.count(), 3, 'las tres facturas de la clienta');
      await r.page.fill('#cobro_monto', '41,76');
      await r.clicar('#btnRegistrarCobro');
      await r.aviso(/Cobro registrado|registrad/i);
      await r.revisar('cobro');
      await r.cerrar();
    });
  }
  assert.equal(q("SELECT printf('%.2f', SUM(amount)) FROM debt_collection"), '83.52');
});

test('nota de crédito: la factura elegida trae sus renglones, y el diálogo de la nota emitida toma los clics', async () => {
  const r = await abrirRecorrido(browser, srv, cliente);
  await r.irPorElMenu('Notas de Crédito', '/creditnote/list');
  await Promise.all([r.page.waitForURL('**/creditnote/new'), r.clicar('#btnNuevaNota')]);
  await r.elegir('#invoice_id', '#1002');
  await r.page.locator('#cnLines tbody tr input.item-desc[value="Producto 5"]').waitFor({ state: 'attached' });
  assert.equal(await r.page.locator('#cnLines tbody tr').count(), 5, 'los cinco renglones de la factura');
  await r.clicar('#btnEmitir');
  await r.page.locator('#modalNota').waitFor({ state: 'visible' });
  const [ventana] = await Promise.all([r.ctx.waitForEvent('page'), r.clicar('#mImprimir')]);
  // A new window opens blank and then goes to its address.
  await ventana.waitForURL(/\/creditnote\/print\/\d+$/);
  await ventana.close();
  await Promise.all([r.page.waitForURL('**/creditnote/list'), r.clicar(r.page.locator('#modalNota a', { hasText: 'Ir al listado' }))]);
  await r.revisar('nota de crédito');
  await r.cerrar();
});

test('las listas de las pantallas que reaccionan a una elección', async (t) => {
  const r = await abrirRecorrido(browser, srv, cliente);
  await t.test('transferencia entre bancos muestra el banco destino', async () => {
    await r.irPorElMenu('Transacción Bancaria', '/bank/transaction');
    assert.equal(await r.page.locator('#grupoDestino').isVisible(), false);
    await r.elegir('#transaction_type', 'Transferencia entre bancos');
    await r.page.locator('#grupoDestino').waitFor({ state: 'visible' });
    assert.equal(await r.page.locator('#grupoContra').isVisible(), false);
    await r.elegir('#transaction_type', 'Depósito', { teclado: true });
    await r.page.locator('#grupoDestino').waitFor({ state: 'hidden' });
  });
  await t.test('el libro bancario se carga al elegir la cuenta', async () => {
    await r.irPorElMenu('Libro Bancario', '/bank/ledger');
    await r.elegir('#bank_id', 'Banco Dos');
    await r.page.locator('#resultado', { hasText: 'Banco Dos' }).waitFor();
  });
  await t.test('un servicio no lleva almacén', async () => {
    await r.page.goto(r.url('/product/add'));
    await r.page.locator('#grupoAlmacen').waitFor({ state: 'visible' });
    await r.elegir('#item_type', 'Servicio');
    await r.page.locator('#grupoAlmacen').waitFor({ state: 'hidden' });
  });
  await t.test('el margen se calcula con la lista de precios elegida', async () => {
    q("INSERT INTO price_list (id, code, name) VALUES (41, 'MAY', 'Mayoristas')");
    await r.page.goto(r.url('/cost/report/cost-margin'));
    await Promise.all([r.page.waitForURL(/lista=41/), r.elegir('#m_lista', 'Mayoristas')]);
  });
  await t.test('el conteo cíclico pide el valor de su alcance', async () => {
    await r.page.goto(r.url('/inventory/cycle-count'));
    assert.equal(await r.page.locator('#grupoValor').isVisible(), false);
    const otra = await r.page.$$eval('#scope option', (os) => os.find((o) => o.value !== 'full').textContent.trim());
    await r.elegir('#scope', otra);
    await r.page.locator('#grupoValor').waitFor({ state: 'visible' });
  });
  await t.test('el tipo de canal de aviso muestra sus campos', async () => {
    await r.page.goto(r.url('/settings/notify'));
    await r.clicar(r.page.locator('button', { hasText: /Nuevo canal|Agregar canal/ }).first());
    const dlg = r.page.locator('#dlgCanal');
    await dlg.waitFor({ state: 'visible' });
    assert.equal(await dlg.locator('.grupo-http').isVisible(), false);
    await r.elegir(dlg.locator('select[name=kind]'), 'Webhook');
    await dlg.locator('.grupo-http').waitFor({ state: 'visible' });
    assert.equal(await dlg.locator('.grupo-email').isVisible(), false);
    await r.clicar(dlg.locator('.dlg-cerrar').first());
  });
  await r.revisar('listas');
  await r.cerrar();
});

// Each dialog a page writes inside its content, opened from its visible
// button and its buttons clicked with the mouse: a click under the backdrop
// never reaches them (Playwright refuses to click what something else covers).
test('los diálogos de las páginas quedan sobre su fondo y sus botones toman los clics', async (t) => {
  const r = await abrirRecorrido(browser, srv, cliente);
  const cerrado = (d) => r.page.locator(d).waitFor({ state: 'hidden' });

  await t.test('+ Nuevo cliente en la factura', async () => {
    await r.page.goto(r.url('/invoice/new'));
    await r.abrirDialogo('#btnClienteRapido', '#modalCliente');
    await r.clicar(r.page.locator('#modalCliente button', { hasText: 'Cancelar' }));
    await cerrado('#modalCliente');
    await r.abrirDialogo('#btnClienteRapido', '#modalCliente');
    await r.page.fill('#qc_nombre', 'Cliente del diálogo');
    await r.elegir('#qc_tipo', 'Cédula');
    await r.page.fill('#qc_rif', 'V-18765432');
    await r.clicar('#qc_guardar');
    await cerrado('#modalCliente');
    await esperar(() => q("SELECT COUNT(*) FROM customer_information WHERE customer_name = 'Cliente del diálogo'") === '1',
      { que: 'el cliente del diálogo guardado' });
  });

  await t.test('Personalizar vista en el inicio', async () => {
    await r.page.goto(r.url('/home'));
    await r.abrirDialogo('#btnPersonalizar', '#viewEditor');
    await r.clicar(r.page.locator('#viewEditorList input[type=checkbox]').first());
    await r.page.fill('#viewEditorName', 'Solo lo pendiente');
    await r.clicar('#viewEditorSaveAs');
    await esperar(async () => (await r.page.$$eval('#viewEditorChooser option', (os) => os.map((o) => o.textContent))).includes('Solo lo pendiente'),
      { que: 'la vista guardada en la lista' });
    await r.clicar('#viewEditorReset');
    await r.clicar(r.page.locator('#viewEditor .modal-footer button', { hasText: 'Cerrar' }));
    await cerrado('#viewEditor');
    await r.abrirDialogo('#btnPersonalizar', '#viewEditor');
    await r.clicar('#viewEditor .modal-header .close');
    await cerrado('#viewEditor');
  });

  // (The engine's own guide is opened with a report chosen, in reports-pdf-browser.)
  for (const [nombre, ruta, boton, dialogo] of [
    ['Guía de la plantilla de reporte', '/reports/custom/add', '#btnGuiaForm', '#guiaForm'],
  ]) {
    await t.test(nombre, async () => {
      await r.page.goto(r.url(ruta));
      await r.abrirDialogo(boton, dialogo);
      await r.clicar(`${dialogo} .modal-header .close, ${dialogo} .modal-footer [data-dismiss=modal]`);
      await cerrado(dialogo);
    });
  }

  await t.test('la calculadora (Alt+C)', async () => {
    await r.page.goto(r.url('/home'));
    await r.page.keyboard.press('Alt+c');
    await r.page.locator('#calculator').waitFor({ state: 'visible' });
    for (const k of ['7', '+', '8']) await r.clicar(`#calculator [data-calc="${k}"]`);
    await r.clicar('#calculator [data-calc-action=equal]');
    assert.equal(await r.page.inputValue('#calc_screen'), '15');
    // The result is where the focus is; closed, the focus goes back to the
    // page, never to its body.
    assert.equal(await r.page.evaluate(() => document.activeElement.id), 'calc_screen');
    await r.clicar('#calculator .close');
    await cerrado('#calculator');
    await r.page.waitForFunction(() => document.activeElement && document.activeElement !== document.body &&
      !document.getElementById('calculator').contains(document.activeElement));
  });
  await r.revisar('diálogos');
  await r.cerrar();
});

// Figures and fields that must fit where they are drawn.
test('lo que se escribe o se lee cabe: el Aplicar de un cobro a 390 px, el IVA y el total de una compra a 1366 px', async (t) => {
  await t.test('Nuevo cobro en un teléfono', async () => {
    const r = await abrirRecorrido(browser, srv, cliente, { ancho: 390, alto: 844 });
    await r.page.goto(r.url('/cartera/list'));
    await r.abrirDialogo('#btnNuevoCobro', '#dlgCobro');
    await r.elegir('#cobro_cliente', 'Ana Pérez');
    const aplicar = r.page.locator('#tablaReparto .apply-amount');
    await aplicar.first().waitFor();
    const derecha = await aplicar.evaluateAll((xs) => Math.max(...xs.map((x) => x.getBoundingClientRect().right)));
    assert.ok(derecha <= 390, `la columna Aplicar termina en ${derecha} px`);
    await r.axe('Nuevo cobro a 390 px');
    await r.cerrar();
  });
  await t.test('una compra de 18.000,00', async () => {
    q("INSERT INTO supplier_information (supplier_id, supplier_name, address2, status) VALUES (5, 'Molinos', '', 1)");
    const r = await abrirRecorrido(browser, srv, cliente, { ancho: 1366 });
    await r.page.goto(r.url('/purchase/add'));
    const fila = r.page.locator('tr.renglon').first();
    await fila.locator('.buscar-producto').fill('Producto 1');
    await r.page.locator('.ui-autocomplete li', { hasText: 'Producto 1' }).first().click();
    await fila.locator('.product_quantity').fill('1000');
    await fila.locator('.product_rate').fill('15,5172');
    await fila.locator('.vatpercent').fill('16');
    await fila.locator('.vatpercent').press('Tab');
    // The figures are the server's: measured once they are shown.
    await r.page.waitForFunction(() => document.getElementById('grand_total_price').value === '17.999,95');
    for (const c of ['.vatvalue', '.total_price', '.vatpercent', '.product_rate']) {
      const corte = await fila.locator(c).evaluate((e) => e.scrollWidth - e.clientWidth);
      assert.ok(corte <= 0, `${c} muestra su cifra entera (${await fila.locator(c).inputValue()})`);
    }
    // The rate with its decimal comma is read as the server reads it: 1000 × 15,5172 plus 16 %.
    assert.deepEqual([await fila.locator('.total_price').inputValue(), await fila.locator('.vatvalue').inputValue(),
      await r.page.inputValue('#grand_total_price')], ['15.517,20', '2.482,75', '17.999,95']);
    await r.cerrar();
  });
});
