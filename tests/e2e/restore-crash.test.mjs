// Where the journal and the database file meet. Each row ends with a start
// on the same folder and checks what the company holds afterwards:
//   - an archive restored through the system's action (the command line or
//     the database page) after later work: the archive's state exactly, the
//     later journal kept aside, fiscal numbers continuing from the archive;
//   - an archive put back by hand beside the later journal: the journal is
//     set aside, none of it applied, and the page says so;
//   - a missing or an empty database beside a journal and an archive: the
//     start refuses, naming the archive and the command, and writes nothing;
//   - a journal copied from another company: set aside, nothing applied;
//   - a journal flush that fails after its write, then a kill and a start:
//     a command answered "refused" is absent; one whose cancellation could
//     not be made durable is answered as unknown, and sending it again
//     leaves it there exactly once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { freePort, runOnce, sqlite, startServer, tempDir } from './harness.mjs';
import { entrarComo, enviar, esperarRecuperacion, FIXTURE_BIN } from './crash.mjs';
import { huellaBD, probarEntradasMalas } from './bad-input.mjs';
import { cincoRenglones, sembrar } from './invoice-support.mjs';

const LIB = process.env.KOVRA_FALLAS_LIB || resolve(dirname(FIXTURE_BIN), 'libkovra-fallas.so');
const DISCO = /^(El disco está lleno|Error de escritura en el disco): /;
const INCIERTO = /^No se sabe si la orden quedó guardada: el disco no confirmó su escritura \(/;

async function factura(c, nota) {
  const r = await enviar(c, { path: '/invoice/save', body: cincoRenglones({ nota }).toString(),
    headers: { 'content-type': 'application/x-www-form-urlencoded' } });
  assert.equal(r.status, 200, `${nota}: ${await r.text()}`);
}

const numeros = (dir) => sqlite(dir, "SELECT group_concat(invoice || '/' || CAST(substr(control_no, 4) AS INTEGER), ' ') FROM (SELECT invoice, control_no FROM invoice ORDER BY id)");

// A company with five invoices, an archive of it, eight invoices more, and
// a kill: the journal still holds the later commands (never compacted).
async function empresaConTrabajoTrasElRespaldo({ subidas = false } = {}) {
  const srv = await startServer();
  sembrar(srv.dir, 1000);
  const c = await entrarComo(srv.url);
  for (let i = 0; i < 5; i++) await factura(c, `antes ${i}`);
  // An uploaded photo the archive carries, and one added after it.
  if (subidas) {
    mkdirSync(join(srv.dir, 'uploads', 'empresa1'), { recursive: true });
    writeFileSync(join(srv.dir, 'uploads', 'empresa1', 'foto.jpg'), 'foto del respaldo');
  }
  const hecho = await (await enviar(c, { path: '/settings/database/backup' })).json();
  assert.equal(hecho.status, 1, JSON.stringify(hecho));
  const archivo = join('backup', /default_\d{4}-\d\d-\d\d_\d{6}\.zip/.exec(hecho.msg)[0]);
  for (let i = 0; i < 8; i++) await factura(c, `después ${i}`);
  if (subidas) writeFileSync(join(srv.dir, 'uploads', 'empresa1', 'despues.jpg'), 'foto de después');
  srv.killedOnPurpose = true;
  await srv.stop('SIGKILL', { keepDir: true });
  // The archive's database as it was, to compare the restored one with.
  const ref = tempDir();
  mkdirSync(join(ref, 'data'));
  execFileSync('unzip', ['-o', '-q', join(srv.dir, archivo), 'empresa.sqlite3', '-d', join(ref, 'data')]);
  return { dir: srv.dir, archivo, ref, journal: readFileSync(join(srv.dir, 'data', 'escrituras', 'default.journal')) };
}

const ANTES = '1000/1 1001/2 1002/3 1003/4 1004/5';

// After a restore: the archive's rows exactly (what a start writes by
// itself aside), the later journal byte for byte in the kept folder, and a
// new invoice numbered right after the archive's last.
async function comprobarRestaurada(srv, e) {
  assert.equal(numeros(e.dir), ANTES);
  // Every table but the settings' cache stamp, which each start renews.
  assert.equal(huellaBD(e.dir, ['ajustes_sello']), huellaBD(e.ref, ['ajustes_sello']), 'la base es la del respaldo');
  const apartados = readdirSync(join(e.dir, 'data')).filter((n) => n.startsWith('antes-de-restaurar_'));
  assert.equal(apartados.length, 1, readdirSync(join(e.dir, 'data')).join(', '));
  const kept = join(e.dir, 'data', apartados[0]);
  const guardado = readFileSync(join(kept, 'escrituras', 'default.journal'));
  if (e.journal) assert.ok(guardado.equals(e.journal), 'el diario quedó aparte, intacto');
  assert.ok(existsSync(join(kept, 'empresa.sqlite3')));
  assert.doesNotMatch(srv.stdout, /recuperadas \d+ escrituras/);
  const c = await entrarComo(srv.url);
  await factura(c, 'tras restaurar');
  assert.equal(numeros(e.dir), `${ANTES} 1005/6`);
}

test('restaurar con --restaurar tras más trabajo deja el estado del respaldo y los números siguen desde él', async () => {
  const e = await empresaConTrabajoTrasElRespaldo();
  const srv = await startServer({ dir: e.dir, args: ['--restaurar', e.archivo] });
  try {
    assert.match(srv.stdout, new RegExp(`Respaldo restaurado: ${e.archivo.replace(/[./]/g, '\\$&')} \\(0 archivos subidos\\)`));
    assert.match(readFileSync(join(e.dir, 'logs', 'kovra2.log'), 'utf8'), /\[INF\] respaldo restaurado: backup\/default_.*guardados en data\/antes-de-restaurar_/);
    await comprobarRestaurada(srv, e);
  } finally {
    await srv.stop();
    rmSync(e.ref, { recursive: true, force: true });
  }
});

test('restaurar desde la página: el servidor se detiene, restaura y vuelve a arrancar solo', async () => {
  const e = await empresaConTrabajoTrasElRespaldo();
  const srv = await startServer({ dir: e.dir });
  try {
    await esperarRecuperacion(srv);
    // The server's own stop rewrites its journal's header before the
    // restore keeps it aside: kept, but not byte for byte the killed one.
    e.journal = null;
    // The command line refuses while a server holds these files, and for
    // an archive that is not there; nothing is moved either way.
    for (const [archivo, texto] of [[e.archivo, /Kovra2 está en marcha sobre estos datos \(su diario data\/escrituras\/default\.journal está tomado\)/],
      ['backup/no-existe.zip', /no se pudo restaurar backup\/no-existe\.zip: no existe el respaldo backup\/no-existe\.zip/]]) {
      const r = await runOnce(['--restaurar', archivo, '--puerto', String(await freePort())], { cwd: e.dir });
      assert.equal(r.code, 1, r.stdout + r.stderr);
      assert.match(r.stdout + r.stderr, texto);
      assert.deepEqual(readdirSync(join(e.dir, 'data')).filter((n) => n.startsWith('antes-de-restaurar_')), []);
    }
    const c = await entrarComo(srv.url);
    await probarEntradasMalas(c, srv.dir, { ruta: '/settings/database/restore', forma: 'form',
      valido: { file: e.archivo.slice('backup/'.length) } });
    const r = await c.postForm('/settings/database/restore', { file: e.archivo.slice('backup/'.length) });
    const cuerpo = await r.json();
    assert.equal(r.status, 200, JSON.stringify(cuerpo));
    assert.equal(cuerpo.status, 1);
    await srv.waitFor('respaldo restaurado: ', 30000);
    // The same process runs the program again: it listens once more.
    const hasta = Date.now() + 30000;
    while (!srv.stdout.slice(srv.stdout.indexOf('respaldo restaurado: ')).includes('Puerto en uso: ')) {
      assert.ok(Date.now() < hasta, srv.stdout);
      await new Promise((ok) => setTimeout(ok, 50));
    }
    assert.equal((await srv.fetch('/health')).status, 200);
    await comprobarRestaurada(srv, e);
  } finally {
    await srv.stop();
    rmSync(e.ref, { recursive: true, force: true });
  }
});

test('una base puesta a mano junto al diario posterior: el diario se aparta y no se aplica nada', async () => {
  const e = await empresaConTrabajoTrasElRespaldo();
  // The steps an operator used to follow, in the same folder.
  for (const s of ['-wal', '-shm']) rmSync(join(e.dir, 'data', 'empresa.sqlite3' + s), { force: true });
  copyFileSync(join(e.ref, 'data', 'empresa.sqlite3'), join(e.dir, 'data', 'empresa.sqlite3'));
  const srv = await startServer({ dir: e.dir });
  try {
    await srv.waitFor('diario de escrituras apartado sin aplicar ninguna de sus órdenes: default.journal.apartado-');
    assert.doesNotMatch(srv.stdout + srv.stderr, /recuperadas \d+ escrituras/);
    assert.equal(numeros(e.dir), ANTES);
    const apartados = readdirSync(join(e.dir, 'data', 'escrituras')).filter((n) => n.startsWith('default.journal.apartado-'));
    assert.equal(apartados.length, 1);
    assert.ok(readFileSync(join(e.dir, 'data', 'escrituras', apartados[0])).equals(e.journal));
    const c = await entrarComo(srv.url);
    const pagina = await (await c.fetch('/settings/database')).text();
    assert.match(pagina, /id="journalsApartados"/);
    assert.match(pagina, /default\.journal\.apartado-[^<]*<\/code> \([^)]*, hasta la orden \d+\): la base de datos se restauró desde un respaldo/);
    await factura(c, 'tras poner la base');
    assert.equal(numeros(e.dir), `${ANTES} 1005/6`);
  } finally {
    await srv.stop();
    rmSync(e.ref, { recursive: true, force: true });
  }
});

