// AI agents as users and the department prompts, over HTTP against the real
// binary: an agent is created with its own user (a login nobody can use, the
// role given), edited, disabled and deleted from its screen; the department
// behaviour page lists and saves the seven departments.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrarComo, enviar } from './crash.mjs';
import { probarEntradasMalas } from './bad-input.mjs';

let srv, c;
const fila = (sql) => sqlite(srv.dir, sql);
async function post(path, form) {
  const r = await enviar(c, { path, form });
  return { http: r.status, ...(await r.json()) };
}
const agente = (extra = {}) => ({ name: 'Cobros', role_id: '90', operator_enabled: '0', enabled: '1', max_steps: '8', max_rows: '200', ...extra });

before(async () => {
  srv = await startServer();
  c = await entrarComo(srv.url);
  fila("INSERT INTO sec_role (id, type, level, is_system) VALUES (90, 'Cobrador', 'manager', 0)");
});
after(async () => { await srv?.stop(); });

test('agents need the gateway provider, get a login of their own and the role given', async () => {
  assert.deepEqual(await post('/ai/agents/save', agente()),
    { http: 400, error: 'No hay proveedor de IA activo: actívelo en Configuración IA antes de crear agentes.' });
  // An inactive provider row is enough.
  fila("INSERT INTO ai_providers (name, vendor, is_active) VALUES ('Pralune', 'pralune', 0)");
  const casos = [
    [{ name: '' }, 400, 'El nombre es obligatorio'],
    [{ name: 'x'.repeat(81) }, 400, 'El nombre del agente admite hasta 80 caracteres'],
    [{ role_id: '0' }, 400, 'El rol es obligatorio'],
    [{ role_id: 'x' }, 400, 'El rol es obligatorio'],
    [{ role_id: '999' }, 404, 'Rol no encontrado'],
    [{ department: 'ventas' }, 400, 'Departamento desconocido: ventas'],
  ];
  for (const [cambio, http, error] of casos) assert.deepEqual(await post('/ai/agents/save', agente(cambio)), { http, error }, JSON.stringify(cambio));
  assert.equal(fila('SELECT COUNT(*) FROM ai_agent'), '0');

  const creados = [
    [agente({ department: 'CXC ', config_prompt: '  Sé breve.  ', max_steps: '0', max_rows: '501', operator_enabled: '1' }), 'agente.cobros'],
    [agente({ max_steps: '41', max_rows: '1e3' }), 'agente.cobros.2'],
    [agente({ name: '¿?', max_steps: '-3', max_rows: '0' }), 'agente.ia'],
    [agente({ name: 'Ñandú', max_steps: 'ocho', max_rows: ' 300 ', enabled: '' }), 'agente.and'],
  ];
  for (const [form, username] of creados)
    assert.deepEqual(await post('/ai/agents/save', form), { http: 200, status: 1, msg: 'Agente creado', username });
  assert.equal(fila("SELECT group_concat(max_steps || '/' || max_rows, ' ') FROM (SELECT * FROM ai_agent ORDER BY id)"),
    '8/200 8/200 8/200 8/300');
  assert.equal(fila("SELECT department || '|' || config_prompt || '|' || operator_enabled FROM ai_agent WHERE name = 'Cobros' ORDER BY id LIMIT 1"), 'cxc|Sé breve.|1');
  assert.equal(fila("SELECT COUNT(*) FROM ai_agent WHERE name = 'Ñandú' AND enabled = 1 AND config_prompt IS NULL AND department = ''"), '1');
  // The user behind each agent: a login row that cannot sign in (status 0),
  // a bcrypt hash of a random password, and the role given.
  assert.equal(fila(`SELECT COUNT(*) FROM ai_agent a JOIN users u ON u.user_id = a.user_id
    JOIN user_login l ON l.user_id = a.user_id AND l.status = 0 AND l.user_type = 2 AND l.password LIKE '$2%'
    JOIN sec_userrole r ON r.user_id = a.user_id AND r.roleid = 90`), '4');
  const login = await fetch(srv.url + '/login', { method: 'POST', redirect: 'manual', headers: { 'content-type': 'application/x-www-form-urlencoded' }, body: 'username=agente.cobros&password=x' });
  assert.notEqual(login.status, 302, 'nobody logs in as an agent');
  assert.equal(fila("SELECT COUNT(*) FROM audit_log WHERE module = 'ai_agents' AND action = 'create' AND ip_address = 'ia'"), '4');

  const lista = await (await c.fetch('/ai/agents/data')).json();
  assert.equal(lista.data.length, 4);
  const primero = lista.data[3];
  assert.deepEqual([primero.name, primero.username, primero.role, primero.vendor, primero.model, primero.operator, primero.enabled],
    ['Cobros', 'agente.cobros', 'Cobrador', 'Pralune', 'PRALUNE', true, true]);
  for (const p of ['/ai/agents', '/ai/agents/add', `/ai/agents/edit/${primero.id}`, '/ai/agents/edit/999', '/ai/catalog']) {
    const r = await c.fetch(p);
    assert.equal(r.status, 200, p);
    const t = await r.text();
    if (p.includes('/edit/' + primero.id)) assert.match(t, /Editar Agente IA/);
    if (p.endsWith('/999')) assert.match(t, /Añadir Agente IA/);
  }
  assert.match((await (await c.fetch('/ai/catalog/data')).json()).map, /^Base de datos Kovra: /);
});

