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
    [{ codigo: 'NUL\u0000', nombre: 'Nulo', precio: '5' }, 'El campo «codigo» tiene un carácter de control (U+0000) que no se admite'],
    [{ codigo: 'ESC-1', nombre: 'Esc\u001b[31m', precio: '5' }, 'El campo «nombre» tiene un carácter de control (U+001B) que no se admite'],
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
  // Without a code: a generated one. The very same body again under its
  // Idempotency-Key writes nothing more and names the first product; without
  // a key it is another product (a catalogue create is no retry of a sale).
  const sinCodigo = { nombre: 'Té verde', precio: '3' };
  const conClave = (body) => fetch(srv.url + '/api/v1/productos', { method: 'POST', headers: { ...h, 'Idempotency-Key': 'te-verde' }, body: JSON.stringify(body) });
  const [, g1] = await j(await conClave(sinCodigo));
  assert.match(g1.codigo, /^[A-Z0-9]{8}$/);
  assert.deepEqual(await j(await conClave(sinCodigo)), [200, { ...g1, duplicado: true }]);
  assert.equal(q("SELECT COUNT(*) FROM product_information WHERE product_name = 'Té verde'"), '1');
  await api('POST', '/api/v1/productos', sinCodigo);
  assert.equal(q("SELECT COUNT(*) FROM product_information WHERE product_name = 'Té verde'"), '2');
  // "costo" is stored as sent, or refused with its reason.
  for (const [costo, motivo] of [['7,5', null], ['-5', 'el costo «-5» no puede ser negativo'], ['NaN', 'el costo «NaN» no es un número'],
    ['12,5,0', 'el costo «12,5,0» no es un número'], [7, 'el campo «costo» debe ser texto']]) {
    const [st, r] = await j(await api('POST', '/api/v1/productos', { codigo: `COSTO-${String(costo)}`, nombre: 'Con costo', precio: '9', costo }));
    if (motivo === null) {
      assert.equal(st, 200, JSON.stringify(r));
      assert.equal(q(`SELECT cost FROM product_information WHERE product_id = 'COSTO-${costo}'`), '7.5');
    } else {
      assert.equal(st, 400, JSON.stringify(r));
      assert.ok(r.error.includes(motivo), r.error);
    }
  }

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
  assert.deepEqual(await j(await api('GET', '/api/v1/productos')), [403, { error: 'Su rol no tiene el permiso «manage_product» o «create_product» (leer) en Roles y Permisos.' }]);
  assert.deepEqual(await j(await api('DELETE', '/api/v1/productos/API-1')), [403, { error: 'Su rol es de solo lectura: no puede eliminar en este módulo.' }]);
  q("UPDATE user_login SET user_type = 1 WHERE user_id = '61'");

  assert.deepEqual(await j(await api('DELETE', '/api/v1/productos/API-1')), [200, { status: 1 }]);
  assert.equal(q("SELECT COUNT(*) FROM product_information WHERE product_id = 'API-1'"), '0');
  assert.deepEqual(await j(await api('DELETE', '/api/v1/productos/API-1')), [404, { error: 'API: producto no encontrado' }]);
  assert.ok(Number(q("SELECT COUNT(*) FROM audit_log WHERE action IN ('api:post', 'api:put', 'api:delete')")) >= 6);
});

