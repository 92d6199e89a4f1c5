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
    '-e', 'trace=fdatasync,fsync,write,writev,sendmsg,sendto'], { stdio: ['ignore', 'ignore', 'pipe'] });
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
// and of the first write of an HTTP answer (-1 when none). A call cut in
// two by another thread ("<unfinished ...>" then "<... resumed>") counts
// where it returned.
export function syncAntesDeResponder(traza, carpeta) {
  const pendientes = new Map();
  let sync = -1, respuesta = -1;
  traza.split('\n').forEach((l, i) => {
    const m = /^(\d+)\s+(.*)$/.exec(l);
    if (!m) return;
    const [, hilo, resto] = m;
    const inicio = /^(fdatasync|fsync)\((\d+)<([^>]*)>\)?(.*)$/.exec(resto);
    if (inicio) {
      const [, , , ruta, cola] = inicio;
      if (/unfinished/.test(cola)) pendientes.set(hilo, ruta);
      else if (/= 0/.test(cola) && ruta.startsWith(carpeta) && sync < 0) sync = i;
      return;
    }
    if (/^<\.\.\. (fdatasync|fsync) resumed>.*= 0/.test(resto)) {
      const ruta = pendientes.get(hilo) || '';
      pendientes.delete(hilo);
      if (ruta.startsWith(carpeta) && sync < 0) sync = i;
      return;
    }
    if (respuesta < 0 && /^(write|writev|sendmsg|sendto)\(\d+<(TCP|socket)[^>]*>.*HTTP\/1\.1/.test(resto)) respuesta = i;
  });
  return { sync, respuesta };
}

// Sends the request with `enviarla` (which checks its answer) under the
// trace of `srv`'s process, and asserts a sync in its data folder came
// before the answer.
export async function exigirSyncAntesDeResponder(srv, enviarla) {
  const traza = await trazar(srv.proc.pid, enviarla);
  const orden = syncAntesDeResponder(traza, join(srv.dir, 'data') + '/');
  assert.ok(orden.respuesta >= 0, `no se vio la respuesta en la traza:\n${traza.slice(-3000)}`);
  assert.ok(orden.sync >= 0 && orden.sync < orden.respuesta,
    `ninguna sincronización de data/ terminó antes de la respuesta (${JSON.stringify(orden)}):\n${traza.slice(-3000)}`);
}
