// The MCP endpoint against the real binary, with the MCP SDK's own client:
// a token opens the catalogue as its agent, the query tool answers under the
// SQL guard, a blocked table is refused with the guard's text, the
// orchestrated report tool saves once per reference, and the protocol's
// refusals (batches, unknown members and methods, wrong version, no token,
// a revoked token) get their errors.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Client as ClienteMCP } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { startServer, sqlite, BIN } from './harness.mjs';
import { entrarComo, enviar, probarCaida } from './crash.mjs';
import { probarEntradasMalas } from './bad-input.mjs';

let srv, c;
const fila = (sql) => sqlite(srv.dir, sql);

// An agent of role 90 (admin level unless `nivel` says otherwise) and a
// token for it.
async function agenteConToken(cliente, dir, nombre, { nivel = 'admin', operador = '0', crear = [] } = {}) {
  const q = (sql) => sqlite(dir, sql);
  q("INSERT INTO ai_providers (name, vendor, is_active) SELECT 'Pralune', 'pralune', 1 WHERE NOT EXISTS (SELECT 1 FROM ai_providers)");
  const rol = Number(q('SELECT COALESCE(MAX(id), 89) + 1 FROM sec_role'));
  q(`INSERT INTO sec_role (id, type, level, is_system) VALUES (${rol}, 'Rol ${nombre}', '${nivel}', 0)`);
  for (const dir of crear)
    q(`INSERT INTO role_permission (fk_module_id, role_id, \`create\`, \`read\`, \`update\`, \`delete\`) SELECT id, ${rol}, 1, 1, 0, 0 FROM sub_module WHERE directory = '${dir}'`);
  const r = await enviar(cliente, { path: '/ai/agents/save', form: { name: nombre, role_id: String(rol), operator_enabled: operador } });
  assert.equal(r.status, 200, await r.text());
  const id = Number(q(`SELECT id FROM ai_agent WHERE name = '${nombre}' ORDER BY id DESC LIMIT 1`));
  const t = await (await enviar(cliente, { path: '/ai/agents/mcp/token', json: { agent_id: id, name: ` cliente ${nombre} ` } })).json();
  assert.match(t.token, /^kovra_mcp_[0-9a-f]{64}$/);
  return { id, token: t.token, respuesta: t };
}

async function conectar(token) {
  const transporte = new StreamableHTTPClientTransport(new URL(srv.url + '/mcp'),
    { requestInit: { headers: { Authorization: `Bearer ${token}` } } });
  const cliente = new ClienteMCP({ name: 'prueba', version: '1.0' });
  await cliente.connect(transporte);
  return cliente;
}

async function rpc(token, cuerpo, metodo = 'POST') {
  const headers = { 'content-type': 'application/json' };
  if (token !== null) headers.authorization = token;
  const r = await fetch(srv.url + '/mcp', { method: metodo, headers, body: metodo === 'POST' ? (typeof cuerpo === 'string' ? cuerpo : JSON.stringify(cuerpo)) : undefined });
  const texto = await r.text();
  let json = null;
  try { json = JSON.parse(texto); } catch { /* plain text */ }
  return { status: r.status, texto, json, allow: r.headers.get('allow') };
}

before(async () => {
  srv = await startServer();
  c = await entrarComo(srv.url);
});
after(async () => { await srv?.stop(); });

