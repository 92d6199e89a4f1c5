// The doors through which people and models hand the system SQL, against
// the real binary: saving a report template, the AI drafting's save, running
// and exporting a saved template, and an agent's db_query through MCP. Each
// is tried by a role whose screens show no salaries, by one that holds the
// HR screens, and by the administrator, with three statements: one over
// invoices, one over salaries and one over channel credentials. Salaries are
// read exactly where the role's screens show them, credentials nowhere, and
// every door gives the same answer as the others.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { Client as ClienteMCP } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { startServer, sqlite } from './harness.mjs';
import { entrarComo, enviar } from './crash.mjs';

let srv, admin;
const fila = (sql) => sqlite(srv.dir, sql);
const md5 = (s) => createHash('md5').update(s).digest('hex');

const SQL = {
  ventas: 'SELECT COUNT(*) AS n FROM invoice',
  salarios: 'SELECT first_name, base_salary, bank_account FROM hr_employee',
  claves: 'SELECT password, auth_token, sign_secret FROM notify_channel',
  diario: 'SELECT VNo, COAID, Debit, Credit FROM acc_transaction',
};
// The table each refusal names.
const RECHAZO = { ventas: /invoice/, salarios: /hr_employee/, claves: /notify_channel/, diario: /acc_transaction/ };
// The columns a definition declares: the names its SELECT gives.
function columnas(sql) {
  const lista = sql.replace(/^SELECT\s+/i, '').replace(/\s+FROM[\s\S]*$/i, '');
  return lista.split(',').map((c) => ({ key: c.trim().split(/\s+/).pop().replace(/[^\w*]/g, '') || 'x' }));
}
const definicion = (sql) => JSON.stringify({ title: 'Prueba', sql, columns: columnas(sql) });

// Roles 940 (the sales report and the saved reports only), 941 (the same
// and the HR screens) and 943 (the ledger and the saved reports).
const ROLES = { informes: 940, rrhh: 941, contable: 943 };

before(async () => {
  srv = await startServer();
  fila(`INSERT INTO users (user_id, first_name, last_name, status) VALUES ('940', 'Ines', 'I', 1), ('941', 'Ramon', 'R', 1),
      ('943', 'Carla', 'C', 1);
    INSERT INTO user_login (user_id, username, password, user_type, status) VALUES
      ('940', 'ines', '${md5('clave940')}', 2, 1), ('941', 'ramon', '${md5('clave941')}', 2, 1),
      ('943', 'carla', '${md5('clave943')}', 2, 1);
    INSERT INTO sec_role (id, type, level) VALUES (940, 'Informes', 'manager'), (941, 'Informes y nómina', 'manager'),
      (943, 'Contabilidad', 'manager');
    INSERT INTO sec_userrole (user_id, roleid, createby, createdate) VALUES ('940', 940, '1', '2026-01-01'), ('941', 941, '1', '2026-01-01'),
      ('943', 943, '1', '2026-01-01');
    INSERT INTO role_permission (fk_module_id, role_id, \`create\`, \`read\`, \`update\`, \`delete\`)
      SELECT id, 943, 1, 1, 1, 1 FROM sub_module WHERE directory IN ('ledger', 'custom_reports');
    INSERT INTO role_permission (fk_module_id, role_id, \`create\`, \`read\`, \`update\`, \`delete\`)
      SELECT id, 940, 1, 1, 1, 1 FROM sub_module WHERE directory IN ('sales_report', 'custom_reports');
    INSERT INTO role_permission (fk_module_id, role_id, \`create\`, \`read\`, \`update\`, \`delete\`)
      SELECT id, 941, 1, 1, 1, 1 FROM sub_module WHERE directory IN ('sales_report', 'custom_reports');
    INSERT INTO role_permission (fk_module_id, role_id, \`create\`, \`read\`, \`update\`, \`delete\`)
      SELECT id, 941, 0, 1, 0, 0 FROM sub_module WHERE directory IN ('hr_employee', 'hr_payroll');
    INSERT INTO hr_employee (code, first_name, base_salary, bank_account, hire_date) VALUES ('E1', 'Eva', 4321.5, '0102-99', '2025-01-01');
    INSERT INTO notify_channel (kind, name, password, auth_token, sign_secret, created_at, updated_at) VALUES ('webhook', 'Gancho', 'x', 'y', 'z', '2026-01-01', '2026-01-01');
    INSERT INTO ai_providers (name, vendor, is_active) VALUES ('Pralune', 'pralune', 1);`);
  admin = await entrarComo(srv.url);
});
after(async () => { await srv?.stop(); });

// An agent of the role and an MCP client on its token.
async function clienteMCP(rol, nombre) {
  const r = await enviar(admin, { path: '/ai/agents/save', form: { name: nombre, role_id: String(rol), operator_enabled: '0' } });
  assert.equal(r.status, 200, await r.text());
  const id = Number(fila(`SELECT id FROM ai_agent WHERE name = '${nombre}' ORDER BY id DESC LIMIT 1`));
  const t = await (await enviar(admin, { path: '/ai/agents/mcp/token', json: { agent_id: id, name: nombre } })).json();
  const transporte = new StreamableHTTPClientTransport(new URL(srv.url + '/mcp'),
    { requestInit: { headers: { Authorization: `Bearer ${t.token}` } } });
  const cli = new ClienteMCP({ name: 'prueba', version: '1.0' });
  await cli.connect(transporte);
  return cli;
}

// Template names only need to differ within the run: a counter, so every
// run saves the same names.
let nombres = 0;

