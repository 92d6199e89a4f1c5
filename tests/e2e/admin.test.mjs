// The administration screens over HTTP: roles and the reserved level, the
// rights matrix reaching a user's menu on the next request, the password
// change, the last administrator, and the settings images.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, existsSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { startServer } from './harness.mjs';
import { entrar } from './pages-support.mjs';

const RESERVADO = 'el rol de super administrador está reservado: se crea solo en la instalación y su credencial se ' +
  'restablece con el binario en modo --setup';
const PNG = Buffer.from('89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d4944415478da63f8cfc0f01f0005000201' +
  'a5f6cb5b0000000049454e44ae426082', 'hex');

let srv, master;

before(async () => {
  srv = await startServer();
  master = await entrar(srv.url, 'admin', 'tovik482');
});
after(async () => { await srv?.stop(); });

function postar(c, path, campos) {
  return c.fetch(path, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': c.cookies.get('kovra_csrf') },
    body: new URLSearchParams(campos).toString(),
  });
}
async function json(res) { return { status: res.status, body: await res.json() }; }
async function roles() { return (await (await master.fetch('/role/list/data')).json()); }
async function menu(c) {
  const html = await (await c.fetch('/home')).text();
  return [...html.matchAll(/<span class="menu-label">([^<]*)<\/span>/g)].map((m) => m[1]);
}

test('un rol de nivel Master se rechaza y uno "supervisor" se guarda como employee', async () => {
  assert.deepEqual(await json(await postar(master, '/role/save', { type: 'X', level: 'Master' })),
    { status: 403, body: { error: RESERVADO } });
  assert.deepEqual(await json(await postar(master, '/role/save', { type: 'Supervisores', level: 'supervisor' })),
    { status: 200, body: { status: 1, msg: 'Rol guardado', redirect: '/role/list' } });
  const r = (await roles()).find((x) => x.type === 'Supervisores');
  assert.equal(r.level, 'employee');
  // The reserved role cannot be edited, given a matrix or deleted.
  assert.equal((await postar(master, '/role/save', { id: '1', type: 'X', level: 'admin' })).status, 403);
  assert.equal((await postar(master, '/role/permissions', { role_id: '1' })).status, 403);
  assert.equal((await postar(master, '/role/delete/1', {})).status, 403);
  assert.equal((await master.fetch('/role/permissions/1')).status, 403);
});

test('la matriz guarda exactamente lo marcado y el menú del usuario cambia en la siguiente petición', async () => {
  await postar(master, '/role/save', { type: 'Ventas', level: 'manager' });
  const rol = (await roles()).find((x) => x.type === 'Ventas');
  assert.equal((await json(await postar(master, '/user/save', {
    first_name: 'Vera', username: 'vera', password: 'clave1234', user_type: '2', role_id: String(rol.id),
  }))).status, 200);
  const vera = await entrar(srv.url, 'vera', 'clave1234');
  assert.ok(!(await menu(vera)).includes('Software'));
  assert.equal((await vera.fetch('/settings')).status, 403);

  // Read on the settings screens, as the page posts it (unticked boxes as 0).
  const page = await (await master.fetch(`/role/permissions/${rol.id}`)).text();
  const subs = [...page.matchAll(/name="sub_module_id" value="(\d+)"/g)].map((m) => m[1]);
  const setting = page.match(/<tr data-sub="(\d+)">\s*<td>setting</)[1];
  const campos = new URLSearchParams({ role_id: String(rol.id), action: 'save' });
  for (const id of subs) {
    for (const a of ['create', 'read', 'update', 'delete']) {
      if (id === setting && a === 'read') campos.append(`${a}_${id}`, '1');
      campos.append(`${a}_${id}`, '0');
    }
    campos.append('sub_module_id', id);
  }
  const r = await json(await postar(master, '/role/permissions', campos));
  assert.equal(r.status, 200);
  assert.equal(r.body.msg, 'Permisos guardados');
  const marcado = await (await master.fetch(`/role/permissions/${rol.id}`)).text();
  const marcas = [...marcado.matchAll(/<input type="checkbox" name="(\w+)_(\d+)" value="1" checked>/g)].map((m) => `${m[1]}_${m[2]}`);
  assert.deepEqual(marcas, [`read_${setting}`]);

  const visto = await menu(vera);
  assert.ok(visto.includes('Software') && visto.includes('Empresa') && visto.includes('Moneda'), visto.join(','));
  assert.ok(!visto.includes('Usuarios') && !visto.includes('Roles y Permisos'), visto.join(','));
  assert.equal((await vera.fetch('/settings')).status, 200);

  // Taken away again: gone on the next request.
  await postar(master, '/role/permissions', { role_id: String(rol.id), sub_module_id: setting, [`read_${setting}`]: '0' });
  assert.ok(!(await menu(vera)).includes('Software'));
});

