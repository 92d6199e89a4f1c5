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
const INCIERTO = /^No se sabe si la orden quedó guardada: el disco no confirmó su escritura \((El disco está lleno|Error de escritura en el disco): /;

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
  // Every flush fails, the one that would make a refusal durable too: the
  // record may be read back at the next start, and the answer says the
  // outcome is unknown (sent again with its key, it is applied once).
  { nombre: 'journal × fsync × ENOSPC', fallo: '.journal fsync 1 ENOSPC', enFalla: 4, estado: 503, incierta: true },
  { nombre: 'journal × fsync × EIO', fallo: '.journal fsync 1 EIO', enFalla: 4, estado: 503, incierta: true },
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
        assert.match(JSON.parse(cuerpo).error, fila.incierta ? INCIERTO : MENSAJE);
      }
      assert.ok(rechazos > 0, 'la falla debía rechazar al menos una orden');
      const pagina = await c.fetch('/home');
      assert.equal(pagina.status, 200, 'las lecturas siguen durante la falla');
      // The dashboard says what happened to the saves it refused.
      if (!fila.incierta)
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

// While the disk refuses every write, the writer cannot set aside what it
// refused: nothing may then wait to be applied later. A burst sent together
// as the fault starts (queued behind the first refused save) and 50 saves
// in a row after it are each answered with the disk's status at once, none
// is applied later (after a restart either), the 50 add at most two lines
// to the log, and once the disk frees the very next save goes through and
// a refused form sent again is applied once: a refusal leaves no key.
const enRafaga = [
  { nombre: 'WAL × write × ENOSPC', fallo: 'empresa.sqlite3-wal write 1 ENOSPC', estado: 507, caso: prueba },
  { nombre: 'WAL × write × EIO', fallo: 'empresa.sqlite3-wal write 1 EIO', estado: 500, caso: prueba },
  { nombre: 'facturas: WAL × write × ENOSPC', fallo: 'empresa.sqlite3-wal write 1 ENOSPC', estado: 507, caso: facturas },
];
for (const fila of enRafaga) {
  test(`disco: ${fila.nombre}: cada orden rechazada al instante y ninguna aplicada después`, { skip: !existsSync(LIB) && `falta ${LIB}` }, async () => {
    const { bin, preparar, peticion, veces, libros } = fila.caso;
    const control = join(tempDir('kovra2-fallas-'), 'control');
    writeFileSync(control, '');
    let srv = await startServer({ bin, env: { LD_PRELOAD: LIB, KOVRA_FALLAS: control } });
    const { dir } = srv;
    if (preparar) await preparar(dir);
    const mandar = async (c, i) => {
      const t0 = Date.now();
      const r = await enviar(c, peticion(i));
      return { status: r.status, cuerpo: await r.text(), ms: Date.now() - t0 };
    };
    const lineasDeDisco = () => (srv.stdout + srv.stderr).split('\n').filter((l) => /disco/i.test(l)).length;
    try {
      const c = await entrarComo(srv.url);
      for (const i of [0, 1]) assert.equal((await mandar(c, i)).status, 200);

      writeFileSync(control, fila.fallo + '\n');
      const rafaga = await Promise.all([...Array(8)].map((_, k) => mandar(c, 10 + k)));
      for (const [k, r] of rafaga.entries()) {
        assert.equal(r.status, fila.estado, `ráfaga ${k}: ${r.cuerpo}`);
        assert.match(JSON.parse(r.cuerpo).error, MENSAJE);
        assert.ok(r.ms < 5000, `ráfaga ${k}: respondió en ${r.ms} ms`);
      }
      const lineasAntes = lineasDeDisco();
      for (let i = 100; i < 150; i++) {
        const r = await mandar(c, i);
        assert.equal(r.status, fila.estado, `${i}: ${r.cuerpo}`);
        assert.match(JSON.parse(r.cuerpo).error, MENSAJE);
        assert.ok(r.ms < 5000, `${i}: respondió en ${r.ms} ms`);  // refused at once, not after a wait
      }
      assert.ok(lineasDeDisco() - lineasAntes <= 2, `50 rechazos, ${lineasDeDisco() - lineasAntes} líneas en el log`);
      assert.equal((stdoutLineas(srv, 'el disco no acepta escrituras')), 1, 'una línea al empezar la falla');

      writeFileSync(control, '');
      const despues = await mandar(c, 200);
      assert.equal(despues.status, 200, `la primera orden con espacio: ${despues.cuerpo}`);
      const otraVez = await mandar(c, 10);
      assert.equal(otraVez.status, 200, `la misma orden de la ráfaga, otra vez: ${otraVez.cuerpo}`);
      assert.equal(stdoutLineas(srv, 'el disco vuelve a aceptar escrituras'), 1, 'una línea al terminar');

      await srv.stop('SIGTERM', { keepDir: true });
      srv = await startServer({ bin, dir });
      const aplicadas = (ids) => ids.filter((i) => veces(dir, i) !== 0);
      assert.deepEqual(aplicadas([11, 12, 13, 14, 15, 16, 17]), [], 'ninguna orden de la ráfaga se aplicó después');
      assert.deepEqual(aplicadas([...Array(50)].map((_, k) => 100 + k)), [], 'ninguno de los 50 rechazos se aplicó');
      for (const i of [0, 1, 10, 200]) assert.equal(veces(dir, i), 1, `la orden ${i}, una vez`);
      if (libros) libros(dir);
    } finally {
      await srv.stop();
    }
  });
}

