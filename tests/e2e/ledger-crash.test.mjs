// The journal voucher commands in the crash harness: a burst of voucher
// saves, SIGKILL in the middle, a restart; every acknowledged voucher is in
// the books once, none twice, and the books still balance. With the resend,
// every voucher ends up there exactly once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BIN, sqlite } from './harness.mjs';
import { probarCaida } from './crash.mjs';

// Voucher i: a two-line journal voucher whose reference names it.
const peticion = (i) => ({
  path: '/account/voucher/save',
  body: new URLSearchParams([['Vtype', 'JV'], ['VDate', '2025-07-15'], ['referenceNo', `CAIDA-${i}`],
    ['COAID', '1020101'], ['Debit', `${i}.25`], ['Credit', '0'],
    ['COAID', '3010301'], ['Debit', '0'], ['Credit', `${i}.25`]]).toString(),
  headers: { 'content-type': 'application/x-www-form-urlencoded' },
});
const veces = (dir, i) => Number(sqlite(dir, `SELECT COUNT(DISTINCT VNo) FROM acc_vaucher WHERE referenceNo = 'CAIDA-${i}'`));

function librosCuadran(dir) {
  // Automatic approval is on in a fresh company: the rows reached the ledger.
  const [d, c] = sqlite(dir, 'SELECT ROUND(COALESCE(SUM(Debit),0),2) || \'|\' || ROUND(COALESCE(SUM(Credit),0),2) FROM acc_transaction').split('|');
  assert.equal(d, c, 'débitos y créditos del libro');
  const huerfanas = sqlite(dir, 'SELECT COUNT(*) FROM acc_vaucher v WHERE NOT EXISTS (SELECT 1 FROM acc_transaction t WHERE t.vid = v.id)');
  assert.equal(huerfanas, '0', 'cada fila aprobada con sus transacciones');
  const repetidos = sqlite(dir, "SELECT COUNT(*) FROM (SELECT VNo FROM acc_vaucher GROUP BY VNo HAVING COUNT(*) <> 2)");
  assert.equal(repetidos, '0', 'cada número con sus dos filas, ninguno compartido');
}

test('una caída en medio de la ráfaga de comprobantes no pierde ni duplica ninguno', async () => {
  await probarCaida({
    peticion, bin: BIN, total: 80,
    veces: (dir, i) => { if (i === 0) librosCuadran(dir); return veces(dir, i); },
  });
});

test('reenviar el mismo formulario tras la caída guarda cada comprobante exactamente una vez', async () => {
  await probarCaida({
    peticion, bin: BIN, total: 80, reenviar: true,
    veces: (dir, i) => { if (i === 0) librosCuadran(dir); return veces(dir, i); },
  });
});
