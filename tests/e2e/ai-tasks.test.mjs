// AI agents' tasks against the real binary and the fake gateway scripted to
// call tools: the task screens (save, partial edit, delete), a scheduled
// task that runs once per period while the server's clock moves across
// periods and the server restarts, a failed run that gives its period back,
// the step log of a run, and two due tasks that never run at the same time.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { startServer, sqlite, tempDir } from './harness.mjs';
import { entrarComo, enviar, FIXTURE_BIN } from './crash.mjs';
import { probarEntradasMalas } from './bad-input.mjs';
import { certificadoLocal, startFakeGateway, startFakeDoH } from './fakes/pasarela_ia.mjs';

let srv, c, gw, cf, gg, certs, dirCerts, agenteID;
const fila = (sql) => sqlite(srv.dir, sql);
const esperar = (ms) => new Promise((r) => setTimeout(r, ms));
const entorno = () => ({ KOVRA2_CA_FILE: certs.cert, KOVRA2_AI_URL: gw.url,
  KOVRA2_DOH_CLOUDFLARE: cf.plantilla, KOVRA2_DOH_GOOGLE: gg.plantilla });

async function post(path, form) {
  const r = await enviar(c, { path, form });
  return { http: r.status, ...(await r.json()) };
}
const guardarClave = (caso) => post('/ai/settings/save', { api_key: `sk-prueba-${caso}` });

// A local time of the server, which runs with TZ=America/Caracas (UTC-4 all
// year), whatever zone this process has.
const caracas = (anio, mes, dia, h, m, seg = 30) => new Date(Date.UTC(anio, mes - 1, dia, h + 4, m, seg));

// The server's clock set to that date and time.
async function reloj(fecha) {
  const segundos = Math.round((fecha.getTime() - Date.now()) / 1000);
  const r = await post('/prueba/reloj', { dias: '0', segundos: String(segundos) });
  assert.equal(r.http, 200, JSON.stringify(r));
  return r.ahora;
}
async function tick() {
  const r = await post('/prueba/ia-tick', {});
  assert.equal(r.http, 200, JSON.stringify(r));
  return r.puestas;
}
// Until the queue has nothing to run now.
async function colaVacia(ms = 30000) {
  const hasta = Date.now() + ms;
  // A retry waiting for its backoff (pending with the last error) does not count.
  while (fila("SELECT COUNT(*) FROM queue_tasks WHERE status = 'running' OR (status = 'pending' AND COALESCE(last_error, '') = '')") !== '0') {
    if (Date.now() > hasta) throw new Error('la cola no se vació: ' + fila("SELECT group_concat(status || ':' || COALESCE(last_error, ''), ' | ') FROM queue_tasks"));
    await esperar(200);
  }
}
const corridas = (tarea) => fila(`SELECT group_concat(status, ',') FROM (SELECT status FROM ai_task_run WHERE task_id = ${tarea} ORDER BY id)`);
const slots = (tarea) => fila(`SELECT group_concat(slot_key, ' ') FROM (SELECT slot_key FROM ai_run_slot WHERE task_id = ${tarea} ORDER BY slot_key)`);

// A model that asks for one query, reads its result and writes the report.
function modeloConsulta(pet) {
  const ultimo = pet.messages[pet.messages.length - 1];
  if (ultimo.role === 'user' && ultimo.content.startsWith('Resultado de db_query:')) {
    const filas = JSON.parse(ultimo.content.split('\n')[1].trim()).rows;
    if (!filas) throw new Error(ultimo.content);
    return [200, { choices: [{ message: { role: 'assistant', content: `Informe: ${filas[0][0]} clientes.` }, finish_reason: 'stop' }], usage: { prompt_tokens: 9, completion_tokens: 3 } }];
  }
  return [200, { choices: [{ message: { role: 'assistant', content: '', tool_calls: [
    { id: 'c1', type: 'function', function: { name: 'db_query', arguments: JSON.stringify({ name: 'db.query', sql: 'SELECT COUNT(*) AS n FROM customer_information WHERE customer_id > 100' }) } }] }, finish_reason: 'tool_calls' }],
  usage: { prompt_tokens: 20, completion_tokens: 4 } }];
}

