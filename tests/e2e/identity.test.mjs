// Identity and access seen from outside: login by page and JSON, the login
// limiter, sessions across a restart, logout, the anti-forgery token, the
// permission layer for users of each level, and legacy passwords.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { startServer, sqlite, Client, setCookies } from './harness.mjs';

const ADMIN_PASS = 'tovik482';
const md5 = (s) => createHash('md5').update(s).digest('hex');

async function loginPage(srv, username, password, extra = '') {
  const c = new Client(srv.url);
  const r = await c.fetch('/login', {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: `username=${encodeURIComponent(username)}&password=${encodeURIComponent(password)}${extra}`,
  });
  return { c, r, body: r.status === 200 ? await r.text() : '' };
}

// A logged-in client that also holds the anti-forgery cookie.
async function conToken(srv, username, password) {
  const { c, r } = await loginPage(srv, username, password);
  assert.equal(r.status, 302, `login de ${username}`);
  await c.fetch('/');
  assert.ok(c.cookies.get('kovra_csrf'), 'cookie kovra_csrf');
  return c;
}

let srv;
before(async () => {
  srv = await startServer();
  // Levels: gerente (manager, reads invoices), empleado (employee, reads
  // invoices), jefa (admin). Legacy plain passwords: the first login rewrites
  // them as bcrypt.
  sqlite(srv.dir, `
    INSERT INTO users (user_id, first_name, last_name, status) VALUES
      ('801','Gerardo','Gil',1), ('802','Emilia','Paz',1), ('803','Josefa','Luna',1), ('804','Mario','Viejo',1);
    INSERT INTO user_login (user_id, username, password, user_type, status) VALUES
      ('801','gerente','Clave.801',2,1), ('802','empleado','Clave.802',2,1), ('803','jefa','Clave.803',2,1),
      ('804','mario','${md5('zjqViejo.2019')}',2,1);
    INSERT INTO sec_userrole (user_id, roleid, createby, createdate) VALUES
      ('801',3,'t','2026-01-01'), ('802',4,'t','2026-01-01'), ('803',2,'t','2026-01-01');
    INSERT INTO role_permission (fk_module_id, role_id, \`create\`, \`read\`, \`update\`, \`delete\`) VALUES
      (1,3,0,1,0,0), (1,4,0,1,0,0);
  `);
});
after(async () => { await srv?.stop(); });

test('the page login sets the session cookie and goes where it was asked', async () => {
  const { c, r } = await loginPage(srv, 'admin', ADMIN_PASS, '&next=%2Freports%2Fventas%3Fmes%3D3');
  assert.equal(r.status, 302);
  assert.equal(r.headers.get('location'), '/reports/ventas?mes=3');
  const cookie = setCookies(r).find((x) => x.startsWith('vedero_session='));
  assert.match(cookie, /^vedero_session=[0-9a-f]{64}; Path=\/; Max-Age=86400; HttpOnly; SameSite=Lax$/);
  // Logged in, the login page sends home; "//" never leaves the site.
  const again = await c.fetch('/login');
  assert.equal(again.status, 302);
  assert.equal(again.headers.get('location'), '/');
  const fuera = await loginPage(srv, 'admin', ADMIN_PASS, '&next=%2F%2Fevil.example');
  assert.equal(fuera.r.headers.get('location'), '/');

  const page = await (await srv.fetch('/login?next=/invoice/list')).text();
  assert.match(page, /<title>Acceder - Kovra2<\/title>/);
  assert.match(page, /<input type="hidden" name="next" value="\/invoice\/list">/);
  const mal = await loginPage(srv, 'admin', 'otra-cosa');
  assert.equal(mal.r.status, 200);
  assert.match(mal.body, /Credenciales inválidas/);
});

