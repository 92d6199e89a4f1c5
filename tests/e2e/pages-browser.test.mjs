// The frame's browser scripts in headless Chromium: the menu filter, the
// soft save with its token header, the expired-session notice, the
// integrity-refusal dialog and the appearance switch.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startServer } from './harness.mjs';
import { sembrarCajero, entrar } from './pages-support.mjs';
import { launchBrowser, paginaConCookies } from './browser.mjs';

let srv, browser;

// The dashboard replaced on disk by a page with the forms the scripts act on.
const TABLERO = `{{define "content"}}
<form id="f-ok" method="post" action="/prueba/guardar"><input name="nombre" value="Ana"><button type="submit" name="action" value="save_exit">Guardar y Salir</button></form>
<form id="f-cero" method="post" action="/prueba/cero"><button type="submit">Guardar</button></form>
<form id="f-borrar" method="post" action="/prueba/borrar"><button type="submit">Borrar</button></form>
<form id="f-otro" method="post" action="/prueba/otro"><button type="submit">Otro</button></form>
{{end}}`;

before(async () => {
  srv = await startServer();
  sembrarCajero(srv.dir);
  mkdirSync(join(srv.dir, 'templates'), { recursive: true });
  writeFileSync(join(srv.dir, 'templates/dashboard.html'), TABLERO);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await srv?.stop();
});

// A browser page logged in as `usuario`, on the dashboard.
async function paginaDe(usuario, clave) {
  const c = await entrar(srv.url, usuario, clave);
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, c);
  await page.goto(srv.url + '/home');
  await page.waitForFunction(() => window.Kovra && window.Kovra.refrescar && window.toastr);
  return { page, ctx, errores, csrf: c.cookies.get('kovra_csrf') };
}

test('el filtro del menú ignora acentos y mayúsculas', async () => {
  const { page, ctx, errores } = await paginaDe('admin', 'tovik482');
  const visibles = () => page.$$eval('#sideMenu .menu-label', (els) => els.filter((e) => e.offsetParent !== null).map((e) => e.textContent.trim()));
  await page.fill('#menuFilter', 'GESTION comun');
  assert.deepEqual(await visibles(), ['Área de pruebas', 'Gestión común']);
  assert.equal(await page.getAttribute('#sideMenu > li.treeview:has-text("Área de pruebas") > a', 'aria-expanded'), 'true');
  await page.fill('#menuFilter', 'área');
  assert.ok((await visibles()).includes('Área de pruebas'));
  await page.fill('#menuFilter', 'zzz-nada');
  assert.deepEqual(await visibles(), []);
  await page.fill('#menuFilter', '  ');
  assert.ok((await visibles()).includes('Inicio'));
  assert.deepEqual(errores, []);
  await ctx.close();
});

test('guardado.js envía con la cabecera CSRF y sigue la redirección; status 0 es error', async () => {
  const { page, ctx, csrf, errores } = await paginaDe('admin', 'tovik482');
  let recibido = null;
  await page.route('**/prueba/guardar', async (route) => {
    const req = route.request();
    recibido = { headers: req.headers(), body: req.postData() };
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ status: 1, msg: 'Guardado', redirect: '/home?listo=1' }) });
  });
  await page.route('**/prueba/cero', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: '{"status":0,"msg":"Falta el RIF"}' }));
  await page.click('#f-ok button');
  await page.waitForURL('**/home?listo=1');
  assert.equal(recibido.headers['x-csrf-token'], decodeURIComponent(csrf));
  assert.equal(recibido.headers['x-requested-with'], 'XMLHttpRequest');
  assert.match(recibido.headers['content-type'], /^application\/x-www-form-urlencoded; charset=UTF-8/);
  const campos = new URLSearchParams(recibido.body);
  assert.equal(campos.get('nombre'), 'Ana');
  assert.equal(campos.get('action'), 'save_exit', 'the pressed button travels with the form');

  await page.waitForFunction(() => window.toastr);
  await page.click('#f-cero button');
  await page.waitForSelector('.toast-error');
  assert.equal((await page.textContent('.toast-error .toast-message')).trim(), 'Falta el RIF');
  assert.deepEqual(errores, []);
  await ctx.close();
});

