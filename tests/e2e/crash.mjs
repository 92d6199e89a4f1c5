// The crash harness of orchestrated commands. A module's command joins it
// with a few lines (see src/interfaces/web/README.md):
//
//   import { probarCaida, FIXTURE_BIN } from './crash.mjs';
//   test('mi comando sobrevive a una caída', () => probarCaida({
//     peticion: (i) => ({ path: '/mi/ruta', json: { ... } }),   // request i, valid
//     veces: (dir, i) => Number(sqlite(dir, `SELECT COUNT(*) ... request i ...`)),
//   }));
//
// It starts the server on a fresh folder, logs in as the administrator, runs
// `preparar` (seed what the requests need), fires a burst of `total` valid
// requests over `paralelas` connections, kills the process with SIGKILL once
// `matarTras` of them were acknowledged, starts it again on the same folder
// (the orchestrator replays its journal) and then checks, for each request:
//   - acknowledged (2xx): its effect is there exactly once;
//   - any other: its effect is there at most once (it may or may not have
//     been applied when the process died).
// With `reenviar` (the request carries its own idempotency key) every request
// that got no answer is sent again after the restart, and then every request
// must be applied exactly once. `esperarPorReenvio` skips the wait for the
// recovered commands when every resend goes through the writer, which
// answers it only after the commands before it: needed when the burst
// repeats one key, since a recovered repeat leaves no row of its own.
import assert from 'node:assert/strict';
import { resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';

const here = dirname(fileURLToPath(import.meta.url));

// The executable with the test-only command "prueba.insertar" (route
// POST /prueba/orquestada), built next to kovra2.
export const FIXTURE_BIN = process.env.KOVRA_FIXTURE_BIN ||
  (process.env.KOVRA_BIN ? resolve(dirname(process.env.KOVRA_BIN), 'kovra2-prueba')
    : resolve(here, '../../build/release/kovra2-prueba'));

// The pages' login, with the administrator by default.
export const entrarComo = (url, username = 'admin', password = 'tovik482') => entrar(url, username, password);

// Sends one request description { path, method = 'POST', json | form | body,
// headers } with the client's session and anti-forgery token.
export function enviar(c, p) {
  const headers = { 'x-csrf-token': c.cookies.get('kovra_csrf') || '', accept: 'application/json', ...(p.headers || {}) };
  let body = p.body;
  if (p.json !== undefined) { body = JSON.stringify(p.json); headers['content-type'] = 'application/json'; }
  else if (p.form !== undefined) { body = new URLSearchParams(p.form).toString(); headers['content-type'] = 'application/x-www-form-urlencoded'; }
  return c.fetch(p.path, { method: p.method || 'POST', headers, body });
}

// The restarted server applies the commands its journal still held in the
// background, after it answers /health. Checks made before the last of them
// is applied would read the books half-way (a voucher counted, its document
// not yet), so wait until the highest recovered number has its write record,
// its idempotency row or its quarantine row: commands apply in number order.
export async function esperarRecuperacion(srv, limiteMs = 30000) {
  const m = /recuperadas \d+ escrituras sin aplicar \(hasta el correlativo (\d+)\)/.exec(srv.stdout + srv.stderr);
  if (!m) return;
  const n = Number(m[1]);
  const hecho = () => Number(sqlite(srv.dir, `SELECT (SELECT COUNT(*) FROM orchestrator_escrituras WHERE correlativo = ${n})
    + (SELECT COUNT(*) FROM orchestrator_claves WHERE correlativo = ${n})
    + (SELECT COUNT(*) FROM orquestador_fallos WHERE correlativo = ${n})`)) > 0;
  const hasta = Date.now() + limiteMs;
  while (!hecho()) {
    assert.ok(Date.now() < hasta, `el servidor no terminó de aplicar las escrituras recuperadas (hasta ${n})`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

export async function probarCaida({
  peticion, veces, preparar, bin = FIXTURE_BIN, total = 120, paralelas = 8, matarTras = 30,
  reenviar = false, esperarPorReenvio = false, usuario = 'admin', clave = 'tovik482',
}) {
  let srv = await startServer({ bin });
  const { dir } = srv;
  try {
    let c = await entrarComo(srv.url, usuario, clave);
    if (preparar) await preparar({ srv, cliente: c });
    const estado = new Array(total).fill('sin respuesta');
    let acusados = 0, siguiente = 0, muerto = false;
    const matar = () => { if (!muerto) { muerto = true; srv.killedOnPurpose = true; srv.proc.kill('SIGKILL'); } };
    const carril = async () => {
      while (siguiente < total) {
        const i = siguiente++;
        try {
          const r = await enviar(c, peticion(i));
          await r.arrayBuffer();
          if (r.status >= 200 && r.status < 300) { estado[i] = 'acusado'; if (++acusados >= matarTras) matar(); }
          else estado[i] = `rechazado ${r.status}`;
        } catch { estado[i] = 'sin respuesta'; }
      }
    };
    await Promise.all(Array.from({ length: paralelas }, carril));
    matar();
    await srv.exitPromise;
    assert.ok(acusados >= matarTras, `la ráfaga debía acusar al menos ${matarTras} peticiones antes de la caída: ${estado.join(', ')}`);
    assert.ok(estado.some((e) => e === 'sin respuesta'), 'la caída debía llegar en medio de la ráfaga');

    srv = await startServer({ bin, dir });
    if (!(reenviar && esperarPorReenvio)) await esperarRecuperacion(srv);
    if (reenviar) {
      c = await entrarComo(srv.url, usuario, clave);
      for (let i = 0; i < total; i++) {
        if (estado[i] !== 'sin respuesta') continue;
        const r = await enviar(c, peticion(i));
        await r.arrayBuffer();
        assert.ok(r.status >= 200 && r.status < 300, `reenvío de ${i}: ${r.status}`);
        estado[i] = 'acusado';
      }
    }
    const faltas = [];
    for (let i = 0; i < total; i++) {
      const n = await veces(dir, i);
      if (estado[i] === 'acusado' ? n !== 1 : n > 1) faltas.push(`${i} (${estado[i]}): aplicado ${n} veces`);
    }
    assert.deepEqual(faltas, [], 'cada orden acusada se aplica una vez y ninguna dos');
    return estado;
  } finally {
    await srv.stop();
  }
}