// Every API list goes on where its last page ended: following "next" gives
// each row once, in the list's order, until "next" is null; the first page
// is the list as it always was; a cursor the server did not write is
// refused. Rows are written with their keys in sorted order.
test('las listas de la API siguen con "next" hasta el final, cada fila una vez', async () => {
  const CL = 'kovra2_api_' + 'ef'.repeat(32);
  const hash = createHash('sha256').update(CL).digest('hex');
  q(`INSERT INTO users (user_id, last_name, first_name, status, api_enabled) VALUES ('62', 'Lista', 'API', 1, 1);
     INSERT INTO user_login (user_id, username, user_type, status) VALUES ('62', 'listas', 1, 1);
     INSERT INTO api_tokens (user_id, nombre, token_hash) VALUES ('62', 'listas', '${hash}');
     WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 60)
       INSERT INTO product_information (product_id, product_name, price, cost, status, item_type)
       SELECT 'L' || i, CASE WHEN i % 4 = 0 THEN 'Igual' ELSE 'Lista ' || (i * 37 % 61) END, '1', 0,
         CASE WHEN i = 7 THEN 0 ELSE 1 END, 'venta' FROM c;
     WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 230)
       INSERT INTO customer_information (customer_name, address2, status)
       SELECT CASE WHEN i % 50 = 0 THEN NULL WHEN i % 9 = 0 THEN 'Mismo <&>' ELSE 'Cliente ' || (i * 13 % 101) END, '', 1 FROM c;
     WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 430)
       INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, sales_by,
         invoice_details, status, payment_type, is_draft)
       SELECT 70000 + i, 70000 + i, (SELECT MIN(customer_id) FROM customer_information), '2026-03-01', i + 0.5, 0,
         i + 0.5, '1', '', 1, 1, 'no' FROM c;`);
  const h = { authorization: `Bearer ${CL}` };
  const get = async (path) => {
    const r = await fetch(srv.url + path, { headers: h });
    return [r.status, await r.text()];
  };
  // Walks a list from its first page; the keys of every row come sorted.
  const recorrer = async (ruta, sep) => {
    const filas = [];
    let [status, cuerpo] = await get(ruta);
    const primera = cuerpo;
    for (;;) {
      assert.equal(status, 200, cuerpo);
      const d = JSON.parse(cuerpo);
      assert.deepEqual(Object.keys(d), ['data', 'next', 'total']);
      assert.equal(d.total, d.data.length);
      for (const f of d.data) assert.deepEqual(Object.keys(f), [...Object.keys(f)].sort());
      filas.push(...d.data);
      if (d.next === null) break;
      [status, cuerpo] = await get(`${ruta}${sep}cursor=${encodeURIComponent(d.next)}`);
    }
    return { filas, primera: JSON.parse(primera) };
  };
  const productos = await recorrer('/api/v1/productos?limit=7', '&');
  const esperados = q("SELECT product_id FROM product_information WHERE status = 1 ORDER BY product_name, id").split('\n');
  assert.deepEqual(productos.filas.map((p) => p.codigo), esperados);
  assert.equal(productos.primera.data.length, 7);
  const clientes = await recorrer('/api/v1/clientes', '?');
  assert.deepEqual(clientes.filas.map((c) => String(c.id)),
    q('SELECT customer_id FROM customer_information WHERE status = 1 ORDER BY customer_name, customer_id').split('\n'));
  assert.equal(clientes.primera.data.length, 200);
  const facturas = await recorrer('/api/v1/facturas', '?');
  assert.deepEqual(facturas.filas.map((f) => String(f.id)),
    q('SELECT i.id FROM invoice i JOIN customer_information c ON c.customer_id = i.customer_id ORDER BY i.id DESC').split('\n'));
  assert.equal(facturas.primera.data.length, 200);
  const [, almacenes] = await get('/api/v1/almacenes');
  assert.equal(JSON.parse(almacenes).next, null);
  // Stock: 60 products in eight warehouses and without one (NULL and ''
  // are the same pair), more pairs than one page of 500 holds.
  q(`WITH RECURSIVE a(w) AS (SELECT 'A1' UNION ALL SELECT 'A2' UNION ALL SELECT 'A3' UNION ALL SELECT 'A4'
       UNION ALL SELECT 'A5' UNION ALL SELECT 'A6' UNION ALL SELECT 'A7' UNION ALL SELECT 'B' UNION ALL SELECT NULL
       UNION ALL SELECT '')
     INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, reference_type, reference_id, date,
       is_posted, posted_at, created_at)
     SELECT 'purchase', p.id, a.w, 3, 'prueba', 1, '2026-03-01', 1, '2026-03-01 10:00:00', '2026-03-01 10:00:00'
     FROM product_information p, a WHERE p.product_id LIKE 'L%';`);
  const stock = await recorrer('/api/v1/stock', '?');
  assert.deepEqual(stock.filas.map((f) => `${f.producto}|${f.almacen}|${f.cantidad}`),
    q(`SELECT product_id || '|' || warehouse_id || '|' || SUM(quantity + compensation) FROM stock_on_hand
       GROUP BY product_id, warehouse_id ORDER BY product_id, warehouse_id`).split('\n')
      .map((l) => l.replace(/[^|]*$/, (c) => String(Number(c)))));
  assert.equal(stock.primera.data.length, 500);
  assert.ok(stock.filas.some((f) => f.almacen === '' && f.cantidad === 6), 'sin almacén, los dos movimientos en un par');
  for (const ruta of ['/api/v1/facturas?cursor=abc', '/api/v1/facturas?cursor=0', '/api/v1/facturas?cursor=', '/api/v1/productos?cursor=zz.1',
    '/api/v1/productos?cursor=4142', '/api/v1/clientes?cursor=41.-3', '/api/v1/movimientos?cursor=1e3', '/api/v1/stock?cursor=zz.1', '/api/v1/stock?cursor=-.3',
    '/api/v1/stock?cursor=41'])
    assert.deepEqual(await get(ruta), [400, '{"error":"API: cursor inválido"}'], ruta);
  // A generic resource pages its route's list the same way. Rows added in
  // front of the cursor and rows removed behind it between two pages move
  // the list; the walk still gives each row of the start once, in order.
  q(`WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 250)
       INSERT INTO product_service (service_name, description, charge) SELECT 'Servicio ' || (i % 7), 'igual', 5 FROM c;`);
  const servicios = q('SELECT service_id FROM product_service ORDER BY service_id DESC').split('\n');
  let [stS, cuerpoS] = await get('/api/v1/servicios?length=37&draw=3');
  const vistos = [];
  for (let pagina = 0; ; pagina++) {
    assert.equal(stS, 200, cuerpoS);
    const d = JSON.parse(cuerpoS);
    assert.deepEqual(Object.keys(d), ['data', 'draw', 'next', 'recordsFiltered', 'recordsTotal']);
    if (pagina === 0) assert.deepEqual([d.data.length, d.draw, d.recordsTotal], [37, 3, 250]);
    vistos.push(...d.data.map((f) => String(f.id)));
    if (pagina === 1)
      q(`INSERT INTO product_service (service_name, description, charge) VALUES ('Nuevo', 'a', 1), ('Nuevo', 'b', 1), ('Nuevo', 'c', 1);
         DELETE FROM product_service WHERE service_id = ${servicios[3]};`);
    if (d.next === null) break;
    [stS, cuerpoS] = await get(`/api/v1/servicios?length=37&draw=3&cursor=${encodeURIComponent(d.next)}`);
  }
  assert.deepEqual(vistos, servicios);
  for (const ruta of ['/api/v1/servicios?cursor=abc', '/api/v1/servicios?cursor=0.0123456789abcdef',
    '/api/v1/servicios?cursor=5.0123456789abcdeg', '/api/v1/servicios?cursor=5.0123', '/api/v1/servicios?cursor=5.0000000000000000'])
    assert.deepEqual(await get(ruta), [400, '{"error":"API: cursor inválido"}'], ruta);
  // An invoice looked up by its number or its row id, both through indexes;
  // a text that is no number the database writes finds nothing.
  const fila = q("SELECT id || '|' || invoice_id FROM invoice WHERE invoice_id = 70007").split('|');
  for (const clave of [fila[0], fila[1]]) {
    const [st, cuerpo] = await get(`/api/v1/facturas/${clave}`);
    assert.equal(st, 200);
    assert.equal(JSON.parse(cuerpo).invoice_id, 70007);
  }
  assert.equal((await get('/api/v1/facturas/070007'))[0], 404);
});
