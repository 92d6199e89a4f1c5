// Shared by the agent-tool tests: an agent of its own role with an MCP
// token, the MCP SDK's client connected with it, one tool call read back as
// the JSON the tool answered, and a pending proposal applied as its agent
// (kovra2-prueba's test route) the way a person's approval applies it.
import assert from 'node:assert/strict';
import { Client as ClienteMCP } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { sqlite } from './harness.mjs';
import { enviar } from './crash.mjs';

// An agent whose role (level `nivel`) has create and read on the `crear`
// directories and read alone on the `leer` ones, operator mode as
// `operador`, and a token for it.
export async function agenteConToken(cliente, dir, nombre, { nivel = 'admin', operador = '0', crear = [], leer = [] } = {}) {
  const q = (sql) => sqlite(dir, sql);
  q("INSERT INTO ai_providers (name, vendor, is_active) SELECT 'Pralune', 'pralune', 1 WHERE NOT EXISTS (SELECT 1 FROM ai_providers)");
  const rol = Number(q('SELECT COALESCE(MAX(id), 89) + 1 FROM sec_role'));
  q(`INSERT INTO sec_role (id, type, level, is_system) VALUES (${rol}, 'Rol ${nombre}', '${nivel}', 0)`);
  for (const d of crear)
    q(`INSERT INTO role_permission (fk_module_id, role_id, \`create\`, \`read\`, \`update\`, \`delete\`) SELECT id, ${rol}, 1, 1, 1, 0 FROM sub_module WHERE directory = '${d}'`);
  for (const d of leer)
    q(`INSERT INTO role_permission (fk_module_id, role_id, \`create\`, \`read\`, \`update\`, \`delete\`) SELECT id, ${rol}, 0, 1, 0, 0 FROM sub_module WHERE directory = '${d}'`);
  const r = await enviar(cliente, { path: '/ai/agents/save', form: { name: nombre, role_id: String(rol), operator_enabled: operador } });
  assert.equal(r.status, 200, await r.text());
  const id = Number(q(`SELECT id FROM ai_agent WHERE name = '${nombre}' ORDER BY id DESC LIMIT 1`));
  const t = await (await enviar(cliente, { path: '/ai/agents/mcp/token', json: { agent_id: id, name: nombre } })).json();
  assert.match(t.token, /^kovra_mcp_/);
  return { id, token: t.token };
}

export async function conectarMCP(srv, token) {
  const transporte = new StreamableHTTPClientTransport(new URL(srv.url + '/mcp'),
    { requestInit: { headers: { Authorization: `Bearer ${token}` } } });
  const cliente = new ClienteMCP({ name: 'prueba', version: '1.0' });
  await cliente.connect(transporte);
  return cliente;
}

// The tool's answer as JSON; a refused call has isError set.
export async function llamarMCP(cli, nombre, args) {
  const r = await cli.callTool({ name: nombre, arguments: args });
  return JSON.parse(r.content[0].text);
}

// Applies proposal `id` on kovra2-prueba; the tool's answer as JSON.
export async function aplicarPropuesta(cliente, id) {
  const r = await enviar(cliente, { path: '/prueba/ia/propuesta', json: { id } });
  const cuerpo = await r.json();
  assert.equal(r.status, 200, JSON.stringify(cuerpo));
  return JSON.parse(cuerpo.result);
}

// A scripted model (a script of the fake gateway) that calls the tools of
// `pasos` one after the other, each built from the answers of the calls
// before it, and then reports.
export function guion(pasos) {
  const uso = { prompt_tokens: 5, completion_tokens: 2 };
  return (pet) => {
    const hechos = pet.messages.map((m) => String(m.content ?? '')).filter((t) => t.startsWith('Resultado de '))
      .map((t) => JSON.parse(t.split('\n')[1]));
    if (hechos.length >= pasos.length)
      return [200, { choices: [{ message: { role: 'assistant', content: 'Listo.' }, finish_reason: 'stop' }], usage: uso }];
    const [name, args] = pasos[hechos.length](hechos);
    return [200, { choices: [{ message: { role: 'assistant', content: '', tool_calls: [
      { id: `c${hechos.length}`, type: 'function', function: { name, arguments: JSON.stringify(args) } }] }, finish_reason: 'tool_calls' }], usage: uso }];
  };
}