test('sin base (falta o está vacía) junto a un diario y un respaldo, el arranque se niega y no escribe nada', async () => {
  for (const caso of ['falta', 'vacía']) {
    const e = await empresaConTrabajoTrasElRespaldo();
    try {
      const base = join(e.dir, 'data', 'empresa.sqlite3');
      for (const s of ['', '-wal', '-shm']) rmSync(base + s, { force: true });
      if (caso === 'vacía') writeFileSync(base, '');
      const antes = readdirSync(join(e.dir, 'data')).sort();
      const r = await runOnce(['--puerto', String(await freePort())], { cwd: e.dir });
      assert.equal(r.code, 1, caso);
      const out = r.stdout + r.stderr;
      assert.match(out, new RegExp(`no se pudo preparar Kovra2: la base de datos data/empresa\\.sqlite3 ${caso === 'falta' ? 'no existe' : 'está vacía \\(0 bytes\\)'}, pero junto a ella están los datos de una empresa: el diario de escrituras data/escrituras/default\\.journal \\(con órdenes hasta la \\d+\\) y el respaldo backup/default_`), caso);
      assert.match(out, /No se crea una empresa nueva encima de ellos\. Para recuperar la empresa, restaure el respaldo con: kovra2 --restaurar backup\/default_\d{4}-\d\d-\d\d_\d{6}\.zip/, caso);
      assert.doesNotMatch(out, /primera ejecucion|ADMIN USER CREATED/, caso);
      assert.deepEqual(readdirSync(join(e.dir, 'data')).sort(), antes, `${caso}: nada nuevo en data/`);
      assert.equal(caso === 'falta' ? existsSync(base) : statSync(base).size, caso === 'falta' ? false : 0, caso);
      assert.ok(readFileSync(join(e.dir, 'data', 'escrituras', 'default.journal')).equals(e.journal), `${caso}: el diario intacto`);
    } finally {
      rmSync(e.dir, { recursive: true, force: true });
      rmSync(e.ref, { recursive: true, force: true });
    }
  }
});

