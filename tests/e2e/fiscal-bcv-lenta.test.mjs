// A central bank page that starts answering and never finishes: the 30 s
// limit on the whole exchange ends it with a time-out, and no rate changes.
// (Its own file, so its wait overlaps the other files.)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite, tempDir } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { certificado, startFakeBCV } from './fakes/bcv.mjs';

let srv, fake;
before(async () => {
  const certs = certificado(tempDir('kovra2-bcv-lenta-'));
  fake = await startFakeBCV(certs);
  fake.modo = 'lenta';
  srv = await startServer({ env: { KOVRA2_BCV_URL: fake.url, KOVRA2_CA_FILE: certs.cert } });
});
after(async () => { await srv?.stop(); await fake?.close(); });

test('una página lenta termina por tiempo a los 30 s y no guarda nada', { timeout: 120000 }, async () => {
  const master = await entrar(srv.url, 'admin', 'tovik482');
  const t0 = Date.now();
  const res = await master.fetch('/settings/tasas/bcv/fetch');
  const ms = Date.now() - t0;
  const body = await res.json();
  assert.equal(res.status, 502);
  assert.match(body.error, /^Error al obtener tasa del BCV: tiempo de espera agotado tras 30000 ms/);
  // One wait of the whole limit: not cut short, and not a second attempt after it.
  assert.ok(ms >= 29000 && ms < 55000, `${ms} ms`);
  assert.equal(sqlite(srv.dir, 'SELECT count(*) FROM exchange_rate_daily') + sqlite(srv.dir, 'SELECT count(*) FROM exchange_rate'), '00');
});
