// A full disk and I/O errors under orchestrated saves. The server runs with
// the disk-fault library preloaded (build/*/libkovra-fallas.so) and a control
// file this test writes; each row makes one file's write or sync fail with
// ENOSPC or EIO while saves keep coming, then clears the fault, stops the
// server, starts it again without faults and checks the books:
//   - a save answered 2xx is there exactly once;
//   - a save refused with the disk's message is not there at all;
//   - any other answer (a save stuck behind a refused one gave up waiting)
//     is there at most once;
// and, while the fault lasts, pages still answer and the server keeps
// running; once it clears, saves go through again without a restart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { BIN, startServer, sqlite, tempDir } from './harness.mjs';
import { entrarComo, enviar, FIXTURE_BIN } from './crash.mjs';
import { cincoRenglones, sembrar } from './invoice-support.mjs';

const LIB = process.env.KOVRA_FALLAS_LIB || resolve(dirname(FIXTURE_BIN), 'libkovra-fallas.so');
const MENSAJE = /^(El disco está lleno|Error de escritura en el disco): /;

// The test-only orchestrated command, and real invoices (each with its own
// note, so each is its own command) whose numbers must stay one per invoice.
const prueba = {
  bin: FIXTURE_BIN,
  peticion: (i) => ({ path: '/prueba/orquestada', json: { clave: `orden-${i}`, importe: i + 0.25 } }),
  veces: (dir, i) => Number(sqlite(dir, `SELECT COUNT(*) FROM prueba_orquestada WHERE clave = 'orden-${i}'`)),
};
const facturas = {
  bin: BIN,
  preparar: (dir) => sembrar(dir, 1000),
  peticion: (i) => ({ path: '/invoice/save', body: cincoRenglones({ nota: `disco ${i}` }).toString(),
    headers: { 'content-type': 'application/x-www-form-urlencoded' } }),
  veces: (dir, i) => Number(sqlite(dir, `SELECT COUNT(*) FROM invoice_details WHERE description = 'disco ${i}'`)),
  // Numbers 1000 … and control numbers 1 … n, each once: a refused invoice
  // used up no number.
  libros: (dir) => {
    const n = Number(sqlite(dir, 'SELECT COUNT(*) FROM invoice'));
    assert.equal(sqlite(dir, "SELECT MIN(invoice) || '-' || MAX(invoice) || '-' || COUNT(DISTINCT invoice) FROM invoice").trim(),
      `1000-${1000 + n - 1}-${n}`);
    assert.equal(sqlite(dir, 'SELECT MAX(CAST(substr(control_no, 4) AS INTEGER)) || \'-\' || COUNT(DISTINCT control_no) FROM invoice').trim(),
      `${n}-${n}`);
  },
};

// fallo: the control line; enFalla: saves sent while it lasts (one by one:
// a save refused by the database stays at the head of the queue until the
// disk frees, so the ones behind it wait their full deadline).
const filas = [
  { nombre: 'facturas: WAL de la base × write × ENOSPC', fallo: 'empresa.sqlite3-wal write 1 ENOSPC', enFalla: 1, estado: 507, caso: facturas },
  { nombre: 'facturas: journal × write × ENOSPC', fallo: '.journal write 1 ENOSPC', enFalla: 3, estado: 507, caso: facturas },
  { nombre: 'WAL de la base × write × ENOSPC', fallo: 'empresa.sqlite3-wal write 1 ENOSPC', enFalla: 1, estado: 507 },
  { nombre: 'WAL de la base × write × EIO', fallo: 'empresa.sqlite3-wal write 1 EIO', enFalla: 1, estado: 500 },
  { nombre: 'journal × write × ENOSPC', fallo: '.journal write 1 ENOSPC', enFalla: 4, estado: 507 },
  { nombre: 'journal × write × EIO', fallo: '.journal write 1 EIO', enFalla: 4, estado: 500 },
  { nombre: 'journal × fsync × ENOSPC', fallo: '.journal fsync 1 ENOSPC', enFalla: 4, estado: 507 },
  { nombre: 'journal × fsync × EIO', fallo: '.journal fsync 1 EIO', enFalla: 4, estado: 500 },
  // The second save after the fault starts is the first to fail: one
  // acknowledged under the armed fault, then refusals.
  { nombre: 'journal × write × ENOSPC desde la segunda', fallo: '.journal write 2 ENOSPC', enFalla: 4, estado: 507 },
];

