// The side menu shows a user only what the route guard lets them open: an
// administrator of the company (not the master level) does not see the
// master-only screens, and the master does.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';

let srv;
before(async () => {
  srv = await startServer();
  sqlite(srv.dir, `
    INSERT INTO users (user_id, first_name, last_name, status) VALUES ('900','Ada','Admin',1);
    INSERT INTO user_login (user_id, username, password, user_type, status) VALUES ('900','ada','Clave.900',1,1);
    INSERT INTO user_company_access (user_id, tenant_code, role_id) VALUES ('900','default',2);
    INSERT INTO sec_userrole (user_id, roleid, createby, createdate) VALUES ('900', 2, 'prueba', '2026-01-01');
  `);
});
after(async () => { await srv?.stop(); });

const enlacesDelMenu = (html) => {
  const menu = html.slice(html.indexOf('id="sideMenu"'));
  return [...menu.matchAll(/href="([^"]+)"/g)].map((m) => m[1]);
};

test('an administrator sees no link the route guard keeps for the master level', async () => {
  const ada = await entrar(srv.url, 'ada', 'Clave.900');
  const enlaces = enlacesDelMenu(await (await ada.fetch('/home')).text());
  assert.ok(enlaces.includes('/settings/company') || enlaces.length > 3, enlaces.join(' '));
  for (const ruta of ['/settings/backup', '/config/menu', '/user/list']) {
    assert.ok(!enlaces.includes(ruta), `${ruta} no debe aparecer en el menú de un administrador`);
    const r = await ada.fetch(ruta);
    assert.equal(r.status, 403, `${ruta} está vedada para un administrador`);
  }
  const admin = await entrar(srv.url, 'admin', 'tovik482');
  const delMaster = enlacesDelMenu(await (await admin.fetch('/home')).text());
  for (const ruta of ['/settings/backup', '/config/menu']) assert.ok(delMaster.includes(ruta), `${ruta} en el menú del master`);
});
