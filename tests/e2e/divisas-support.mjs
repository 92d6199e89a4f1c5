// The tests of a day of bolívar and dollar documents start from one company:
// the invoice seed (customer 7, products P1-P5 with `unidades` units each),
// vouchers approved as they are posted, what `sql` adds, and the day's
// dollar rate saved through its screen by the administrator.
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrarComo } from './crash.mjs';
import { sembrar } from './invoice-support.mjs';

// A form posted as the page posts it, answered in JSON.
export function postFormulario(c, path, campos) {
  return c.fetch(path, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': c.cookies.get('kovra_csrf'), accept: 'application/json' },
    body: new URLSearchParams(campos).toString(),
  });
}

export async function empresaDelDia({ bin, unidades, tasa, sql = '' }) {
  const srv = await startServer(bin ? { bin } : {});
  const q = (s) => sqlite(srv.dir, s);
  sembrar(srv.dir, unidades);
  q(`UPDATE web_setting SET is_autoapprove_v = 1; ${sql}`);
  const c = await entrarComo(srv.url);
  const hoy = q("SELECT date('now', 'localtime')");
  const r = await postFormulario(c, '/settings/tasas/bcv', { date: hoy, currency: 'USD', rate: String(tasa) });
  assert.equal(r.status, 200, await r.clone().text());
  return { srv, c, hoy, post: (path, campos) => postFormulario(c, path, campos) };
}
