// The administration screens in headless Chromium: the master makes a role,
// ticks its rights, creates a user with it through the user form, and that
// user then sees only the permitted menu.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { launchBrowser, paginaConCookies } from './browser.mjs';
import { aceptarDialogos } from './recorrido.mjs';

let srv, browser;

before(async () => {
  srv = await startServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await srv?.stop();
});

async function paginaDe(usuario, clave) {
  const c = await entrar(srv.url, usuario, clave);
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, c);
  aceptarDialogos(page);
  return { page, ctx, errores };
}

const menuVisible = (page) => page.$$eval('#sideMenu .menu-label', (els) => els.map((e) => e.textContent.trim()));

test('el master crea un rol y un usuario; el usuario ve solo el menú permitido', async () => {
  const { page, ctx, errores } = await paginaDe('admin', 'tovik482');

  // 1. A role through the role dialog.
  await page.goto(srv.url + '/role/list');
  await page.waitForSelector('#tablaRoles tbody tr');
  await page.click('#btnAddRole');
  await page.waitForSelector('#dialogoRol', { state: 'visible' });
  await page.fill('#rol_type', 'Caja');
  await page.selectOption('#rol_level', 'manager');
  await page.click('#roleForm button[value="save"]');
  const fila = page.locator('#tablaRoles tbody tr', { hasText: 'Caja' });
  await fila.waitFor();
  const rolID = (await fila.locator('td').first().textContent()).trim();

  // 2. Its rights: read on the settings screens only.
  await page.goto(`${srv.url}/role/permissions/${rolID}`);
  const setting = page.locator('#tablaPermisos tr', { hasText: /^\s*setting\s*$/ });
  await setting.locator('input[type="checkbox"][name^="read_"]').check();
  await Promise.all([
    page.waitForURL('**/role/list'),
    page.click('#permForm button[value="save_exit"]'),
  ]);

  // 3. The user, through the user form.
  await page.goto(srv.url + '/user/add');
  await page.fill('#first_name', 'Carla');
  await page.fill('#last_name', 'Caja');
  await page.fill('#username', 'carla');
  await page.fill('#password', 'clave1234');
  await page.selectOption('#role_id', rolID);
  await Promise.all([
    page.waitForURL('**/user/list'),
    page.click('#userForm button[value="save_exit"]'),
  ]);
  await page.locator('#tablaUsuarios tbody tr', { hasText: 'carla' }).waitFor();
  assert.deepEqual(errores, []);
  await ctx.close();

  // 4. Carla sees Inicio and the settings links, nothing of users or roles.
  const carla = await paginaDe('carla', 'clave1234');
  await carla.page.goto(srv.url + '/home');
  const visto = await menuVisible(carla.page);
  assert.ok(visto.includes('Inicio'), visto.join(','));
  for (const l of ['Configuración', 'Software', 'Empresa', 'Moneda']) assert.ok(visto.includes(l), `${l}: ${visto.join(',')}`);
  for (const l of ['Usuarios', 'Roles y Permisos', 'Ventas', 'Contabilidad']) assert.ok(!visto.includes(l), `${l}: ${visto.join(',')}`);
  await carla.page.goto(srv.url + '/settings/company');
  assert.equal(await carla.page.textContent('.box-title'), 'Datos de la Empresa');
  assert.deepEqual(carla.errores, []);
  await carla.ctx.close();
});

test('guardar en la pantalla de empresa pasa por el guardado suave y muestra el aviso', async () => {
  const { page, ctx, errores } = await paginaDe('admin', 'tovik482');
  await page.goto(srv.url + '/settings/company');
  await page.waitForFunction(() => window.Kovra && window.Kovra.refrescar && window.toastr);
  await page.fill('#company_name', 'Comercial Prueba C.A.');
  await page.click('#companyForm button[value="save"]');
  await page.locator('.toast-success', { hasText: 'Empresa guardada' }).waitFor();
  await page.waitForFunction(() => document.querySelector('.main-footer, footer')?.textContent.includes('Comercial Prueba C.A.'));
  assert.deepEqual(errores, []);
  await ctx.close();
});

// A refusal that echoes a file's name must reach the user as text: a name
// made of markup would otherwise run as script in the notice.
test('un aviso de error con marcas en el nombre del archivo se muestra como texto', async () => {
  const { page, ctx, errores } = await paginaDe('admin', 'tovik482');
  await page.goto(srv.url + '/settings');
  await page.waitForFunction(() => window.Kovra && window.toastr);
  const nombre = 'logo.<img src=x onerror=__xss=1>';
  await page.setInputFiles('#logo', { name: nombre, mimeType: 'image/png', buffer: Buffer.from('no es imagen') });
  await page.click('#settingForm button[value="save"]');
  const aviso = page.locator('.toast-error .toast-message');
  await aviso.waitFor();
  assert.match(await aviso.textContent(), /Extensión no permitida ".<img src=x onerror=__xss=1>"/);
  assert.equal(await page.locator('.toast-error img').count(), 0);
  await page.waitForTimeout(100);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.deepEqual(errores, []);
  await ctx.close();
});
