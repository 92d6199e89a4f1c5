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

// The month's AI cost voucher, one month per request (40 months, each with
// its usage and its rate), each with its page's one-time value, resent after
// the crash: every month has exactly one voucher of two lines that balance
// (a second application would be refused as already posted, a lost one
// would leave the month without).
const mesDe = (i) => `${2023 + Math.floor(i / 12)}-${String(1 + (i % 12)).padStart(2, '0')}`;

test('asientos del coste de la IA reenviados tras la caída: uno por mes', async () => {
  await probarCaida({
    bin: BIN, total: TOTAL, matarTras: 12, reenviar: true,
    preparar: async ({ srv }) => {
      const usos = [], tasas = [];
      for (let i = 0; i < TOTAL; i++) {
        const dia = `${mesDe(i)}-15`;
        usos.push(`(1, 'openai', 'gpt-4o', 0, 'agente', 100, 50, 150, 1, ${1 + i / 100}, 1, '${dia} 10:00:00', '${dia}')`);
        tasas.push(`('${dia}', 'USD', ${40 + i}, 'manual', '${dia} 00:00:00')`);
      }
      sqlite(srv.dir, `INSERT INTO ai_usage (provider_id, vendor, model, agent_id, source, prompt_tokens, completion_tokens, total_tokens, requests, estimated_cost_usd, ok, created_at, created_day)
        VALUES ${usos.join(',')};
        INSERT INTO exchange_rate (date, currency, rate_bcv, source, created_at) VALUES ${tasas.join(',')};`);
    },
    peticion: (i) => ({ path: '/ai/costs/post', form: { periodo: mesDe(i), form_unavez: `coste-${i}` } }),
    veces: (dir, i) => {
      const [lineas, numeros, debe, haber] = sqlite(dir, `SELECT COUNT(*) || '|' || COUNT(DISTINCT VNo) || '|' || printf('%.2f', COALESCE(SUM(Debit), 0)) || '|' ||
        printf('%.2f', COALESCE(SUM(Credit), 0)) FROM acc_vaucher WHERE referenceNo = 'AICOST-${mesDe(i)}'`).split('|');
      assert.equal(Number(lineas), 2 * Number(numeros), `${mesDe(i)}: dos renglones por asiento`);
      assert.equal(debe, haber, `${mesDe(i)}: el asiento cuadra`);
      if (Number(numeros) === 1) assert.equal(debe, (Math.round((1 + i / 100) * (40 + i) * 100) / 100).toFixed(2), `${mesDe(i)}: el monto del mes`);
      return Number(numeros);
    },
  });
});