test('an MCP client lists the agent\'s tools, queries, and is refused a blocked table', async () => {
  const { token, respuesta } = await agenteConToken(c, srv.dir, 'Analista');
  assert.equal(respuesta.snippet.mcpServers.kovra.headers.Authorization, `Bearer ${token}`);
  assert.match(respuesta.snippet.mcpServers.kovra.url, /^http:\/\/127\.0\.0\.1:\d+\/mcp$/);
  // Only the hash is kept.
  assert.equal(fila(`SELECT COUNT(*) FROM mcp_tokens WHERE token_hash = '${token}' OR name <> 'cliente Analista'`), '0');
  assert.equal(fila('SELECT length(token_hash) FROM mcp_tokens'), '64');

  const cli = await conectar(token);
  const { tools } = await cli.listTools();
  // Operator mode off, admin level: the non-operator tools that have a handler.
  assert.deepEqual(tools.map((t) => t.name), ['db_query', 'report_list_templates', 'report_save_template', 'report_run_preview',
    'data_summary', 'describe_schema', 'legal_summary', 'query_report', 'purchase_find', 'finance_receivables', 'finance_payables']);
  assert.equal(tools[0].inputSchema.type, 'object');
  assert.deepEqual(tools[0].inputSchema.required, ['sql']);

  fila("INSERT INTO report_template (name, description, definition, status, created_at, updated_at) VALUES ('Ventas', '', '{}', 1, '2026-01-01', '2026-01-01'), ('Archivada', 'x', '{}', 0, '2026-01-01', '2026-01-01')");
  const q = await cli.callTool({ name: 'db_query', arguments: { sql: 'SELECT 1 AS uno, NULL AS nada UNION ALL SELECT 2, 3', limit: '1' } });
  assert.equal(q.isError, false);
  assert.deepEqual(JSON.parse(q.content[0].text), { columns: ['uno', 'nada'], rows: [[1, null]], row_count: 1 });
  // A template kept for another role is not the agent's to run, nor to see.
  fila("INSERT INTO report_template (id, name, description, definition, status, created_at, updated_at) VALUES (7, 'Nómina', 'sueldos de la gerencia', '{}', 1, '2026-01-01', '2026-01-01'); INSERT INTO report_template_acl (report_template_id, role_id, user_id) VALUES (7, 1, NULL)");
  const l = await cli.callTool({ name: 'report_list_templates', arguments: {} });
  assert.deepEqual(JSON.parse(l.content[0].text), [{ id: 1, name: 'Ventas', description: '' }]);

  const b = await cli.callTool({ name: 'db_query', arguments: { sql: 'SELECT * FROM (SELECT username FROM user_login) x' } });
  assert.equal(b.isError, true);
  assert.deepEqual(JSON.parse(b.content[0].text), { error: "consultar 'user_login' está prohibido a los agentes por regla del sistema", blocked: true, rule: 'tablas', tool: 'db.query' });
  const sinTabla = await cli.callTool({ name: 'db_query', arguments: { sql: 'DELETE FROM product_information' } });
  // The tool refused the statement: a failed call for the client's model
  // (isError), with the refusal's own text.
  assert.equal(sinTabla.isError, true, 'a refusal of the statement is a failed tool call');
  assert.ok(JSON.parse(sinTabla.content[0].text).error);
  const nada = await cli.callTool({ name: 'no_such_tool', arguments: {} });
  assert.equal(JSON.parse(nada.content[0].text).rule, 'catalogo');
  await cli.close();

  assert.equal(fila("SELECT COUNT(*) FROM audit_log WHERE action = 'mcp_tools_call:db_query' AND user_id = 'MCP:Analista' AND new_value LIKE '%bloqueado%'"), '1');
  // The query that answered is audited ok; the refused statement, a failed
  // call for the client, is audited as an error.
  assert.equal(fila("SELECT COUNT(*) FROM audit_log WHERE action = 'mcp_tools_call:db_query' AND new_value LIKE '%\"ok\"%'"), '1');
  assert.equal(fila("SELECT COUNT(*) FROM audit_log WHERE action = 'mcp_tools_call:db_query' AND new_value LIKE '%\"error\"%'"), '1');
  assert.notEqual(fila('SELECT last_used_at FROM mcp_tokens'), '');
});

