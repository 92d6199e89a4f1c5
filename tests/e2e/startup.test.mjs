// Start-up and shutdown of the real binary: command-line errors, the first
// run in an empty folder, a second instance on a taken port, --migrate and
// the signals.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import http from 'node:http';
import { startServer, runOnce, tempDir, copyBinary, Client } from './harness.mjs';

test('command-line errors: bad --puerto ends with 1, unknown option prints the options and ends with 2', async (t) => {
  const cases = [
    { args: ['--puerto', '0'], code: 1, text: 'no se pudo preparar Kovra2: --puerto: el puerto 0 está fuera del rango 1-65535' },
    { args: ['-puerto=  '], code: 1, text: 'no se pudo preparar Kovra2: --puerto: el puerto no puede estar vacío' },
    { args: ['--puerto', 'abc'], code: 1, text: '--puerto: "abc" no es un número de puerto' },
    { args: ['--bogus'], code: 2, text: 'Puerto HTTP (por defecto 8080; solo si hay que cambiarlo)' },
    { args: ['--puerto'], code: 2, text: 'Apply migrations and exit' },
    { args: ['--migrate=quizas'], code: 2, text: 'Administra el servicio del sistema' },
  ];
  for (const c of cases) {
    await t.test(c.args.join(' '), async () => {
      const r = await runOnce(c.args);
      try {
        assert.equal(r.code, c.code, r.stdout + r.stderr);
        assert.ok((r.stdout + r.stderr).includes(c.text), r.stdout + r.stderr);
        if (c.code === 1) assert.ok(!existsSync(join(r.cwd, 'data/empresa.sqlite3')), 'no database for a bad option');
      } finally {
        rmSync(r.cwd, { recursive: true, force: true });
      }
    });
  }
});