test('the JSON login answers the session and the user', async () => {
  const r = await srv.fetch('/api/login', {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ username: 'admin', password: ADMIN_PASS }),
  });
  assert.equal(r.status, 200);
  assert.equal(setCookies(r).length, 0);
  const j = await r.json();
  assert.deepEqual(Object.keys(j).sort(), ['fullname', 'level', 'session', 'user_id', 'username']);
  assert.equal(j.user_id, '1');
  assert.equal(j.username, 'admin');
  assert.equal(j.level, 'master');
  assert.equal(j.fullname, 'System Admin');
  // The id works as the session cookie.
  const home = await srv.fetch('/', { headers: { cookie: `vedero_session=${j.session}` } });
  assert.equal(home.status, 200);

  const bad = await srv.fetch('/api/login', { method: 'POST', body: '{"username":"admin","password":"x"}' });
  assert.equal(bad.status, 401);
  assert.deepEqual(await bad.json(), { error: 'Credenciales inválidas' });
  const get = await srv.fetch('/api/login');
  assert.equal(get.status, 405);
  assert.deepEqual(await get.json(), { error: 'Method not allowed' });
});

test('four wrong passwords then the right one pass; five lock the key even for the right one', async () => {
  const own = await startServer();
  try {
    for (let i = 0; i < 4; i++) assert.match((await loginPage(own, 'admin', 'mala')).body, /Credenciales inválidas/);
    assert.equal((await loginPage(own, 'admin', ADMIN_PASS)).r.status, 302);

    for (let i = 0; i < 5; i++) assert.match((await loginPage(own, 'admin', 'mala')).body, /Credenciales inválidas/);
    const sexto = await loginPage(own, 'admin', ADMIN_PASS);
    assert.equal(sexto.r.status, 200);
    assert.match(sexto.body, /Demasiados intentos\. Espera 15 minutos\./);
    assert.match(own.stdout, /Rate limit: 127\.0\.0\.1 bloqueado por 5 intentos fallidos/);
    assert.match(own.stdout, /Rate limit: user:admin bloqueado por 5 intentos fallidos/);
    // The JSON login counts apart.
    const api = await own.fetch('/api/login', { method: 'POST', body: JSON.stringify({ username: 'admin', password: ADMIN_PASS }) });
    assert.equal(api.status, 200);
    // No password typed at a login ever reaches the log (the first-start
    // banner names the built-in initial one, and only there).
    assert.doesNotMatch((own.stdout + own.stderr).replace(`  Clave        : ${ADMIN_PASS}\n`, ''), new RegExp(ADMIN_PASS));
  } finally {
    await own.stop();
  }
});

test('a session survives a restart; the table holds only the hash of its id', async () => {
  const own = await startServer();
  let dir = own.dir;
  let again;
  try {
    const { c, r } = await loginPage(own, 'admin', ADMIN_PASS);
    assert.equal(r.status, 302);
    const id = c.cookies.get('vedero_session');
    assert.equal(sqlite(dir, `SELECT COUNT(*) FROM web_sessions WHERE id = '${id}'`), '0');
    assert.equal(sqlite(dir, `SELECT COUNT(*) FROM web_sessions WHERE id = '${createHash('sha256').update(id).digest('hex')}'`), '1');
    await own.stop('SIGTERM', { keepDir: true });

    again = await startServer({ dir });
    const c2 = new Client(again.url);
    c2.cookies = c.cookies;
    const home = await c2.fetch('/');
    assert.equal(home.status, 200);
  } finally {
    await own.stop();
    await again?.stop();
  }
});

test('logout ends the session and clears the cookie, with or without one', async () => {
  const { c } = await loginPage(srv, 'admin', ADMIN_PASS);
  const id = c.cookies.get('vedero_session');
  const out = await c.fetch('/logout');
  assert.equal(out.status, 302);
  assert.equal(out.headers.get('location'), '/login');
  assert.ok(setCookies(out).includes('vedero_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax'));
  const viejo = await srv.fetch('/', { headers: { cookie: `vedero_session=${id}` } });
  assert.equal(viejo.status, 302);
  assert.equal(viejo.headers.get('location'), '/login');

  const anon = await srv.fetch('/logout');
  assert.equal(anon.status, 302);
  assert.equal(anon.headers.get('location'), '/login');
});