// The journal refusing writes is one condition in the log: one line when it
// starts and one when the writer takes a command again, with how many were
// refused. A save that writes the database directly meanwhile (a customer)
// does not end it, and every answer is the Spanish sentence alone, without
// the library's words.
test('disco: journal que falla: una línea al empezar y otra al terminar, con la cuenta', { skip: !existsSync(LIB) && `falta ${LIB}` }, async () => {
  const control = join(tempDir('kovra2-fallas-'), 'control');
  writeFileSync(control, '');
  const srv = await startServer({ env: { LD_PRELOAD: LIB, KOVRA_FALLAS: control } });
  try {
    sembrar(srv.dir, 1000);
    const c = await entrarComo(srv.url);
    const mandar = async (p) => { const r = await enviar(c, p); return { status: r.status, cuerpo: await r.text() }; };
    assert.equal((await mandar(facturas.peticion(0))).status, 200);
    writeFileSync(control, '.journal write 1 ENOSPC\n');
    let rechazos = 0;
    for (let i = 1; i <= 25; i++) {
      const r = await mandar(facturas.peticion(i));
      assert.equal(r.status, 507, r.cuerpo);
      assert.equal(JSON.parse(r.cuerpo).error, 'El disco está lleno: el journal no guardó la orden');
      rechazos++;
      if (i % 5 === 0) {
        const cliente = await mandar({ path: '/customer/save', form: { customer_name: `Cliente ${i}`, documento_tipo: 'ninguno' } });
        if (cliente.status === 507) rechazos++;
        else assert.ok(cliente.status < 300, cliente.cuerpo);
      }
    }
    const lineas = (re) => srv.stdout.split('\n').filter((l) => re.test(l));
    assert.equal(lineas(/ERROR 507: POST \/invoice\/save/).length, 1, 'una línea al empezar');
    assert.match(lineas(/ERROR 507/)[0], /No space left on device/, 'el detalle de la biblioteca va al log');
    assert.deepEqual(lineas(/la falla de disco terminó/), [], 'no termina mientras el journal sigue fallando');
    writeFileSync(control, '');
    assert.equal((await mandar(facturas.peticion(100))).status, 200);
    assert.deepEqual(lineas(/la falla de disco terminó/).map((l) => l.replace(/^.*(la falla de disco)/, '$1')),
      [`la falla de disco terminó: ${rechazos} rechazo(s) mientras duró; las escrituras vuelven a guardarse`]);
  } finally {
    await srv.stop();
  }
});

