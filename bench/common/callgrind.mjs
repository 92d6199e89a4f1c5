// A server started under valgrind's callgrind with instrumentation off, so
// that only a chosen burst is counted: start-up, seeding and warm-up are
// not. With `toggle`, events are collected only inside that function.
import { spawn, execFileSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { freePort } from '../../tests/e2e/harness.mjs';

export async function servidorBajoCallgrind(bin, dir, toggle) {
  const args = ['--tool=callgrind', '--compress-strings=no', '--compress-pos=no', '--instr-atstart=no',
    `--callgrind-out-file=${join(dir, 'callgrind.out')}`];
  if (toggle) args.push('--collect-atstart=no', `--toggle-collect=${toggle}`);
  const port = await freePort();
  const proc = spawn('valgrind', [...args, bin, '--puerto', String(port)], {
    cwd: dir, env: { ...process.env, TZ: 'America/Caracas' }, stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  proc.stderr.on('data', (d) => (stderr += d));
  const url = `http://127.0.0.1:${port}`;
  const instrumentar = (si) => execFileSync('callgrind_control', ['-i', si ? 'on' : 'off', String(proc.pid)], { stdio: 'ignore' });
  const servidor = {
    proc,
    url,
    // Runs `rafaga` with instrumentation on.
    async contando(rafaga) {
      instrumentar(true);
      try { await rafaga(); } finally { instrumentar(false); }
    },
    // Ends the server (its output files are written then) and names them.
    async parar() {
      const fin = new Promise((r) => proc.on('exit', r));
      proc.kill('SIGTERM');
      await fin;
      return readdirSync(dir).filter((f) => f.startsWith('callgrind.out')).map((f) => join(dir, f));
    },
    matar() { if (proc.exitCode === null) proc.kill('SIGKILL'); },
  };
  for (let t = Date.now(); ;) {
    try { if ((await fetch(url + '/health')).status === 200) return servidor; } catch { /* starting */ }
    if (Date.now() - t > 300000) {
      servidor.matar();
      throw new Error('el servidor no arrancó bajo valgrind:\n' + stderr.slice(-2000));
    }
    await new Promise((r) => setTimeout(r, 200));
  }
}
