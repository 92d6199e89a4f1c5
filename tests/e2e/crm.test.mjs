// The CRM over HTTP against the real binary: the stage seed of a fresh
// company, the save routes' replies (a new record answers its id, a rewrite
// of an id that has no row answers 404, a link or a completion of an unknown
// id still answers as before), the home's counts against a recomputation in
// SQL, the guard on a role without the CRM, and the bad-input table of every
// form that writes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrarComo, enviar } from './crash.mjs';
import { probarEntradasMalas } from './bad-input.mjs';
import { sembrarCajero, entrar } from './pages-support.mjs';

let srv, c;
const fila = (sql) => sqlite(srv.dir, sql);
async function post(path, form) {
  const r = await enviar(c, { path, form });
  return { http: r.status, ...(await r.json()) };
}

before(async () => {
  srv = await startServer();
  fila("INSERT INTO customer_information (customer_id, customer_name, address2, status) VALUES (7, 'Cliente Siete', '', 1)");
  c = await entrarComo(srv.url);
});
after(async () => { await srv?.stop(); });

test('una empresa nueva trae las seis etapas del embudo, una sola vez', async () => {
  assert.equal(fila("SELECT GROUP_CONCAT(name || ':' || probability, ',') FROM (SELECT * FROM crm_stage ORDER BY position)"),
    'Nuevo:10,Contactado:25,Cotización enviada:50,Negociación:75,Ganado:100,Perdido:0');
  await srv.stop('SIGTERM', { keepDir: true });
  srv = await startServer({ dir: srv.dir });
  c = await entrarComo(srv.url);
  assert.equal(fila('SELECT COUNT(*) FROM crm_stage'), '6');
  // The CRM group's links, in the menu a user sees.
  assert.equal(fila("SELECT GROUP_CONCAT(url, ' ') FROM (SELECT url FROM menu WHERE parent_id = 18 ORDER BY sort_order)"),
    '/crm /crm/contact/list /crm/pipeline /crm/remarketing');
  const html = await (await c.fetch('/home')).text();
  for (const u of ['/crm/contact/list', '/crm/pipeline', '/crm/remarketing']) assert.ok(html.includes(`href="${u}"`), u);
});

test('los guardados responden el id; un id que no existe es 404, también al enlazar y al marcar', async () => {
  const a = await post('/crm/contact/save', { full_name: ' Ana Pérez ', email: 'ana@ejemplo.test' });
  assert.deepEqual([a.http, a.status, a.msg], [200, 1, 'Guardado correctamente']);
  assert.ok(a.id > 0);
  assert.equal(fila(`SELECT full_name FROM crm_contact WHERE id = ${a.id}`), 'Ana Pérez');
  const huella = () => fila('SELECT COUNT(*) || \'/\' || (SELECT COUNT(*) FROM crm_opportunity) FROM crm_contact');
  const antes = huella();
  assert.deepEqual(await post('/crm/contact/save', { id: '4040', full_name: 'Nadie' }), { http: 404, error: 'el contacto no existe' });
  assert.deepEqual(await post('/crm/opportunity/save', { id: '4040', title: 'X', contact_id: String(a.id) }),
    { http: 404, error: 'la oportunidad no existe' });
  assert.deepEqual(await post('/crm/opportunity/save', { title: 'X', contact_id: '4040' }), { http: 404, error: 'el contacto no existe' });
  assert.deepEqual(await post('/crm/activity/save', { contact_id: '4040', subject: 'x' }), { http: 404, error: 'el contacto no existe' });
  assert.equal(huella(), antes);

  const op = await post('/crm/opportunity/save', { title: 'Suministro', contact_id: String(a.id), stage_id: fila("SELECT id FROM crm_stage WHERE name = 'Nuevo'"), amount: '1,500.50' });
  assert.deepEqual([op.http, op.msg], [200, 'Oportunidad guardada']);
  assert.equal(fila(`SELECT amount FROM crm_opportunity WHERE id = ${op.id}`), '1500.5');
  const mov = await post('/crm/opportunity/move', { id: String(op.id), stage_id: fila("SELECT id FROM crm_stage WHERE name = 'Ganado'"), action: 'save' });
  assert.deepEqual([mov.http, mov.msg, mov.redirect], [200, 'Oportunidad movida', '/crm']);
  const act = await post('/crm/activity/save', { contact_id: String(a.id), activity_type: 'llamada', subject: 'Primera llamada', due_date: '2026-01-05' });
  assert.deepEqual([act.http, act.msg], [200, 'Actividad registrada']);
  assert.equal(fila(`SELECT due_date FROM crm_activity WHERE id = ${act.id}`), '2026-01-05');

  // Linking an unknown contact and marking an unknown activity are not found.
  assert.equal((await post('/crm/contact/link-customer', { contact_id: '4040', customer_id: '7' })).http, 404);
  assert.equal((await post('/crm/activity/done/4040', { done: '1' })).http, 404);
  // The audit chain names the CRM's saves, and not the link that did not happen.
  assert.equal(fila("SELECT GROUP_CONCAT(action || ':' || table_name, ',') FROM (SELECT * FROM audit_log WHERE module = 'crm' AND table_name LIKE 'crm_%' ORDER BY id)"),
    'save:crm_contact,save:crm_opportunity,move_stage:crm_opportunity');
});

