// The list screens on a 390-pixel phone: a wide table scrolls inside its
// box, so its action column can always be reached, and the page itself never
// grows wider than the screen.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { launchBrowser, paginaConCookies } from './browser.mjs';

let srv, browser;

before(async () => {
  srv = await startServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await srv?.stop();
});

test('on a 390-px phone the users and roles tables scroll and keep their actions reachable', async () => {
  const c = await entrar(srv.url, 'admin', 'tovik482');
  const { page, errores } = await paginaConCookies(browser, srv.url, c);
  await page.setViewportSize({ width: 390, height: 844 });
  for (const [ruta, tabla] of [['/user/list', '#tablaUsuarios'], ['/role/list', '#tablaRoles']]) {
    await page.goto(srv.url + ruta);
    await page.waitForSelector(`${tabla} tbody tr td`);
    const r = await page.$eval(tabla, (t) => {
      const celda = t.querySelector('tbody tr td:last-child');
      // The nearest box that scrolls sideways, if any.
      let caja = t.parentElement;
      while (caja && !['auto', 'scroll'].includes(getComputedStyle(caja).overflowX)) caja = caja.parentElement;
      if (caja) caja.scrollLeft = caja.scrollWidth;
      const b = celda.getBoundingClientRect();
      return {
        derecha: b.right,
        ancho: window.innerWidth,
        pagina: document.documentElement.scrollWidth,
      };
    });
    assert.ok(r.derecha <= r.ancho + 1, `${ruta}: la última columna termina en ${r.derecha}px de ${r.ancho}px`);
    assert.ok(r.pagina <= r.ancho + 1, `${ruta}: la página mide ${r.pagina}px de ancho`);
  }
  assert.deepEqual(errores, []);
});
