// The words users read: the two bank accounts of the default chart carry
// proper names instead of placeholders, in new databases and in older ones,
// where only an account still holding its placeholder is renamed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';

const nombres = (dir) => sqlite(dir, 'SELECT HeadCode || "=" || HeadName FROM acc_coa WHERE HeadCode IN (1020501, 1020502) ORDER BY HeadCode');

test('las cuentas bancarias del plan inicial tienen nombre, y una base anterior solo cambia los marcadores', async () => {
  const srv = await startServer();
  try {
    assert.equal(nombres(srv.dir), '1020501=Banco principal\n1020502=Banco secundario');
    await srv.stop('SIGTERM', { keepDir: true });
    // An older database: one account still holds its placeholder, the
    // other was renamed by the company.
    sqlite(srv.dir, `
      UPDATE acc_coa SET HeadName = 'fdsfsd' WHERE HeadCode = 1020501;
      UPDATE acc_coa SET HeadName = 'Banesco corriente' WHERE HeadCode = 1020502;
      DELETE FROM schema_migrations WHERE filename = 'schema_z_coa_nombres.sql';
    `);
    const otra = await startServer({ dir: srv.dir });
    assert.equal(nombres(otra.dir), '1020501=Banco principal\n1020502=Banesco corriente');
    await otra.stop();
  } finally {
    if (!srv.exited) await srv.stop();
  }
});
