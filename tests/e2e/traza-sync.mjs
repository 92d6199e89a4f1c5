// Whether an answer waited for the disk, seen from outside: the server is
// traced (strace -f -y, its syncs and its socket writes) while one request
// is served, and a sync of a file in the company's data folder (the
// journal, the database or its log) must have returned before the first
// byte of the answer went out. The database runs at synchronous=NORMAL, so
// a commit alone never syncs: an act answered after its commit without the
// journal's sync shows no sync before its answer.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { tempDir } from './harness.mjs';

// Runs `fn` with strace attached to every thread of `pid`; answers the trace.
export async function trazar(pid, fn) {
  const dir = tempDir('kovra2-strace-');
  const salida = join(dir, 'traza');
  const st = spawn('strace', ['-f', '-y', '-s', '12', '-o', salida, '-p', String(pid),
    '-e', 'trace=fdatasync,fsync,write,writev,sendmsg,sendto,read,recvmsg,recvfrom'], { stdio: ['ignore', 'ignore', 'pipe'] });
  let avisos = '';
  st.stderr.on('data', (d) => (avisos += d));
  const fin = new Promise((res) => st.on('exit', res));
  const hasta = Date.now() + 10000;
  while (!/attached/.test(avisos)) {
    assert.ok(Date.now() < hasta, `strace no se unió al servidor: ${avisos}`);
    await new Promise((r) => setTimeout(r, 20));
  }
  // Every thread is attached before strace says so for the first; a moment
  // more for the messages of the others.
  await new Promise((r) => setTimeout(r, 200));
  try {
    await fn();
  } finally {
    st.kill('SIGINT');
    await fin;
  }
  const texto = readFileSync(salida, 'utf8');
  rmSync(dir, { recursive: true, force: true });
  return texto;
}

// The line numbers of the first completed sync of a file under `carpeta`
// after the request was read, and of the first write of an HTTP answer
// (-1 when none): a sync the server made for something else before the
// request came (an idle journal cleanup) does not count. A call cut in
// two by another thread ("<unfinished ...>" then "<... resumed>") counts
// where it returned. A thread that also syncs the database file itself is
// the pool's checkpointer, copying the log in its own time: its syncs are
// not the answer's, so they do not count.
export function syncAntesDeResponder(traza, carpeta) {
  const lineas = traza.split('\n');
  const syncs = [];  // { linea, hilo, ruta } of each completed sync
  const pendientes = new Map();
  let respuesta = -1, peticion = -1;
  lineas.forEach((l, i) => {
    const m = /^(\d+)\s+(.*)$/.exec(l);
    if (!m) return;
    const [, hilo, resto] = m;
    const inicio = /^(fdatasync|fsync)\((\d+)<([^>]*)>\)?(.*)$/.exec(resto);
    if (inicio) {
      const [, , , ruta, cola] = inicio;
      if (/unfinished/.test(cola)) pendientes.set(hilo, ruta);
      else if (/= 0/.test(cola)) syncs.push({ linea: i, hilo, ruta });
      return;
    }
    if (/^<\.\.\. (fdatasync|fsync) resumed>.*= 0/.test(resto)) {
      syncs.push({ linea: i, hilo, ruta: pendientes.get(hilo) || '' });
      pendientes.delete(hilo);
      return;
    }
    if (peticion < 0 && /^(read|recvmsg|recvfrom)\(\d+<(TCP|socket)[^>]*>.*"(GET|POST|PUT|PATCH|DELETE) /.test(resto)) peticion = i;
    if (respuesta < 0 && /^(write|writev|sendmsg|sendto)\(\d+<(TCP|socket)[^>]*>.*HTTP\/1\.1/.test(resto)) respuesta = i;
  });
  const deLaBase = (r) => r.startsWith(carpeta) && !/-(wal|shm|journal)$/.test(r) && /\.sqlite3$/.test(r);
  const copiadores = new Set(syncs.filter((x) => deLaBase(x.ruta)).map((x) => x.hilo));
  const primera = syncs.find((x) => x.linea > peticion && x.ruta.startsWith(carpeta) && !copiadores.has(x.hilo));
  return { peticion, sync: primera ? primera.linea : -1, respuesta };
}

// Sends the request with `enviarla` (which checks its answer) under the
// trace of `srv`'s process, and asserts a sync in its data folder came
// before the answer.
export async function exigirSyncAntesDeResponder(srv, enviarla) {
  const traza = await trazar(srv.proc.pid, enviarla);
  const orden = syncAntesDeResponder(traza, join(srv.dir, 'data') + '/');
  assert.ok(orden.peticion >= 0 && orden.respuesta > orden.peticion,
    `no se vieron la petición y su respuesta en la traza (${JSON.stringify(orden)}):\n${traza.slice(-3000)}`);
  assert.ok(orden.sync >= 0 && orden.sync < orden.respuesta,
    `ninguna sincronización de data/ terminó antes de la respuesta (${JSON.stringify(orden)}):\n${traza.slice(-3000)}`);
}