for (const fila of filas) {
  test(`disco: ${fila.nombre}`, { skip: !existsSync(LIB) && `falta ${LIB}` }, async () => {
    const { bin, preparar, peticion, veces, libros } = fila.caso ?? prueba;
    const control = join(tempDir('kovra2-fallas-'), 'control');
    writeFileSync(control, '');
    let srv = await startServer({ bin, env: { LD_PRELOAD: LIB, KOVRA_FALLAS: control } });
    const { dir } = srv;
    if (preparar) await preparar(dir);
    const estado = [];
    const mandar = async (c, i) => {
      // A save the server never answers is a failure of its own, not a
      // five-minute wait for the client's own time limit.
      let plazo;
      const r = await Promise.race([
        enviar(c, peticion(i)),
        new Promise((_, no) => { plazo = setTimeout(() => no(new Error(`la orden ${i} no tuvo respuesta en 60 s`)), 60_000); }),
      ]).finally(() => clearTimeout(plazo));
      const cuerpo = await r.text();
      estado[i] = { status: r.status, cuerpo };
      return estado[i];
    };
    try {
      const c = await entrarComo(srv.url);
      let i = 0;
      for (; i < 3; i++) assert.equal((await mandar(c, i)).status, 200, `antes de la falla: ${estado[i].cuerpo}`);

      writeFileSync(control, fila.fallo + '\n');
      let rechazos = 0;
      for (let k = 0; k < fila.enFalla; k++, i++) {
        const { status, cuerpo } = await mandar(c, i);
        if (status >= 200 && status < 300) continue;
        rechazos++;
        assert.equal(status, fila.estado, cuerpo);
        assert.match(JSON.parse(cuerpo).error, MENSAJE);
      }
      assert.ok(rechazos > 0, 'la falla debía rechazar al menos una orden');
      const pagina = await c.fetch('/home');
      assert.equal(pagina.status, 200, 'las lecturas siguen durante la falla');
      // The dashboard says what happened.
      assert.match(await pagina.text(), /id="avisoDisco"[^>]*><strong>Falla de disco \(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\):<\/strong> (El disco está lleno|Error de escritura en el disco): /);
      assert.equal(srv.exited, null, 'el servidor sigue vivo');

      writeFileSync(control, '');
      // The disk has room again: saves go through without a restart (the
      // first may wait for a refused save ahead of it to be set aside).
      for (const hasta = i + 2; i < hasta; i++) {
        const { status, cuerpo } = await mandar(c, i);
        assert.equal(status, 200, `después de la falla: ${cuerpo}`);
      }
      const log = readFileSync(join(dir, 'logs', 'kovra2.log'), 'utf8') + srv.stdout + srv.stderr;
      assert.match(log, /El disco está lleno|Error de escritura en el disco/, 'el log dice qué pasó');

      await srv.stop('SIGTERM', { keepDir: true });
      srv = await startServer({ bin, dir });
      const faltas = [];
      estado.forEach(({ status, cuerpo }, j) => {
        const n = veces(dir, j);
        const acusada = status >= 200 && status < 300;
        const rechazada = !acusada && MENSAJE.test(JSON.parse(cuerpo).error ?? '');
        if (acusada ? n !== 1 : rechazada ? n !== 0 : n > 1) faltas.push(`${j} (${status}): aplicada ${n} veces`);
      });
      assert.deepEqual(faltas, [], 'cada orden acusada una vez, ninguna rechazada aplicada');
      if (libros) libros(dir);
    } finally {
      await srv.stop();
    }
  });
}

// Backups: each fault refuses the dump with the disk's message and leaves no
// file behind (a partial dump would look like a good one); once the fault
// clears, the next dump is made. One server; the control file changes as it
// runs.
test('disco: respaldos × write/fsync/create × ENOSPC/EIO', { skip: !existsSync(LIB) && `falta ${LIB}` }, async () => {
  const control = join(tempDir('kovra2-fallas-'), 'control');
  writeFileSync(control, '');
  const srv = await startServer({ bin: FIXTURE_BIN, env: { LD_PRELOAD: LIB, KOVRA_FALLAS: control } });
  try {
    const c = await entrarComo(srv.url);
    const carpeta = join(srv.dir, 'data', 'backup');
    const archivos = () => (existsSync(carpeta) ? readdirSync(carpeta) : []);
    for (const [fallo, estado] of [
      ['backup/ write 1 ENOSPC', 507], ['backup/ write 1 EIO', 500],
      ['backup/ write 3 ENOSPC', 507], // midway through the dump
      ['backup/ fsync 1 ENOSPC', 507], ['backup/ fsync 1 EIO', 500],
      ['backup/ create 1 ENOSPC', 507], ['backup/ create 1 EIO', 500],
    ]) {
      writeFileSync(control, fallo + '\n');
      const r = await enviar(c, { path: '/settings/backup/run' });
      const cuerpo = await r.json();
      assert.equal(r.status, estado, `${fallo}: ${JSON.stringify(cuerpo)}`);
      assert.match(cuerpo.error, MENSAJE, fallo);
      assert.deepEqual(archivos(), [], `${fallo}: no queda ningún archivo`);
    }
    writeFileSync(control, '');
    const r = await enviar(c, { path: '/settings/backup/run' });
    assert.equal(r.status, 200, 'con espacio de nuevo, el respaldo se hace');
    assert.deepEqual(archivos(), [(await r.json()).file]);
  } finally {
    await srv.stop();
  }
});

