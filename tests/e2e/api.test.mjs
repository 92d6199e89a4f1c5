// The JSON API's key check from outside: a key stored only as its hash,
// the identity route, the refusals, and a revocation that holds from the
// very next call.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';

let srv;
const q = (sql) => sqlite(srv.dir, sql);
const CLAVE = 'kovra2_api_' + 'ab'.repeat(32);

before(async () => {
  srv = await startServer();
  const hash = createHash('sha256').update(CLAVE).digest('hex');
  q(`INSERT INTO users (user_id, last_name, first_name, status, api_enabled) VALUES ('60', 'Tienda', 'Web', 1, 1);
     INSERT INTO user_login (user_id, username, user_type, status) VALUES ('60', 'tienda', 0, 1);
     INSERT INTO api_tokens (user_id, nombre, token_hash) VALUES ('60', 'web', '${hash}');`);
});
after(async () => { await srv?.stop(); });

const verificar = (headers) => fetch(srv.url + '/api/v1/auth/verify', { headers });

test('la clave identifica a su usuario; sin clave, con otra o revocada, 401', async () => {
  const ok = await verificar({ authorization: `Bearer ${CLAVE}` });
  assert.equal(ok.status, 200);
  assert.deepEqual(await ok.json(),
    { api_only: false, expires_at: '0001-01-01T00:00:00Z', level: 'employee', user_id: '60', username: 'tienda' });
  assert.equal((await verificar({ 'x-api-key': CLAVE })).status, 200);
  assert.equal(q("SELECT COUNT(*) FROM api_tokens WHERE token_hash = '" + CLAVE + "'"), '0', 'la clave no se guarda en claro');

  const sin = await verificar({});
  assert.equal(sin.status, 401);
  assert.deepEqual(await sin.json(), { error: 'API: envíe Authorization: Bearer <token>' });
  const otra = await verificar({ authorization: `Bearer ${CLAVE.slice(0, -1)}0` });
  assert.deepEqual([otra.status, await otra.json()], [401, { error: 'API: clave inválida, revocada o caducada' }]);

  q("UPDATE api_tokens SET revoked = 1");
  const revocada = await verificar({ authorization: `Bearer ${CLAVE}` });
  assert.deepEqual([revocada.status, await revocada.json()], [401, { error: 'API: clave inválida, revocada o caducada' }]);
});

function postar(c, path, campos, conToken = true) {
  const headers = { 'content-type': 'application/x-www-form-urlencoded' };
  if (conToken) headers['x-csrf-token'] = c.cookies.get('kovra_csrf');
  return c.fetch(path, { method: 'POST', headers, body: new URLSearchParams(campos).toString() });
}

test('el panel: acceso a la API, una clave mostrada una sola vez y revocada en la siguiente llamada', async () => {
  const admin = await entrar(srv.url, 'admin', 'tovik482');
  const uid = q("SELECT user_id FROM user_login WHERE username = 'admin'");
  const sinToken = await postar(admin, '/api/panel/tokens/crear', { nombre: 'x' }, false);
  assert.deepEqual([sinToken.status, await sinToken.json()], [403, { error: 'Token de seguridad inválido. Recargue la página.' }]);
  const bloqueada = await postar(admin, '/api/panel/tokens/crear', { nombre: 'x' });
  assert.deepEqual([bloqueada.status, await bloqueada.json()], [400, { error: 'ese usuario no tiene habilitada la API' }]);

  for (const [ttl, guardado] of [['0', '720'], ['9000', '8784'], ['x', '720'], ['48', '48']]) {
    const g = await postar(admin, '/api/panel/usuarios/guardar', { user_id: uid, api_enabled: '1', api_ttl_horas: ttl });
    assert.deepEqual(await g.json(), { status: 1 });
    assert.equal(q(`SELECT api_ttl_horas FROM users WHERE user_id = '${uid}'`), guardado, ttl);
  }
  const creada = await postar(admin, '/api/panel/tokens/crear', { nombre: 'Tienda web ' + 'á'.repeat(100) });
  assert.equal(creada.status, 200);
  const { token, expires_at: expira } = await creada.json();
  assert.match(token, /^kovra2_api_[0-9a-f]{64}$/);
  assert.match(expira, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d-04:00$/);
  // Only the hash is kept, with the 48-hour lifetime; the label is cut to 80 characters.
  const hash = createHash('sha256').update(token).digest('hex');
  assert.equal(q(`SELECT COUNT(*) FROM api_tokens WHERE token_hash = '${hash}'`), '1');
  assert.equal(q(`SELECT COUNT(*) FROM api_tokens WHERE token_hash = '${token}' OR nombre = '${token}'`), '0');
  assert.equal(q(`SELECT COUNT(*) FROM audit_log WHERE new_value LIKE '%${token.slice(11, 30)}%'`), '0', 'la clave no va a la auditoría');
  assert.equal(q(`SELECT length(nombre) FROM api_tokens WHERE token_hash = '${hash}'`), '80');

  const ok = await verificar({ authorization: `Bearer ${token}` });
  assert.equal(ok.status, 200);
  assert.equal((await ok.json()).username, 'admin');

  const id = q(`SELECT id FROM api_tokens WHERE token_hash = '${hash}'`);
  const rev = await postar(admin, '/api/panel/tokens/revocar', { id });
  assert.deepEqual(await rev.json(), { status: 1 });
  assert.equal((await verificar({ authorization: `Bearer ${token}` })).status, 401);
  const nada = await postar(admin, '/api/panel/tokens/revocar', { id: '999999' });
  assert.deepEqual([nada.status, await nada.json()], [404, { error: 'no se encontró la clave' }]);
});

