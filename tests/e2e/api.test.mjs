// The JSON API's key check from outside: a key stored only as its hash,
// the identity route, the refusals, and a revocation that holds from the
// very next call.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { startServer, sqlite } from './harness.mjs';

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
