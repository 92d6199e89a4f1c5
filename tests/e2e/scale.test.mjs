// A company with a hundred thousand users and a hundred thousand audit
// rows: the user list is streamed, so parallel calls do not each hold the
// whole list several times over; the audit export runs at close to the
// query's own speed; an audit list page does not sort the whole range.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';

const N = 100000;
let srv, admin;

const rssMB = () => Number(readFileSync(`/proc/${srv.proc.pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]) / 1024;

before(async () => {
  const first = await startServer();
  await first.stop('SIGTERM', { keepDir: true });
  sqlite(first.dir, `
    WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i+1 FROM n WHERE i < ${N + 1})
    INSERT INTO users (user_id, last_name, first_name, phone, status) SELECT i, 'Apellido Número '||i, 'Nombre <Usuario> '||i, '0414-'||i, 1 FROM n;
    WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i+1 FROM n WHERE i < ${N + 1})
    INSERT INTO user_login (user_id, username, password, user_type, status) SELECT i, 'usuario'||i, 'x', 2, 1 FROM n;
    WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i+1 FROM n WHERE i < ${N + 1})
    INSERT INTO user_company_access (user_id, tenant_code, role_id) SELECT i, 'default', 3 FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < ${N})
    INSERT INTO audit_log (user_id, action, module, table_name, record_id, old_value, new_value, ip_address, created_at, prev_hash, record_hash)
    SELECT 'usuario'||(i%50), 'update', 'Clientes', '/customer/save', i, '{"nombre":"Ana, C.A.","n":'||i||'}', '{"nombre":"Ana"}',
      '10.0.0.'||(i%200), datetime('2020-01-01 00:00:00', '+'||(i*60)||' seconds'), printf('%064x', i), printf('%064x', i+1) FROM n;`);
  srv = await startServer({ dir: first.dir });
  admin = await entrar(srv.url, 'admin', 'tovik482');
});
after(async () => { await srv?.stop(); });

test('parallel user lists of 100,000 rows are whole and leave the memory where it was', async () => {
  const lista = async () => {
    const r = await admin.fetch('/user/list/data');
    assert.equal(r.status, 200);
    assert.equal(r.headers.get('content-type'), 'application/json');
    return r.json();
  };
  const una = await lista();
  const miembros = Number(sqlite(srv.dir, "SELECT COUNT(*) FROM users u JOIN user_login ul ON ul.user_id = u.user_id WHERE EXISTS (SELECT 1 FROM user_company_access a WHERE a.user_id = u.user_id AND a.tenant_code = 'default') OR EXISTS (SELECT 1 FROM tenant_users t WHERE t.username = ul.username AND t.tenant_code = 'default' AND t.status = 1)"));
  assert.ok(miembros >= N);
  assert.equal(una.data.length, miembros);
  assert.deepEqual(una.data.find((u) => u.id === '2'), { id: '2', level: 'user', name: 'Nombre <Usuario> 2 Apellido Número 2', phone: '0414-2', status: 1, super: false, username: 'usuario2' });
  const antes = rssMB();
  const todas = await Promise.all(Array.from({ length: 6 }, lista));
  for (const d of todas) assert.equal(d.data.length, miembros);
  // Materialised whole, each call held several hundred megabytes, kept by
  // the worker threads' arenas after the answers were sent.
  const despues = rssMB();
  assert.ok(despues - antes < 250, `la memoria creció de ${antes.toFixed(0)} MB a ${despues.toFixed(0)} MB`);
});

test('the audit CSV of 100,000 rows comes at close to the speed of its query', async () => {
  const sql = "SELECT id, user_id, action, module, table_name, record_id, old_value, new_value, ip_address, created_at, prev_hash, record_hash FROM audit_log WHERE created_at >= '2000-01-01' AND created_at <= '2030-12-31 23:59:59' ORDER BY id";
  let consulta = Infinity;
  for (let i = 0; i < 3; i++) {
    const t = process.hrtime.bigint();
    execFileSync('sqlite3', ['-csv', join(srv.dir, 'data', 'empresa.sqlite3'), sql], { maxBuffer: 1 << 30 });
    consulta = Math.min(consulta, Number(process.hrtime.bigint() - t) / 1e6);
  }
  let exportar = Infinity, lineas = 0;
  for (let i = 0; i < 3; i++) {
    const t = process.hrtime.bigint();
    const r = await admin.fetch('/reports/audit-log/export?from=2000-01-01&to=2030-12-31', { headers: { 'accept-encoding': 'identity' } });
    const texto = await r.text();
    exportar = Math.min(exportar, Number(process.hrtime.bigint() - t) / 1e6);
    lineas = texto.split('\n').length;
  }
  assert.equal(lineas, N + 2); // the header, the rows and the final line feed
  // One write per row cost a round trip to the connection's thread each:
  // several times the query.
  assert.ok(exportar < 3 * consulta + 300, `exportar ${exportar.toFixed(0)} ms, la consulta ${consulta.toFixed(0)} ms`);
});

test('an audit list page is read from an index in its order', async () => {
  const t = process.hrtime.bigint();
  const r = await admin.fetch('/reports/audit-log/data?from=2020-01-01&to=2030-12-31');
  const d = await r.json();
  const ms = Number(process.hrtime.bigint() - t) / 1e6;
  assert.equal(d.data.length, 1000);
  assert.ok(d.data[0].id > d.data[999].id);
  assert.match(d.data[0].created_at, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
  assert.ok(ms < 2000, `${ms} ms`);
});