test('the orchestrated report tool saves once per reference and refuses a bad definition', async () => {
  const { token } = await agenteConToken(c, srv.dir, 'Informes', { crear: ['custom_reports'] });
  const cli = await conectar(token);
  const llamar = async (args) => JSON.parse((await cli.callTool({ name: 'report_save_template', arguments: args })).content[0].text);
  const primera = await llamar({ name: 'Stock', definition: { title: 'Stock', sql: 'SELECT 1 AS uno', columns: [{ key: 'uno', label: 'Uno' }] }, external_ref: 'F-001' });
  assert.deepEqual(Object.keys(primera).sort(), ['name', 'status', 'template_id']);
  assert.equal(primera.status, 'ok');
  // The same reference in another case and with blanks: the first answer again.
  const otra = await llamar({ name: 'Stock bis', definition: '{"sql":"SELECT 2"}', external_ref: ' f-001 ' });
  assert.equal(otra.duplicate, true);
  assert.equal(otra.template_id, primera.template_id);
  assert.equal(otra.note, 'Esta acción ya se ejecutó con los mismos datos; no se repite y no se creó nada nuevo.');
  assert.equal(fila("SELECT COUNT(*) || '|' || MIN(definition) || '|' || MIN(created_by) FROM report_template WHERE name LIKE 'Stock%'"), `1|{"columns":[{"key":"uno","label":"Uno"}],"sql":"SELECT 1 AS uno","title":"Stock"}|user:${fila("SELECT user_id FROM ai_agent WHERE name = 'Informes'")}`);
  assert.equal(fila("SELECT status FROM ai_tool_execution WHERE tool = 'report.save_template' AND external_ref = 'F-001'"), 'done');
  // Through the write orchestrator, with its own audit row.
  assert.equal(fila("SELECT COUNT(*) FROM orchestrator_claves WHERE clave LIKE 'ia:%'") >= '1', true);

  const casos = [
    [{ name: '', definition: '{"sql":"SELECT 1"}' }, 'Nombre y definition son obligatorios.'],
    [{ name: 'X', definition: 'no es json' }, 'definition no es JSON válido: El texto enviado no es JSON válido.'],
    [{ name: 'X', definition: '{"sql":"SELECT 1 AS a","columns":[]}' }, 'definition.columns debe tener al menos una columna'],
    [{ name: 'X', definition: '{"sql":"SELECT * FROM api_keys","columns":[{"key":"a"}]}' },
      'la tabla «api_keys» está en la lista negra del sistema (credenciales, identidad, sesiones, auditoría, internos de la IA o configuración contable): ningún informe puede leerla, sea quien sea el que lo ejecuta. Si un informe guardado la usaba, queda no ejecutable y hay que reescribir su SQL con tablas de negocio'],
    // It runs, but a declared total never comes back: the engine's warning refuses it.
    [{ name: 'X', definition: '{"sql":"SELECT \'a\' AS nombre","columns":[{"key":"nombre"}],"totals":["nombre"]}' },
      'la definición no da los totales que pide: no se pudo calcular el total de la columna "nombre": existe en el resultado pero ninguno de sus valores es numérico. Los totales deben nombrarse con la clave que declara en columns.'],
  ];
  for (const [args, error] of casos) {
    const res = await cli.callTool({ name: 'report_save_template', arguments: args });
    assert.equal(res.isError, true, JSON.stringify(args));
    assert.deepEqual(JSON.parse(res.content[0].text), { error }, JSON.stringify(args));
  }
  assert.equal(fila("SELECT COUNT(*) FROM report_template WHERE name = 'X'"), '0');
  await cli.close();
});