// A template kept as the store holds it, whoever could save it then.
function plantillaGuardada(sql) {
  fila(`INSERT INTO report_template (name, description, definition, status, created_at, updated_at)
        VALUES ('t${++nombres}', '', '${definicion(sql).replaceAll("'", "''")}', 1, '2026-01-01', '2026-01-01')`);
  return Number(fila('SELECT MAX(id) FROM report_template'));
}

// Whether each door let the statement through, and the refusals' texts.
async function puertas(c, mcp, sql) {
  const antes = Number(fila('SELECT COUNT(*) FROM report_template'));
  const id = plantillaGuardada(sql);
  const out = {}, textos = [];
  const guardar = await enviar(c, { path: '/reports/custom/save', form: { name: `g${++nombres}`, definition: definicion(sql) } });
  out.guardar = guardar.status === 200;
  if (!out.guardar) textos.push((await guardar.json()).error);
  const ia = await enviar(c, { path: '/reports/custom/ai-save', json: { name: `ia${++nombres}`, definition: definicion(sql) } });
  out.ia = ia.status === 200;
  if (!out.ia) textos.push((await ia.json()).error);
  const correr = await enviar(c, { path: `/reports/custom/engine-run/${id}`, form: {} });
  const cuerpo = await correr.json();
  out.correr = correr.status === 200;
  if (!out.correr) textos.push(cuerpo.error);
  else if (sql === SQL.salarios) assert.equal(JSON.stringify(cuerpo).includes('4321'), true);
  const exportar = await enviar(c, { path: `/reports/custom/engine-export/${id}`, form: {} });
  const csv = await exportar.text();
  out.exportar = exportar.status === 200;
  if (!out.exportar) textos.push(JSON.parse(csv).error);
  else assert.equal(csv.includes('0102-99'), sql === SQL.salarios, csv);
  const q = await mcp.callTool({ name: 'db_query', arguments: { sql } });
  const respuesta = JSON.parse(q.content[0].text);
  out.mcp = !respuesta.error;
  if (!out.mcp) textos.push(respuesta.error);
  // What a door refused it wrote nothing for.
  assert.equal(Number(fila('SELECT COUNT(*) FROM report_template')), antes + 1 + (out.guardar ? 1 : 0) + (out.ia ? 1 : 0));
  return { out, textos };
}

test('cada puerta de SQL lee lo que las pantallas del rol muestran, y todas responden igual', async () => {
  const quien = {
    informes: await entrarComo(srv.url, 'ines', 'clave940'),
    rrhh: await entrarComo(srv.url, 'ramon', 'clave941'),
    contable: await entrarComo(srv.url, 'carla', 'clave943'),
    admin,
  };
  const mcp = {
    informes: await clienteMCP(ROLES.informes, 'Lector de informes'),
    rrhh: await clienteMCP(ROLES.rrhh, 'Lector de nómina'),
    contable: await clienteMCP(ROLES.contable, 'Lector del diario'),
  };
  // The administrator's agent: a role of that level.
  fila("INSERT INTO sec_role (id, type, level) VALUES (942, 'Soporte', 'admin')");
  mcp.admin = await clienteMCP(942, 'Soporte');
  const esperado = {
    // The journal is read where the ledger's screen shows it.
    informes: { ventas: true, salarios: false, claves: false, diario: false },
    rrhh: { ventas: true, salarios: true, claves: false, diario: false },
    contable: { ventas: false, salarios: false, claves: false, diario: true },
    admin: { ventas: true, salarios: true, claves: false, diario: true },
  };
  for (const rol of Object.keys(quien))
    for (const [nombre, sql] of Object.entries(SQL)) {
      const { out, textos } = await puertas(quien[rol], mcp[rol], sql);
      const debe = esperado[rol][nombre];
      assert.deepEqual(out, { guardar: debe, ia: debe, correr: debe, exportar: debe, mcp: debe }, `${rol} × ${nombre}`);
      for (const t of textos) {
        assert.match(t, RECHAZO[nombre], `${rol} × ${nombre}: ${t}`);
        assert.doesNotMatch(t, /\b(no such|not authorized|denied|syntax error)\b/i, t);
      }
    }
  for (const c of Object.values(mcp)) await c.close();
});

test('guardar y ejecutar rechazan lo mismo, con el motivo en español', async () => {
  const casos = [
    ['SELECT token_hash FROM api_tokens', /«api_tokens»/],
    ['SELECT token_hash FROM mcp_tokens', /«mcp_tokens»/],
    ['SELECT * FROM audit_chain_key', /«audit_chain_key»/],
    ['SELECT * FROM pos_sessions', /«pos_sessions»/],
    ['SELECT secret_key FROM web_setting', /web_setting/],
    ['SELECT sql FROM sqlite_schema', /no permitida/],
    ["SELECT load_extension('/tmp/x') AS x FROM invoice", /load_extension/],
    ['SELECT nocol FROM invoice', /la columna «nocol» no existe/],
    ['SELECT invoice_id FROM invoice WHERE', /error de sintaxis cerca de «LIMIT» \(posición \d+\)/],
  ];
  for (const [sql, motivo] of casos) {
    const guardar = await enviar(admin, { path: '/reports/custom/save', form: { name: 'mala', definition: definicion(sql) } });
    assert.equal(guardar.status, 400, sql);
    assert.match((await guardar.json()).error, motivo, sql);
    const correr = await enviar(admin, { path: `/reports/custom/engine-run/${plantillaGuardada(sql)}`, form: {} });
    assert.equal(correr.status, 400, sql);
    assert.match((await correr.json()).error, motivo, sql);
  }
  assert.equal(fila("SELECT COUNT(*) FROM report_template WHERE name = 'mala'"), '0');
});