test('a state-changing request needs the anti-forgery token', async () => {
  const c = await conToken(srv, 'admin', ADMIN_PASS);
  const token = c.cookies.get('kovra_csrf');
  assert.match(token, /^[0-9a-f]{64}$/);
  const form = { 'content-type': 'application/x-www-form-urlencoded' };
  const post = (headers, body) => c.fetch('/permission/role/save', { method: 'POST', headers: { ...form, ...headers }, body });

  const casos = [
    { name: 'sin token', headers: {}, body: 'type=a&level=employee', status: 403 },
    { name: 'cabecera', headers: { 'x-csrf-token': token }, body: 'type=b&level=employee', status: 200 },
    { name: 'campo', headers: {}, body: `type=c&level=employee&csrf_token=${token}`, status: 200 },
    { name: 'un carácter de más', headers: { 'x-csrf-token': token + 'a' }, body: 'type=d&level=employee', status: 403 },
    { name: 'cabecera errada, campo bueno', headers: { 'x-csrf-token': 'x' }, body: `type=e&level=employee&csrf_token=${token}`, status: 403 },
  ];
  for (const k of casos) {
    const r = await post(k.headers, k.body);
    assert.equal(r.status, k.status, k.name);
    if (k.status === 403) assert.deepEqual(await r.json(), { error: 'Token de seguridad inválido. Recargue la página.' }, k.name);
    else assert.deepEqual(await r.json(), { saved: true }, k.name);
  }
  const tipos = sqlite(srv.dir, "SELECT group_concat(type) FROM sec_role WHERE type IN ('a','b','c','d','e')");
  assert.equal(tipos, 'b,c');
});

test('the permission layer answers each level on each kind of path', async () => {
  const clientes = {
    admin: await conToken(srv, 'admin', ADMIN_PASS),
    jefa: await conToken(srv, 'jefa', 'Clave.803'),
    gerente: await conToken(srv, 'gerente', 'Clave.801'),
    empleado: await conToken(srv, 'empleado', 'Clave.802'),
  };
  const SUPER = 'Esta pantalla es solo para el superadministrador.';
  const FACTURAR = 'Su rol no tiene el permiso «new_invoice» o «manage_invoice» (crear) en Roles y Permisos.';
  const RECETAS = 'Su rol no tiene el permiso «cost» (leer) en Roles y Permisos.';
  const SOLO_LECTURA = 'Su rol es de solo lectura: no puede crear en este módulo.';
  const SIN_REGLA = 'Esta pantalla no tiene regla de permisos asignada. Avise al administrador del sistema.';
  // 404 means the layer let the request through to the route table (200
  // where the route exists, as the invoice list does).
  const casos = [
    ['admin', 'GET', '/permission/role/list', 200, null],
    ['jefa', 'GET', '/permission/role/list', 403, SUPER],
    ['jefa', 'GET', '/tenant', 403, 'Esta pantalla trabaja con otras empresas y su usuario no puede abrirla.'],
    ['jefa', 'GET', '/sin/regla', 404, null],
    ['gerente', 'GET', '/invoice/list', 200, null],
    ['gerente', 'POST', '/invoice/save', 403, FACTURAR],
    // A page path no route serves is the not-found page, whatever the role.
    ['gerente', 'GET', '/reportsx', 404, null],
    ['gerente', 'POST', '/reportsx', 403, SIN_REGLA],
    ['gerente', 'GET', '/user/profile/x', 403, SUPER],
    ['gerente', 'GET', '/cost/recetas', 403, RECETAS],
    ['empleado', 'GET', '/invoice/list', 200, null],
    ['empleado', 'POST', '/invoice/save', 403, SOLO_LECTURA],
    ['empleado', 'GET', '/permission/user/1', 403, SUPER],
  ];
  for (const [who, method, path, status, error] of casos) {
    const c = clientes[who];
    const r = await c.fetch(path, { method, headers: { 'x-csrf-token': c.cookies.get('kovra_csrf'), accept: 'application/json' } });
    assert.equal(r.status, status, `${who} ${method} ${path}`);
    if (error) assert.deepEqual(await r.json(), { error }, `${who} ${method} ${path}`);
  }
  // A browser asking for the same pages gets the refusal as a page of the
  // layout, in Spanish, not a JSON text.
  for (const [who, path, error] of [['jefa', '/permission/role/list', SUPER], ['gerente', '/cost/recetas', RECETAS]]) {
    const r = await clientes[who].fetch(path, { headers: { accept: 'text/html' } });
    assert.equal(r.status, 403, path);
    assert.match(r.headers.get('content-type'), /^text\/html/, path);
    const html = await r.text();
    assert.ok(html.includes(error) && html.includes('</html>'), path);
  }
  assert.match(srv.stdout, /AVISO permisos: ruta sin clasificar denegada: POST \/reportsx \(usuario gerente\)/);
  assert.doesNotMatch(srv.stdout, /ruta sin clasificar denegada: GET \/sin\/regla/);
});

