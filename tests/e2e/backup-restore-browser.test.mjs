// The database page as an administrator uses it: an archive made with its
// button, work done after it, then "Restaurar" on that archive's row and
// the confirmation. The server stops, restores and starts again by itself;
// the company is as the archive left it, and what was in place is kept.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { sqlite, startServer } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { launchBrowser, paginaConCookies } from './browser.mjs';

test('Restaurar en la lista de respaldos vuelve la empresa al respaldo y guarda aparte lo de antes', async () => {
  const srv = await startServer();
  const browser = await launchBrowser();
  try {
    const c = await entrar(srv.url, 'admin', 'tovik482');
    const { page, ctx, errores } = await paginaConCookies(browser, srv.url, c);
    await page.goto(srv.url + '/settings/database');
    await page.getByRole('button', { name: 'Crear respaldo ahora' }).click();
    const fila = page.locator('#tablaRespaldos tbody tr', { hasText: /default_\d{4}-\d\d-\d\d_\d{6}\.zip/ });
    await fila.waitFor();
    const archivo = (await fila.locator('code').innerText()).trim();

    sqlite(srv.dir, "INSERT INTO customer_information (customer_name, address2, status) VALUES ('Cliente de después', '', 1)");
    await fila.getByRole('button', { name: `Restaurar ${archivo}` }).click();
    await page.locator('.swal-modal', { hasText: '¿Restaurar este respaldo?' }).waitFor();
    await page.click('.swal-button--confirm');
    await page.locator('.toast-success', { hasText: `Restaurando ${archivo}` }).waitFor();

    await srv.waitFor('respaldo restaurado: ', 30000);
    const hasta = Date.now() + 30000;
    while (!srv.stdout.slice(srv.stdout.indexOf('respaldo restaurado: ')).includes('Puerto en uso: ')) {
      assert.ok(Date.now() < hasta, srv.stdout);
      await new Promise((ok) => setTimeout(ok, 50));
    }
    assert.equal(sqlite(srv.dir, "SELECT COUNT(*) FROM customer_information WHERE customer_name = 'Cliente de después'"), '0');
    const guardado = readdirSync(join(srv.dir, 'data')).filter((n) => n.startsWith('antes-de-restaurar_'));
    assert.equal(guardado.length, 1);
    assert.equal(sqlite(srv.dir, `ATTACH '${join(srv.dir, 'data', guardado[0], 'empresa.sqlite3')}' AS antes;
      SELECT COUNT(*) FROM antes.customer_information WHERE customer_name = 'Cliente de después'`), '1');
    // The page answers again, with the archive still in its list.
    await page.goto(srv.url + '/settings/database');
    await page.locator('#tablaRespaldos tbody tr', { hasText: archivo }).waitFor();
    assert.deepEqual(errores, []);
    await ctx.close();
  } finally {
    await browser.close();
    await srv.stop();
  }
});
