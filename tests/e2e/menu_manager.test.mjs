// The menu manager over HTTP: refusals that leave the menu as it was, the
// copy every change leaves behind, and the cap on automatic copies.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite, Client } from './harness.mjs';

let srv, admin;
before(async () => {
  srv = await startServer();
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

async function post(path, body) {
  const r = await admin.fetch(path, {
    method: 'POST',
    headers: { 'X-CSRF-Token': admin.cookies.get('kovra_csrf'), 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });
  return { status: r.status, body: await r.json() };
}
const autos = () => Number(sqlite(srv.dir, "SELECT COUNT(*) FROM menu_backup WHERE source = 'auto'"));

test('a group moved under its own child is refused and nothing is copied', async () => {
  const child = sqlite(srv.dir, 'SELECT id FROM menu WHERE parent_id = 21 AND status = 1 ORDER BY id LIMIT 1');
  const before = sqlite(srv.dir, 'SELECT parent_id, sort_order FROM menu WHERE id = 21');
  const copies = autos();
  for (const parent of [Number(child), 21]) {
    const r = await post('/config/menu/move', { id: 21, parent_id: parent });
    assert.equal(r.status, 400);
    assert.deepEqual(r.body, { error: 'No se puede mover un menú dentro de sí mismo' });
  }
  assert.equal(sqlite(srv.dir, 'SELECT parent_id, sort_order FROM menu WHERE id = 21'), before);
  assert.equal(autos(), copies);

  const bad = await post('/config/menu/move', { id: '21' });
  assert.equal(bad.status, 400);
  assert.match(bad.body.error, /^Datos inválidos: /);
});

test('a restore of copy 0 is refused but leaves its automatic copy', async () => {
  const copies = autos();
  const r = await post('/config/menu/restore', { snapshot_id: 0, factory: false });
  assert.equal(r.status, 400);
  assert.deepEqual(r.body, { error: 'snapshot_id inválido' });
  assert.equal(autos(), copies + 1);
});

test('automatic copies never exceed 20; a restore brings an arrangement back', async () => {
  const manual = await post('/config/menu/snapshot', {});
  assert.equal(manual.status, 200);
  const ids = sqlite(srv.dir, 'SELECT id FROM menu WHERE parent_id = 21 ORDER BY sort_order, id').split('\n').map(Number);
  for (let i = 0; i < 22; i++) {
    const r = await post('/config/menu/reorder', { parent_id: 21, ids: i % 2 ? ids : [...ids].reverse() });
    assert.equal(r.status, 200, JSON.stringify(r.body));
    assert.ok(autos() <= 20);
  }
  assert.equal(autos(), 20);
  const history = await (await admin.fetch('/config/menu/history')).json();
  assert.equal(history.status, 1);
  assert.ok(history.backups.length <= 30 && history.backups.some((b) => b.source === 'manual'));

  const r = await post('/config/menu/restore', { snapshot_id: manual.body.backup_id });
  assert.deepEqual(r, { status: 200, body: { status: 1, msg: `Menús restaurados al punto ${manual.body.backup_id}` } });
  assert.deepEqual(
    sqlite(srv.dir, 'SELECT id FROM menu WHERE parent_id = 21 ORDER BY sort_order, id').split('\n').map(Number),
    ids,
  );
  assert.equal(autos(), 20);
});

test('the factory restore puts every seeded row back as it was shipped', async () => {
  const fila = (id) => sqlite(srv.dir, `SELECT parent_id||'|'||label||'|'||sort_order||'|'||status FROM menu WHERE id = ${id}`);
  const antes = [fila(1), fila(265)];
  sqlite(srv.dir, "UPDATE menu SET label = 'Mío', sort_order = 999 WHERE id = 1; UPDATE menu SET parent_id = 2, sort_order = 1, status = 0 WHERE id = 265;");
  const r = await post('/config/menu/restore', { factory: true });
  assert.deepEqual(r, { status: 200, body: { status: 1, msg: 'Menús restaurados al orden de fábrica' } });
  const data = await (await admin.fetch('/config/menu/data')).json();
  assert.equal(data.status, 1);
  assert.ok(data.menus.length > 0);
  assert.deepEqual([fila(1), fila(265)], antes);
});
