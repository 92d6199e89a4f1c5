// The invoice page in headless Chromium: a second identical sale made from a
// fresh page is a new invoice, a submission sent twice from one page is
// recorded once, and a product's VAT rate reaches its line.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { cifrasAlDia, launchBrowser, paginaConCookies } from './browser.mjs';
import { sembrar } from './invoice-support.mjs';
import { aceptarDialogos } from './recorrido.mjs';

let srv, browser;

before(async () => {
  srv = await startServer();
  sembrar(srv.dir);
  sqlite(srv.dir, "UPDATE product_information SET product_vat = 16 WHERE product_id = 'P2'");
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await srv?.stop();
});

const contar = (sql) => Number(sqlite(srv.dir, sql));

// One line of 2 × P2 picked from the search, for the walk-in customer.
async function llenar(page) {
  await page.goto(srv.url + '/invoice/new');
  await page.click('#btnContado');
  await page.waitForFunction(() => document.getElementById('customer_id').value !== '');
  const fila = page.locator('tr.renglon').nth(0);
  await fila.locator('.buscar-producto').fill('P2');
  await page.locator('.ui-autocomplete li', { hasText: 'P2' }).first().click();
  await fila.locator('.product_quantity').fill('2');
  return fila;
}

test('the same sale twice from fresh pages is two invoices; one page sent twice is one', async () => {
  const c = await entrar(srv.url, 'admin', 'tovik482');
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, c);
  aceptarDialogos(page);

  // No rate for today in this company: the dashboard says it plainly.
  await page.goto(srv.url + '/');
  await page.locator('#avisoSinTasa').waitFor();
  assert.match(await page.textContent('#avisoSinTasa'), /No hay tasa de cambio registrada para hoy/);

  // The product's 16 % comes with it: 2 × 20 = 40.00, VAT 6.40, 46.40.
  const fila = await llenar(page);
  await cifrasAlDia(page);
  assert.equal(await fila.locator('.vatpercent').inputValue(), '16,00');
  assert.equal(await page.inputValue('#grand_total_price'), '46,40');
  await Promise.all([page.waitForURL('**/invoice/details/**'), page.click('#btnGuardarSalir')]);
  assert.equal(contar('SELECT COUNT(*) FROM invoice'), 1);
  // Printed, the invoice stands alone: no page title, no banner of the
  // factory password, no menu column; its date reads dd/mm/aaaa.
  assert.match(await page.textContent('#factura'), /Fecha: \d{2}\/\d{2}\/\d{4} · Hora: \d{2}:\d{2}:\d{2} [ap]\. m\./);
  await page.emulateMedia({ media: 'print' });
  assert.equal(await page.locator('.content-header').isVisible(), false);
  assert.equal(await page.locator('.main-sidebar').isVisible(), false);
  assert.equal(await page.locator('.alert', { hasText: 'contraseña de fábrica' }).isVisible(), false);
  assert.equal(await page.locator('#factura').isVisible(), true);
  assert.equal(await page.evaluate(() => document.getElementById('factura').getBoundingClientRect().left), 0);
  await page.emulateMedia({ media: 'screen' });

  // The identical sale, twenty minutes later as far as the server knows.
  await llenar(page);
  await Promise.all([page.waitForURL('**/invoice/details/**'), page.click('#btnGuardarSalir')]);
  assert.equal(contar('SELECT COUNT(*) FROM invoice'), 2);
  assert.equal(contar('SELECT COUNT(DISTINCT invoice) FROM invoice'), 2);
  assert.equal(contar("SELECT COUNT(*) FROM invoice WHERE total_amount = 46.4 AND total_vat_amnt = 6.4"), 2);

  // One page whose submission leaves twice before any answer (a double
  // click, a retry): one invoice, the same answer to both.
  await llenar(page);
  const [a, b] = await page.evaluate(() => {
    const datos = new URLSearchParams(new FormData(document.getElementById('formFactura'))).toString();
    const enviar = () => Kovra.csrfFetch('/invoice/save', { method: 'POST', credentials: 'same-origin', body: datos,
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' } }).then((r) => r.text());
    return Promise.all([enviar(), enviar()]);
  });
  // The one answered second says it was a repeat, beside the first
  // answer's members.
  const [ja, jb] = [JSON.parse(a), JSON.parse(b)];
  assert.deepEqual([ja.duplicado, jb.duplicado].filter(Boolean), [true], `${a} ${b}`);
  const { duplicado: _a, ...primera } = ja;
  const { duplicado: _b, ...segunda } = jb;
  assert.deepEqual(primera, segunda);
  assert.equal(ja.status, 1, a);
  assert.equal(contar('SELECT COUNT(*) FROM invoice'), 3);

  // Paid in Zelle without the day's rate: the page says before saving what
  // the save would answer, a payment in foreign currency waits for the rate.
  await llenar(page);
  await page.check('input[name=sale_type][value="multi-pay"]');
  const pago = page.locator('#filasPago tr').nth(0);
  const zelle = await pago.locator('select option[data-code="zelle"]').getAttribute('value');
  await pago.locator('select').selectOption(zelle);
  await pago.locator('.pamount_by_method').fill('46,40');
  await cifrasAlDia(page);
  assert.match(await page.textContent('#avisoCifras'), /^No hay tasa de cambio del día .*: registre la tasa antes de cobrar en divisas$/);
  assert.equal(await page.inputValue('#grand_total_price'), '—');

  assert.deepEqual(errores, []);
  await ctx.close();
});
