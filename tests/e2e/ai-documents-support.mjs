// Shared by the tests of the agents' document tools: an operator agent
// whose role may write invoices, collections and vouchers, and an MCP
// client connected with its token.
import assert from 'node:assert/strict';
import { Client as ClienteMCP } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { sqlite } from './harness.mjs';
import { enviar } from './crash.mjs';

// An operator agent of an admin-level role with its MCP token.
export async function agenteOperador(cliente, dir, nombre) {
  const s = (sql) => sqlite(dir, sql);
  s("INSERT INTO ai_providers (name, vendor, is_active) SELECT 'Pralune', 'pralune', 1 WHERE NOT EXISTS (SELECT 1 FROM ai_providers)");
  const rol = Number(s('SELECT COALESCE(MAX(id), 89) + 1 FROM sec_role'));
  s(`INSERT INTO sec_role (id, type, level, is_system) VALUES (${rol}, 'Rol ${nombre}', 'admin', 0)`);
  s(`INSERT INTO role_permission (fk_module_id, role_id, \`create\`, \`read\`, \`update\`, \`delete\`) SELECT id, ${rol}, 1, 1, 1, 0 FROM sub_module WHERE directory IN ('new_invoice', 'manage_invoice', 'vouchers')`);
  const r = await enviar(cliente, { path: '/ai/agents/save', form: { name: nombre, role_id: String(rol), operator_enabled: '1' } });
  assert.equal(r.status, 200, await r.text());
  const id = Number(s(`SELECT id FROM ai_agent WHERE name = '${nombre}' ORDER BY id DESC LIMIT 1`));
  const t = await (await enviar(cliente, { path: '/ai/agents/mcp/token', json: { agent_id: id } })).json();
  return { id, token: t.token };
}

export async function conectar(url, token) {
  const transporte = new StreamableHTTPClientTransport(new URL(url + '/mcp'),
    { requestInit: { headers: { Authorization: `Bearer ${token}` } } });
  const cliente = new ClienteMCP({ name: 'prueba', version: '1.0' });
  await cliente.connect(transporte);
  return cliente;
}

