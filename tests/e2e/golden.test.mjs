// The recorded day: a scripted business day (parties, products, purchases,
// invoices of every kind, collections and payments, vouchers, inventory,
// notes, sales documents, services, withholdings, the till online and
// offline, payroll) run against the real binary, and every table of the
// company database, every reply and every file it left compared with the
// golden record made by an earlier binary (tests/e2e/golden/make.mjs says
// how it is made and when regenerating it is legitimate).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { gunzipSync } from 'node:zlib';
import { BIN } from './harness.mjs';
import { diaRegistrado } from './golden/run.mjs';
import { comparar, informe } from './golden/record.mjs';

const dorado = JSON.parse(gunzipSync(readFileSync(new URL('./golden/dorado.json.gz', import.meta.url))));

test('el día grabado deja las mismas filas, respuestas y archivos que el registro dorado', async () => {
  const dia = await diaRegistrado(BIN);
  const dif = comparar(dorado, dia.leer(dorado.claves));
  assert.ok(dif.length === 0, informe(dif));
});
