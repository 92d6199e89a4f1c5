// config.json as an installation uses it: the binary sits in the working
// folder, so its folder is where config.json is looked up first.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, runOnce, tempDir, copyBinary, freePort } from './harness.mjs';

function install(files = {}) {
  const dir = tempDir();
  const bin = copyBinary(dir);
  for (const [name, content] of Object.entries(files)) {
    mkdirSync(join(dir, name, '..'), { recursive: true });
    writeFileSync(join(dir, name), content);
  }
  return { dir, bin };
}

test('the port in config.json is used and announced with its origin', async () => {
  const port = await freePort();
  const { dir, bin } = install({ 'config.json': `{"puerto": ${port}, "otro": true}` });
  const s = await startServer({ dir, bin, port, portArg: false });
  try {
    await s.waitFor(`Puerto en uso: ${port} (config.json: ${join(dir, 'config.json')})`);
  } finally {
    await s.stop();
  }
});

test('--puerto wins over config.json', async () => {
  const port = await freePort();
  const { dir, bin } = install({ 'config.json': '{"puerto": 1}' });
  const s = await startServer({ dir, bin, port });
  try {
    await s.waitFor(`Puerto en uso: ${port} (bandera --puerto)`);
  } finally {
    await s.stop();
  }
});

// --migrate does not listen, so the default port 8080 is safe to name here.
test('config.json rules', async (t) => {
  const cases = [
    { name: 'only blanks: default port', json: ' \n\r\n', code: 0, port: 8080 },
    { name: 'no "puerto" member: default port', json: '{"Puerto": 9001}', code: 0, port: 8080 },
    { name: 'a text value is refused', json: '{"puerto": "8081"}', code: 1, error: ': "puerto" debe ser un número entero: ' },
    { name: 'zero is out of range', json: '{"puerto": 0}', code: 1, error: ': "puerto" debe estar entre 1 y 65535, trae 0' },
    { name: '65536 is out of range', json: '{"puerto": 65536}', code: 1, error: ': "puerto" debe estar entre 1 y 65535, trae 65536' },
    { name: 'null is refused', json: '{"puerto": null}', code: 1, error: ': "puerto" no puede ser null; ponga un número, por ejemplo {"puerto": 8080}' },
    { name: 'not an object', json: '[8080]', code: 1, error: ': debe ser un objeto como {"puerto": 8080}: ' },
    { name: '65535 is accepted', json: '{"puerto": 65535}', code: 0, port: 65535 },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { dir, bin } = install({ 'config.json': c.json });
      try {
        const r = await runOnce(['--migrate'], { cwd: dir, bin });
        assert.equal(r.code, c.code, r.stdout + r.stderr);
        if (c.error) {
          const prefix = `no se pudo preparar Kovra2: no se pudo preparar la configuración: ${join(dir, 'config.json')}`;
          assert.ok(r.stderr.includes(prefix + c.error), r.stderr);
        } else {
          assert.ok(r.stdout.includes(`Kovra2 arrancando → 0.0.0.0:${c.port} `), r.stdout);
          assert.equal(readFileSync(join(dir, 'config.json'), 'utf8'), c.json, 'the file is not rewritten');
        }
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
    });
  }
});

test('config.json beside the executable wins over the one in the working folder', async () => {
  const dir = tempDir();
  try {
    const bin = copyBinary(join(dir, 'bin'));
    writeFileSync(join(dir, 'bin', 'config.json'), '{"puerto": 8181}');
    writeFileSync(join(dir, 'config.json'), '{"puerto": 8282}');
    const r = await runOnce(['--migrate'], { cwd: dir, bin });
    assert.equal(r.code, 0, r.stdout + r.stderr);
    assert.ok(r.stdout.includes('Kovra2 arrancando → 0.0.0.0:8181 '), r.stdout);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
