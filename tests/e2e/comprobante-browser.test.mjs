// The voucher form in headless Chromium, by its visible widgets: it keeps
// its lines after "Guardar", so the same lines saved again without a change
// are the same submission (one voucher, told as already saved), and a
// change makes a new voucher.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrarComo } from './crash.mjs';
import { launchBrowser, paginaConCookies } from './browser.mjs';
import { elegido, elegir } from './recorrido.mjs';

let srv, browser, c;
const q = (sql) => sqlite(srv.dir, sql);

before(async () => {
  srv = await startServer();
  browser = await launchBrowser();
  c = await entrarComo(srv.url);
});
after(async () => {
  await browser?.close();
  await srv?.stop();
});

// The account of a line, picked from its search box as a person does.
async function cuenta(page, fila, codigo) {
  const select = fila.locator('td').first().locator('select');
  await elegir(page, select, codigo);
  assert.match(await elegido(page, select), new RegExp(codigo));
}

test('el mismo comprobante guardado dos veces sin cambios es uno solo; cambiado, es otro', async () => {
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, c);
  await page.goto(srv.url + '/account/voucher/new');
  const filas = page.locator('#lineas tbody tr');
  await filas.nth(1).waitFor();
  await cuenta(page, filas.nth(0), '1020101');
  await filas.nth(0).locator('input[name="Debit"]').fill('25');
  await cuenta(page, filas.nth(1), '3010301');
  await filas.nth(1).locator('input[name="Credit"]').fill('25');
  const guardar = page.getByRole('button', { name: 'Guardar', exact: true });
  const vouchers = () => q('SELECT COUNT(DISTINCT VNo) FROM acc_vaucher');
  await guardar.click();
  await page.locator('.toast-success', { hasText: 'Comprobante guardado' }).waitFor();
  assert.equal(vouchers(), '1');
  await guardar.click();
  await page.locator('.toast-info', { hasText: 'ya estaba registrado' }).waitFor();
  assert.equal(vouchers(), '1');
  await filas.nth(0).locator('input[name="Debit"]').fill('30');
  await filas.nth(1).locator('input[name="Credit"]').fill('30');
  await guardar.click();
  await page.locator('.toast-success', { hasText: '-2)' }).waitFor();
  assert.equal(vouchers(), '2');
  assert.deepEqual(errores, []);
  await ctx.close();
});
