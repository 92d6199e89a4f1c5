// A payroll act acknowledged is on disk before its answer: strace attached to
// the running server (every thread, file names shown) records the syncs and
// the socket traffic around each request, and between the request's arrival
// and its "HTTP/1.1 200" the server must have synced a file in data/ (the
// writer's journal or the database). Computing, publishing (paid from cash
// and from a bank account) and cancelling are each checked.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { enviar } from './crash.mjs';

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

// Runs `accion` with strace attached to the server and answers the trace's
// lines (strace's own file, one line per call, in the order they happened).
async function conStrace(accion) {
  const salida = join(srv.dir, 'strace.txt');
  const st = spawn('strace', ['-f', '-y', '-s', '48', '-e', 'trace=fdatasync,fsync,recvmsg,recvfrom,read,sendmsg,sendto,write,writev',
    '-o', salida, '-p', String(srv.proc.pid)]);
  let err = '';
  st.stderr.on('data', (d) => { err += d; });
  // strace says on its stderr once it holds the process.
  const hasta = Date.now() + 10000;
  while (!/attached/.test(err)) {
    assert.ok(Date.now() < hasta, `strace no se adjuntó: ${err}`);
    await new Promise((r) => setTimeout(r, 20));
  }
  await new Promise((r) => setTimeout(r, 200));
  try {
    return await accion();
  } finally {
    const fin = new Promise((r) => st.on('exit', r));
    st.kill('SIGINT');
    await fin;
    conStrace.lineas = existsSync(salida) ? readFileSync(salida, 'utf8').split('\n') : [];
  }
}

// Between the line that received the request (it names its path) and the
// first line that answers 200, a sync of a file under the data folder.
function sincronizoAntesDeResponder(lineas, ruta) {
  const llega = lineas.findIndex((l) => /(recvmsg|recvfrom|read)\(/.test(l) && l.includes(`POST ${ruta}`));
  assert.ok(llega >= 0, `la petición ${ruta} no aparece en la traza`);
  const responde = lineas.findIndex((l, i) => i > llega && /(sendmsg|sendto|write|writev)\(/.test(l) && l.includes('HTTP/1.1 200'));
  assert.ok(responde > llega, `la respuesta a ${ruta} no aparece en la traza`);
  const syncs = lineas.slice(llega, responde).filter((l) => /\b(fdatasync|fsync)\(\d+<[^>]*\/data\/[^>]*>\) = 0/.test(l));
  assert.ok(syncs.length > 0, `ninguna sincronización de un archivo de data/ antes de responder ${ruta}:\n${lineas.slice(llega, responde + 1).join('\n').slice(0, 4000)}`);
}

test('calcular, publicar (por caja y por banco) y cancelar una corrida sincronizan data/ antes de responder', async () => {
  const calcular = async (dia) => {
    const r = await conStrace(() => enviar(c, { path: '/hr/payroll/run', form: { period_from: `2026-0${dia}-01`, period_to: `2026-0${dia}-28`, frequency: 'mensual' } }));
    const j = await r.json();
    assert.equal(r.status, 200, JSON.stringify(j));
    sincronizoAntesDeResponder(conStrace.lineas, '/hr/payroll/run');
    return j.run_id;
  };
  const caja = await calcular(2);
  const banco = await calcular(3);
  for (const [run, form] of [[caja, {}], [banco, { pay_bank: 'BNC-D' }]]) {
    const r = await conStrace(() => enviar(c, { path: `/hr/payroll/post/${run}`, form }));
    assert.equal(r.status, 200, await r.text());
    sincronizoAntesDeResponder(conStrace.lineas, `/hr/payroll/post/${run}`);
  }
  assert.equal(q("SELECT COUNT(*) FROM bank_transaction WHERE bank_id = 'BNC-D'"), '1');
  const r = await conStrace(() => enviar(c, { path: `/hr/payroll/cancel/${banco}`, form: {} }));
  assert.equal(r.status, 200, await r.text());
  sincronizoAntesDeResponder(conStrace.lineas, `/hr/payroll/cancel/${banco}`);
  assert.equal(q(`SELECT status FROM hr_payroll_run WHERE id = ${banco}`), 'cancelled');
});
