// Previous balances of customers and suppliers in the crash harness: a burst
// of loads through both doors, each with its page's one-time value, SIGKILL
// in the middle, a restart on the same folder and the unanswered ones sent
// again. Every load is posted exactly once (its two rows under one voucher
// number), none twice, none lost.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BIN, sqlite } from './harness.mjs';
import { probarCaida, enviar } from './crash.mjs';

const TOTAL = 40;
let cliente = '', proveedor = '';

// Load i: even on the customer, odd on the supplier, of 100 + i (an amount
// of its own, so its rows are found by it).
const peticion = (i) => ({
  path: i % 2 === 0 ? `/customer/previous-balance/${cliente}` : `/supplier/previous-balance/${proveedor}`,
  form: { balance: String(100 + i), form_unavez: `saldo-${i}` },
});

async function preparar({ srv, cliente: c }) {
  let r = await enviar(c, { path: '/customer/save', form: { customer_name: 'Cliente Caída', documento_tipo: 'cedula', rif: 'V11222335' } });
  assert.equal(r.status, 200, await r.text());
  r = await enviar(c, { path: '/supplier/save', form: { supplier_name: 'Proveedor Caída' } });
  assert.equal(r.status, 200, await r.text());
  cliente = sqlite(srv.dir, "SELECT customer_id FROM customer_information WHERE customer_name = 'Cliente Caída'");
  proveedor = sqlite(srv.dir, "SELECT supplier_id FROM supplier_information WHERE supplier_name = 'Proveedor Caída'");
}

// The party's own row of load i: a customer's debit, a supplier's credit.
function veces(dir, i) {
  const q = (sql) => sqlite(dir, sql);
  if (i === 0) {
    assert.equal(q("SELECT COUNT(*) FROM (SELECT VNo FROM acc_transaction WHERE Vtype = 'PR Balance' GROUP BY VNo HAVING COUNT(*) <> 2 OR ROUND(SUM(Debit) - SUM(Credit), 2) <> 0)"), '0',
      'cada carga: dos renglones que cuadran bajo un número');
  }
  const [tabla, columna, lado] = i % 2 === 0 ? ['customer_information', 'customer_id', 'Debit'] : ['supplier_information', 'supplier_id', 'Credit'];
  const id = i % 2 === 0 ? cliente : proveedor;
  return Number(q(`SELECT COUNT(*) FROM acc_transaction t JOIN acc_coa c ON CAST(c.HeadCode AS TEXT) = CAST(t.COAID AS TEXT)
    WHERE t.Vtype = 'PR Balance' AND c.${columna} = ${id} AND t.${lado} = ${100 + i}
    AND EXISTS (SELECT 1 FROM ${tabla} p WHERE p.${columna} = ${id})`));
}

test('saldos anteriores reenviados con su valor de una vez tras la caída: cada uno una vez', async () => {
  await probarCaida({ peticion, preparar, veces, bin: BIN, total: TOTAL, matarTras: 12, reenviar: true });
});
