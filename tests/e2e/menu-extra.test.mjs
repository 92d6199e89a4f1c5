// The side-menu links of the reports, the report engine and saved templates,
// the catalogue imports and the AI screens: for every kind of user, a link
// is shown exactly when its screen lets that user in, and every screen the
// super administrator reaches from the menu opens in the browser without a
// script error.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { launchBrowser, paginaConCookies } from './browser.mjs';

const REPORTES = ['/reports', '/reports/sales', '/reports/purchases', '/reports/stock', '/reports/tax',
  '/reports/daily-closing', '/reports/engine', '/reports/custom'];
const IMPORTAR = ['/product/import', '/customer/import', '/supplier/import'];
const IA = ['/ai/settings', '/ai/agents', '/ai/chat', '/ai/costs'];
const TODAS = [...REPORTES, ...IMPORTAR, ...IA];

let srv;
const md5 = (s) => createHash('md5').update(s).digest('hex');

before(async () => {
  srv = await startServer();
  // A company administrator who is not the super administrator, a sales
  // analyst with the sales report only, and a stock clerk who creates
  // products and nothing else.
  sqlite(srv.dir, `
    INSERT INTO users (user_id, first_name, last_name, status) VALUES ('951', 'J', 'J', 1), ('952', 'V', 'V', 1), ('953', 'A', 'A', 1);
    INSERT INTO user_login (user_id, username, password, user_type, status) VALUES
      ('951', 'jefa', '${md5('clave951')}', 1, 1), ('952', 'analista', '${md5('clave952')}', 2, 1), ('953', 'almacen', '${md5('clave953')}', 2, 1);
    INSERT INTO sec_role (id, type, level) VALUES (952, 'Análisis de ventas', 'manager'), (953, 'Almacén', 'manager');
    INSERT INTO sec_userrole (user_id, roleid, createby, createdate) VALUES ('952', 952, '1', '2026-01-01'), ('953', 953, '1', '2026-01-01');
    INSERT INTO role_permission (fk_module_id, role_id, \`create\`, \`read\`, \`update\`, \`delete\`) VALUES
      (23, 952, 0, 1, 0, 0), (12, 953, 1, 1, 0, 0);`);
});
after(async () => { await srv?.stop(); });

async function enlacesDelMenu(c) {
  const html = await (await c.fetch('/home')).text();
  const menu = html.slice(html.indexOf('id="sideMenu"'));
  return new Set([...menu.matchAll(/href="(\/[^"#]*)"/g)].map((m) => m[1]));
}

test('cada enlace nuevo se muestra solo a quien puede abrir su pantalla', async () => {
  const casos = [
    ['admin', 'tovik482', TODAS],
    ['jefa', 'clave951', [...REPORTES, ...IMPORTAR]],
    // The sales report's right opens the panel, the sales report and the
    // daily closing, not the other reports of the menu.
    ['analista', 'clave952', ['/reports', '/reports/sales', '/reports/daily-closing']],
    ['almacen', 'clave953', ['/product/import']],
  ];
  for (const [usuario, clave, visibles] of casos) {
    const c = await entrar(srv.url, usuario, clave);
    const enlaces = await enlacesDelMenu(c);
    assert.deepEqual(TODAS.filter((u) => enlaces.has(u)), visibles, `enlaces de ${usuario}`);
    for (const ruta of TODAS) {
      const r = await c.fetch(ruta, { redirect: 'manual' });
      await r.arrayBuffer();
      if (visibles.includes(ruta)) assert.equal(r.status, 200, `${usuario} abre ${ruta}`);
      else assert.ok(r.status >= 300, `${usuario} no entra a ${ruta} (respondió ${r.status})`);
    }
  }
});

test('las pantallas de los enlaces nuevos abren en el navegador sin errores', async () => {
  const browser = await launchBrowser();
  try {
    const c = await entrar(srv.url, 'admin', 'tovik482');
    const { page, ctx, errores } = await paginaConCookies(browser, srv.url, c);
    for (const ruta of TODAS) {
      const r = await page.goto(srv.url + ruta);
      assert.equal(r.status(), 200, ruta);
      await page.waitForLoadState('networkidle');
      // The link of the open screen is marked in the menu.
      assert.equal(await page.locator(`#sideMenu a[href="${ruta}"]`).count(), 1, `${ruta} en el menú`);
    }
    assert.deepEqual(errores, []);
    await ctx.close();
  } finally {
    await browser.close();
  }
});
