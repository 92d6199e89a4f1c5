// A clerk's day through the pages alone, as a person clicks it: a customer,
// a product reached from the side menu, a supplier and a purchase, an
// invoice whose VAT comes from the product, a second identical invoice that
// must be a new one, a collection, a two-line voucher picked by the accounts'
// Spanish names, the trial balance, the balance sheet's groups checked
// against the ledger, the sales book and the month close; a CRM contact and
// an opportunity found by the contact's name and moved along the board by
// keyboard; an API key made and copied from its page; then the invoice and
// voucher forms on a 390-px phone. Any script or console error, any failed
// request, any English text, English widget text or raw error text on a
// page fails the walk, and axe-core measures the open dialogs and the page
// after every save.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { startServer, sqlite } from './harness.mjs';
import { entrar, TEXTOS_AJENOS } from './pages-support.mjs';
import { launchBrowser, cifrasAlDia } from './browser.mjs';
import { responderDialogo } from './recorrido.mjs';

const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

let srv, browser, ctx, page, cliente;
const problemas = [];
const q = (sql) => sqlite(srv.dir, sql);

// Texts that must never reach a clerk: the selection widget's English,
// bare error answers and script leftovers.
const PROHIBIDOS = [/Select option/i, /Remove all items/i, /No results found/i, /Searching…/, /page not found/i,
  /\bundefined\b/, /\bNaN\b/, /\[object Object\]/, /Internal Server Error/i, /\btemplate [a-z_]+\.html/i,
  /SQLITE_|no such (table|column)|syntax error/i, ...TEXTOS_AJENOS];

async function revisar(donde) {
  const textos = await page.evaluate(() => {
    const v = [document.body.innerText, document.title];
    document.querySelectorAll('[placeholder], [title], [aria-label]').forEach((e) => {
      for (const a of ['placeholder', 'title', 'aria-label']) if (e.getAttribute(a)) v.push(e.getAttribute(a));
    });
    document.querySelectorAll('option').forEach((o) => v.push(o.textContent));
    return v.join('\n');
  });
  for (const p of PROHIBIDOS) {
    const m = p.exec(textos);
    assert.ok(!m, `${donde}: aparece «${m && m[0]}» (${p}) en la página`);
  }
  const vistos = problemas.splice(0);
  assert.deepEqual(vistos, [], `${donde}: errores en el navegador`);
}

// axe-core on the page as it is now (a dialog open, a save just answered).
async function axe(donde) {
  // Dialogs and the page loader end their fades before the measure.
  await page.waitForFunction(() => {
    const l = document.querySelector('.page-loader');
    return (!l || getComputedStyle(l).display === 'none') && !document.querySelector('.modal.fade.in:not(.show), .modal.fade:not(.in).show');
  }, null, { timeout: 10000 }).catch(() => {});
  if (!(await page.evaluate(() => !!window.axe))) await page.addScriptTag({ path: AXE });
  const v = await page.evaluate(async () => {
    const r = await window.axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] }, resultTypes: ['violations'] });
    return r.violations.map((x) => `[${x.id}] ${x.nodes.map((n) => n.target.join(' ')).slice(0, 4).join(' | ')}`);
  });
  assert.deepEqual(v, [], `${donde}: axe`);
}

// The field that has the focus, as a person would name it.
const enfocado = () => page.evaluate(() => {
  const e = document.activeElement;
  return e && e !== document.body ? (e.id || e.getAttribute('name') || e.tagName) : '';
});

// A Venezuelan amount as the pages print it ("1.392,00") as a number.
const cifra = (t) => Number(String(t).trim().replace(/\./g, '').replace(',', '.'));

// The toast a save shows; an error toast ends the walk with its text.
async function aviso(patron) {
  const t = page.locator('.toast').filter({ hasText: patron }).or(page.locator('.toast-error')).first();
  await t.waitFor({ timeout: 15000 });
  const texto = (await t.textContent()) || '';
  assert.match(texto, patron);
  assert.match(texto.trim(), /^[^a-zñáéíóú]/, `el aviso empieza con mayúscula: ${texto}`);
  await page.evaluate(() => document.querySelectorAll('.toast').forEach((x) => x.remove()));
  return texto;
}

