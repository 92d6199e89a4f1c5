// A payroll act acknowledged is on disk before its answer: strace attached to
// the running server (every thread, file names shown) records the syncs and
// the socket traffic around each request, and between the request's arrival
// and its "HTTP/1.1 200" the server must have synced a file in data/ (the
// writer's journal or the database). Computing, publishing (paid from cash
// and from a bank account) and cancelling are each checked.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { enviar } from './crash.mjs';
import { syncAntesDeResponder, trazar } from './traza-sync.mjs';

let srv, c;
const q = (sql) => sqlite(srv.dir, sql);

before(async () => {
  srv = await startServer();
  c = await entrar(srv.url, 'admin', 'tovik482');
  const r = await enviar(c, { path: '/hr/employee/save', form: { code: 'D-1', first_name: 'Dura', national_id: 'V-77',
    hire_date: '2024-01-01', base_salary: '2000', pay_frequency: 'mensual', status: '1' } });
  assert.equal(r.status, 200, await r.text());
  q(`UPDATE tax_rate_table SET verified = 1;
     UPDATE acc_coa SET IsTransaction = 1, bank_id = 'BNC-D' WHERE HeadCode = 1020501;
     INSERT INTO bank_information (bank_id, bank_name, status) VALUES ('BNC-D', 'Banco Durable', 1);`);
});
after(async () => { await srv?.stop(); });

// Runs `accion` under the shared trace and asserts that a sync of a file
// under the data folder returned after the request was read and before the
// answer went out; answers the request's reply.
async function conSync(accion) {
  let r;
  const traza = await trazar(srv.proc.pid, async () => { r = await accion(); });
  const orden = syncAntesDeResponder(traza, join(srv.dir, 'data') + '/');
  assert.ok(orden.peticion >= 0 && orden.respuesta > orden.peticion, `petición y respuesta en la traza: ${JSON.stringify(orden)}`);
  assert.ok(orden.sync >= 0 && orden.sync < orden.respuesta,
    `ninguna sincronización de data/ antes de responder (${JSON.stringify(orden)}):\n${traza.slice(-3000)}`);
  return r;
}

test('calcular, publicar (por caja y por banco) y cancelar una corrida sincronizan data/ antes de responder', async () => {
  const calcular = async (dia) => {
    const r = await conSync(() => enviar(c, { path: '/hr/payroll/run', form: { period_from: `2026-0${dia}-01`, period_to: `2026-0${dia}-28`, frequency: 'mensual' } }));
    const j = await r.json();
    assert.equal(r.status, 200, JSON.stringify(j));
    return j.run_id;
  };
  const caja = await calcular(2);
  const banco = await calcular(3);
  for (const [run, form] of [[caja, {}], [banco, { pay_bank: 'BNC-D' }]]) {
    const r = await conSync(() => enviar(c, { path: `/hr/payroll/post/${run}`, form }));
    assert.equal(r.status, 200, await r.text());
  }
  assert.equal(q("SELECT COUNT(*) FROM bank_transaction WHERE bank_id = 'BNC-D'"), '1');
  const r = await conSync(() => enviar(c, { path: `/hr/payroll/cancel/${banco}`, form: {} }));
  assert.equal(r.status, 200, await r.text());
  assert.equal(q(`SELECT status FROM hr_payroll_run WHERE id = ${banco}`), 'cancelled');
});