test('an agent is edited, disabled and deleted with its user', async () => {
  const id = fila("SELECT id FROM ai_agent WHERE name = 'Cobros' ORDER BY id LIMIT 1");
  const uid = fila(`SELECT user_id FROM ai_agent WHERE id = ${id}`);
  fila("INSERT INTO sec_role (id, type, level, is_system) VALUES (91, 'Contador', 'manager', 0)");
  // The form sends neither the department nor the personal prompt: both stay.
  assert.deepEqual(await post('/ai/agents/save', agente({ id, name: 'Cobranza', role_id: '91', enabled: '0' })),
    { http: 200, status: 1, msg: 'Agente actualizado', id: Number(id) });
  assert.equal(fila(`SELECT name || '|' || role_id || '|' || enabled || '|' || department || '|' || config_prompt FROM ai_agent WHERE id = ${id}`),
    'Cobranza|91|0|cxc|Sé breve.');
  assert.equal(fila(`SELECT roleid FROM sec_userrole WHERE user_id = '${uid}'`), '91');
  assert.equal(fila(`SELECT username FROM user_login WHERE user_id = '${uid}'`), 'agente.cobros', 'the login keeps its first name');
  assert.deepEqual(await post('/ai/agents/save', agente({ id: '777' })), { http: 404, error: 'Agente no encontrado' });

  assert.deepEqual(await post('/ai/agents/delete/abc', {}), { http: 400, error: 'Identificador inválido' });
  assert.deepEqual(await post('/ai/agents/delete/777', {}), { http: 404, error: 'Agente no encontrado' });
  assert.deepEqual(await post(`/ai/agents/delete/${id}`, {}), { http: 200, status: 1, msg: 'Agente eliminado', redirect: '/ai/agents' });
  for (const t of ['ai_agent WHERE id = ' + id, `users WHERE user_id = '${uid}'`, `user_login WHERE user_id = '${uid}'`, `sec_userrole WHERE user_id = '${uid}'`])
    assert.equal(fila(`SELECT COUNT(*) FROM ${t}`), '0', t);
  assert.equal(fila("SELECT COUNT(*) FROM audit_log WHERE module = 'ai_agents' AND action = 'delete' AND old_value LIKE '%Cobranza%'"), '1');

  await probarEntradasMalas(c, srv.dir, {
    ruta: '/ai/agents/save', forma: 'form', valido: { name: 'Nuevo', role_id: '90' },
    opcionales: { config_prompt: 'x' }, numericos: ['role_id'], textos: ['name', 'config_prompt'],
  });
});

test('department behaviour: seven departments listed and saved by code', async () => {
  const pagina = await (await c.fetch('/ai/departments')).text();
  for (const etiqueta of ['Contabilidad', 'Cuentas por Cobrar', 'Cuentas por Pagar', 'Facturación', 'Inventario', 'Soporte y Desarrollo', 'Recursos Humanos'])
    assert.ok(pagina.includes(etiqueta), etiqueta);
  assert.ok(pagina.indexOf('Contabilidad') < pagina.indexOf('Recursos Humanos'));
  assert.deepEqual(await post('/ai/departments/save', { department: '  CXC ', prompt: '  Solo saldos vencidos.  ' }),
    { http: 200, status: 1, msg: 'Comportamiento guardado', redirect: '/ai/departments' });
  assert.equal(fila("SELECT prompt || '|' || label FROM ai_department_prompt WHERE department = 'cxc'"), 'Solo saldos vencidos.|Cuentas por Cobrar');
  assert.deepEqual(await post('/ai/departments/save', { department: 'ventas', prompt: 'x' }), { http: 400, error: 'departamento desconocido: ventas' });
  assert.match(await (await c.fetch('/ai/departments')).text(), /Última edición: /);
  // The legal knowledge base exists from start-up, empty.
  assert.equal(fila('SELECT COUNT(*) FROM ai_legal_rule'), '0');
  await probarEntradasMalas(c, srv.dir, { ruta: '/ai/departments/save', forma: 'form', valido: { department: 'fac' }, opcionales: { prompt: 'Texto' } });
});