function stdoutLineas(srv, texto) {
  return srv.stdout.split('\n').filter((l) => l.includes(texto)).length;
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
      // The folder's own sync once the dump has its name (the file's is
      // the first of that path).
      ['data/backup fsync 2 EIO', 500],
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

// Archives (the page's manual backup): each fault is answered with the
// disk's own status and Spanish message, never the database library's
// English text, and leaves nothing in the folder; once it clears, the next
// archive is made.
test('disco: archivos de respaldo × write/fsync × ENOSPC/EIO', { skip: !existsSync(LIB) && `falta ${LIB}` }, async () => {
  const control = join(tempDir('kovra2-fallas-'), 'control');
  writeFileSync(control, '');
  const srv = await startServer({ bin: FIXTURE_BIN, env: { LD_PRELOAD: LIB, KOVRA_FALLAS: control } });
  try {
    const c = await entrarComo(srv.url);
    const carpeta = join(srv.dir, 'backup');
    const archivos = () => (existsSync(carpeta) ? readdirSync(carpeta) : []);
    for (const [fallo, estado] of [
      ['.copia-tmp write 3 ENOSPC', 507], ['.copia-tmp write 3 EIO', 500], // the database copy
      ['.zip.parcial write 1 ENOSPC', 507], ['.zip.parcial write 1 EIO', 500], // the zip itself
      ['.zip.parcial fsync 1 EIO', 500],
    ]) {
      writeFileSync(control, fallo + '\n');
      const r = await enviar(c, { path: '/settings/database/backup' });
      const cuerpo = await r.json();
      assert.equal(r.status, estado, `${fallo}: ${JSON.stringify(cuerpo)}`);
      assert.match(cuerpo.error, MENSAJE, fallo);
      assert.deepEqual(archivos(), [], `${fallo}: no queda ningún archivo`);
    }
    writeFileSync(control, '');
    const r = await enviar(c, { path: '/settings/database/backup' });
    assert.equal((await r.json()).status, 1, 'con espacio de nuevo, el respaldo se hace');
  } finally {
    await srv.stop();
  }
});

// An automatic archive killed (kill -9) at each phase of its writing: the
// database copy, the zip, its sync, its rename into place, the sidecar and
// the folder's sync. After the next start, every archive the list shows has
// its sidecar and was verified, the status never reports an unverified one,
// and no leftover stays in the folder.
test('disco: un respaldo automático cortado por kill -9 en cada fase nunca queda listado sin verificar', { skip: !existsSync(LIB) && `falta ${LIB}` }, async () => {
  // Paths of renames and creations are relative ("backup/…"); a write or a
  // sync names its file by its whole path. Renames under the folder, in
  // order: the zip library's output to "<archive>.parcial", the sidecar
  // into place, the archive to its name.
  const fases = ['.copia-tmp write 20 KILL', 'backup create 2 KILL', 'backup rename 1 KILL',
    '.meta.json.tmp fsync 1 KILL', 'backup rename 2 KILL', 'backup rename 3 KILL'];
  for (const fase of fases) {
    const control = join(tempDir('kovra2-fallas-'), 'control');
    writeFileSync(control, '');
    let srv = await startServer({ bin: FIXTURE_BIN, env: { LD_PRELOAD: LIB, KOVRA_FALLAS: control } });
    const { dir } = srv;
    try {
      const c = await entrarComo(srv.url);
      writeFileSync(control, fase + '\n');
      srv.killedOnPurpose = true;
      const r = await enviar(c, { path: '/settings/database/backup/run-all' }).then((x) => x.status, () => 'sin respuesta');
      const fin = await Promise.race([srv.exitPromise, new Promise((ok) => setTimeout(() => ok(null), 20_000))]);
      assert.equal(fin?.signal, 'SIGKILL', `${fase}: el respaldo debía morir en esa fase (respondió ${r})`);
      await srv.stop('SIGKILL', { keepDir: true });
      srv = await startServer({ bin: FIXTURE_BIN, dir });
      const c2 = await entrarComo(srv.url);
      const carpeta = join(dir, 'backup');
      const listados = ((await (await c2.fetch('/settings/database/backups')).json()).data || []).map((a) => a.file);
      for (const f of listados) {
        const meta = JSON.parse(readFileSync(join(carpeta, f + '.meta.json'), 'utf8'));
        assert.equal(meta.verified, true, `${fase}: ${f} listado sin verificar`);
      }
      const st = await (await c2.fetch('/settings/database/backup/status')).json();
      if (st.auto_last) assert.equal(st.auto_last.verified, true, `${fase}: ${JSON.stringify(st.auto_last)}`);
      const restos = readdirSync(carpeta).filter((n) => !/\.zip$/.test(n) && !listados.some((f) => n === f + '.meta.json'));
      assert.deepEqual(restos, [], `${fase}: restos en la carpeta`);
    } finally {
      await srv.stop();
    }
  }
});

// A clean stop while an automatic archive is being written (the disk made
// slow so that the copy of a 40 MB company takes far longer than the stop
// may): the archive is cancelled, its partial files go, and the process
// ends within seconds.
test('disco: al detener el servidor, un respaldo en curso se cancela y la parada tarda segundos', { skip: !existsSync(LIB) && `falta ${LIB}` }, async () => {
  const control = join(tempDir('kovra2-fallas-'), 'control');
  writeFileSync(control, '');
  const srv = await startServer({ bin: FIXTURE_BIN, env: { LD_PRELOAD: LIB, KOVRA_FALLAS: control } });
  try {
    sqlite(srv.dir, 'CREATE TABLE relleno (b BLOB); INSERT INTO relleno SELECT randomblob(4000) FROM generate_series(1, 10000);');
    const c = await entrarComo(srv.url);
    const carpeta = join(srv.dir, 'backup');
    writeFileSync(control, '/backup write 1 PAUSA 1\n');
    const pedido = enviar(c, { path: '/settings/database/backup/run-all' }).then((r) => r.json(), (e) => ({ error: e.message }));
    const hasta = Date.now() + 20_000;
    while (!(existsSync(carpeta) && readdirSync(carpeta).some((n) => n.endsWith('.copia-tmp')))) {
      assert.ok(Date.now() < hasta, 'el respaldo no empezó');
      await new Promise((r) => setTimeout(r, 20));
    }
    await new Promise((r) => setTimeout(r, 300));
    const t0 = Date.now();
    const fin = await srv.stop('SIGTERM', { keepDir: true });
    const ms = Date.now() - t0;
    assert.ok(ms < 8000, `la parada tardó ${ms} ms`);
    assert.equal(fin.signal, null, 'terminó solo');
    const respuesta = await pedido;
    if (!respuesta.error)
      assert.deepEqual(respuesta.fallidos, ['default: respaldo cancelado: el servidor se está deteniendo'], JSON.stringify(respuesta));
    assert.deepEqual(readdirSync(carpeta), [], 'no queda nada del respaldo cancelado');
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
