// The service commands against a fake systemctl, and the terminal tray menu,
// run through the real binary.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync, readFileSync, existsSync, chmodSync, rmSync, realpathSync, copyFileSync, readdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { BIN, runOnce, startServer, tempDir, freePort } from './harness.mjs';

// A folder with bin/systemctl that appends its arguments to `llamadas`, and
// a unit folder; the env that puts them in force.
function systemdFalso() {
  const dir = tempDir('kovra2-servicio-');
  mkdirSync(join(dir, 'bin'));
  mkdirSync(join(dir, 'unidades'));
  mkdirSync(join(dir, 'trabajo'));
  writeFileSync(join(dir, 'bin', 'systemctl'), `#!/bin/sh\necho "$*" >> "${join(dir, 'llamadas')}"\n`);
  chmodSync(join(dir, 'bin', 'systemctl'), 0o755);
  return {
    dir,
    cwd: join(dir, 'trabajo'),
    unidad: join(dir, 'unidades', 'Kovra2.service'),
    env: { PATH: `${join(dir, 'bin')}:${process.env.PATH}`, KOVRA2_SYSTEMD_UNIT_DIR: join(dir, 'unidades') },
    llamadas() {
      const f = join(dir, 'llamadas');
      if (!existsSync(f)) return [];
      const l = readFileSync(f, 'utf8').split('\n').filter(Boolean);
      rmSync(f);
      return l;
    },
  };
}

