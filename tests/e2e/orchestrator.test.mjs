// Two server processes on one data folder: the first keeps the write
// journal's lock; the second serves reads but builds no orchestrator.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { startServer, Client } from './harness.mjs';

test('a second server on the same data folder serves reads but cannot take the write journal', async () => {
  const first = await startServer();
  let second;
  try {
    assert.match(first.stdout, /orquestador de escrituras activo para default/);
    second = await startServer({ dir: first.dir });
    assert.ok(second.stdout.includes('orquestador de escrituras no disponible: orchestrator: el journal ya lo tiene otra ' +
      'instancia del servidor ('), second.stdout);
    assert.ok(second.stdout.includes('); no se arranca una segunda sobre el mismo DataPath'), second.stdout);
    assert.doesNotMatch(second.stdout, /orquestador de escrituras activo/);

    const c = new Client(second.url);
    const login = await c.fetch('/login', {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: 'username=admin&password=tovik482',
    });
    assert.equal(login.status, 302);
    const home = await c.fetch('/');
    assert.equal(home.status, 200);
    assert.equal((await first.fetch('/health')).status, 200);
  } finally {
    await second?.stop('SIGTERM', { keepDir: true });
    await first.stop();
    rmSync(first.dir, { recursive: true, force: true });
  }
});
