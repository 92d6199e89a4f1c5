// The guided tour of a demo company: off for an ordinary company, and in a
// demo company the banner, the tour's files, the steps and the recorded
// progress of each user.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite, Client } from './harness.mjs';

let srv, admin;
before(async () => {
  const first = await startServer();
  await first.stop('SIGTERM', { keepDir: true });
  // The company register row the demo flag lives on.
  sqlite(first.dir, "INSERT INTO tenants (code, legal_name, status) VALUES ('default', 'Demo', 1)");
  srv = await startServer({ dir: first.dir });
  admin = new Client(srv.url);
  const r = await admin.fetch('/login', {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: 'username=admin&password=tovik482',
  });
  assert.equal(r.status, 302);
  await admin.fetch('/home');
});
after(async () => { await srv?.stop(); });

function post(path, body, type = 'application/json') {
  return admin.fetch(path, {
    method: 'POST',
    headers: { 'X-CSRF-Token': admin.cookies.get('kovra_csrf'), 'content-type': type },
    body,
  });
}
const progress = async (paso_id, action) => {
  const r = await post('/guia/progress', JSON.stringify({ paso_id, action }));
  return { status: r.status, body: await r.json() };
};

test('an ordinary company has no tour, no banner and refuses progress', async () => {
  assert.deepEqual(await (await admin.fetch('/guia/active')).json(), { active: false });
  const page = await (await admin.fetch('/settings/database')).text();
  assert.ok(!page.includes('dovu.js') && !page.includes('demo-banner'));
  assert.deepEqual(await progress(1, 'done'), { status: 403, body: { error: 'Dovu solo opera en la empresa demo' } });
});

test('a demo company shows the banner and records the tour progress', async () => {
  const marked = await post('/guia/demo-marcar', 'code=default&demo=1', 'application/x-www-form-urlencoded');
  assert.deepEqual(await marked.json(), {
    status: 1, msg: 'HomePage demo marcada: Dovu disponible en default para todos los usuarios con sesión.',
  });
  const estado = await (await admin.fetch('/guia/demo-estado')).json();
  assert.deepEqual(estado, { empresas: [{ code: 'default', demo: true }] });

  const page = await (await admin.fetch('/settings/database')).text();
  assert.ok(page.includes('/static/js/dovu.js?v='), 'tour script');
  assert.ok(page.includes('/static/css/dovu.css?v='), 'tour style sheet');
  assert.ok(page.includes('demo-banner'), 'practice-company banner');
  assert.equal((await admin.fetch('/static/js/dovu.js')).status, 200);

  let tour = await (await admin.fetch('/guia/active')).json();
  assert.equal(tour.active, true);
  assert.equal(tour.code, 'facturar_manual');
  assert.equal(tour.pasos.length, 6);
  const [p1, p2, p3, , p5] = tour.pasos;
  assert.equal(tour.actual_id, p1.id);
  assert.ok(!('check_sql' in p5));

  assert.deepEqual(await progress(p1.id, 'done'), { status: 200, body: { status: 1 } });
  assert.deepEqual(await progress(p2.id, 'hide'), { status: 200, body: { status: 1 } });
  assert.deepEqual(await progress(p3.id, 'DONE'), { status: 400, body: { error: 'Acción inválida' } });
  assert.deepEqual(await progress(999999, 'skip'), { status: 404, body: { error: 'Paso inexistente en esta empresa' } });
  // Step 5's check: no invoice lines, so nothing is recorded.
  const check = await progress(p5.id, 'done');
  assert.equal(check.status, 200);
  assert.equal(check.body.status, 0);
  assert.equal(check.body.error, 'verificacion');

  tour = await (await admin.fetch('/guia/active')).json();
  assert.equal(tour.actual_id, p3.id);
  assert.equal(tour.pasos[0].done, true);
  assert.equal(tour.pasos[1].hidden, true);
  assert.equal(tour.pasos[4].done, false);
  assert.equal(sqlite(srv.dir, 'SELECT COUNT(*) FROM guia_progreso'), '2');

  const off = await post('/guia/demo-marcar', 'code=default&demo=0', 'application/x-www-form-urlencoded');
  assert.equal((await off.json()).msg, 'La empresa default YA NO es demo: es de producción real.');
  assert.deepEqual(await (await admin.fetch('/guia/active')).json(), { active: false });
});