test('el panel cuenta lo mismo que un recálculo y las páginas responden', async () => {
  const contactos = Number(fila('SELECT COUNT(*) FROM crm_contact WHERE status = 1'));
  const oportunidades = Number(fila('SELECT COUNT(*) FROM crm_opportunity WHERE status = 1'));
  const vencidas = Number(fila("SELECT COUNT(*) FROM crm_activity WHERE done = 0 AND due_date IS NOT NULL AND due_date < date('now', 'localtime')"));
  const html = await (await c.fetch('/crm')).text();
  const caja = (id) => Number(new RegExp(`id="${id}"[\\s\\S]*?<h3>(\\d+)</h3>`).exec(html)[1]);
  assert.deepEqual([caja('cajaContactos'), caja('cajaOportunidades'), caja('cajaVencidas')], [contactos, oportunidades, vencidas]);
  assert.ok(vencidas >= 1);
  for (const p of ['/crm/contact/list', '/crm/contact/add', '/crm/pipeline', `/crm/contact/view/${fila('SELECT MIN(id) FROM crm_contact')}`]) {
    const r = await c.fetch(p);
    assert.equal(r.status, 200, p);
  }
  const nf = await c.fetch('/crm/contact/view/4040');
  assert.deepEqual([nf.status, (await nf.text()).trim()], [404, 'Contacto no encontrado']);
  const od = await (await c.fetch('/crm/activity/overdue')).json();
  assert.equal(od.data.length, vencidas);
  assert.equal(od.data[0].contact, 'Ana Pérez');
});

test('un rol sin el CRM no entra y un envío sin token se rechaza, sin escribir nada', async () => {
  sembrarCajero(srv.dir);
  const cajero = await entrar(srv.url, 'cajero', 'clave123');
  // Every CRM table, whole, before and after the refused requests.
  const tablas = fila("SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'crm\\_%' ESCAPE '\\' ORDER BY name").split('\n');
  assert.ok(tablas.includes('crm_contact') && tablas.includes('crm_opportunity'), tablas.join(','));
  const huella = () => tablas.map((t) => `${t}:${fila(`SELECT COUNT(*) || '/' || COALESCE(MAX(rowid), 0) FROM ${t}`)}`).join(' ');
  const antes = huella();
  const envios = [
    [cajero, 'GET', '/crm'], [cajero, 'GET', '/crm/contact/list/data'], [cajero, 'POST', '/crm/contact/save'],
    [cajero, 'POST', '/crm/opportunity/save'],
  ];
  for (const [quien, m, p] of envios) {
    const form = m === 'POST' ? { full_name: 'X', title: 'X', contact_id: fila('SELECT MIN(id) FROM crm_contact') } : undefined;
    const r = await enviar(quien, { path: p, method: m, form });
    assert.equal(r.status, 403, `${m} ${p}`);
  }
  const r = await c.fetch('/crm/contact/save', { method: 'POST', headers: { 'content-type': 'application/x-www-form-urlencoded' }, body: 'full_name=X' });
  assert.equal(r.status, 403);
  assert.equal(huella(), antes);
  assert.equal(fila("SELECT COUNT(*) FROM crm_contact WHERE full_name = 'X'"), '0');
  assert.equal(fila("SELECT COUNT(*) FROM crm_opportunity WHERE title = 'X'"), '0');
});

test('entradas malas de los formularios del CRM', async () => {
  const contacto = fila('SELECT MIN(id) FROM crm_contact');
  const nuevo = fila("SELECT id FROM crm_stage WHERE name = 'Nuevo'");
  const oportunidad = fila('SELECT MIN(id) FROM crm_opportunity');
  const actividad = fila('SELECT MIN(id) FROM crm_activity');
  await probarEntradasMalas(c, srv.dir, {
    ruta: '/crm/contact/save', forma: 'form', valido: { full_name: 'Bea' }, largos: { full_name: 120 },
    opcionales: { id: '', email: '', phone: '', company_name: '', position_title: '', source: '', notes: '', owner_id: '', customer_id: '' },
  });
  await probarEntradasMalas(c, srv.dir, {
    ruta: '/crm/contact/link-customer', forma: 'form', valido: { customer_id: '7' }, opcionales: { contact_id: contacto },
  });
  await probarEntradasMalas(c, srv.dir, {
    ruta: '/crm/opportunity/save', forma: 'form', valido: { title: 'Nueva', contact_id: contacto },
    opcionales: { id: '', stage_id: nuevo, amount: '10', expected_close: '2026-09-01', description: '', lost_reason: '', owner_id: '' },
    numericos: ['contact_id'],
  });
  await probarEntradasMalas(c, srv.dir, {
    ruta: '/crm/opportunity/move', forma: 'form', valido: { id: oportunidad, stage_id: nuevo }, opcionales: { lost_reason: '' },
    numericos: ['id', 'stage_id'],
  });
  await probarEntradasMalas(c, srv.dir, {
    ruta: '/crm/activity/save', forma: 'form', valido: { contact_id: contacto },
    opcionales: { opportunity_id: '', activity_type: 'nota', subject: '', body: '', due_date: '' },
    numericos: ['contact_id'],
  });
  await probarEntradasMalas(c, srv.dir, { ruta: `/crm/activity/done/${actividad}`, forma: 'form', valido: {}, opcionales: { done: '1' } });
});
