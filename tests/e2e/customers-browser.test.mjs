// The customer and supplier pages in headless Chromium, where the page's
// script is the behaviour: the live document check and the duplicate
// look-up of the forms, the save without reload, the server-side list, the
// credit page that keeps only customers who owe, and the ledger table.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { launchBrowser, paginaConCookies } from './browser.mjs';
import { aceptarDialogos } from './recorrido.mjs';

let srv, browser, cliente;

before(async () => {
  srv = await startServer();
  browser = await launchBrowser();
  cliente = await entrar(srv.url, 'admin', 'tovik482');
});
after(async () => {
  await browser?.close();
  await srv?.stop();
});

async function pagina() {
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, cliente);
  aceptarDialogos(page);
  return { page, ctx, errores };
}

test('el formulario de cliente revisa el documento en vivo, avisa del duplicado y guarda sin recargar', async () => {
  const { page, ctx, errores } = await pagina();
  await page.goto(srv.url + '/customer/add');
  const ayuda = page.locator('#rifAyuda');
  // J12345678 takes the check digit 4 (150 mod 11 = 7, 11 - 7 = 4).
  await page.fill('#rif', 'J-12345678-9');
  await assert.doesNotReject(ayuda.filter({ hasText: 'Dígito verificador inválido (esperado: 4)' }).waitFor());
  await page.selectOption('#documento_tipo', 'cedula');
  await page.fill('#rif', 'V12');
  await assert.doesNotReject(ayuda.filter({ hasText: 'La cédula tiene de 3 a 8 dígitos (sin rellenar ceros)' }).waitFor());
  assert.equal(await page.getAttribute('#rif', 'placeholder'), 'V-12345678');

  await page.selectOption('#documento_tipo', 'rif');
  await page.fill('#customer_name', 'Ferretería Norte');
  await page.fill('#rif', 'J123456784');
  await assert.doesNotReject(ayuda.filter({ hasText: '✓ RIF válido' }).waitFor());
  await page.click('#customerForm button[value="save"]');
  // Saved, the form is empty for the next customer and the focus is in its
  // first field, where the work goes on.
  await page.waitForFunction(() => document.getElementById('customer_name').value === '' &&
    document.activeElement === Kovra.primerCampo(document.getElementById('customerForm')));
  assert.equal(await page.locator('#customerForm button[value="save"]').isDisabled(), false);
  await assert.doesNotReject((async () => {
    for (let i = 0; i < 50 && sqlite(srv.dir, "SELECT count(*) FROM customer_information WHERE rif = 'J123456784'") !== '1'; i++)
      await new Promise((r) => setTimeout(r, 100));
  })());
  assert.equal(sqlite(srv.dir, "SELECT count(*) FROM customer_information WHERE rif = 'J123456784'"), '1');
  assert.equal(new URL(page.url()).pathname, '/customer/add');

  // A second form with the same RIF is marked as a duplicate and does not post.
  await page.goto(srv.url + '/customer/add');
  await page.fill('#customer_name', 'Otra');
  await page.fill('#rif', 'J123456784');
  await assert.doesNotReject(ayuda.filter({ hasText: 'Este RIF ya está registrado para el cliente «Ferretería Norte»' }).waitFor());
  await page.click('#customerForm button[value="save"]');
  await page.waitForTimeout(300);
  assert.equal(sqlite(srv.dir, "SELECT count(*) FROM customer_information WHERE customer_name = 'Otra'"), '0');
  assert.deepEqual(errores, []);
  await ctx.close();
});

