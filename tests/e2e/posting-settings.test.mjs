// The settings every posting reads (fiscal parameters, posting accounts…)
// are kept by the server between documents. A change made outside it, with
// the sqlite3 tool on the company file while it runs, must reach the very
// next invoice, and one made through the server's own screen too.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrarComo as entrar } from './crash.mjs';
import { cincoRenglones, sembrar } from './invoice-support.mjs';

let srv, c;

const post = (path, form) => c.postForm(path, form);

before(async () => {
  srv = await startServer();
  sembrar(srv.dir);
  c = await entrar(srv.url);
});
after(async () => { await srv?.stop(); });

async function emitir(nota) {
  const r = await post('/invoice/save', cincoRenglones({ nota }));
  const d = await r.json();
  assert.equal(r.status, 200, JSON.stringify(d));
  return d.invoice_id;
}
const tasaIGTF = (id) => sqlite(srv.dir, `SELECT printf('%.2f', igtf_rate) FROM invoice WHERE invoice_id = ${id}`);
const filasEn = (id, cuenta) => Number(sqlite(srv.dir,
  `SELECT COUNT(*) FROM acc_vaucher WHERE referenceNo = '${id}' AND (COAID = ${cuenta} OR RevCodde = ${cuenta})`));

test('a change made with the sqlite3 tool reaches the next invoice', async () => {
  const primera = await emitir('antes');
  assert.equal(tasaIGTF(primera), '3.00');
  assert.ok(filasEn(primera, 3010301) > 0);
  assert.equal(filasEn(primera, 3010401), 0);

  sqlite(srv.dir, `UPDATE fiscal_setting SET value = '2.50' WHERE \`key\` = 'igtf_rate';
                   UPDATE acc_predefine_account SET salesCode = 3010401;`);
  const segunda = await emitir('después');
  assert.equal(tasaIGTF(segunda), '2.50');
  assert.equal(filasEn(segunda, 3010301), 0);
  assert.equal(filasEn(segunda, 3010401), filasEn(primera, 3010301));

  // The screen's save is seen as well.
  const r = await post('/settings/fiscal/save', { igtf_enabled: '1', igtf_rate: '1.75' });
  assert.equal(r.status, 200, await r.text());
  assert.equal(tasaIGTF(await emitir('pantalla')), '1.75');
});
