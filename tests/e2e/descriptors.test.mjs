// The real release binary started with few file descriptors (soft and hard
// limit, so it cannot raise them) and flooded with idle connections. With
// 200 the connection cap (it keeps half the descriptors for the server's own
// files) refuses the flood before the descriptors run out; with 120 the cap
// is above what the server's own files leave, so accept itself runs out of
// descriptors. Either way, while saturated it must not spin a core, and
// once the connections close it must answer /health again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { readdirSync, readFileSync } from 'node:fs';
import { BIN, freePort, startServer } from './harness.mjs';

// utime + stime of a process, in milliseconds (clock ticks of 10 ms).
const cpuMs = (pid) => readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ').slice(11, 13)
  .reduce((a, b) => a + Number(b), 0) * 10;
const descriptores = (pid) => Number(readFileSync(`/proc/${pid}/limits`, 'utf8').match(/Max open files\s+(\d+)/)[1]);
const espera = (ms) => new Promise((r) => setTimeout(r, ms));

function conectar(port) {
  return new Promise((res) => {
    const s = net.connect(port, '127.0.0.1');
    s.on('connect', () => res(s));
    s.on('error', () => res(s));
  });
}

async function salud(port) {
  try {
    const r = await fetch(`http://127.0.0.1:${port}/health`, { signal: AbortSignal.timeout(2000) });
    return r.status;
  } catch {
    return 0;
  }
}

for (const limite of [200, 120])
test(`con ${limite} descriptores, inundado de conexiones, el servidor no gira en vacío y vuelve a responder`, async () => {
  const port = await freePort();
  const srv = await startServer({
    bin: 'sh',
    args: ['-c', `ulimit -n ${limite} && exec "${BIN}" --puerto ${port}`],
    portArg: false,
    port,
  });
  try {
    // `exec` kept the shell's process: it is the server.
    assert.equal(descriptores(srv.proc.pid), limite);
    assert.equal(await salud(port), 200);
    // Far more connections than the server has descriptors for; each one
    // stays open and silent.
    const conexiones = [];
    for (let i = 0; i < 400; i++) conexiones.push(await conectar(port));
    await espera(300);
    const abiertos = readdirSync(`/proc/${srv.proc.pid}/fd`).length;
    if (limite === 200) assert.ok(abiertos < limite - 10, `el tope de conexiones no frenó: ${abiertos} descriptores`);
    else assert.ok(abiertos >= limite - 3, `no se agotaron los descriptores: ${abiertos} de ${limite}`);
    const c0 = cpuMs(srv.proc.pid);
    await espera(1500);
    const usado = cpuMs(srv.proc.pid) - c0;
    assert.ok(usado < 400, `el servidor gastó ${usado} ms de CPU en 1,5 s sin poder aceptar`);
    for (const s of conexiones) s.destroy();
    // Freed descriptors are taken up again within the accept loop's pause.
    let estado = 0;
    for (let i = 0; i < 50 && estado !== 200; i++) {
      estado = await salud(port);
      if (estado !== 200) await espera(100);
    }
    assert.equal(estado, 200);
    assert.equal(srv.exited, null, 'el servidor terminó');
  } finally {
    await srv.stop();
  }
});