test('first start in an empty folder creates its files and prints the banner; the second does not', async () => {
  const dir = tempDir();
  const bin = copyBinary(dir);
  try {
    const s1 = await startServer({ dir, bin });
    const cfg = readFileSync(join(dir, 'config.json'), 'utf8');
    assert.equal(cfg, '{"puerto": 8080}\n');
    assert.ok(s1.stdout.includes(`config.json creado en ${join(dir, 'config.json')} (puerto por defecto: 8080)`), s1.stdout);
    for (const d of ['data', 'backup', 'logs', 'uploads']) assert.ok(statSync(join(dir, d)).isDirectory(), d);
    const key = readFileSync(join(dir, 'data/master.key'), 'utf8');
    assert.match(key, /^[0-9a-f]{64}$/);
    assert.equal(statSync(join(dir, 'data/master.key')).mode & 0o777, 0o600);
    await s1.waitFor('El acceso es solo desde esta red local (LAN).');
    assert.ok(s1.stdout.includes(`Puerto en uso: ${s1.port} (bandera --puerto)`), s1.stdout);
    assert.ok(s1.stdout.includes('  Kovra2 - primera ejecucion'), s1.stdout);
    assert.ok(s1.stdout.includes(`  Interfaz web : http://127.0.0.1:${s1.port}`), s1.stdout);
    const r = await s1.fetch('/health');
    assert.equal(r.status, 200);
    const exited = await s1.stop('SIGTERM', { keepDir: true });
    assert.equal(exited.code, 0);

    const log = readFileSync(join(dir, 'logs/kovra2.log'), 'utf8').split('\n');
    assert.match(log[0], /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} [\w.]+\.cpp:\d+: \[LOGGER\] inicializado → logs\/kovra2\.log \(nivel: info\)$/);
    assert.match(log[1], /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} [\w.]+\.cpp:\d+: \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[INF\] Kovra2 arrancando → 0\.0\.0\.0:\d+ \(single-tenant, SQLite, solo LAN\)$/);

    const s2 = await startServer({ dir, bin });
    await s2.stop('SIGTERM', { keepDir: true });
    assert.ok(!s2.stdout.includes('primera ejecucion'), s2.stdout);
    assert.ok(!s2.stdout.includes('config.json creado'), s2.stdout);
    assert.ok(!s2.stdout.includes('MasterKey generada'), s2.stdout);
    assert.equal(readFileSync(join(dir, 'data/master.key'), 'utf8'), key, 'the key is kept');
    const log2 = readFileSync(join(dir, 'logs/kovra2.log'), 'utf8');
    assert.ok(log2.startsWith(log.join('\n').split('\n')[0]), 'the log is appended to');
    assert.equal(log2.split('[LOGGER] inicializado').length - 1, 2);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a second instance on a taken port names the owner, ends with 1 and leaves no database; --migrate still runs', async () => {
  const first = await startServer();
  const dir = tempDir();
  try {
    const r = await runOnce(['--puerto', String(first.port)], { cwd: dir });
    assert.equal(r.code, 1, r.stdout + r.stderr);
    assert.ok(r.stdout.includes(`  Kovra2 NO ARRANCÓ: el puerto ${first.port} ya está en uso`), r.stdout);
    assert.ok(r.stdout.includes(`  Escuchaba en : 0.0.0.0:${first.port}`), r.stdout);
    assert.ok(r.stdout.includes(`  Lo ocupa    : kovra2 (PID ${first.proc.pid})`), r.stdout);
    assert.ok(r.stdout.includes(`Arránquelo en otro puerto:  Kovra2.exe --puerto=${first.port + 1}`), r.stdout);
    assert.ok(r.stdout.includes(`puerto ${first.port} ocupado: no se abrió la base de datos`), r.stdout);
    assert.ok(!existsSync(join(dir, 'data/empresa.sqlite3')), 'the database file was created');

    const m = await runOnce(['--migrate', '--puerto', String(first.port)], { cwd: dir });
    assert.equal(m.code, 0, m.stdout + m.stderr);
    assert.ok(m.stdout.includes('Migraciones aplicadas. Saliendo.'), m.stdout);
    assert.ok(!m.stdout.includes('NO ARRANCÓ'), m.stdout);
    assert.ok(!m.stdout.includes('primera ejecucion'), 'no banner in migrate mode');
    assert.ok(existsSync(join(dir, 'data/empresa.sqlite3')));

    // With a database in place, a refused start leaves it exactly as it was.
    const db = join(dir, 'data/empresa.sqlite3');
    const before = { bytes: readFileSync(db), mtime: statSync(db).mtimeMs };
    const again = await runOnce(['--puerto', String(first.port)], { cwd: dir });
    assert.equal(again.code, 1, again.stdout + again.stderr);
    assert.ok(readFileSync(db).equals(before.bytes), 'the database bytes changed');
    assert.equal(statSync(db).mtimeMs, before.mtime);
    for (const side of ['-wal', '-shm', '-journal']) assert.ok(!existsSync(db + side), side);
    const health = await first.fetch('/health');
    assert.equal(health.status, 200, 'the first instance keeps serving');
  } finally {
    await first.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

for (const signal of ['SIGINT', 'SIGTERM']) {
  test(`${signal} shuts down in order and exits 0`, async () => {
    const s = await startServer();
    const exited = await s.stop(signal, { keepDir: true });
    try {
      assert.deepEqual(exited, { code: 0, signal: null });
      assert.ok(s.stdout.includes('\nApagando ordenadamente...\n'), s.stdout);
      // The log stays on the console after it was closed; nothing after the shutdown line is lost.
      assert.ok(readFileSync(join(s.dir, 'logs/kovra2.log'), 'utf8').length > 0);
    } finally {
      rmSync(s.dir, { recursive: true, force: true });
    }
  });
}

// A raw GET that sends the path byte for byte (fetch would resolve the dot
// segments before they reach the server).
function rawStatus(port, path) {
  return new Promise((res, rej) => {
    const req = http.request({ host: '127.0.0.1', port, path }, (r) => { r.resume(); r.on('end', () => res(r.statusCode)); });
    req.on('error', rej);
    req.end();
  });
}

test('files on disk override the built-in ones of the same name; names that climb out are refused', async () => {
  const s = await startServer({
    files: {
      'templates/login.html': '<!DOCTYPE html><p>Entrada propia {{.Theme}}</p>\n',
      'static/css/dovu.css': '/* propia */ body { color: red; }\n',
    },
  });
  try {
    const page = await s.fetch('/login');
    assert.equal(page.status, 200);
    assert.match(await page.text(), /^<!DOCTYPE html><p>Entrada propia [\w-]*<\/p>\n$/);
    const css = await s.fetch('/static/css/dovu.css');
    assert.equal(await css.text(), '/* propia */ body { color: red; }\n');
    // A built-in file with no copy on disk is still served.
    assert.equal((await s.fetch('/static/js/csrf.js')).status, 200);
    // config.json sits one level above static/ in the working folder.
    for (const p of ['/static/%2e%2e/config.json', '/static/css/..%2f..%2fconfig.json', '/static/css/%2e%2e%2f%2e%2e%2fconfig.json',
                     '/static/css/a%5c..%5c..%5cconfig.json', '/static/css/dovu.css%00.png', '/static//etc/passwd']) {
      assert.notEqual(await rawStatus(s.port, p), 200, p);
    }
  } finally {
    await s.stop();
  }
});

test('the initial admin password and the journal field key come from the environment', async () => {
  const login = async (srv, password) => {
    const c = new Client(srv.url);
    const r = await c.fetch('/login', {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: `username=admin&password=${encodeURIComponent(password)}`,
    });
    return r.status === 302 && c.cookies.size > 0;
  };
  const s = await startServer({
    env: { KOVRA2_ADMIN_INITIAL_PASSWORD: 'Propia-Clave-73', KOVRA2_FIELD_KEY: 'ab'.repeat(32) },
  });
  try {
    assert.equal(await login(s, 'tovik482'), false, 'the built-in default no longer opens the account');
    assert.equal(await login(s, 'Propia-Clave-73'), true);
    assert.doesNotMatch(s.stdout + s.stderr, /Propia-Clave-73/);
    assert.match(s.stdout, /journal CIFRADO en data\/escrituras\/default\.journal/);
  } finally {
    await s.stop();
  }
  const plain = await startServer();
  try {
    assert.match(plain.stdout, /journal en claro: sin FieldKey/);
  } finally {
    await plain.stop();
  }
});
