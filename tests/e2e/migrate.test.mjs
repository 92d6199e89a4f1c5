// --migrate from outside: the ledger of applied files with their checksums,
// a second run that applies nothing, and a migration changed on disk that
// runs again alone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { cpSync, readdirSync, readFileSync, appendFileSync, rmSync } from 'node:fs';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { runOnce, tempDir, sqlite } from './harness.mjs';

const builtin = resolve(dirname(fileURLToPath(import.meta.url)), '../../migrations');

test('--migrate fills the ledger once and re-applies only a file changed on disk', async () => {
  const dir = tempDir();
  try {
    const migrate = async () => {
      const r = await runOnce(['--migrate'], { cwd: dir });
      assert.equal(r.code, 0, r.stdout + r.stderr);
      assert.ok(r.stdout.includes('Migraciones aplicadas. Saliendo.'), r.stdout);
      // Every file applies cleanly on a fresh database, in name order: one
      // that needs a table a later file makes would only apply at a restart.
      assert.doesNotMatch(r.stdout, /migration warn|NOT RECORDED/, r.stdout);
      return r.stdout.split('\n').filter((l) => l.startsWith('Applying '));
    };
    const files = readdirSync(builtin).filter((f) => f.endsWith('.sql')).sort();
    assert.equal((await migrate()).length, files.length);
    const ledger = Object.fromEntries(sqlite(dir, "SELECT filename||'|'||checksum FROM schema_migrations")
      .split('\n').map((l) => l.split('|')));
    const expected = Object.fromEntries(files.map((f) => [f, createHash('sha256').update(readFileSync(join(builtin, f))).digest('hex')]));
    assert.deepEqual(ledger, expected);

    assert.deepEqual(await migrate(), []);

    // The same files on disk change nothing; one edited file runs again, alone.
    cpSync(builtin, join(dir, 'migrations'), { recursive: true });
    assert.deepEqual(await migrate(), []);
    const edited = files[files.length - 1];
    appendFileSync(join(dir, 'migrations', edited), '\nCREATE TABLE IF NOT EXISTS prueba_e2e (id INT NOT NULL);\n');
    assert.deepEqual(await migrate(), [`Applying migrations/${edited} (MODIFIED since last run)...`]);
    assert.equal(sqlite(dir, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'prueba_e2e'"), '1');
    assert.equal(sqlite(dir, `SELECT checksum FROM schema_migrations WHERE filename = '${edited}'`),
      createHash('sha256').update(readFileSync(join(dir, 'migrations', edited))).digest('hex'));
    assert.deepEqual(await migrate(), []);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