before(async () => {
  dirCerts = tempDir('kovra2-tareas-');
  certs = certificadoLocal(dirCerts);
  gw = await startFakeGateway(certs);
  cf = await startFakeDoH(certs, 'cloudflare');
  gg = await startFakeDoH(certs, 'google');
  gw.guiones.consulta = modeloConsulta;
  srv = await startServer({ bin: FIXTURE_BIN, env: entorno() });
  c = await entrarComo(srv.url);
  assert.equal((await guardarClave('consulta')).http, 200);
  fila("INSERT INTO sec_role (id, type, level, is_system) VALUES (90, 'Analista', 'admin', 0)");
  fila("INSERT INTO customer_information (customer_id, customer_name, address2, status) VALUES (101, 'ACME', '', 1), (102, 'Beta', '', 1)");
  assert.equal((await post('/ai/agents/save', { name: 'Analista', role_id: '90', max_steps: '5', operator_enabled: '1', department: 'cxc' })).http, 200);
  agenteID = Number(fila("SELECT id FROM ai_agent WHERE name = 'Analista'"));
});
after(async () => {
  await srv?.stop(); await gw?.close(); await cf?.close(); await gg?.close();
  if (dirCerts) rmSync(dirCerts, { recursive: true, force: true });
});

test('task screens: save, partial edit, delete, and a partial agent edit', async () => {
  const tarea = (extra = {}) => ({ agent_id: String(agenteID), name: 'Cartera', instructions: 'Resume la cartera.', schedule_type: 'daily', schedule_value: '7', enabled: '1', ...extra });
  const casos = [
    [{ name: '  ' }, 400, 'Nombre e instrucciones son obligatorios'],
    [{ instructions: '' }, 400, 'Nombre e instrucciones son obligatorios'],
    [{ agent_id: '999' }, 404, 'Agente no encontrado'],
    [{ agent_id: 'x' }, 404, 'Agente no encontrado'],
    [{ id: '0' }, 400, 'Identificador de tarea inválido'],
    [{ id: '12abc' }, 400, 'Identificador de tarea inválido'],
    [{ id: '777' }, 404, 'Tarea no encontrada'],
  ];
  for (const [cambio, http, error] of casos) assert.deepEqual(await post('/ai/tasks/save', tarea(cambio)), { http, error }, JSON.stringify(cambio));
  assert.equal(fila('SELECT COUNT(*) FROM ai_task'), '0');

  // The stored schedule: capitals and unknown types become manual; a weekly
  // task without value runs on Mondays; a daily one keeps its value as sent.
  const programas = [
    [{ schedule_type: 'CRON5' }, 'manual|'], [{ schedule_type: 'cron5', schedule_value: '9' }, 'cron5|'],
    [{ schedule_type: 'weekly', schedule_value: '' }, 'weekly|1'], [{ schedule_type: 'daily', schedule_value: '' }, 'daily|'],
    [{ schedule_type: 'hourly' }, 'manual|'],
  ];
  for (const [cambio, guardado] of programas) {
    const r = await post('/ai/tasks/save', tarea(cambio));
    assert.equal(r.http, 200, JSON.stringify(r));
    assert.equal(r.msg, 'Tarea creada');
    assert.equal(fila(`SELECT schedule_type || '|' || schedule_value FROM ai_task WHERE id = ${r.id}`), guardado, JSON.stringify(cambio));
  }
  const { id } = await post('/ai/tasks/save', tarea({ enabled: '0' }));
  // An edit that posts only the name keeps everything else.
  assert.deepEqual(await post('/ai/tasks/save', { id: String(id), name: ' Cartera vencida ' }),
    { http: 200, status: 1, msg: 'Tarea actualizada', id, redirect: '/ai/tasks' });
  assert.equal(fila(`SELECT name || '|' || instructions || '|' || schedule_type || '|' || schedule_value || '|' || enabled || '|' || agent_id FROM ai_task WHERE id = ${id}`),
    `Cartera vencida|Resume la cartera.|daily|7|0|${agenteID}`);
  assert.deepEqual(await post('/ai/tasks/save', { id: String(id), schedule_type: 'weekly' }), { http: 200, status: 1, msg: 'Tarea actualizada', id, redirect: '/ai/tasks' });
  assert.equal(fila(`SELECT schedule_type || '|' || schedule_value || '|' || enabled FROM ai_task WHERE id = ${id}`), 'weekly|7|0');

  const datos = (await (await c.fetch('/ai/tasks/data')).json()).data;
  assert.deepEqual(datos[0], { id, name: 'Cartera vencida', agent: 'Analista', schedule: 'weekly', schedule_value: '7', enabled: false });
  for (const p of ['/ai/tasks', '/ai/tasks/add', `/ai/tasks/edit/${id}`]) assert.equal((await c.fetch(p)).status, 200, p);
  assert.match(await (await c.fetch(`/ai/tasks/edit/${id}`)).text(), /Editar Tarea[\s\S]*Cartera vencida/);

  // An agent edit that posts only the name keeps its role, steps, rows and modes.
  const antes = fila(`SELECT role_id || '|' || operator_enabled || '|' || max_steps || '|' || max_rows || '|' || enabled FROM ai_agent WHERE id = ${agenteID}`);
  assert.deepEqual(await post('/ai/agents/save', { id: String(agenteID), name: 'Analista' }), { http: 200, status: 1, msg: 'Agente actualizado', id: agenteID });
  assert.equal(fila(`SELECT role_id || '|' || operator_enabled || '|' || max_steps || '|' || max_rows || '|' || enabled FROM ai_agent WHERE id = ${agenteID}`), antes);
  assert.equal(antes, '90|1|5|200|1');

  assert.deepEqual(await post('/ai/tasks/delete/x', {}), { http: 400, error: 'Identificador inválido' });
  assert.deepEqual(await post(`/ai/tasks/delete/${id}`, {}), { http: 200, status: 1, msg: 'Tarea eliminada', redirect: '/ai/tasks' });
  assert.deepEqual(await post(`/ai/tasks/delete/${id}`, {}), { http: 404, error: 'Tarea no encontrada' });
  assert.equal(fila("SELECT group_concat(action, ',') FROM (SELECT action FROM audit_log WHERE module = 'ai_tasks' ORDER BY id)"),
    'create,create,create,create,create,create,update,update,delete');
  fila('DELETE FROM ai_task');

  await probarEntradasMalas(c, srv.dir, {
    ruta: '/ai/tasks/save', forma: 'form', valido: { agent_id: String(agenteID), name: 'T', instructions: 'I' },
    opcionales: { schedule_type: 'daily', schedule_value: '6', enabled: '1' }, numericos: ['agent_id'],
  });
  fila('DELETE FROM ai_task');
});

