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
  const inicio = html.indexOf('id="sideMenu"');
  const menu = html.slice(inicio, html.indexOf('</section>', inicio));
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

// One rule decides the menu and the pages: for a role holding every right on
// one screen, each link its menu shows opens as a page (200, HTML, after the
// page's own redirects), and each page of the menu it may open is shown; a
// page refused to a browser is the error page, never a JSON body.
test('for every single-screen role, the menu shows exactly the pages that open', async () => {
  const directorios = sqlite(srv.dir, "SELECT DISTINCT directory FROM sub_module WHERE status = 1 AND directory <> '' ORDER BY directory")
    .split('\n').filter(Boolean);
  // The links of active rows whose parents are active too, as the menu draws them.
  const delMenu = [...new Set(sqlite(srv.dir, `
    SELECT m.url FROM menu m LEFT JOIN menu p ON p.id = m.parent_id
    WHERE m.status = 1 AND IFNULL(m.url, '') <> '' AND (m.parent_id IS NULL OR p.status = 1) AND IFNULL(m.module_id, 'core') = 'core'`)
    .split('\n').filter(Boolean))];
  assert.ok(directorios.length > 50 && delMenu.length > 60, `${directorios.length} ${delMenu.length}`);
  const abrir = async (c, ruta) => {
    for (let i = 0, r; i < 5; i++) {
      r = await c.fetch(ruta, { headers: { accept: 'text/html' } });
      if (r.status !== 302 && r.status !== 303) return { status: r.status, tipo: r.headers.get('content-type') || '', texto: await r.text() };
      ruta = r.headers.get('location');
      await r.arrayBuffer();
    }
    return { status: 0, tipo: '', texto: 'demasiadas redirecciones' };
  };
  const faltas = [];
  let n = 0;
  for (const d of directorios) {
    const id = 2000 + n++;
    sqlite(srv.dir, `
      INSERT INTO sec_role (id, type, level, is_system) VALUES (${id}, 'Solo ${d}', 'manager', 0);
      INSERT INTO role_permission (fk_module_id, role_id, \`create\`, \`read\`, \`update\`, \`delete\`)
        SELECT id, ${id}, 1, 1, 1, 1 FROM sub_module WHERE directory = '${d}';
      INSERT INTO users (user_id, first_name, last_name, status) VALUES ('${id}', 'Solo', '${d}', 1);
      INSERT INTO user_login (user_id, username, password, user_type, status) VALUES ('${id}', 'u${id}', 'Clave.${id}', 2, 1);
      INSERT INTO user_company_access (user_id, tenant_code, role_id) VALUES ('${id}', 'default', ${id});
      INSERT INTO sec_userrole (user_id, roleid, createby, createdate) VALUES ('${id}', ${id}, 'prueba', '2026-01-01');`);
    const c = await entrar(srv.url, `u${id}`, `Clave.${id}`);
    const visibles = new Set(enlacesDelMenu(await (await c.fetch('/home')).text()));
    for (const ruta of delMenu) {
      const r = await abrir(c, ruta);
      const abre = r.status === 200 && r.tipo.startsWith('text/html');
      if (visibles.has(ruta) && !abre) faltas.push(`${d}: el menú muestra ${ruta}, que responde ${r.status} ${r.tipo} ${r.texto.slice(0, 80)}`);
      if (!visibles.has(ruta) && abre) faltas.push(`${d}: ${ruta} abre pero el menú no lo muestra`);
      if (r.status === 403 && !r.tipo.startsWith('text/html')) faltas.push(`${d}: ${ruta} rechazada con ${r.tipo}, no con la página de error`);
    }
  }
  assert.deepEqual(faltas, []);
});