describe('servicio', () => {
  test('instalar, detener y desinstalar pasan por systemctl y dejan la unidad de este ejecutable', async () => {
    const s = systemdFalso();
    try {
      let r = await runOnce(['--servicio', ' Instalar '], { cwd: s.cwd, env: s.env });
      assert.equal(r.code, 0, r.stderr);
      assert.equal(r.stdout, 'Servicio instalar: Kovra2\n');
      assert.deepEqual(s.llamadas(), ['daemon-reload', 'enable Kovra2.service']);
      const unidad = readFileSync(s.unidad, 'utf8');
      // systemd sees the executable itself, symbolic links resolved.
      const exe = realpathSync(BIN);
      const lineas = unidad.split('\n');
      assert.ok(lineas.includes(`ExecStart="${exe.replaceAll('%', '%%')}"`), unidad);
      assert.ok(lineas.includes(`WorkingDirectory=${dirname(exe).replaceAll('%', '%%')}`), unidad);
      assert.match(unidad, /^Restart=on-failure$/m);
      assert.match(unidad, /^RestartSec=5$/m);
      assert.match(unidad, /^WantedBy=multi-user.target$/m);
      // Nothing of the server runs: no folders appear where it was called.
      assert.equal(existsSync(join(r.cwd, 'data')), false);

      r = await runOnce(['--servicio=detener'], { cwd: s.cwd, env: s.env });
      assert.equal(r.code, 0, r.stderr);
      assert.deepEqual(s.llamadas(), ['stop Kovra2.service']);

      r = await runOnce(['-servicio', 'desinstalar'], { cwd: s.cwd, env: s.env });
      assert.equal(r.code, 0, r.stderr);
      assert.equal(r.stdout, 'Servicio desinstalar: Kovra2\n');
      assert.deepEqual(s.llamadas(), ['disable --now Kovra2.service', 'daemon-reload']);
      assert.equal(existsSync(s.unidad), false);

      // Not installed: stop succeeds without asking systemd anything.
      r = await runOnce(['--servicio', 'detener'], { cwd: s.cwd, env: s.env });
      assert.equal(r.code, 0, r.stderr);
      assert.deepEqual(s.llamadas(), []);
    } finally {
      rmSync(s.dir, { recursive: true, force: true });
    }
  });

  test('una acción desconocida termina con 2 y la ayuda, sin llamar a systemctl', async () => {
    const s = systemdFalso();
    try {
      const r = await runOnce(['--servicio', 'borrar'], { cwd: s.cwd, env: s.env });
      assert.equal(r.code, 2);
      assert.equal(r.stdout, '');
      assert.equal(r.stderr,
        'acción desconocida: "borrar"\nUso: Kovra2.exe --servicio instalar|desinstalar|iniciar|detener|reiniciar\n');
      assert.deepEqual(s.llamadas(), []);
    } finally {
      rmSync(s.dir, { recursive: true, force: true });
    }
  });
  test('bajo systemd trabaja en la carpeta del ejecutable, ignora --puerto y SIGTERM lo apaga con 0', async () => {
    // A copy of the binary in a folder of its own, started the way systemd
    // starts a service: INVOCATION_ID set and SYSTEMD_EXEC_PID naming it.
    const dir = tempDir('kovra2-servicio-run-');
    const prog = join(dir, 'prog');
    const llamado = join(dir, 'llamado');
    mkdirSync(prog);
    mkdirSync(llamado);
    copyFileSync(BIN, join(prog, 'kovra2'));
    chmodSync(join(prog, 'kovra2'), 0o755);
    const port = await freePort();
    writeFileSync(join(prog, 'config.json'), JSON.stringify({ puerto: port }));
    const p = spawn('/bin/sh', ['-c', 'SYSTEMD_EXEC_PID=$$ INVOCATION_ID=0123abcd exec "$0" --puerto 1', join(prog, 'kovra2')],
      { cwd: llamado, env: { ...process.env, TZ: 'America/Caracas' }, stdio: ['ignore', 'pipe', 'pipe'] });
    let salida = '';
    p.stdout.on('data', (d) => (salida += d));
    p.stderr.on('data', (d) => (salida += d));
    const fin = new Promise((res) => p.on('exit', (code, signal) => res({ code, signal })));
    try {
      const limite = Date.now() + 20000;
      for (;;) {
        try { if ((await fetch(`http://127.0.0.1:${port}/health`)).status === 200) break; } catch { /* aún no */ }
        if (p.exitCode !== null || Date.now() > limite) throw new Error('el servicio no respondió:\n' + salida);
        await new Promise((r) => setTimeout(r, 25));
      }
      for (const f of ['data', 'logs', 'uploads', 'backup']) assert.ok(existsSync(join(prog, f)), `${f} falta:\n${salida}`);
      assert.deepEqual(readdirSync(llamado), []);
      p.kill('SIGTERM');
      assert.deepEqual(await fin, { code: 0, signal: null }, salida);
    } finally {
      if (p.exitCode === null) p.kill('SIGKILL');
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('bandeja', () => {
  async function esperarTexto(srv, texto, ms = 15000) {
    const fin = Date.now() + ms;
    while (!srv.stdout.includes(texto)) {
      if (srv.exited || Date.now() > fin) throw new Error(`no apareció ${JSON.stringify(texto)}:\n${srv.stdout}\n${srv.stderr}`);
      await new Promise((r) => setTimeout(r, 25));
    }
  }

  test('detener dos veces para el servidor una vez y salir termina con 0', async () => {
    const srv = await startServer({ args: ['--tray'] });
    try {
      await esperarTexto(srv, '3) Salir');
      srv.proc.stdin.write('2\n');
      await esperarTexto(srv, 'Servidor detenido.');
      await assert.rejects(fetch(srv.url + '/health'));
      srv.killedOnPurpose = true;
      srv.proc.stdin.write('2\n3\n');
      const fin = await srv.exitPromise;
      assert.deepEqual(fin, { code: 0, signal: null });
      assert.equal(srv.stdout.split('Servidor detenido.').length - 1, 1, srv.stdout);
      assert.match(srv.stdout, /Apagando ordenadamente/);
    } finally {
      await srv.stop('SIGKILL');
    }
  });

  test('sin entrada sigue sirviendo y SIGTERM lo apaga ordenadamente', async () => {
    const srv = await startServer({ args: ['--tray'] });
    try {
      srv.proc.stdin.end();
      await esperarTexto(srv, 'La entrada se cerró');
      assert.equal((await fetch(srv.url + '/health')).status, 200);
      srv.killedOnPurpose = true;
      srv.proc.kill('SIGTERM');
      const fin = await srv.exitPromise;
      assert.deepEqual(fin, { code: 0, signal: null });
      assert.match(srv.stdout, /Apagando ordenadamente/);
    } finally {
      await srv.stop('SIGKILL');
    }
  });
});