test('a daily task runs once per day across clock moves and a restart; a failed run gives its day back', async () => {
  const { id } = await post('/ai/tasks/save', { agent_id: String(agenteID), name: 'Clientes', instructions: 'Cuenta los clientes.', schedule_type: 'daily', schedule_value: '6' });
  // Monday 4 January 2027, local time.
  const dia = (d, h, m) => caracas(2027, 1, d, h, m);
  await reloj(dia(4, 5, 50));
  assert.equal(await tick(), 0, 'not due before its hour');
  await reloj(dia(4, 6, 0));
  assert.equal(await tick(), 1);
  await colaVacia();
  assert.equal(corridas(id), 'done', fila(`SELECT steps FROM ai_task_run WHERE task_id = ${id}`));
  // The run's journal: the tool call with its arguments (the tool's own
  // name dropped from them) and answer, then the model's report.
  const pasos = JSON.parse(fila(`SELECT steps FROM ai_task_run WHERE task_id = ${id}`));
  assert.deepEqual(pasos.map((p) => [p.n, p.type, p.name ?? '']), [[1, 'tool', 'db_query'], [2, 'model', '']]);
  assert.deepEqual(JSON.parse(pasos[0].output), { columns: ['n'], rows: [[2]], row_count: 1 });
  assert.equal(pasos[1].output, 'Informe: 2 clientes.');
  assert.match(pasos[0].at, /^2027-01-04 06:00:\d\d$/);
  assert.equal(fila(`SELECT final_report || '|' || finished_at FROM ai_task_run WHERE task_id = ${id}`).replace(/:\d\d$/, ''), 'Informe: 2 clientes.|2027-01-04 06:00');
  assert.equal(fila("SELECT COUNT(*) FROM ai_usage WHERE source = 'agente'"), '2');
  const ultimo = gw.pedidos.at(-1).body.messages;
  assert.deepEqual(ultimo.map((m) => m.role), ['system', 'user', 'assistant', 'user']);
  assert.match(ultimo[1].content, /^TAREA: Clientes\n\nINSTRUCCIONES:\nCuenta los clientes\.\n\nUsa las herramientas disponibles para consultar datos y, si las instrucciones lo piden, usa las herramientas de operador/);
  assert.match(ultimo[3].content, /Continúa la tarea o entrega el informe final\.$/);

  // Later ticks of the same hour and day find the period taken.
  for (const hora of [dia(4, 6, 0), dia(4, 6, 40)]) {
    await reloj(hora);
    await tick();
    await colaVacia();
  }
  assert.equal(corridas(id), 'done');
  await reloj(dia(5, 6, 10));
  assert.equal(await tick(), 1);
  await colaVacia();
  assert.equal(corridas(id), 'done,done');
  assert.equal(slots(id), `task:${id}:daily:2027-01-04 task:${id}:daily:2027-01-05`);

  // A restart keeps the claims: the same day does not run again.
  await srv.stop('SIGTERM', { keepDir: true });
  srv = await startServer({ dir: srv.dir, bin: FIXTURE_BIN, env: entorno() });
  c = await entrarComo(srv.url);
  await reloj(dia(5, 6, 20));
  await tick();
  await colaVacia();
  assert.equal(corridas(id), 'done,done');

  // A failing model: the run fails and the day's period is given back, so
  // the next tick of the hour runs it again.
  assert.equal((await guardarClave('500')).http, 200);
  await reloj(dia(6, 6, 5));
  await tick();
  await esperar(300);
  const hasta = Date.now() + 15000;
  while (corridas(id) !== 'done,done,failed' && Date.now() < hasta) await esperar(200);
  assert.equal(corridas(id), 'done,done,failed');
  assert.match(fila(`SELECT final_report FROM ai_task_run WHERE task_id = ${id} ORDER BY id DESC LIMIT 1`), /^Error: /);
  assert.equal(JSON.parse(fila(`SELECT steps FROM ai_task_run WHERE task_id = ${id} ORDER BY id DESC LIMIT 1`))[0].type, 'error');
  assert.equal(slots(id), `task:${id}:daily:2027-01-04 task:${id}:daily:2027-01-05`);
  assert.equal((await guardarClave('consulta')).http, 200);
  await reloj(dia(6, 6, 10));
  await tick();
  const hasta2 = Date.now() + 15000;
  while (corridas(id) !== 'done,done,failed,done' && Date.now() < hasta2) await esperar(200);
  assert.equal(corridas(id), 'done,done,failed,done');
  assert.equal(slots(id), `task:${id}:daily:2027-01-04 task:${id}:daily:2027-01-05 task:${id}:daily:2027-01-06`);
  fila(`UPDATE ai_task SET enabled = 0 WHERE id = ${id}`);
  // The failed run's queue retry would only find the day taken; it is
  // dropped so that it does not take the one-run turn in the next test.
  fila("DELETE FROM queue_tasks WHERE status = 'pending'");
});