test('un 401 muestra "Sesión vencida" una sola vez y no deja la página', async () => {
  const { page, ctx } = await paginaDe('cajero', 'clave123');
  await page.route('**/prueba/datos', (route) => route.fulfill({ status: 401, contentType: 'application/json', body: '{"error":"No autorizado. Inicie sesión."}' }));
  const url = page.url();
  await page.evaluate(async () => {
    const pedir = () => new Promise((res) => window.jQuery.ajax({ url: "/prueba/datos" }).always(() => res()));
    await pedir();
    await pedir();
    await fetch('/prueba/datos');
  });
  await page.waitForSelector('.toast-warning');
  assert.equal(await page.locator('.toast-warning').count(), 1);
  assert.equal((await page.textContent('.toast-warning .toast-title')).trim(), 'Sesión vencida');
  assert.match(await page.textContent('.toast-warning .toast-message'), /Su sesión venció\. Vuelva a iniciar sesión en otra pestaña y regrese: su trabajo sigue aquí\./);
  assert.equal(page.url(), url);
  await ctx.close();
});

test('integridad.js convierte "No se puede eliminar…" en un diálogo; otros errores quedan en la esquina', async () => {
  const { page, ctx } = await paginaDe('admin', 'tovik482');
  await page.route('**/prueba/borrar', (route) => route.fulfill({ status: 409, contentType: 'application/json', body: JSON.stringify({ error: '  no se puede eliminar el cliente: tiene 3 facturas' }) }));
  await page.route('**/prueba/otro', (route) => route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify({ error: 'Monto inválido' }) }));
  await page.click('#f-borrar button');
  await page.waitForSelector('.swal-modal');
  assert.equal((await page.textContent('.swal-title')).trim(), 'La operación no se puede completar');
  // The server's sentence, standing alone, starts with a capital.
  assert.match(await page.textContent('.swal-text'), /^No se puede eliminar el cliente: tiene 3 facturas/);
  assert.equal((await page.textContent('.swal-button')).trim(), 'Entendido');
  assert.equal(await page.locator('.toast-error').count(), 0);
  await page.click('.swal-button');
  await page.click('#f-otro button');
  await page.waitForSelector('.toast-error');
  assert.equal((await page.textContent('.toast-error .toast-message')).trim(), 'Monto inválido');
  await ctx.close();
});

test('el selector de apariencia cambia el tema al instante y lo guarda', async () => {
  const { page, ctx, errores } = await paginaDe('cajero', 'clave123');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
  const guardados = [];
  page.on('response', (r) => {
    if (r.url().endsWith('/user/view-pref/appearance') && r.request().method() === 'POST') guardados.push(r.status());
  });
  await page.click('.user-menu > a');
  await page.click('[data-appearance-choice="theme"] [data-appearance-value="dark"]');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
  assert.equal(await page.getAttribute('[data-appearance-value="dark"]', 'aria-pressed'), 'true');
  assert.equal(await page.getAttribute('[data-appearance-value="light"]', 'aria-pressed'), 'false');
  assert.ok(await page.$eval('[data-appearance-value="dark"]', (b) => b.classList.contains('is-on') && b.classList.contains('btn')));
  const fondo = await page.evaluate(() => window.Kovra.appearance.css('--k-bg', ''));
  assert.equal(fondo, 'rgb(15, 20, 26)'); // #0f141a, the dark side of the palette
  await page.click('[data-appearance-choice="density"] [data-appearance-value="compact"]');
  assert.equal(await page.getAttribute('html', 'data-density'), 'compact');
  // Both saves answered (a reload before the second would cut it off).
  for (const hasta = Date.now() + 30000; guardados.length < 2 && Date.now() < hasta;) await page.waitForTimeout(50);
  assert.deepEqual(guardados, [200, 200]);
  const galleta = (await ctx.cookies()).find((c) => c.name === 'kovra_appearance');
  assert.equal(galleta.value, 'dark.compact');
  await page.reload();
  assert.equal(await page.getAttribute('html', 'data-theme'), 'dark', 'stored for the user');
  assert.equal(await page.getAttribute('html', 'data-density'), 'compact');
  assert.deepEqual(errores, []);
  await ctx.close();
});
