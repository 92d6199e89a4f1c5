// The backups a user makes from the browser: a zip archive of the database
// that brings the same data back when put in place of the database file,
// the SQL-text dump and its download checks, and who may archive every
// company at once.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, sqlite, tempDir, Client } from './harness.mjs';

const PASSWORD = 'tovik482';

async function login(srv, username) {
  const c = new Client(srv.url);
  const r = await c.fetch('/login', {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: `username=${username}&password=${PASSWORD}`,
  });
  assert.equal(r.status, 302, `login de ${username}`);
  await c.fetch('/home'); // hands out the anti-forgery cookie
  return c;
}

function post(c, path, body = '') {
  return c.fetch(path, {
    method: 'POST',
    headers: { 'X-CSRF-Token': c.cookies.get('kovra_csrf'), 'content-type': 'application/json' },
    body,
  });
}

// Users of the levels employee and manager (the manager with every grant on
// the settings and backup screens), with the administrator's password, added while the
// server is stopped.
function addUsers(dir) {
  sqlite(dir, `
    INSERT INTO sec_role (type, level) VALUES ('Empleado', 'employee'), ('Gerente', 'manager');
    INSERT INTO user_login (user_id, username, password, user_type, status)
      SELECT '901', 'empleado', password, 2, 1 FROM user_login WHERE username = 'admin';
    INSERT INTO user_login (user_id, username, password, user_type, status)
      SELECT '902', 'gerente', password, 2, 1 FROM user_login WHERE username = 'admin';
    INSERT INTO users (user_id, last_name, first_name, status) VALUES ('901', 'E', 'E', 1), ('902', 'G', 'G', 1);
    INSERT INTO sec_userrole (user_id, roleid, createby, createdate)
      SELECT '901', id, '1', '2026-01-01 00:00:00' FROM sec_role WHERE level = 'employee';
    INSERT INTO sec_userrole (user_id, roleid, createby, createdate)
      SELECT '902', id, '1', '2026-01-01 00:00:00' FROM sec_role WHERE level = 'manager';
    INSERT INTO role_permission (fk_module_id, role_id, "create", "read", "update", "delete")
      SELECT m.id, r.id, 1, 1, 1, 1 FROM sec_role r, sub_module m
      WHERE r.level = 'manager' AND m.directory IN ('setting', 'backup');`);
}

let srv;
before(async () => {
  const first = await startServer();
  await first.stop('SIGTERM', { keepDir: true });
  addUsers(first.dir);
  srv = await startServer({ dir: first.dir });
});
after(async () => { await srv?.stop(); });

test('a manual archive restored into an empty folder starts with the same data', async () => {
  const admin = await login(srv, 'admin');
  // A change the archive must carry: a menu entry moved and a saved copy.
  let r = await post(admin, '/config/menu/move', JSON.stringify({ id: 281, parent_id: 0 }));
  assert.equal(r.status, 200, await r.text());
  r = await post(admin, '/settings/database/backup');
  const made = await r.json();
  assert.equal(made.status, 1, JSON.stringify(made));
  const before = await (await admin.fetch('/config/menu/data')).json();

  const list = await (await admin.fetch('/settings/database/backups')).json();
  assert.equal(list.data.length, 1);
  assert.match(list.data[0].file, /^default_\d{4}-\d\d-\d\d_\d{6}\.zip$/);
  const archive = join(srv.dir, 'backup', list.data[0].file);
  const entries = execFileSync('unzip', ['-Z1', archive], { encoding: 'utf8' }).trim().split('\n');
  assert.deepEqual(entries.slice(0, 2), ['manifest.txt', 'empresa.sqlite3']);

  // As the manifest says: the database file put in place, then a start.
  const dir = tempDir();
  mkdirSync(join(dir, 'data'));
  execFileSync('unzip', ['-o', '-q', archive, 'empresa.sqlite3', '-d', join(dir, 'data')]);
  const restored = await startServer({ dir });
  try {
    const again = await login(restored, 'admin');
    const after = await (await again.fetch('/config/menu/data')).json();
    assert.deepEqual(after, before);
    assert.equal(sqlite(dir, 'SELECT COUNT(*) FROM menu_backup'), sqlite(srv.dir, 'SELECT COUNT(*) FROM menu_backup'));
    assert.equal(sqlite(dir, "SELECT COUNT(*) FROM user_login WHERE username IN ('empleado','gerente')"), '2');
  } finally {
    await restored.stop();
  }
});