test('two due tasks never run at the same time', async () => {
  // Each model call takes 3 s, so a run (two calls) outlasts the queue's
  // 5 s poll: the other worker takes the second task while the first runs.
  // The fake counts the calls in flight.
  let enVuelo = 0, maximo = 0;
  gw.guiones.despacio = async (pet) => {
    enVuelo++; maximo = Math.max(maximo, enVuelo);
    await esperar(3000);
    enVuelo--;
    return modeloConsulta(pet);
  };
  assert.equal((await guardarClave('despacio')).http, 200);
  const a = (await post('/ai/tasks/save', { agent_id: String(agenteID), name: 'A', instructions: 'x', schedule_type: 'cron5' })).id;
  const b = (await post('/ai/tasks/save', { agent_id: String(agenteID), name: 'B', instructions: 'y', schedule_type: 'cron5' })).id;
  await reloj(caracas(2027, 1, 8, 9, 35, 10));
  assert.equal(await tick(), 2);
  // Both run in the end: a worker that finds the other run going is refused
  // at once and retried after its backoff.
  const hasta = Date.now() + 90000;
  while (fila(`SELECT COUNT(*) FROM ai_task_run WHERE task_id IN (${a}, ${b}) AND status = 'done'`) !== '2' && Date.now() < hasta) await esperar(300);
  assert.equal(fila(`SELECT group_concat(status) FROM ai_task_run WHERE task_id IN (${a}, ${b})`), 'done,done');
  assert.equal(maximo, 1, 'never two model calls of two runs at once');
  const [x, y] = fila(`SELECT started_at || '|' || finished_at FROM ai_task_run WHERE task_id IN (${a}, ${b}) ORDER BY id`).split('\n').map((l) => l.split('|'));
  assert.ok(x[1] <= y[0], `the second run started after the first ended: ${x} / ${y}`);
  // A refused turn claimed nothing: each period has one slot, each task one run.
  assert.equal(fila(`SELECT COUNT(*) FROM ai_run_slot WHERE task_id IN (${a}, ${b})`), '2');
  // The second worker was refused while the first run went on, and its
  // task ran on the queue's retry.
  assert.equal(fila(`SELECT group_concat(attempts) FROM (SELECT attempts FROM queue_tasks WHERE payload LIKE '%"task_id":${a}}' OR payload LIKE '%"task_id":${b}}' ORDER BY attempts)`), '1,2');
});

test('the AI screens and the add-on panel are in the side menu', async () => {
  assert.equal(fila("SELECT group_concat(id || ' ' || url, ', ') FROM (SELECT id, url FROM menu WHERE id IN (273, 274) ORDER BY id)"),
    '273 /ai/tasks, 274 /ai/catalog');
  const menu = await (await c.fetch('/home')).text();
  for (const url of ['/ai/tasks', '/ai/catalog', '/ai/departments', '/ai/proposals', '/module/addons'])
    assert.match(menu, new RegExp(`href="${url}"`), url);
  // Each one opens for the master level that sees it.
  for (const url of ['/ai/tasks', '/ai/catalog', '/ai/departments', '/ai/proposals', '/module/addons'])
    assert.equal((await c.fetch(url)).status, 200, url);
});