test('protocol errors, notifications and tokens that no longer open', async () => {
  const { id, token } = await agenteConToken(c, srv.dir, 'Protocolo');
  const bearer = `bearer ${token}`;
  const g = await rpc(bearer, null, 'GET');
  assert.equal(g.status, 405);
  assert.equal(g.allow, 'POST');
  for (const [auth, esperado] of [[null, 'token MCP requerido (Authorization: Bearer <token>)'], ['Bearer ', 'token MCP requerido (Authorization: Bearer <token>)'],
    ['Bearer kovra_mcp_' + '0'.repeat(64), 'token MCP inválido o revocado'], ['Bearer otro', 'token MCP inválido o revocado']]) {
    const r = await rpc(auth, { jsonrpc: '2.0', id: 1, method: 'ping' });
    assert.deepEqual([r.status, r.json], [401, { error: esperado }], String(auth));
  }
  const lote = { jsonrpc: '2.0', id: null, error: { code: -32600, message: 'se esperaba un objeto JSON-RPC 2.0 (los lotes no se admiten)' } };
  const enorme = JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'ping', params: { x: 'a'.repeat(4 << 20) } });
  for (const cuerpo of [enorme, '[{"jsonrpc":"2.0","id":1,"method":"ping"}]', '{"jsonrpc":"2.0","id":1,"method":"ping","extra":1}', '{roto']) {
    const r = await rpc(bearer, cuerpo);
    assert.deepEqual([r.status, r.json], [400, lote], cuerpo.slice(0, 60));
  }
  const v1 = await rpc(bearer, { jsonrpc: '1.0', id: 1, method: 'ping' });
  assert.deepEqual([v1.status, v1.json.error], [400, { code: -32600, message: 'invalid request' }]);
  const desconocido = await rpc(bearer, { jsonrpc: '2.0', id: 'abc', method: 'resources/list' });
  assert.deepEqual([desconocido.status, desconocido.json], [200, { jsonrpc: '2.0', id: 'abc', error: { code: -32601, message: 'método no soportado: resources/list' } }]);
  const aviso = await rpc(bearer, { jsonrpc: '2.0', method: 'notifications/initialized' });
  assert.deepEqual([aviso.status, aviso.texto], [202, '']);
  const avisoConID = await rpc(bearer, { jsonrpc: '2.0', id: 5, method: 'notifications/initialized' });
  assert.deepEqual(avisoConID.json, { jsonrpc: '2.0', id: 5, result: {} });
  // Ids come back as they were written: every digit of a number, a text as a text.
  for (const id of ['12345678901234567890.50', '-0.000000000000000000001', '"12345678901234567890.50"', '"a\\u00e9"'])
    assert.equal((await rpc(bearer, `{"jsonrpc":"2.0","id":${id},"method":"ping"}`)).texto, `{"jsonrpc":"2.0","id":${id},"result":{}}\n`, id);
  const sinNombre = await rpc(bearer, { jsonrpc: '2.0', id: 7, method: 'tools/call', params: { name: '  ' } });
  assert.deepEqual(sinNombre.json.error, { code: -32602, message: 'params de tools/call inválidos (se requiere name)' });

  // The token list never shows the token; a revoked token fails on its next call.
  const lista = await (await c.fetch('/ai/agents/mcp/tokens')).json();
  const mio = lista.tokens.find((t) => t.agent_id === id);
  assert.equal(mio.vigente, true);
  assert.ok(!JSON.stringify(lista).includes(token.slice(10)));
  assert.equal((await rpc(bearer, { jsonrpc: '2.0', id: 1, method: 'ping' })).status, 200);
  const rv = await enviar(c, { path: '/ai/agents/mcp/revoke', json: { id: mio.id } });
  assert.deepEqual(await rv.json(), { status: 1, msg: 'Token revocado' });
  assert.deepEqual((await rpc(bearer, { jsonrpc: '2.0', id: 1, method: 'ping' })).json, { error: 'token MCP inválido o revocado' });
  assert.equal((await enviar(c, { path: '/ai/agents/mcp/revoke', json: { id: 99999 } })).status, 404);

  // A disabled agent: the token still authenticates but the agent is gone.
  const otro = await agenteConToken(c, srv.dir, 'Apagado');
  fila(`UPDATE ai_agent SET enabled = 0 WHERE id = ${otro.id}`);
  const apagado = await rpc(`Bearer ${otro.token}`, { jsonrpc: '2.0', id: 3, method: 'ping' });
  assert.deepEqual([apagado.status, apagado.json], [200, { jsonrpc: '2.0', id: 3, error: { code: -32000, message: 'el agente del token ya no existe o está inactivo en la empresa' } }]);
  // The SDK's client matches the error to its request and shows the reason;
  // a notification, which has no id, gets it as an HTTP error.
  await assert.rejects(conectar(otro.token), /el agente del token ya no existe o está inactivo en la empresa/);
  const avisoApagado = await rpc(`Bearer ${otro.token}`, { jsonrpc: '2.0', method: 'notifications/initialized' });
  assert.deepEqual([avisoApagado.status, avisoApagado.json.error.code], [403, -32000]);
  assert.equal((await enviar(c, { path: '/ai/agents/mcp/token', json: { agent_id: otro.id } })).status, 404);
  assert.deepEqual(await (await enviar(c, { path: '/ai/agents/mcp/token', json: { agent_id: 'x' } })).json(), { error: 'se requiere agent_id' });

  await probarEntradasMalas(c, srv.dir, { ruta: '/ai/agents/mcp/token', forma: 'json', valido: { agent_id: id }, opcionales: { name: 'x' } });
  await probarEntradasMalas(c, srv.dir, { ruta: '/ai/agents/mcp/revoke', forma: 'json', valido: { id: 999999 } });
});