test('el cambio de contraseña aplica la regla antes de la clave actual y cierra las sesiones', async () => {
  await postar(master, '/user/save', { first_name: 'Pablo', username: 'pablo', password: 'clave1234', user_type: '3' });
  const pablo = await entrar(srv.url, 'pablo', 'clave1234');
  assert.deepEqual(await json(await postar(pablo, '/user/change-password', { current_password: 'mala', new_password: 'abc1' })),
    { status: 400, body: { error: 'La contraseña debe tener al menos 8 caracteres' } });
  assert.deepEqual(await json(await postar(pablo, '/user/change-password', { current_password: 'mala', new_password: 'abcdefg1' })),
    { status: 400, body: { error: 'Contraseña actual incorrecta' } });
  const ok = await json(await postar(pablo, '/user/change-password', { current_password: 'clave1234', new_password: 'nueva2026' }));
  assert.equal(ok.status, 200);
  assert.equal(ok.body.msg, 'Contraseña actualizada. Por seguridad se cerraron sus sesiones: vuelva a iniciar sesión.');
  const tras = await pablo.fetch('/home');
  assert.equal(tras.status, 302);
  assert.match(tras.headers.get('location'), /^\/login/);
  await entrar(srv.url, 'pablo', 'nueva2026');
});

test('el último administrador no se degrada ni se elimina', async () => {
  await postar(master, '/user/save', { first_name: 'Jefa', username: 'jefa', password: 'clave1234', user_type: '1' });
  const lista = (await (await master.fetch('/user/list/data')).json()).data;
  const jefa = lista.find((u) => u.username === 'jefa');
  assert.equal(jefa.level, 'admin');
  const msg = { error: 'Debe existir al menos un administrador en la empresa' };
  assert.deepEqual(await json(await postar(master, `/user/delete/${jefa.id}`, {})), { status: 400, body: msg });
  assert.deepEqual(await json(await postar(master, '/user/save', { user_id: jefa.id, first_name: 'Jefa', username: 'jefa', user_type: '2' })),
    { status: 400, body: msg });
  // With a second administrator the first may go.
  await postar(master, '/user/save', { first_name: 'Otra', username: 'otra', password: 'clave1234', user_type: '1' });
  assert.equal((await postar(master, `/user/delete/${jefa.id}`, {})).status, 200);
});

test('un logo sin extensión se rechaza y un favicon rechazado no deja archivo ni cambios', async () => {
  const enviar = (archivos) => {
    const fd = new FormData();
    fd.append('currency', '€');
    fd.append('timezone', 'UTC');
    fd.append('language', 'spanish');
    fd.append('footer_text', 'otro pie');
    for (const [campo, nombre, datos] of archivos) fd.append(campo, new Blob([datos]), nombre);
    return master.fetch('/settings/save', { method: 'POST', headers: { 'x-csrf-token': master.cookies.get('kovra_csrf') }, body: fd });
  };
  const archivos = () => {
    const base = join(srv.dir, 'uploads');
    if (!existsSync(base)) return [];
    const out = [];
    const walk = (d) => { for (const n of readdirSync(d)) { const p = join(d, n); if (statSync(p).isDirectory()) walk(p); else out.push(p); } };
    walk(base);
    return out;
  };
  // The page as shown, less its one-time submission value (new on every render).
  const pagina = async () => (await (await master.fetch('/settings')).text())
    .replace(/<meta name="kovra-unavez" content="[0-9a-f]*">/, '');
  const antes = await pagina();
  assert.deepEqual(await json(await enviar([['logo', 'logo', PNG]])), {
    status: 400, body: { error: 'Extensión no permitida "" en "logo". Formatos válidos: jpg, jpeg, png, gif, webp, ico' } });
  assert.deepEqual(await json(await enviar([['logo', 'logo.png', PNG], ['favicon', 'icono.bmp', PNG]])), {
    status: 400, body: { error: 'Extensión no permitida ".bmp" en "favicon". Formatos válidos: jpg, jpeg, png, gif, webp, ico' } });
  assert.deepEqual(archivos(), []);
  assert.equal(await pagina(), antes);

  // A valid logo is stored under the company's folder and shown at once.
  const ok = await json(await enviar([['logo', 'LOGO.PNG', PNG]]));
  assert.equal(ok.status, 200);
  const guardados = archivos();
  assert.equal(guardados.length, 1);
  assert.match(guardados[0], /uploads\/EMP[0-9A-F]{16}\/logo\/[0-9a-f]{32}\.png$/);
  assert.ok((await (await master.fetch('/settings')).text()).includes(guardados[0].slice(srv.dir.length + 1)));
});
