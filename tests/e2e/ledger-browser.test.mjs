// The ledger's pages in headless Chromium, where the page's script is the
// behaviour: the multi-line voucher saved with only the lines filled in and
// a second identical voucher saved as a new one, the balance badge, the
// trial balance's query without the session token in the address, and the
// month review that says truly what blocks.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { launchBrowser, paginaConCookies } from './browser.mjs';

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

const q = (sql) => sqlite(srv.dir, sql);
async function esperar(fn, que) {
  for (let i = 0; i < 60; i++) {
    if (fn()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(que);
}

test('el comprobante de varias líneas se guarda con solo dos líneas llenas; guardado otra vez sin cambios es el mismo, cambiado es otro', async () => {
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, cliente);
  await page.goto(srv.url + '/account/voucher/new-multi');
  const filas = page.locator('#lineasMulti tbody tr');
  assert.equal(await filas.count(), 4);
  // Nothing typed yet: no imbalance to report.
  assert.equal((await page.textContent('#cuadreMulti')).trim(), '');
  await page.fill('#m_ref', 'MULTI-2');
  await filas.nth(0).locator('select[name="COAID"]').selectOption('1020101');
  await filas.nth(0).locator('input[name="Debit"]').fill('25.40');
  assert.equal(await page.textContent('#cuadreMulti'), 'Descuadre: 25,40');
  await filas.nth(1).locator('select[name="COAID"]').selectOption('3010301');
  await filas.nth(1).locator('input[name="Credit"]').fill('25.40');
  assert.equal(await page.textContent('#cuadreMulti'), 'Cuadrado');
  const vouchers = () => q(`SELECT COUNT(DISTINCT VNo) || '/' || COUNT(*) FROM acc_vaucher WHERE referenceNo = 'MULTI-2'`);
  await page.click('#formMulti button[value="save"]');
  await esperar(() => vouchers() === '1/2', 'el comprobante de dos líneas no se guardó: ' + vouchers());
  // Saved again as it stands: the same submission, answered as saved
  // already; with a line changed, a new voucher.
  await page.click('#formMulti button[value="save"]');
  await page.locator('.toast-info', { hasText: 'ya estaba registrado' }).waitFor();
  assert.equal(vouchers(), '1/2');
  await filas.nth(0).locator('input[name="Debit"]').fill('25.50');
  await filas.nth(1).locator('input[name="Credit"]').fill('25.50');
  await page.click('#formMulti button[value="save"]');
  await esperar(() => vouchers() === '2/4', 'el comprobante cambiado no se guardó como nuevo: ' + vouchers());
  assert.deepEqual(errores, []);
  await ctx.close();
});

test('el formulario de un comprobante no anuncia un descuadre que no hay y guarda el mismo envío una sola vez', async () => {
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, cliente);
  await page.goto(srv.url + '/account/voucher/new?type=JV');
  assert.equal((await page.textContent('#cuadre')).trim(), '');
  const filas = page.locator('#lineas tbody tr');
  await page.fill('#v_ref', 'SIMPLE-3');
  await filas.nth(0).locator('select[name="COAID"]').selectOption('1020101');
  await filas.nth(0).locator('input[name="Debit"]').fill('3');
  assert.equal(await page.textContent('#cuadre'), 'Descuadre: 3,00');
  await filas.nth(1).locator('select[name="COAID"]').selectOption('3010301');
  await filas.nth(1).locator('input[name="Credit"]').fill('3');
  const n = () => q(`SELECT COUNT(DISTINCT VNo) FROM acc_vaucher WHERE referenceNo = 'SIMPLE-3'`);
  await page.click('#formComprobante button[value="save"]');
  await esperar(() => n() === '1', `el envío no se guardó: ${n()}`);
  for (const k of ['2', '3']) {
    await page.click('#formComprobante button[value="save"]');
    await page.locator('.toast-info', { hasText: 'ya estaba registrado' }).nth(Number(k) - 2).waitFor();
    assert.equal(n(), '1', `el envío ${k} sin cambios guardó otro comprobante`);
  }
  assert.deepEqual(errores, []);
  await ctx.close();
});

test('consultar el balance de comprobación no pone la clave de la sesión en la dirección', async () => {
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, cliente);
  for (const ruta of ['/account/trial-balance', '/account/balance-sheet', '/account/profit-loss']) {
    await page.goto(srv.url + ruta);
    await Promise.all([page.waitForNavigation(), page.click('form[method="get"] button[type="submit"]')]);
    assert.doesNotMatch(page.url(), /csrf/i, ruta);
  }
  assert.deepEqual(errores, []);
  await ctx.close();
});

test('la revisión de un mes cerrado dice que no se cumple que esté abierto', async () => {
  q(`INSERT INTO acc_period_close (period, status, closed_at, closed_by) VALUES ('202401', 'closed', '2024-02-01 10:00:00', '1')`);
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, cliente);
  await page.goto(srv.url + '/accounting/periods');
  await page.fill('#periodo', '202401');
  await page.click('#formPeriodo button[type="submit"]');
  const caja = page.locator('#diagnostico .alert-danger', { hasText: 'ya fue cerrado' });
  await caja.waitFor();
  assert.equal((await caja.textContent()).trim(), 'No se cumple «El período está abierto»: el período ya fue cerrado');
  assert.deepEqual(errores, []);
  await ctx.close();
});