test('a client without a session gets a plain answer, never the layout and its menu', async () => {
  for (const [method, path] of [['GET', '/webhooks/no-existe'], ['POST', '/webhooks/no-existe'], ['GET', '/webhooks/yummy']]) {
    const r = await fetch(srv.url + path, { method, redirect: 'manual' });
    const body = await r.text();
    assert.ok(r.status === 404 || r.status === 405, `${method} ${path}: ${r.status}`);
    assert.doesNotMatch(body, /<nav|sidebar|<html/i, `${method} ${path}`);
  }
  // Signed in, the same missing page is the layout's page with its way back.
  const c = await conToken(srv, 'admin', ADMIN_PASS);
  const r = await c.fetch('/webhooks/no-existe');
  assert.equal(r.status, 404);
  assert.match(await r.text(), /<\/html>/);
});

test('a legacy MD5 password logs in once and is then stored as bcrypt', async () => {
  const { r } = await loginPage(srv, 'mario', 'Viejo.2019');
  assert.equal(r.status, 302);
  assert.match(sqlite(srv.dir, "SELECT password FROM user_login WHERE username = 'mario'"), /^\$2[aby]\$10\$/);
  assert.equal((await loginPage(srv, 'mario', 'Viejo.2019')).r.status, 302);
  // The digest itself is no password.
  assert.match((await loginPage(srv, 'mario', md5('zjqViejo.2019'))).body, /Credenciales inválidas/);
});

test('an API-only account gets a session from neither login', async () => {
  sqlite(srv.dir, `
    INSERT INTO users (user_id, first_name, last_name, status, api_only) VALUES ('805','Robot','Api',1,1);
    INSERT INTO user_login (user_id, username, password, user_type, status) VALUES ('805','robot','Robot.805',2,1);
  `);
  const page = await loginPage(srv, 'robot', 'Robot.805');
  assert.equal(page.r.status, 200);
  assert.match(page.body, /Esta cuenta es solo para la API\. Use su clave en Authorization: Bearer\./);
  assert.ok(!page.c.cookies.get('vedero_session'));
  const sesiones = () => sqlite(srv.dir, "SELECT COUNT(*) FROM web_sessions WHERE username = 'robot'");
  const antes = sesiones();
  const api = await srv.fetch('/api/login', { method: 'POST', body: JSON.stringify({ username: 'robot', password: 'Robot.805' }) });
  assert.equal(api.status, 403);
  assert.deepEqual(await api.json(), { error: 'Esta cuenta es solo para la API. Use su clave en Authorization: Bearer.' });
  assert.equal(sesiones(), antes);
});
