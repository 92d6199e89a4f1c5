// Median time from process start to the first answered /health, each run in
// a fresh empty folder (first start: config.json, key, folders, database,
// migrations). Usage: node bench/startup/run.mjs [runs]   (release binary)
// CARPETA=folder starts every run on that company's folder instead (a
// grown company kept by bench/scale, say /work/benchdata/escala-1000000),
// which is left as it is. Prints the median against the 0.5 s budget. Not
// part of CI.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import net from 'node:net';

const here = dirname(fileURLToPath(import.meta.url));
const BIN = process.env.KOVRA_BIN || resolve(here, '../../build/release/kovra2');
const runs = Number(process.argv[2] || 9);
const budgetMs = 500;

function freePort() {
  return new Promise((res, rej) => {
    const s = net.createServer();
    s.on('error', rej);
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => res(port)); });
  });
}

async function once() {
  const dir = process.env.CARPETA || mkdtempSync(join(tmpdir(), 'kovra2-bench-'));
  const port = await freePort();
  const t0 = performance.now();
  const p = spawn(BIN, ['--puerto', String(port)], { cwd: dir, stdio: 'ignore' });
  let exited = false;
  p.on('exit', () => { exited = true; });
  p.on('error', () => { exited = true; });  // missing binary: reported below
  try {
    for (;;) {
      if (exited) throw new Error('kovra2 terminó antes de responder');
      try {
        const r = await fetch(`http://127.0.0.1:${port}/health`);
        if (r.status === 200) return performance.now() - t0;
      } catch { /* not listening yet */ }
      if (performance.now() - t0 > 20000) throw new Error('sin respuesta en 20 s');
      await new Promise((r) => setTimeout(r, 5));
    }
  } finally {
    p.kill('SIGTERM');
    await new Promise((r) => (exited ? r() : p.on('exit', r)));
    if (!process.env.CARPETA) rmSync(dir, { recursive: true, force: true });
  }
}

const times = [];
for (let i = 0; i < runs; i++) times.push(await once());
times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
console.log(`arranque hasta /health: mediana ${median.toFixed(1)} ms en ${runs} corridas ` +
  `(min ${times[0].toFixed(1)}, max ${times[times.length - 1].toFixed(1)}); ` +
  `presupuesto ${budgetMs} ms, razón ${(median / budgetMs).toFixed(2)}`);
process.exitCode = median < budgetMs ? 0 : 1;
