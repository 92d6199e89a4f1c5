// When the machine fails: a damaged database stops the start with the
// remedy, a backup killed halfway leaves nothing behind after the next
// start, a full disk refuses the automatic archive with a reason, and an
// office behind one address is told to wait instead of being reset.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { existsSync, mkdirSync, openSync, readdirSync, readFileSync, rmSync, writeFileSync, writeSync, closeSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, runOnce, sqlite, Client } from './harness.mjs';

async function admin(srv) {
  const c = new Client(srv.url);
  const r = await c.fetch('/login', {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: 'username=admin&password=tovik482',
  });
  assert.equal(r.status, 302);
  await c.fetch('/home');
  return c;
}

const post = (c, path) =>
  c.fetch(path, { method: 'POST', headers: { 'X-CSRF-Token': c.cookies.get('kovra_csrf'), 'content-type': 'application/json' }, body: '' });

// Damage to the first page (the schema) stops the file from opening at
// all: the start stops in Spanish, naming the file and the newest verified
// archive to restore.
test('a damaged database stops the start with exit 1, naming the file and the verified backup to restore', async () => {
  for (const caso of [
    { nombre: 'la primera página dañada, con un respaldo verificado', pagina: 0, respaldo: true,
      hallazgo: /está dañada \(failed to ping sqlite database: database disk image is malformed \(11\)\)/,
      restaurar: /restaure el último respaldo verificado, backup\/default_AUTO_\d{4}-\d\d-\d\d_\d{6}\.zip \(verificado el \d{4}-\d\d-\d\d \d\d:\d\d\): kovra2 --restaurar backup\/default_AUTO_\d{4}-\d\d-\d\d_\d{6}\.zip \(con Kovra2 detenido/,
    },
  ]) {
    const first = await startServer();
    if (caso.respaldo) {
      const c = await admin(first);
      assert.equal((await (await post(c, '/settings/database/backup/run-all')).json()).status, 1, caso.nombre);
    }
    await first.stop('SIGTERM', { keepDir: true });
    const db = join(first.dir, 'data', 'empresa.sqlite3');
    sqlite(first.dir, 'PRAGMA wal_checkpoint(TRUNCATE);');
    const fd = openSync(db, 'r+');
    // The first page keeps its 100-byte file header: the file is still a
    // database, its schema page is not.
    const desde = caso.pagina === 0 ? 100 : 4096 * caso.pagina;
    writeSync(fd, Buffer.alloc(4096 - (desde % 4096), 0xff), 0, 4096 - (desde % 4096), desde);
    closeSync(fd);
    const r = await runOnce([], { cwd: first.dir });
    assert.equal(r.code, 1, r.stdout + r.stderr);
    const out = r.stdout + r.stderr;
    assert.match(out, /no se pudo preparar Kovra2: la base de datos data\/empresa\.sqlite3 está dañada \(/, caso.nombre);
    assert.match(out, caso.hallazgo, caso.nombre);
    assert.match(out, caso.restaurar, caso.nombre);
    assert.doesNotMatch(out, /escuchando/);
    assert.doesNotMatch(out, /no se pudo abrir SQLite/);
  }
});

// Damage in an ordinary table's page is not on the start path (it reads
// the header and the schema only): the server answers at once, and the
// quick check that runs behind it finds the page, logs the remedy, shows
// the finding on the database page and refuses every save from then on.
test('damage found by the background check after start refuses saves with the file and the backup to restore', async () => {
  const first = await startServer();
  await first.stop('SIGTERM', { keepDir: true });
  sqlite(first.dir, `CREATE TABLE relleno (x BLOB);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) INSERT INTO relleno SELECT randomblob(3000) FROM n;
    PRAGMA wal_checkpoint(TRUNCATE);`);
  const pagina = Number(sqlite(first.dir, "SELECT rootpage FROM sqlite_master WHERE name = 'relleno'"));
  const tam = Number(sqlite(first.dir, 'PRAGMA page_size'));
  const fd = openSync(join(first.dir, 'data', 'empresa.sqlite3'), 'r+');
  writeSync(fd, Buffer.alloc(tam, 0xff), 0, tam, (pagina - 1) * tam);
  closeSync(fd);
  const srv = await startServer({ dir: first.dir });
  try {
    const c = await admin(srv);
    const hallazgo = /está dañada \(PRAGMA quick_check: [^)]*\)\. No arranque Kovra2 con ella: .*no hay ningún respaldo verificado en backup\//;
    let pagina;
    for (let i = 0; i < 200; i++) {
      pagina = await (await c.fetch('/settings/database')).text();
      if (!pagina.includes('se verifica en segundo plano')) break;
      await new Promise((r) => setTimeout(r, 50));
    }
    assert.match(pagina, /text-danger">PRAGMA quick_check: /);
    const r = await c.postForm('/customer/save', { customer_name: 'Tras el daño', documento_tipo: 'ninguno' });
    const cuerpo = await r.text();
    assert.equal(r.status, 500, cuerpo);
    assert.match(cuerpo, hallazgo);
    assert.equal(sqlite(srv.dir, "SELECT COUNT(*) FROM customer_information WHERE customer_name = 'Tras el daño'"), '0');
    const log = readdirSync(join(srv.dir, 'logs')).map((n) => readFileSync(join(srv.dir, 'logs', n), 'utf8')).join('');
    assert.match(log, hallazgo);
  } finally {
    await srv.stop();
  }
});

// Start-up, the background check and the stop leave a file damaged deep
// inside exactly as they found it: until the check has passed nothing goes
// from the log into the file, and its finding keeps it so (what the session
// wrote stays in the log). A sound file takes its log back in once checked.
test('a file damaged deep inside is left byte for byte as found by the start, the check and the stop', async () => {
  const first = await startServer();
  const c0 = await admin(first);
  assert.equal((await c0.fetch('/home')).status, 200);
  await first.stop('SIGTERM', { keepDir: true });
  const db = join(first.dir, 'data', 'empresa.sqlite3');
  assert.ok(!existsSync(db + '-wal'), 'a sound file takes its log back in at the stop');
  sqlite(first.dir, `CREATE TABLE relleno (x BLOB);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) INSERT INTO relleno SELECT randomblob(3000) FROM n;
    PRAGMA wal_checkpoint(TRUNCATE);`);
  const pagina = Number(sqlite(first.dir, "SELECT rootpage FROM sqlite_master WHERE name = 'relleno'"));
  const tam = Number(sqlite(first.dir, 'PRAGMA page_size'));
  const fd = openSync(db, 'r+');
  writeSync(fd, Buffer.alloc(tam, 0xff), 0, tam, (pagina - 1) * tam);
  closeSync(fd);
  const antes = readFileSync(db);
  const srv = await startServer({ dir: first.dir });
  try {
    const c = await admin(srv);
    let estado;
    for (let i = 0; i < 200; i++) {
      estado = await (await c.fetch('/settings/database')).text();
      if (!estado.includes('se verifica en segundo plano')) break;
      await new Promise((r) => setTimeout(r, 50));
    }
    assert.match(estado, /text-danger">PRAGMA quick_check: /);
    assert.equal((await c.postForm('/customer/save', { customer_name: 'Tras el daño', documento_tipo: 'ninguno' })).status, 500);
  } finally {
    await srv.stop('SIGTERM', { keepDir: true });
  }
  try {
    assert.ok(readFileSync(db).equals(antes), 'the damaged file changed');
  } finally {
    rmSync(first.dir, { recursive: true, force: true });
  }
});

test('leftovers of a killed backup go at start; archives stay; status keeps automatic and manual apart', async () => {
  const first = await startServer();
  await first.stop('SIGTERM', { keepDir: true });
  const folder = join(first.dir, 'backup');
  mkdirSync(folder, { recursive: true });
  const restos = ['default_2026-12-16_031500.zip.copia-tmp', 'default_2026-12-16_031500.zip.copia-tmp-journal',
    'default_AUTO_2026-12-16_031500.zip.q7Zr2k'];
  const vieja = 'default_2026-01-01_000000.zip';
  for (const n of [...restos, vieja]) writeFileSync(join(folder, n), 'x'.repeat(1 << 20));
  const srv = await startServer({ dir: first.dir });
  try {
    assert.deepEqual(readdirSync(folder).sort(), [vieja]);
    const c = await admin(srv);
    assert.equal((await (await post(c, '/settings/database/backup/run-all')).json()).status, 1);
    await new Promise((r) => setTimeout(r, 1100)); // names have one-second stamps
    const manual = await (await post(c, '/settings/database/backup')).json();
    assert.equal(manual.status, 1);
    const st = await (await c.fetch('/settings/database/backup/status')).json();
    assert.match(st.auto_last.file, /^default_AUTO_/);
    assert.equal(st.auto_last.verified, true);
    assert.match(st.manual_last.file, /^default_\d{4}-/);
    assert.notEqual(st.manual_last.file, vieja);
    assert.equal(st.auto_error, null);
  } finally {
    await srv.stop();
  }
});

test('an automatic archive that would leave the disk under the margin is refused, logged and reported', async () => {
  const srv = await startServer({ env: { KOVRA2_RESPALDO_MARGEN_MB: '100000000000' } });
  try {
    const c = await admin(srv);
    const r = await (await post(c, '/settings/database/backup/run-all')).json();
    assert.equal(r.status, 0);
    assert.match(r.fallidos[0], /^default: espacio insuficiente en backup: quedan \d+ MB libres/);
    const st = await (await c.fetch('/settings/database/backup/status')).json();
    assert.equal(st.auto_error, r.fallidos[0].slice('default: '.length));
    const folder = join(srv.dir, 'backup');
    assert.deepEqual(existsSync(folder) ? readdirSync(folder).filter((n) => n.includes('AUTO')) : [], []);
  } finally {
    await srv.stop();
  }
});

// Opens a connection, sends one keep-alive request and resolves with what
// came back first (the socket stays open).
function pedir(port) {
  return new Promise((res, rej) => {
    const s = net.connect(port, '127.0.0.1');
    let data = '';
    s.on('data', (d) => { data += d; if (data.includes('\r\n\r\n')) res({ s, data }); });
    s.on('error', rej);
    s.on('close', () => res({ s, data }));
    s.write('GET /health HTTP/1.1\r\nHost: x\r\n\r\n');
  });
}

// An office of many clients, or a flood, from one address: every
// connection over the cap of 1,024 is answered with the 503, however many
// come at once, and none is closed without a word.
test('1,500 connections at once from one address: each gets its 200 or the Spanish 503', async () => {
  const srv = await startServer();
  const abiertas = [];
  try {
    const port = Number(new URL(srv.url).port);
    const respuestas = await Promise.all([...Array(1500)].map(() => pedir(port).then(
      (r) => { abiertas.push(r.s); return r.data; },
      (e) => `error: ${e.code || e.message}`)));
    let servidas = 0, rechazadas = 0;
    const otras = [];
    for (const d of respuestas) {
      if (/^HTTP\/1\.1 200/.test(d)) servidas++;
      else if (/^HTTP\/1\.1 503/.test(d) && d.includes('Hay demasiadas conexiones abiertas desde su dirección.')) rechazadas++;
      else otras.push(JSON.stringify(d.slice(0, 60)));
    }
    assert.deepEqual(otras.slice(0, 5), [], `${otras.length} conexiones sin 200 ni 503`);
    // The harness's own client may hold a few of the 1,024.
    assert.ok(servidas <= 1024 && servidas >= 1020, `${servidas} servidas`);
    assert.equal(servidas + rechazadas, 1500);
  } finally {
    for (const s of abiertas) s.destroy();
    await srv.stop();
  }
});

test('connections over the per-address cap get a Spanish 503 and one log line per burst', async () => {
  const srv = await startServer({ env: { KOVRA2_CONEXIONES_POR_DIRECCION: '4' } });
  const abiertas = [];
  try {
    const port = Number(new URL(srv.url).port);
    // The harness's own client may hold some of the four: fill up to the cap.
    let servidas = 0;
    for (;;) {
      const r = await pedir(port);
      abiertas.push(r.s);
      if (!/^HTTP\/1\.1 200/.test(r.data)) break;
      assert.ok(++servidas <= 4);
    }
    assert.ok(servidas >= 1);
    for (let i = 0; i < 3; i++) {
      const r = await pedir(port);
      await new Promise((ok) => (r.s.destroyed ? ok() : r.s.on('close', ok)));
      assert.match(r.data, /^HTTP\/1\.1 503/);
      assert.ok(r.data.includes('Hay demasiadas conexiones abiertas desde su dirección.'), r.data);
    }
    const lineas = (srv.stdout + srv.stderr).split('\n').filter((l) => l.includes('conexiones rechazadas'));
    assert.equal(lineas.length, 1, lineas.join('\n'));
  } finally {
    for (const s of abiertas) s.destroy();
    await srv.stop();
  }
});