// Waits until a condition on the database holds.
async function expectar(cond, ms = 10000) {
  const fin = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > fin) assert.fail('la condición no se cumplió a tiempo');
    await new Promise((r) => setTimeout(r, 100));
  }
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
    // The figures are the server's working, shown once it answers.
    await page.waitForFunction(() => document.getElementById('grand_total_price').value === '348,00');
    await page.click('#btnGuardar');
    await aviso(/Compra registrada/);
    assert.equal(q("SELECT grand_total_amount FROM product_purchase WHERE chalan_no = 'MC-000123'"), '348');
    // The focus goes back to the form's first field.
    await page.waitForFunction(() => {
      const p = Kovra.primerCampo(document.getElementById('formCompra') || document.querySelector('form'));
      return document.activeElement === p || (p && p.contains(document.activeElement));
    });
    await axe('compra guardada');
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
    await cifrasAlDia(page);
    assert.equal(await fila.locator('.vatpercent').inputValue(), '16,00', 'el IVA viene del producto');
    assert.equal(await fila.locator('.vatvalue').inputValue(), '3,20');
    assert.equal(await page.inputValue('#grand_total_price'), '23,20');
    await page.click('#btnGuardar');
    const texto = await aviso(/Factura registrada #\d+/);
    await page.waitForFunction(() => !document.getElementById('customer_id').value);
    await axe('factura guardada');
    return texto;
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
    await axe('diálogo Nuevo cobro con sus facturas');
    await page.click('#btnRegistrarCobro');
    await aviso(/Cobro registrado|registrad/i);
    await page.locator('#dlgCobro').waitFor({ state: 'hidden' });
    await axe('cobro guardado');
    assert.equal(q(`SELECT printf('%.2f', SUM(due_amount)) FROM invoice WHERE customer_id = ${clienteId}`), '23.20');
    await revisar('cobro');
  });

  await t.test('comprobante de dos líneas', async () => {
    await irPorElMenu('Nuevo Multi-Línea', '/account/voucher/new-multi');
    await page.fill('#m_narr', 'Depósito de la caja al banco');
    const filas = page.locator('#lineasMulti tbody tr');
    // The accountant picks the accounts by their Spanish names.
    const nombres = await filas.nth(0).locator('select[name=COAID] option').allTextContents();
    for (const n of ['1020101 - Caja principal', '1020501 - Banco principal', '3010301 - Ventas de mercancías', '4020501 - Sueldos y salarios'])
      assert.ok(nombres.includes(n), `el selector ofrece «${n}»`);
    await filas.nth(0).locator('select[name=COAID]').selectOption({ label: '1020501 - Banco principal' });
    await filas.nth(0).locator('input[name=Debit]').fill('20');
    await filas.nth(1).locator('select[name=COAID]').selectOption({ label: '1020101 - Caja principal' });
    await filas.nth(1).locator('input[name=Credit]').fill('20');
    assert.equal(await page.textContent('#cuadreMulti'), 'Cuadrado');
    const antes = Number(q('SELECT COUNT(DISTINCT VNo) FROM acc_vaucher'));
    await page.click('#formMulti button[value=save]');
    await aviso(/\(/);
    assert.equal(Number(q('SELECT COUNT(DISTINCT VNo) FROM acc_vaucher')), antes + 1);
    // The focus goes back to the form's first field, not the button.
    await page.waitForFunction(() => document.activeElement === Kovra.primerCampo(document.getElementById('formMulti')) ||
      document.activeElement === Kovra.primerCampo(document.getElementById('formMulti')).closest('.select2-container'));
    await axe('comprobante guardado');
    // This page is shorter than its open menu: every group of the menu can
    // still be brought into view and clicked, none is cut off below the page.
    const ocultos = await page.evaluate(() => [...document.querySelectorAll('.sidebar-menu > li > a')].filter((a) => {
      a.scrollIntoView({ block: 'nearest' });
      const r = a.getBoundingClientRect();
      const e = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return !(e && a.contains(e));
    }).map((a) => a.textContent.trim()));
    assert.deepEqual(ocultos, [], 'grupos del menú que no se alcanzan');
    await revisar('comprobante');
  });

  await t.test('balance de comprobación', async () => {
    await irPorElMenu('Balance Comprobación', '/account/trial-balance');
    await Promise.all([page.waitForLoadState('load'), page.click('#balanceComprobacion button[type=submit], form button[type=submit]')]);
    assert.match(await page.textContent('#estadoBalance'), /CUADRADO/);
    assert.doesNotMatch(await page.textContent('#estadoBalance'), /DESCUADRADO/);
    await revisar('balance');
  });

  // The balance sheet as an accountant reads it: each group's lines add up to
  // its subtotal, and every subtotal is what the approved ledger rows of the
  // leaf accounts give, recomputed here by the statement's rules (non-current:
  // the trees of 101 and 501; a customer's credit is owed to the customer).
  await t.test('balance general por grupos', async () => {
    await irPorElMenu('Balance General', '/account/balance-sheet');
    const hoy = await page.inputValue('input[name=as_of]');
    const saldos = q(`SELECT a.HeadCode || '|' || a.HeadType || '|' || COALESCE(a.customer_id, '') || '|' ||
        CAST(ROUND((SUM(t.Debit) - SUM(t.Credit)) * 100) AS INTEGER)
      FROM acc_coa a JOIN acc_transaction t ON t.COAID = CAST(a.HeadCode AS TEXT)
      WHERE a.IsActive = 1 AND NOT EXISTS (SELECT 1 FROM acc_coa h WHERE h.PHeadCode = CAST(a.HeadCode AS TEXT))
        AND t.IsAppove IN ('1','yes','Yes','Approved','approved') AND substr(t.VDate, 1, 10) <= '${hoy}'
      GROUP BY a.HeadCode`).split('\n').filter(Boolean).map((l) => l.split('|'));
    const esperado = { 'activo-corriente': 0, 'activo-no-corriente': 0, 'pasivo-corriente': 0, 'pasivo-no-corriente': 0 };
    for (const [codigo, tipo, cliente, centimos] of saldos) {
      const n = Number(centimos);
      if (tipo === 'A' && cliente && n < 0) esperado['pasivo-corriente'] -= n;
      else if (tipo === 'A') esperado[codigo.startsWith('101') ? 'activo-no-corriente' : 'activo-corriente'] += n;
      else if (tipo === 'L' && !codigo.startsWith('201')) esperado[codigo.startsWith('501') ? 'pasivo-no-corriente' : 'pasivo-corriente'] -= n;
    }
    const grupos = await page.$$eval('tbody.grupo[data-grupo]', (cs) => cs.map((c) => ({
      grupo: c.getAttribute('data-grupo'),
      lineas: [...c.querySelectorAll('tr:not(.active):not(.subtotal) td.text-right')].map((td) => td.textContent),
      subtotal: c.querySelector('tr.subtotal th.text-right')?.textContent,
    })));
    assert.ok(grupos.some((g) => g.grupo === 'activo-corriente'), 'el balance muestra el activo corriente');
    const enCentimos = (t) => Math.round(cifra(t) * 100);
    for (const g of grupos.filter((x) => x.grupo !== 'patrimonio')) {
      const suma = g.lineas.reduce((a, t) => a + enCentimos(t), 0);
      assert.equal(enCentimos(g.subtotal), suma, `${g.grupo}: el subtotal suma sus líneas`);
      assert.equal(suma, esperado[g.grupo], `${g.grupo}: el subtotal es el del libro`);
    }
    for (const [clave, valor] of Object.entries(esperado))
      if (valor !== 0) assert.ok(grupos.some((g) => g.grupo === clave), `el grupo ${clave} aparece`);
    const total = async (id) => enCentimos(await page.textContent(id));
    assert.equal(await total('#totalActivos'), esperado['activo-corriente'] + esperado['activo-no-corriente']);
    assert.equal(await total('#totalPasivos'), esperado['pasivo-corriente'] + esperado['pasivo-no-corriente']);
    assert.equal(await total('#totalPasivoPatrimonio'), await total('#totalActivos'), 'activos = pasivos + patrimonio');
    assert.equal(await total('#totalPatrimonio'), await total('#totalPasivoPatrimonio') - await total('#totalPasivos'));
    for (const rotulo of ['TOTAL ACTIVOS', 'TOTAL PASIVOS', 'TOTAL PATRIMONIO', 'Total activo corriente'])
      assert.match(await page.textContent('#balanceGeneral'), new RegExp(rotulo));
    await revisar('balance general');
  });

  await t.test('libro de ventas', async () => {
    await irPorElMenu('Libro de Ventas (IVA)', '/reports/book-sales');
    const cuerpo = await page.textContent('table.libro');
    assert.equal(cuerpo.split('Comercial El Paseo C.A.').length - 1, 2, 'las dos facturas en el libro');
    // The book's columns per VAT rate: the total with VAT, the exempt, then base and VAT at 16 %.
    assert.match(cuerpo, /Total ventas con IVA\s*Exento\s*Base 16 %\s*IVA 16 %/);
    assert.match(cuerpo, /TOTALES\s*46,40\s*0,00\s*40,00\s*6,40/);
    await revisar('libro de ventas');
  });

  await t.test('cierre del mes', async () => {
    await irPorElMenu('Cierre de períodos', '/accounting/periods');
    await page.click('#formPeriodo button[type=submit]');
    await page.locator('#btnCerrar').waitFor({ state: 'visible' });
    await page.click('#btnCerrar');
    await responderDialogo(page);
    await aviso(/cerrad/i);
    const mes = await page.inputValue('#periodo');
    assert.equal(q(`SELECT status FROM acc_period_close WHERE period = '${mes}'`), 'closed');
    await revisar('cierre');
  });

  // After the close the page shows the close's result, not its review run
  // again, and the history counts the month's vouchers as the review did.
  await t.test('el cierre muestra su resultado y una sola cuenta de asientos', async () => {
    assert.match(await page.textContent('#diagnostico'), /Período \d{6} cerrado/);
    assert.doesNotMatch(await page.textContent('#diagnostico'), /No se cumple/);
    const mes = await page.inputValue('#periodo');
    const fila = page.locator('#historial tbody tr', { hasText: mes });
    await fila.waitFor();
    const asientos = (await fila.locator('td').nth(3).textContent()).trim();
    const [a, m] = [mes.slice(0, 4), mes.slice(4)];
    const esperado = q(`SELECT COUNT(*) FROM (SELECT VNo FROM acc_vaucher WHERE substr(VDate,1,7) = '${a}-${m}'
      UNION SELECT VNo FROM acc_transaction WHERE substr(VDate,1,7) = '${a}-${m}' AND (IsPosted IS NULL OR IsPosted NOT IN ('no','0','')))`);
    assert.equal(asientos, esperado);
    await revisar('cierre hecho');
  });

  // A CRM contact, then an opportunity for it found by the contact's name,
  // and the card moved two stages along the board with the keyboard alone.
  await t.test('oportunidad por el nombre del contacto, movida por teclado', async () => {
    await irPorElMenu('Contactos', '/crm/contact/list');
    await Promise.all([page.waitForURL('**/crm/contact/add'), page.click('a[href="/crm/contact/add"]')]);
    await page.fill('#full_name', 'Rosa Martínez');
    await page.fill('#company_name', 'Panadería La Espiga');
    await page.click('#btnGuardarSalir');
    await page.waitForFunction(() => !location.pathname.endsWith('/add'));
    const contacto = q("SELECT id FROM crm_contact WHERE full_name = 'Rosa Martínez'");
    assert.match(contacto, /^\d+$/);

    await irPorElMenu('Embudo', '/crm/pipeline');
    // Every stage column lies inside the board at 1366 px.
    const caja = await page.locator('#tablero').boundingBox();
    const columnas = await page.locator('#tablero .crm-columna').evaluateAll((cs) => cs.map((c) => c.getBoundingClientRect().right));
    assert.equal(columnas.length, 6);
    for (const r of columnas) assert.ok(r <= caja.x + caja.width + 1, 'cada etapa se ve sin desplazar');
    assert.equal(await page.locator('#avisoDesplazar').isHidden(), true);

    await page.click('#nuevaOportunidad');
    assert.equal(await enfocado(), 'op_contact_buscar', 'el diálogo empieza en el contacto');
    await axe('diálogo Nueva oportunidad');
    await page.keyboard.type('Rosa');
    await page.locator('#dlgOportunidad .ui-autocomplete li', { hasText: 'Rosa Martínez' }).first().waitFor();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    assert.equal(await page.inputValue('#op_contact'), contacto);
    await page.fill('#op_title', 'Suministro mensual de harina');
    await page.fill('#op_amount', '1500');
    await Promise.all([page.waitForURL(`**/crm/contact/view/${contacto}`), page.click('#guardarOportunidad')]);
    const op = q("SELECT id FROM crm_opportunity WHERE title = 'Suministro mensual de harina'");
    assert.equal(q(`SELECT contact_id FROM crm_opportunity WHERE id = ${op}`), contacto);
    await revisar('oportunidad guardada');

    await irPorElMenu('Embudo', '/crm/pipeline');
    const etapa = () => q(`SELECT s.name FROM crm_opportunity o JOIN crm_stage s ON s.id = o.stage_id WHERE o.id = ${op}`);
    assert.equal(etapa(), 'Nuevo');
    // Tab to the card's button, Enter; the board comes back with the focus on
    // the moved card's button that goes on the same way, so a second Enter
    // moves it further (never back).
    await page.locator(`.crm-tarjeta[data-id="${op}"] a`).focus();
    await page.keyboard.press('Tab');
    assert.match(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), /a Contactado$/);
    await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.keyboard.press('Enter')]);
    await page.waitForFunction((id) => document.activeElement && document.activeElement.closest(`.crm-tarjeta[data-id="${id}"]`), op);
    assert.equal(etapa(), 'Contactado');
    assert.match(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), /a Cotización enviada$/);
    await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.keyboard.press('Enter')]);
    await page.waitForFunction((id) => document.activeElement && document.activeElement.closest(`.crm-tarjeta[data-id="${id}"]`), op);
    assert.equal(etapa(), 'Cotización enviada');
    const columna = await page.locator(`.crm-tarjeta[data-id="${op}"]`).evaluate((t) => t.closest('.crm-columna').querySelector('.crm-etapa').textContent);
    assert.equal(columna, 'Cotización enviada', 'la tarjeta está en su nueva columna');
    await axe('embudo tras mover');
    await revisar('embudo');
  });

  // A key made on the API page is shown once in its box and copied from
  // there; the copy is a key the API accepts.
  await t.test('clave de la API creada y copiada', async () => {
    await ctx.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: srv.url });
    await irPorElMenu('API', '/api/panel');
    const fila = page.locator('#apiUsuarios tr', { hasText: 'admin' }).first();
    await fila.locator('input[name=api_enabled]').check();
    await fila.locator('button[type=submit]').click();
    await expectar(() => q("SELECT api_enabled FROM users WHERE user_id = '1'") === '1');
    await page.fill('#apiCrearPropia input[name=nombre]', 'Integración de la tienda');
    await page.click('#apiCrearPropia button[type=submit]');
    await page.locator('#apiClaveNueva:not(.hidden)').waitFor();
    const clave = await page.inputValue('#apiClaveTexto');
    assert.match(clave, /^\S{20,}$/);
    assert.equal(await enfocado(), 'apiCopiarClave');
    await page.keyboard.press('Enter');
    await page.locator('#apiClaveCopiada', { hasText: 'copiada' }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), clave);
    await page.locator('#apiMisClaves tbody tr', { hasText: 'Integración de la tienda' }).waitFor();
    assert.equal(await page.locator('#apiClaveNueva:not(.hidden)').count(), 1, 'la clave sigue a la vista');
    await axe('clave creada');
    const r = await fetch(srv.url + '/api/v1/auth/verify', { headers: { authorization: `Bearer ${clave}` } });
    assert.equal(r.status, 200);
    await revisar('clave de la API');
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