test('an agent whose role grants no report right is not offered the save and is refused it', async () => {
  const { token } = await agenteConToken(c, srv.dir, 'Empleado', { nivel: 'employee' });
  const cli = await conectar(token);
  const { tools } = await cli.listTools();
  // A role whose screens show no table is offered no tool that reads the
  // books, and is refused them when it calls one anyway.
  assert.deepEqual(tools.map((t) => t.name), ['db_query', 'report_list_templates', 'report_run_preview',
    'legal_summary', 'query_report']);
  for (const nombre of ['data_summary', 'describe_schema', 'purchase_find', 'finance_receivables', 'finance_payables']) {
    const x = await cli.callTool({ name: nombre, arguments: { date_from: '2026-01-01', date_to: '2026-01-31' } });
    assert.equal(x.isError, true, nombre);
    assert.equal(JSON.parse(x.content[0].text).rule, 'permisos', nombre);
  }
  const r = await cli.callTool({ name: 'report_save_template', arguments: { name: 'N', definition: '{"sql":"SELECT 1 AS a","columns":[{"key":"a"}]}' } });
  assert.equal(r.isError, true);
  assert.equal(JSON.parse(r.content[0].text).rule, 'permisos');
  assert.equal(fila("SELECT COUNT(*) FROM report_template WHERE name = 'N'"), '0');
  await cli.close();
});

test('a saved definition that needs its dates is kept; previews run for today; summaries of a range', async () => {
  const { token } = await agenteConToken(c, srv.dir, 'Lector', { crear: ['custom_reports'] });
  const cli = await conectar(token);
  const llamar = async (nombre, args) => JSON.parse((await cli.callTool({ name: nombre, arguments: args })).content[0].text);
  const porFecha = { title: 'Hoy', sql: 'SELECT :desde AS desde, :hasta AS hasta, 2.5 AS monto', columns: [{ key: 'desde' }, { key: 'hasta' }, { key: 'monto' }], totals: ['monto'] };
  // The trial run has no dates and cannot run: the definition is saved all the same.
  const g = await llamar('report_save_template', { name: 'Con fechas', definition: porFecha });
  assert.equal(g.status, 'ok', JSON.stringify(g));
  const hoy = fila("SELECT date('now', 'localtime')");
  const p = await llamar('report_run_preview', { definition: JSON.stringify(porFecha) });
  assert.deepEqual([p.title, p.rows, p.totals], ['Hoy', [{ desde: hoy, hasta: hoy, monto: 2.5 }], { monto: 2.5 }]);
  assert.equal((await llamar('report_run_preview', { definition: ' ' })).error, 'definition es obligatorio.');
  assert.ok((await llamar('report_run_preview', { definition: { sql: 'SELECT * FROM users', columns: [{ key: 'a' }] } })).error);

  const r = await llamar('data_summary', { date_from: '2026-01-01', date_to: '2026-01-31' });
  assert.deepEqual(Object.keys(r).sort(), ['currency', 'daily', 'range', 'summaries']);
  assert.deepEqual(r.range, { from: '2026-01-01', to: '2026-01-31' });
  assert.equal(r.summaries.length, 3);
  for (const t of r.summaries) assert.ok(t.length > 0);
  for (const mala of [{ date_from: '2026-1-01', date_to: '2026-01-31' }, { date_from: '2026-02-30', date_to: '2026-03-01' }, { date_to: '2026-01-31' }])
    assert.equal((await llamar('data_summary', mala)).error, 'Fechas inválidas (use AAAA-MM-DD).', JSON.stringify(mala));
  await cli.close();
});

test('ia.herramienta sobrevive a una caída', async () => {
  let token;
  await probarCaida({
    bin: BIN,
    total: 80,
    preparar: async ({ srv: s, cliente }) => { ({ token } = await agenteConToken(cliente, s.dir, 'Rafaga', { crear: ['custom_reports'] })); },
    peticion: (i) => ({
      path: '/mcp', headers: { authorization: `Bearer ${token}` },
      json: { jsonrpc: '2.0', id: i, method: 'tools/call', params: { name: 'report_save_template', arguments: { name: `k${i}`, definition: '{"sql":"SELECT 1 AS a","columns":[{"key":"a"}]}', external_ref: `k${i}` } } },
    }),
    veces: (dir, i) => Number(sqlite(dir, `SELECT COUNT(*) FROM report_template WHERE name = 'k${i}'`)),
    reenviar: true,
  });
});