// The restore drill: a company with uploaded files (a user photo through
// its screen, a supplier document received in the purchases inbox folder),
// backed up from the page, restored into a new folder as the manifest says
// (the database file, the uploads folder, the master key kept beside the
// archives): every table holds the same rows and every uploaded file the
// same bytes, and the restored server serves the photo.
test('restore drill: every table and every uploaded file come back identical', async () => {
  const orig = await startServer();
  const tablas = (d) => sqlite(d, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name")
    .trim().split('\n');
  const volcar = (d, t) => sqlite(d, `SELECT * FROM "${t}" ORDER BY rowid`);
  const archivos = (raiz) => (existsSync(raiz) ? readdirSync(raiz, { recursive: true }) : [])
    .map(String).filter((p) => statSync(join(raiz, p)).isFile()).sort();
  let restaurado;
  try {
    const admin = await login(orig, 'admin');
    const jpeg = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 0x10, 0x4a, 0x46, 0x49, 0x46, 0, 1, 2, 3]);
    const f = new FormData();
    f.append('user_id', '1');
    f.append('photo', new Blob([jpeg], { type: 'image/jpeg' }), 'yo.jpg');
    const subida = await admin.fetch('/user/photo/save', { method: 'POST', headers: { 'X-CSRF-Token': admin.cookies.get('kovra_csrf') }, body: f });
    assert.equal(subida.status, 200, await subida.clone().text());
    const foto = (await subida.json()).photo;
    const empresa = readdirSync(join(orig.dir, 'uploads')).find((n) => n.startsWith('EMP'));
    mkdirSync(join(orig.dir, 'uploads', empresa, 'documentos', 'recibidos'), { recursive: true });
    writeFileSync(join(orig.dir, 'uploads', empresa, 'documentos', 'recibidos', 'factura-proveedor.xml'), '<factura numero="77"/>');

    const hecho = await (await post(admin, '/settings/database/backup')).json();
    assert.equal(hecho.status, 1, JSON.stringify(hecho));
    const nombre = /default_\d{4}-\d\d-\d\d_\d{6}\.zip/.exec(hecho.msg)[0];
    await orig.stop('SIGTERM', { keepDir: true });
    const archivo = join(orig.dir, 'backup', nombre);
    const manifiesto = execFileSync('unzip', ['-p', archivo, 'manifest.txt'], { encoding: 'utf8' });
    assert.match(manifiesto, /^uploads: 2 archivos bajo uploads\//m);
    assert.match(manifiesto, /^restore: con Kovra2 detenido, ejecute kovra2 --restaurar <este archivo> .*guarda aparte la base, su diario de escrituras \(data\/escrituras\/\) y uploads\/ actuales/m);

    // The files put in place by hand in a new folder, where no journal of
    // later work lies beside them.
    const dir = tempDir();
    mkdirSync(join(dir, 'data'));
    execFileSync('unzip', ['-o', '-q', archivo, 'empresa.sqlite3', '-d', join(dir, 'data')]);
    execFileSync('unzip', ['-o', '-q', archivo, 'uploads/*', '-d', dir]);
    copyFileSync(join(orig.dir, 'data', 'master.key'), join(dir, 'data', 'master.key'));

    // Every table, row for row, before the restored server writes anything.
    assert.deepEqual(tablas(dir), tablas(orig.dir));
    const distintas = tablas(orig.dir).filter((t) => volcar(dir, t) !== volcar(orig.dir, t));
    assert.deepEqual(distintas, [], 'tablas que difieren tras restaurar');
    // Every uploaded file, byte for byte.
    const subidas = archivos(join(orig.dir, 'uploads'));
    assert.ok(subidas.length >= 2, subidas.join(', '));
    assert.deepEqual(archivos(join(dir, 'uploads')), subidas);
    for (const p of subidas)
      assert.ok(readFileSync(join(dir, 'uploads', p)).equals(readFileSync(join(orig.dir, 'uploads', p))), p);

    restaurado = await startServer({ dir });
    const otra = await login(restaurado, 'admin');
    const servida = await otra.fetch('/' + foto.replace(/^\//, ''));
    assert.equal(servida.status, 200);
    assert.ok(Buffer.from(await servida.arrayBuffer()).equals(jpeg));
  } finally {
    await restaurado?.stop();
    await orig.stop();
  }
});

test('run-all is refused to an employee and to a manager, done for the administrator', async () => {
  // The employee is stopped by the permission layer (read only); the
  // manager passes it with the grant and is refused by the route itself.
  for (const [user, error] of [
    ['empleado', 'Su rol es de solo lectura: no puede crear en este módulo.'],
    ['gerente', 'Solo el administrador puede respaldar todas las empresas'],
  ]) {
    const c = await login(srv, user);
    const r = await post(c, '/settings/database/backup/run-all');
    assert.equal(r.status, 403, user);
    assert.deepEqual(await r.json(), { error }, user);
  }
  const folder = join(srv.dir, 'backup');
  assert.deepEqual(existsSync(folder) ? readdirSync(folder).filter((n) => n.includes('AUTO')) : [], []);
  const admin = await login(srv, 'admin');
  const r = await post(admin, '/settings/database/backup/run-all');
  assert.deepEqual(await r.json(), { creados: 1, dir: 'backup', status: 1 });
  const autos = readdirSync(join(srv.dir, 'backup')).filter((n) => /^default_AUTO_.*\.zip$/.test(n));
  assert.equal(autos.length, 1);
  const status = await (await admin.fetch('/settings/database/backup/status')).json();
  assert.equal(status.auto_last.verified, true);
});

test('SQL dumps: made, listed, downloaded; bad and unknown names refused', async () => {
  const admin = await login(srv, 'admin');
  const made = await (await post(admin, '/settings/backup/run')).json();
  assert.equal(made.status, 1);
  assert.match(made.file, /^backup_default_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d(_\d+)?\.sql$/);
  assert.equal(made.path, '/data/backup/' + made.file);

  const page = await (await admin.fetch('/settings/backup')).text();
  assert.ok(page.includes(made.file));

  const dl = await admin.fetch(made.path);
  assert.equal(dl.status, 200);
  assert.equal(dl.headers.get('content-type'), 'application/sql; charset=utf-8');
  assert.equal(dl.headers.get('content-disposition'), `attachment; filename="${made.file}"; filename*=UTF-8''${encodeURIComponent(made.file)}`);
  const text = await dl.text();
  assert.match(text, /^-- Kovra backup \d{4}-\d\d-\d\d \d\d:\d\d:\d\d empresa default\n/);
  assert.ok(text.includes('menu_backup'), 'the dump holds the tables');

  for (const [name, status, error] of [
    ['..%2Fempresa.sqlite3', 400, 'archivo inválido'],
    ['a..b', 400, 'archivo inválido'],
    ['%5Cx.sql', 400, 'archivo inválido'],
    ['nada.sql', 404, 'backup no encontrado'],
  ]) {
    const r = await admin.fetch('/data/backup/' + name);
    assert.equal(r.status, status, name);
    assert.deepEqual(await r.json(), { error }, name);
  }
});