test('el panel y el manual son páginas de sesión; el manual muestra lo que el rol alcanza', async () => {
  const sin = await fetch(srv.url + '/api/panel', { redirect: 'manual', headers: { accept: 'text/html' } });
  assert.equal(sin.status, 302);
  assert.match(sin.headers.get('location'), /^\/login/);
  const admin = await entrar(srv.url, 'admin', 'tovik482');
  const panel = await admin.fetch('/api/panel');
  assert.equal(panel.status, 200);
  const html = await panel.text();
  assert.match(html, /API — claves y acceso/);
  assert.match(html, /id="apiUsuarios"/);
  const docs = await (await admin.fetch('/api/docs')).text();
  assert.match(docs, /Manual de la API/);
  assert.match(docs, /Authorization: Bearer kovra2_api_…/);
  for (const seccion of ['Identidad', 'Productos', 'Clientes', 'Proveedores', 'Almacenes', 'Inventario', 'Facturación'])
    assert.match(docs, new RegExp(`<h4>${seccion}</h4>`));
  // The 27 fixed endpoints and the 84 of the generic resources.
  assert.equal((docs.match(/<code>\/api\/v1\//g) || []).length, 111);
});

test('productos por la API: crear, leer, actualizar, repetir sin duplicar, permisos y borrar', async () => {
  const CL = 'kovra2_api_' + 'cd'.repeat(32);
  const hash = createHash('sha256').update(CL).digest('hex');
  q(`INSERT INTO users (user_id, last_name, first_name, status, api_enabled) VALUES ('61', 'Admin', 'API', 1, 1);
     INSERT INTO user_login (user_id, username, user_type, status) VALUES ('61', 'integrador', 1, 1);
     INSERT INTO api_tokens (user_id, nombre, token_hash) VALUES ('61', 'erp', '${hash}');`);
  const h = { authorization: `Bearer ${CL}`, 'content-type': 'application/json' };
  const api = (method, path, body) => fetch(srv.url + path, { method, headers: h, body: body === undefined ? undefined : (typeof body === 'string' ? body : JSON.stringify(body)) });
  const j = async (res) => [res.status, await res.json()];

  const nuevo = { codigo: 'API-1', nombre: 'Café molido', precio: '12,50', iva: '16', categoria: 'Desde la API' };
  const [st1, c1] = await j(await api('POST', '/api/v1/productos', nuevo));
  assert.equal(st1, 200);
  assert.equal(c1.codigo, 'API-1');
  assert.equal(q("SELECT price || '|' || tax || '|' || (SELECT category_name FROM product_category WHERE category_id = p.category_id) FROM product_information p WHERE product_id = 'API-1'"), '12.5|16.0|Desde la API');
  // The same create again: the code exists now.
  assert.deepEqual(await j(await api('POST', '/api/v1/productos', nuevo)), [409, { error: 'API: ya existe un producto con ese código; use PUT para actualizarlo' }]);
  // A price sent as a number is not accepted.
  const [stN, cN] = await j(await api('POST', '/api/v1/productos', { nombre: 'X', precio: 5 }));
  assert.equal(stN, 400);
  assert.match(cN.error, /^API: JSON inválido: /);
  assert.deepEqual(await j(await api('POST', '/api/v1/productos', { nombre: '' })), [400, { error: 'API: datos de producto incompletos o inválidos: el nombre es obligatorio' }]);
  // A negative price or cost and a code with a control character are
  // refused with the reason, and nothing is stored.
  const productos = q('SELECT COUNT(*) FROM product_information');
  for (const [cuerpo, motivo] of [
    [{ codigo: 'NEG-1', nombre: 'Negativo', precio: '-5' }, 'el precio «-5» no puede ser negativo'],
    [{ codigo: 'NEG-2', nombre: 'Dólar', precio: '5', precio_usd: '-1' }, 'el precio USD «-1» no puede ser negativo'],
    [{ codigo: 'NUL\u0000', nombre: 'Nulo', precio: '5' }, 'el campo «codigo» tiene caracteres de control'],
    [{ codigo: 'ESC-1', nombre: 'Esc\u001b[31m', precio: '5' }, 'el campo «nombre» tiene caracteres de control'],
  ]) {
    const [st, r] = await j(await api('POST', '/api/v1/productos', cuerpo));
    assert.equal(st, 400, JSON.stringify(cuerpo));
    assert.ok(r.error.includes(motivo), r.error);
  }
  assert.equal(q('SELECT COUNT(*) FROM product_information'), productos);
  // A body over the limit is refused whole, with its limit.
  const grande = await fetch(srv.url + '/api/v1/productos', {
    method: 'POST', headers: h,
    body: JSON.stringify({ nombre: 'x'.repeat(20 << 20), precio: '1' }),
  });
  assert.deepEqual([grande.status, await grande.json()], [413, { error: 'API: el cuerpo supera el máximo de 1048576 bytes (1 MiB)' }]);
  // Without a code: a generated one; the very same body again writes nothing more.
  const sinCodigo = { nombre: 'Té verde', precio: '3' };
  const [, g1] = await j(await api('POST', '/api/v1/productos', sinCodigo));
  assert.match(g1.codigo, /^[A-Z0-9]{8}$/);
  await api('POST', '/api/v1/productos', sinCodigo);
  assert.equal(q("SELECT COUNT(*) FROM product_information WHERE product_name = 'Té verde'"), '1');

  // PUT with only a price keeps everything else, VAT and category included.
  assert.equal((await api('PUT', '/api/v1/productos/API-1', { precio: '13' })).status, 200);
  assert.equal(q("SELECT price || '|' || tax || '|' || product_name FROM product_information WHERE product_id = 'API-1'"), '13|16.0|Café molido');
  const id = q("SELECT id FROM product_information WHERE product_id = 'API-1'");
  assert.deepEqual(await j(await api('GET', `/api/v1/productos/${id}`)), [200, { codigo: 'API-1', nombre: 'Café molido' }]);
  const [stL, lista] = await j(await api('GET', '/api/v1/productos?limit=abc'));
  assert.equal(stL, 200);
  assert.equal(lista.total, lista.data.length);
  assert.ok(lista.data.some((p) => p.codigo === 'API-1' && p.precio === '13'));

  // An employee without grants: no list, and never a write.
  q("UPDATE user_login SET user_type = 0 WHERE user_id = '61'");
  assert.deepEqual(await j(await api('GET', '/api/v1/productos')), [403, { error: 'API: su rol no tiene permiso para esta acción' }]);
  assert.deepEqual(await j(await api('DELETE', '/api/v1/productos/API-1')), [403, { error: 'API: su rol es de solo lectura en este módulo' }]);
  q("UPDATE user_login SET user_type = 1 WHERE user_id = '61'");

  assert.deepEqual(await j(await api('DELETE', '/api/v1/productos/API-1')), [200, { status: 1 }]);
  assert.equal(q("SELECT COUNT(*) FROM product_information WHERE product_id = 'API-1'"), '0');
  assert.deepEqual(await j(await api('DELETE', '/api/v1/productos/API-1')), [404, { error: 'API: producto no encontrado' }]);
  assert.ok(Number(q("SELECT COUNT(*) FROM audit_log WHERE action IN ('api:post', 'api:put', 'api:delete')")) >= 6);
});
