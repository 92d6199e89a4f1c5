// A product write of the JSON API survives a crash: every acknowledged
// create is stored once, and one sent again after the restart (same method,
// path and body, so the same idempotency key) is not stored twice.
import { test } from 'node:test';
import { createHash } from 'node:crypto';
import { probarCaida } from './crash.mjs';
import { BIN, sqlite } from './harness.mjs';

const CLAVE = 'kovra2_api_' + 'ef'.repeat(32);

test('POST /api/v1/productos sobrevive a una caída', () => probarCaida({
  bin: BIN,
  preparar: async ({ srv }) => {
    const hash = createHash('sha256').update(CLAVE).digest('hex');
    sqlite(srv.dir, `INSERT INTO users (user_id, last_name, first_name, status, api_enabled) VALUES ('62', 'Caída', 'API', 1, 1);
      INSERT INTO user_login (user_id, username, user_type, status) VALUES ('62', 'caida', 1, 1);
      INSERT INTO api_tokens (user_id, nombre, token_hash) VALUES ('62', 'c', '${hash}');`);
  },
  peticion: (i) => ({ path: '/api/v1/productos', json: { nombre: `Caída ${i}`, precio: '1' }, headers: { authorization: `Bearer ${CLAVE}` } }),
  veces: (dir, i) => Number(sqlite(dir, `SELECT COUNT(*) FROM product_information WHERE product_name = 'Caída ${i}'`)),
  reenviar: true,
}));