test('lista, clientes con crédito y mayor', async () => {
  const { page, ctx, errores } = await pagina();
  const id = sqlite(srv.dir, "SELECT customer_id FROM customer_information WHERE customer_name = 'Ferretería Norte'");
  const cuenta = sqlite(srv.dir, `SELECT HeadCode FROM acc_coa WHERE customer_id = '${id}'`);
  sqlite(srv.dir, `INSERT INTO acc_transaction (VNo, Vtype, VDate, COAID, Narration, Debit, Credit, IsAppove, vid, fyear, RevCodde)
    VALUES ('JV-1', 'JV', '2026-01-02', '${cuenta}', 'Venta a crédito', 250, 0, '1', 0, 0, 0)`);

  await page.goto(srv.url + '/customer/list');
  const fila = page.locator('#tablaClientes tbody tr', { hasText: 'Ferretería Norte' });
  await fila.waitFor();
  assert.match(await fila.innerText(), /Bs\. 250,00/);
  assert.ok(await page.locator('#tablaClientes tbody tr', { hasText: 'Cliente Contado' }).count() === 1);

  // The credit page keeps only those who owe; the paid page the others.
  await page.goto(srv.url + '/customer/credit');
  await page.locator('#tablaClientesModo tbody tr', { hasText: 'Ferretería Norte' }).waitFor();
  assert.equal(await page.locator('#tablaClientesModo tbody tr', { hasText: 'Cliente Contado' }).count(), 0);
  await page.goto(srv.url + '/customer/paid');
  await page.locator('#tablaClientesModo tbody tr', { hasText: 'Cliente Contado' }).waitFor();
  assert.equal(await page.locator('#tablaClientesModo tbody tr', { hasText: 'Ferretería Norte' }).count(), 0);

  // Delete from the list: the customer without documents goes after the
  // confirmation; the table reloads without it.
  for (const t of ['debt_collection', 'quotation'])
    sqlite(srv.dir, `CREATE TABLE IF NOT EXISTS ${t} (id INTEGER PRIMARY KEY AUTOINCREMENT, customer_id INTEGER)`);
  sqlite(srv.dir, "INSERT INTO customer_information (customer_name, address2, status) VALUES ('Pasajero', '', 1)");
  await page.goto(srv.url + '/customer/list');
  const pasajero = page.locator('#tablaClientes tbody tr', { hasText: 'Pasajero' });
  await pasajero.locator('button', { hasText: 'Eliminar' }).click();
  await page.locator('.swal-modal', { hasText: '¿Eliminar cliente?' }).waitFor();
  await page.click('.swal-button--confirm');
  await pasajero.waitFor({ state: 'detached' });
  assert.equal(sqlite(srv.dir, "SELECT count(*) FROM customer_information WHERE customer_name = 'Pasajero'"), '0');

  await page.goto(`${srv.url}/customer/ledger/${id}`);
  const renglon = page.locator('#tablaMayorCliente tbody tr', { hasText: 'Venta a crédito' });
  await renglon.waitFor();
  assert.match(await renglon.innerText(), /2026-01-02\s+JV-1\s+JV\s+Venta a crédito\s+250\.00\s+0\.00\s+250\.00/);
  assert.equal((await page.locator('#totBalance').innerText()).trim(), '250.00');
  assert.deepEqual(errores, []);
  await ctx.close();
});

test('el formulario de proveedor rechaza el RIF de ejemplo y guarda uno válido', async () => {
  const { page, ctx, errores } = await pagina();
  await page.goto(srv.url + '/supplier/add');
  await page.fill('#supplier_name', 'Distribuidora Sur');
  await page.fill('#rif', 'J-12345678-9');
  await assert.doesNotReject(page.locator('#rifAyuda', { hasText: 'Digito verificador invalido (esperado: 4)' }).waitFor());
  await page.fill('#rif', 'J-87654321-3');
  await assert.doesNotReject(page.locator('#rifAyuda', { hasText: 'RIF válido' }).waitFor());
  await Promise.all([
    page.waitForURL('**/supplier/list'),
    page.click('#supplierForm button[value="save_exit"]'),
  ]);
  const fila = page.locator('#tablaProveedores tbody tr', { hasText: 'Distribuidora Sur' });
  await fila.waitFor();
  // An administrator holds every screen: edit, delete and ledger are offered.
  assert.deepEqual(await fila.locator('a, button').allInnerTexts(), ['Editar', 'Eliminar', 'Mayor']);
  assert.equal(sqlite(srv.dir, "SELECT rif FROM supplier_information WHERE supplier_name = 'Distribuidora Sur'"), 'J876543213');

  // Delete asks first; confirmed, the row leaves the table and the database.
  for (const t of ['accounts_payable', 'vat_retention', 'islr_retention'])
    sqlite(srv.dir, `CREATE TABLE IF NOT EXISTS ${t} (id INTEGER PRIMARY KEY AUTOINCREMENT, supplier_id INTEGER)`);
  sqlite(srv.dir, 'CREATE TABLE IF NOT EXISTS product_purchase (id INTEGER PRIMARY KEY AUTOINCREMENT, supplier_id INTEGER, ' +
    'grand_total_amount REAL, paid_amount REAL, due_amount REAL)');
  await fila.locator('button', { hasText: 'Eliminar' }).click();
  await page.locator('.swal-modal', { hasText: '¿Eliminar proveedor?' }).waitFor();
  await page.click('.swal-button--confirm');
  await fila.waitFor({ state: 'detached' });
  assert.equal(sqlite(srv.dir, "SELECT count(*) FROM supplier_information WHERE supplier_name = 'Distribuidora Sur'"), '0');
  assert.deepEqual(errores, []);
  await ctx.close();
});