test('un diario copiado de otra empresa se aparta y no se aplica nada', async () => {
  const orden = (i) => ({ path: '/prueba/orquestada', json: { clave: `orden-${i}`, importe: i + 0.25 } });
  const otra = await startServer({ bin: FIXTURE_BIN });
  const srv = await startServer({ bin: FIXTURE_BIN });
  try {
    let c = await entrarComo(otra.url);
    for (let i = 0; i < 4; i++) assert.equal((await enviar(c, orden(i))).status, 200);
    otra.killedOnPurpose = true;
    await otra.stop('SIGKILL', { keepDir: true });
    c = await entrarComo(srv.url);
    assert.equal((await enviar(c, orden(100))).status, 200);
    await srv.stop('SIGTERM', { keepDir: true });
    const ajeno = readFileSync(join(otra.dir, 'data', 'escrituras', 'default.journal'));
    writeFileSync(join(srv.dir, 'data', 'escrituras', 'default.journal'), ajeno);
    const otraVez = await startServer({ bin: FIXTURE_BIN, dir: srv.dir });
    try {
      await otraVez.waitFor('diario de escrituras apartado sin aplicar ninguna de sus órdenes: ');
      assert.match(otraVez.stdout + otraVez.stderr, /\(es de otra base de datos: de otra empresa/);
      assert.equal(sqlite(srv.dir, 'SELECT group_concat(clave) FROM prueba_orquestada'), 'orden-100');
      c = await entrarComo(otraVez.url);
      assert.equal((await enviar(c, orden(101))).status, 200);
      assert.equal(sqlite(srv.dir, 'SELECT group_concat(clave) FROM prueba_orquestada ORDER BY rowid'), 'orden-100,orden-101');
    } finally {
      await otraVez.stop();
    }
  } finally {
    await otra.stop();
    await srv.stop();
  }
});

// The journal's record reaches the file, its flush fails. With the disk
// taking writes, the refusal mark goes in and is flushed: a refusal, and
// after a kill and a start the command is absent. With the disk refusing
// the mark too, the answer says the outcome is unknown; the command may
// come back at the start, and sent again it is there exactly once.
test('un journal cuya sincronización falla tras escribir: lo rechazado no vuelve tras reiniciar', { skip: !existsSync(LIB) && `falta ${LIB}` }, async () => {
  const orden = (i) => ({ path: '/prueba/orquestada', json: { clave: `orden-${i}`, importe: i + 0.25 } });
  const veces = (dir, i) => Number(sqlite(dir, `SELECT COUNT(*) FROM prueba_orquestada WHERE clave = 'orden-${i}'`));
  for (const caso of [
    { nombre: 'solo la sincronización', fallo: '.journal fsync 1 EIO 1\n', estado: 500, mensaje: DISCO },
    // The record's header word and bytes are writes 1 and 2; the refusal
    // mark is the third.
    { nombre: 'la sincronización y la marca de rechazo', fallo: '.journal fsync 1 EIO\n.journal write 3 EIO\n', estado: 503, mensaje: INCIERTO },
  ]) {
    const control = join(tempDir('kovra2-fallas-'), 'control');
    writeFileSync(control, '');
    const env = { LD_PRELOAD: LIB, KOVRA_FALLAS: control };
    let srv = await startServer({ bin: FIXTURE_BIN, env });
    const { dir } = srv;
    try {
      let c = await entrarComo(srv.url);
      for (const i of [0, 1, 2]) assert.equal((await enviar(c, orden(i))).status, 200, caso.nombre);
      writeFileSync(control, caso.fallo);
      const r = await enviar(c, orden(3));
      const cuerpo = await r.json();
      assert.equal(r.status, caso.estado, `${caso.nombre}: ${JSON.stringify(cuerpo)}`);
      assert.match(cuerpo.error, caso.mensaje, caso.nombre);
      srv.killedOnPurpose = true;
      await srv.stop('SIGKILL', { keepDir: true });
      srv = await startServer({ bin: FIXTURE_BIN, dir });
      await esperarRecuperacion(srv);
      if (caso.estado === 500) {
        assert.equal(veces(dir, 3), 0, `${caso.nombre}: rechazada y aplicada tras reiniciar`);
      } else {
        assert.ok(veces(dir, 3) <= 1, caso.nombre);
        c = await entrarComo(srv.url);
        assert.equal((await enviar(c, orden(3))).status, 200, caso.nombre);
        assert.equal(veces(dir, 3), 1, `${caso.nombre}: enviada otra vez, una sola vez`);
      }
      for (const i of [0, 1, 2]) assert.equal(veces(dir, i), 1, caso.nombre);
    } finally {
      await srv.stop();
    }
  }
});

// A restore killed at each of its steps (the fault library kills the
// process at that rename): the next plain start finishes it or, cut before
// its record was written, finds nothing to do; it says which in the log and
// on the database page. Finished: the archive's invoices and uploads in
// place, and the kept database opens whole with its -wal (all 13 invoices).
// A failed move whose undoing is killed too is undone at the next start.
const DESPUES = `${ANTES} 1005/6 1006/7 1007/8 1008/9 1009/10 1010/11 1011/12 1012/13`;
test('una restauración cortada por kill -9 en cada paso: el arranque siguiente la termina o la deshace', { skip: !existsSync(LIB) && `falta ${LIB}` }, async (t) => {
  const filas = [
    { paso: 'antes de escribir su registro', fallos: ['restauracion-en-curso.nuevo rename 1 KILL'], queda: 'antes' },
    { paso: 'al apartar la base', fallos: ['data/empresa.sqlite3 rename 1 KILL'], queda: 'respaldo' },
    { paso: 'entre la base y su -wal', fallos: ['empresa.sqlite3-wal rename 1 KILL'], queda: 'respaldo' },
    { paso: 'al apartar el diario', fallos: ['escrituras rename 1 KILL'], queda: 'respaldo' },
    { paso: 'al apartar uploads/', fallos: ['uploads rename 1 KILL'], queda: 'respaldo' },
    { paso: 'al poner la base del respaldo', fallos: ['empresa.sqlite3.restaurando rename 1 KILL'], queda: 'respaldo' },
    { paso: 'en el último paso (uploads/ del respaldo)', fallos: ['uploads.restaurando rename 1 KILL'], queda: 'respaldo' },
    // The last move fails; the undoing is killed at its first move back
    // (the restored database back beside its place).
    { paso: 'deshaciendo tras una falla', fallos: (dir) => {
      const n = 2 + ['-wal', '-shm', '-journal'].filter((x) => existsSync(join(dir, 'data', 'empresa.sqlite3' + x))).length;
      return ['uploads.restaurando rename 1 EIO 1', `data/empresa.sqlite3 rename ${n + 1} KILL`];
    }, queda: 'antes' },
  ];
  for (const fila of filas) {
    await t.test(fila.paso, async () => {
      const e = await empresaConTrabajoTrasElRespaldo({ subidas: true });
      const control = join(tempDir('kovra2-fallas-'), 'control');
      const fallos = typeof fila.fallos === 'function' ? fila.fallos(e.dir) : fila.fallos;
      writeFileSync(control, fallos.join('\n') + '\n');
      const r = await runOnce(['--restaurar', e.archivo, '--puerto', String(await freePort())],
        { cwd: e.dir, env: { LD_PRELOAD: LIB, KOVRA_FALLAS: control } });
      assert.equal(r.signal, 'SIGKILL', `la restauración debía morir ${fila.paso}: ${r.stdout}${r.stderr}`);
      const srv = await startServer({ dir: e.dir });
      try {
        await esperarRecuperacion(srv);
        const log = readFileSync(join(e.dir, 'logs', 'kovra2.log'), 'utf8');
        const subidas = readdirSync(join(e.dir, 'uploads', 'empresa1')).sort().join(' ');
        const apartados = readdirSync(join(e.dir, 'data')).filter((n) => n.startsWith('antes-de-restaurar_'));
        const c = await entrarComo(srv.url);
        const pagina = await (await c.fetch('/settings/database')).text();
        assert.ok(!existsSync(join(e.dir, 'data', 'restauracion-en-curso')), 'el registro se quitó');
        assert.deepEqual(readdirSync(join(e.dir, 'data')).filter((n) => n.includes('.restaurando')), [], 'sin copias preparadas');
        if (fila.queda === 'respaldo') {
          assert.match(log, /la restauración de backup\/default_[\d_-]+\.zip se interrumpió \(en el paso \d+ de \d+\) y este arranque la terminó/);
          assert.match(pagina, /id="restauracionRecuperada"[\s\S]*este arranque la terminó/);
          assert.equal(numeros(e.dir), ANTES);
          assert.equal(subidas, 'foto.jpg', 'uploads/ es el del respaldo');
          assert.equal(apartados.length, 1);
          const kept = join(e.dir, 'data', apartados[0]);
          assert.equal(execFileSync('sqlite3', [join(kept, 'empresa.sqlite3'), 'SELECT COUNT(*) FROM invoice'], { encoding: 'utf8' }).trim(), '13', 'la base apartada abre entera');
          assert.deepEqual(readdirSync(join(kept, 'uploads', 'empresa1')).sort(), ['despues.jpg', 'foto.jpg']);
          assert.ok(existsSync(join(kept, 'escrituras', 'default.journal')));
        } else {
          if (fallos.length > 1) {
            assert.match(log, /se interrumpió \(en el paso \d+ de \d+\) y este arranque la deshizo/);
            assert.match(pagina, /id="restauracionRecuperada"[\s\S]*este arranque la deshizo/);
          } else {
            assert.doesNotMatch(log, /se interrumpió/);
          }
          assert.equal(numeros(e.dir), DESPUES);
          assert.equal(subidas, 'despues.jpg foto.jpg');
          assert.deepEqual(apartados, []);
        }
        await factura(c, 'tras el arranque');
      } finally {
        await srv.stop();
        rmSync(e.ref, { recursive: true, force: true });
      }
    });
  }
});
