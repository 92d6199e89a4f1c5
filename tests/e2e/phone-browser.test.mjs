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

// The line fields of the document forms on the same phone: each one at
// least half the screen wide (readable and tappable) and inside it.
test('on a 390-px phone the sale, purchase and voucher lines stack their fields at a usable width', async () => {
  const c = await entrar(srv.url, 'admin', 'tovik482');
  const { page, errores } = await paginaConCookies(browser, srv.url, c);
  await page.setViewportSize({ width: 390, height: 844 });
  for (const [ruta, tabla] of [['/invoice/new', '#tablaRenglones'], ['/purchase/add', '#tablaRenglones'],
    ['/account/voucher/new-multi', '#lineasMulti'], ['/account/voucher/new', '#lineas']]) {
    await page.goto(srv.url + ruta);
    await page.waitForSelector(`${tabla} tbody tr td`);
    const r = await page.$eval(tabla, (t) => {
      const campos = [...t.querySelectorAll('tbody tr:first-child td')].flatMap((td) => {
        const s2 = td.querySelector('.select2-container');
        const campo = s2 || td.querySelector('input:not([type=hidden]), select');
        if (!campo) return [];
        const b = campo.getBoundingClientRect();
        if (b.width === 0) return [];
        return [{ nombre: campo.className.split(' ').filter((x) => x && x !== 'form-control').slice(0, 2).join('.'), ancho: b.width, derecha: b.right }];
      });
      return { campos, ancho: window.innerWidth, pagina: document.documentElement.scrollWidth };
    });
    assert.ok(r.campos.length >= 2, `${ruta}: campos del renglón ${JSON.stringify(r.campos)}`);
    for (const f of r.campos) {
      assert.ok(f.ancho >= r.ancho / 2, `${ruta}: ${f.nombre} mide ${Math.round(f.ancho)}px de ${r.ancho}px`);
      assert.ok(f.derecha <= r.ancho + 1, `${ruta}: ${f.nombre} termina en ${Math.round(f.derecha)}px`);
    }
    assert.ok(r.pagina <= r.ancho + 1, `${ruta}: la página mide ${r.pagina}px de ancho`);
  }
  assert.deepEqual(errores, []);
});
