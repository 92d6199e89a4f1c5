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

// The default chart in Spanish: a new company reads Spanish names under the
// same codes; an older one has renamed only the accounts still carrying
// their seeded English name, and its customers' accounts take the new label
// of their parent.
test('el plan de cuentas inicial en castellano, y una base anterior solo cambia los nombres sembrados', async () => {
  const cuentas = (dir) => sqlite(dir, `SELECT HeadCode || '=' || HeadName || '<' || PHeadName FROM acc_coa
    WHERE HeadCode IN (1020101, 1020801, 3010301, 4021201, 50206) ORDER BY HeadCode`);
  const srv = await startServer();
  try {
    assert.equal(cuentas(srv.dir), ['50206=Otras cuentas por pagar a proveedores<Pasivo corriente',
      '1020101=Caja principal<Efectivo', '1020801=Clientes<Cuentas por cobrar', '3010301=Ventas de mercancías<Ventas',
      '4021201=Aporte patronal al FAOV<Aportes parafiscales'].join('\n'));
    const ingles = sqlite(srv.dir, `SELECT COUNT(*) FROM acc_coa WHERE HeadName IN ('Cash In Hand', 'Sales Account',
      'Tools and Macchnery', 'Aoounts pay by name supplier', 'Electic Bill', 'Employeer 1% ICF Expense', 'Customer Receivable')`);
    assert.equal(ingles, '0');
    await srv.stop('SIGTERM', { keepDir: true });
    // An older database: the English names as they were seeded, one of them
    // renamed by the company, and a customer's account under the old label.
    sqlite(srv.dir, `
      UPDATE acc_coa SET HeadName = 'Cash In Hand', PHeadName = 'Cash' WHERE HeadCode = 1020101;
      UPDATE acc_coa SET HeadName = 'Cash' WHERE HeadCode = 10201;
      UPDATE acc_coa SET HeadName = 'Ventas al detal' WHERE HeadCode = 3010301;
      UPDATE acc_coa SET HeadName = 'Customer Receivable' WHERE HeadCode = 1020801;
      UPDATE acc_coa SET PHeadName = 'Customer Receivable' WHERE COALESCE(customer_id, '') <> '';
      DELETE FROM schema_migrations WHERE filename = 'v0050_ledger_plan_en_castellano.sql';
    `);
    const otra = await startServer({ dir: srv.dir });
    assert.equal(sqlite(otra.dir, 'SELECT HeadName || "<" || PHeadName FROM acc_coa WHERE HeadCode IN (10201, 1020101, 1020801, 3010301) ORDER BY HeadCode'),
      ['Efectivo<Activo corriente', 'Caja principal<Efectivo', 'Clientes<Cuentas por cobrar', 'Ventas al detal<Ventas'].join('\n'));
    assert.equal(sqlite(otra.dir, "SELECT COUNT(*) FROM acc_coa WHERE COALESCE(customer_id, '') <> '' AND PHeadName <> 'Clientes'"), '0');
    await otra.stop();
  } finally {
    if (!srv.exited) await srv.stop();
  }
});