// Uploads: a photo the disk refused is answered with the disk's message,
// leaves no cut file in the folder and is not recorded on the user.
test('disco: subidas × write/create × ENOSPC/EIO', { skip: !existsSync(LIB) && `falta ${LIB}` }, async () => {
  const control = join(tempDir('kovra2-fallas-'), 'control');
  writeFileSync(control, '');
  const srv = await startServer({ bin: FIXTURE_BIN, env: { LD_PRELOAD: LIB, KOVRA_FALLAS: control } });
  try {
    const c = await entrarComo(srv.url);
    const jpeg = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 0x10, 0x4a, 0x46, 0x49, 0x46, 0]);
    const subir = async () => {
      const f = new FormData();
      f.append('user_id', '1');
      f.append('photo', new Blob([jpeg], { type: 'image/jpeg' }), 'yo.jpg');
      const r = await enviar(c, { path: '/user/photo/save', body: f });
      return { status: r.status, cuerpo: await r.json() };
    };
    const fotos = () => readdirSync(join(srv.dir, 'uploads'), { recursive: true })
      .filter((p) => /personal[/\\]./.test(String(p)));
    const foto = () => sqlite(srv.dir, 'SELECT COALESCE(photo, \'\') FROM users WHERE user_id = 1').trim();
    const antes = foto();
    for (const [fallo, estado] of [
      ['uploads/ create 1 ENOSPC', 507], ['uploads/ create 1 EIO', 500],
      ['uploads/ write 1 ENOSPC', 507], ['uploads/ write 1 EIO', 500],
    ]) {
      writeFileSync(control, fallo + '\n');
      const { status, cuerpo } = await subir();
      assert.equal(status, estado, `${fallo}: ${JSON.stringify(cuerpo)}`);
      assert.match(cuerpo.error, MENSAJE, fallo);
      assert.deepEqual(fotos(), [], `${fallo}: no queda ningún archivo`);
      assert.equal(foto(), antes, `${fallo}: el usuario conserva su foto`);
    }
    writeFileSync(control, '');
    const { status, cuerpo } = await subir();
    assert.equal(status, 200, JSON.stringify(cuerpo));
    assert.equal(fotos().length, 1);
    assert.equal(foto(), cuerpo.photo);
  } finally {
    await srv.stop();
  }
});

// The database file is created at the first start: when the disk refuses
// it, the start stops and says why in Spanish (no half-made company is
// served), and the next start with room goes through. The journal is made
// when the first save needs the writer: while the disk refuses it, saves are
// refused with the disk's message and pages keep answering; once there is
// room, the next save goes through without a restart.
test('disco: creación de la base y del journal', { skip: !existsSync(LIB) && `falta ${LIB}` }, async () => {
  for (const fallo of ['empresa.sqlite3 create 1 ENOSPC', 'empresa.sqlite3 create 1 EIO']) {
    const control = join(tempDir('kovra2-fallas-'), 'control');
    writeFileSync(control, fallo + '\n');
    const srv = await startServer({ bin: FIXTURE_BIN, env: { LD_PRELOAD: LIB, KOVRA_FALLAS: control }, waitHealth: false });
    srv.killedOnPurpose = true;
    const plazo = setTimeout(() => srv.proc.kill('SIGKILL'), 30_000);
    const fin = await srv.exitPromise;
    clearTimeout(plazo);
    assert.notEqual(fin.code, 0, `${fallo}: el arranque debía detenerse`);
    assert.equal(fin.signal, null, `${fallo}: se detuvo solo, sin colgarse`);
    assert.match(srv.stdout + srv.stderr, /(El disco está lleno|Error de escritura en el disco): no se pudo crear el archivo de la base de datos/, fallo);
    writeFileSync(control, '');
    const otro = await startServer({ bin: FIXTURE_BIN, dir: srv.dir, env: { LD_PRELOAD: LIB, KOVRA_FALLAS: control } });
    await otro.stop();
  }
  for (const [fallo, estado] of [['.journal create 1 ENOSPC', 507], ['.journal create 1 EIO', 500]]) {
    const control = join(tempDir('kovra2-fallas-'), 'control');
    writeFileSync(control, fallo + '\n');
    const srv = await startServer({ bin: FIXTURE_BIN, env: { LD_PRELOAD: LIB, KOVRA_FALLAS: control } });
    try {
      const c = await entrarComo(srv.url);
      const r = await enviar(c, prueba.peticion(1));
      const cuerpo = await r.json();
      assert.equal(r.status, estado, `${fallo}: ${JSON.stringify(cuerpo)}`);
      assert.match(cuerpo.error, MENSAJE, fallo);
      assert.equal((await c.fetch('/home')).status, 200, `${fallo}: las páginas siguen`);
      writeFileSync(control, '');
      const bien = await enviar(c, prueba.peticion(2));
      assert.equal(bien.status, 200, `${fallo}: con espacio, la orden se guarda: ${await bien.text()}`);
      assert.equal(prueba.veces(srv.dir, 1), 0);
      assert.equal(prueba.veces(srv.dir, 2), 1);
    } finally {
      await srv.stop();
    }
  }
});
