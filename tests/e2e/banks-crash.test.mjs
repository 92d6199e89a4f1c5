// Collections in the crash harness: a burst of "cartera.cobro" commands,
// SIGKILL in the middle, a restart on the same folder. Every acknowledged
// collection is there once and none twice; each invoice owes its total less
// what was collected on it, and each collection has its one voucher line.
// With the resend, each collection ends up applied exactly once (the same
// form is the same command).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BIN, sqlite } from './harness.mjs';
import { probarCaida, enviar } from './crash.mjs';

const TOTAL = 60;

// Collection i: 10 + i on invoice 7000 + i (total 100) of customer 7.
const peticion = (i) => ({
  path: '/cartera/cobrar',
  form: { customer_id: '7', amount: String(10 + i), invoice_id: String(7000 + i), reference: `CAIDA-${i}`, collection_date: '2026-03-10' },
});
const veces = (dir, i) => Number(sqlite(dir, `SELECT COUNT(*) FROM debt_collection WHERE reference = 'CAIDA-${i}'`));

async function preparar({ srv, cliente }) {
  const filas = [];
  for (let i = -1; i < TOTAL; i++)
    filas.push(`(${7000 + i}, ${7000 + i}, 7, '2026-03-01', 100, 0, 100, '1', '', 1, 1)`);
  sqlite(srv.dir, `INSERT INTO customer_information (customer_id, customer_name, address2, status) VALUES (7, 'Cliente Caída', '', 1);
    INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, sales_by, invoice_details, status, payment_type)
    VALUES ${filas.join(',')};`);
  // One collection before the burst, on an invoice of its own: a setup the
  // server refuses shows its reason here instead of as a burst of refusals.
  const r = await enviar(cliente, { path: '/cartera/cobrar', form: { customer_id: '7', amount: '5', invoice_id: '6999', reference: 'SONDA', collection_date: '2026-03-10' } });
  assert.equal(r.status, 200, await r.text());
}

// Once the orchestrator has applied what its journal held: invoices, rows
// and vouchers agree.
function consistente(dir) {
  const q = (sql) => sqlite(dir, sql);
  assert.equal(q(`SELECT COUNT(*) FROM invoice i WHERE ROUND(i.due_amount + COALESCE((SELECT SUM(amount) FROM debt_collection d WHERE d.invoice_id = i.invoice_id), 0), 2) <> 100`), '0',
    'cada factura debe su total menos lo cobrado');
  assert.equal(q("SELECT COUNT(*) FROM acc_vaucher WHERE Vtype = 'CV'"), q('SELECT COUNT(*) FROM debt_collection'),
    'un comprobante por cobro');
  assert.equal(q("SELECT COUNT(*) FROM acc_vaucher v WHERE Vtype = 'CV' AND NOT EXISTS (SELECT 1 FROM debt_collection d WHERE d.reference = v.referenceNo)"), '0');
}

test('una caída en medio de la ráfaga de cobros no pierde ni duplica ninguno', async () => {
  await probarCaida({ peticion, preparar, bin: BIN, total: TOTAL, matarTras: 20,
    veces: (dir, i) => { if (i === 0) consistente(dir); return veces(dir, i); } });
});

test('reenviar el mismo cobro tras la caída lo aplica exactamente una vez', async () => {
  await probarCaida({ peticion, preparar, bin: BIN, total: TOTAL, matarTras: 20, reenviar: true,
    veces: (dir, i) => { if (i === 0) consistente(dir); return veces(dir, i); } });
});

// The single-invoice door (/cartera/save, the API's collections) is the same
// command: resent after the crash, each collection is there exactly once.
test('el cobro de /cartera/save reenviado tras la caída queda una sola vez', async () => {
  await probarCaida({
    peticion: (i) => ({ path: '/cartera/save', form: { ...peticion(i).form, reference: `GUARDA-${i}` } }),
    preparar, bin: BIN, total: TOTAL, matarTras: 20, reenviar: true,
    veces: (dir, i) => { if (i === 0) consistente(dir); return Number(sqlite(dir, `SELECT COUNT(*) FROM debt_collection WHERE reference = 'GUARDA-${i}'`)); },
  });
});

// The saves that keep their reply under the form's one-time value: the
// document and its kept reply commit together, so a submission resent after
// a crash is either answered from the reply or saved then, never twice.
test('una deuda de servicio reenviada con su valor de una vez tras la caída queda una sola vez', async () => {
  await probarCaida({
    bin: BIN, total: 40, matarTras: 12, reenviar: true,
    preparar: async ({ srv }) => {
      sqlite(srv.dir, `INSERT INTO supplier_information (supplier_id, supplier_name, address2, status) VALUES (5, 'Proveedor Caída', '', 1)`);
    },
    peticion: (i) => ({ path: '/pagar/servicio/save', form: { supplier_id: '5', concept: `Caída ${i}`, amount: '12.50', form_unavez: `caida-${i}` } }),
    veces: (dir, i) => {
      if (i === 0)
        assert.equal(sqlite(dir, "SELECT COUNT(*) FROM accounts_payable a WHERE NOT EXISTS (SELECT 1 FROM acc_vaucher v WHERE v.referenceNo = 'SERV-' || a.id)"), '0',
          'cada deuda con su asiento');
      return Number(sqlite(dir, `SELECT COUNT(*) FROM accounts_payable WHERE concept = 'Caída ${i}'`));
    },
  });
});

// The money acts that go through the single writer as commands of their
// own, each burst with its one-time values and resent after the crash: every
// act is there exactly once, and the voucher numbers of its kind run from 1
// without a gap (a command applied twice or lost would leave one doubled or
// a hole).
function sinHuecos(dir, vtype) {
  const n = sqlite(dir, `SELECT COUNT(*) || '|' || COUNT(DISTINCT VNo) || '|' || COALESCE(MAX(CAST(SUBSTR(VNo, ${vtype.length + 2}) AS INTEGER)), 0)
    FROM acc_vaucher WHERE Vtype = '${vtype}'`).split('|').map(Number);
  assert.deepEqual([n[1], n[2]], [n[0], n[0]], `los comprobantes ${vtype} van de 1 a ${n[0]} sin huecos ni repetidos`);
}

const BANCO = 'Banco Caída';
async function conBanco(srv, cliente) {
  const r = await enviar(cliente, { path: '/bank/save', form: { bank_name: BANCO, ac_number: '0134-7', opening_balance: '0' } });
  assert.equal(r.status, 200, await r.text());
  return sqlite(srv.dir, `SELECT bank_id FROM bank_information WHERE bank_name = '${BANCO}'`);
}

test('deudas escritas a mano reenviadas con su valor de una vez tras la caída quedan una sola vez', async () => {
  await probarCaida({
    bin: BIN, total: 40, matarTras: 12, reenviar: true,
    preparar: async ({ srv }) => {
      sqlite(srv.dir, `INSERT INTO supplier_information (supplier_id, supplier_name, address2, status) VALUES (5, 'Proveedor Caída', '', 1)`);
    },
    peticion: (i) => ({ path: '/pagar/save', form: { supplier_id: '5', concept: `Manual ${i}`, amount: String(20 + i), form_unavez: `manual-${i}` } }),
    veces: (dir, i) => {
      if (i === 0)
        assert.equal(sqlite(dir, "SELECT COUNT(*) FROM accounts_payable WHERE concept LIKE 'Manual %' AND (ROUND(due_amount, 2) <> ROUND(amount, 2) OR paid_amount <> 0)"), '0',
          'cada deuda debe lo que se escribió');
      return Number(sqlite(dir, `SELECT COUNT(*) FROM accounts_payable WHERE concept = 'Manual ${i}'`));
    },
  });
});

// A deletion resent after the crash is answered as the one applied before
// (a second application would answer that the row is not there).
test('borrados del registro de cuentas por pagar reenviados tras la caída: cada uno una vez', async () => {
  await probarCaida({
    bin: BIN, total: 40, matarTras: 12, reenviar: true,
    preparar: async ({ srv }) => {
      const filas = [];
      for (let i = 0; i < 41; i++) filas.push(`(${700 + i}, '5', 'Borrable ${i}', 'compra', 10, 0, 10, 'admin', '2026-03-01 08:00:00')`);
      sqlite(srv.dir, `INSERT INTO accounts_payable (id, supplier_id, concept, origin, amount, paid_amount, due_amount, created_by, created_at) VALUES ${filas.join(',')};`);
    },
    peticion: (i) => ({ path: `/pagar/delete/${700 + i}`, form: { form_unavez: `borra-${i}` } }),
    veces: (dir, i) => {
      if (i === 0) assert.equal(sqlite(dir, 'SELECT COUNT(*) FROM accounts_payable WHERE id = 740'), '1', 'lo que no se pidió borrar sigue');
      return 1 - Number(sqlite(dir, `SELECT COUNT(*) FROM accounts_payable WHERE id = ${700 + i}`));
    },
  });
});

test('pagos de compras: una caída en medio de la ráfaga no pierde ni duplica ninguno', async () => {
  await probarCaida({
    bin: BIN, total: TOTAL, matarTras: 20, reenviar: true,
    preparar: async ({ srv }) => {
      const filas = [];
      for (let i = 0; i < TOTAL; i++) filas.push(`(${8000 + i}, 'F-${i}', 5, 100, 0, 100, '2026-03-01', 1, 1)`);
      sqlite(srv.dir, `INSERT INTO supplier_information (supplier_id, supplier_name, address2, status) VALUES (5, 'Proveedor Caída', '', 1);
        INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, paid_amount, due_amount, purchase_date, status, payment_type)
        VALUES ${filas.join(',')};`);
    },
    peticion: (i) => ({ path: '/pagar/compra/pay', form: { purchase_id: String(8000 + i), amount: String(10 + i % 50), reference: `PAGO-${i}`, form_unavez: `pago-${i}` } }),
    veces: (dir, i) => {
      if (i === 0) {
        assert.equal(sqlite(dir, `SELECT COUNT(*) FROM product_purchase p WHERE ROUND(p.due_amount + COALESCE((SELECT SUM(amount) FROM accounts_payable a
          WHERE a.origin = 'pago_compra' AND a.purchase_id = CAST(p.purchase_id AS CHAR)), 0), 2) <> 100`), '0', 'cada compra debe su total menos lo pagado');
        sinHuecos(dir, 'Payment');
      }
      return Number(sqlite(dir, `SELECT COUNT(*) FROM accounts_payable WHERE origin = 'pago_compra' AND reference = 'PAGO-${i}'`));
    },
  });
});

test('pagos del registro de cuentas por pagar: una caída no pierde ni duplica ninguno', async () => {
  await probarCaida({
    bin: BIN, total: TOTAL, matarTras: 20, reenviar: true,
    preparar: async ({ srv }) => {
      const filas = [];
      for (let i = 0; i < TOTAL; i++) filas.push(`(${900 + i}, '5', 'Servicio ${i}', 'servicio', 100, 0, 100, 'admin', '2026-03-01 08:00:00')`);
      sqlite(srv.dir, `INSERT INTO supplier_information (supplier_id, supplier_name, address2, status) VALUES (5, 'Proveedor Caída', '', 1);
        INSERT INTO accounts_payable (id, supplier_id, concept, origin, amount, paid_amount, due_amount, created_by, created_at) VALUES ${filas.join(',')};`);
    },
    peticion: (i) => ({ path: '/pagar/pay', form: { id: String(900 + i), amount: '30', form_unavez: `cuenta-${i}` } }),
    veces: (dir, i) => {
      if (i === 0) {
        assert.equal(sqlite(dir, `SELECT COUNT(*) FROM accounts_payable a WHERE ROUND(a.paid_amount + a.due_amount, 2) <> 100
          OR ROUND(a.paid_amount, 2) <> 30 * (SELECT COUNT(*) FROM acc_vaucher v WHERE v.Vtype = 'Payment' AND v.referenceNo = CAST(a.id AS CHAR))`), '0',
          'cada cuenta lleva pagado lo que asentaron sus comprobantes');
        sinHuecos(dir, 'Payment');
      }
      return Number(sqlite(dir, `SELECT COUNT(*) FROM acc_vaucher WHERE Vtype = 'Payment' AND referenceNo = '${900 + i}'`));
    },
  });
});

test('movimientos bancarios: una caída no pierde ni duplica ninguno y el libro cuadra con su cuenta', async () => {
  let banco;
  await probarCaida({
    bin: BIN, total: TOTAL, matarTras: 20, reenviar: true,
    preparar: async ({ srv, cliente }) => {
      sqlite(srv.dir, 'UPDATE web_setting SET is_autoapprove_v = 1');
      banco = await conBanco(srv, cliente);
    },
    peticion: (i) => ({ path: '/bank/transaction/save', form: { transaction_type: 'deposit', bank_id: banco, amount: String(10 + i),
      contra_account: '1020101', reference: `DEP-${i}`, form_unavez: `dep-${i}` } }),
    veces: (dir, i) => {
      if (i === 0) {
        assert.equal(sqlite(dir, `SELECT ROUND(COALESCE(SUM(amount), 0), 2) FROM bank_transaction WHERE bank_id = '${banco}'`),
          sqlite(dir, `SELECT ROUND(COALESCE(SUM(Debit - Credit), 0), 2) FROM acc_transaction WHERE COAID = (SELECT HeadCode FROM acc_coa WHERE bank_id = '${banco}')`),
          'el libro del banco es su cuenta contable');
        sinHuecos(dir, 'DV');
      }
      return Number(sqlite(dir, `SELECT COUNT(*) FROM bank_transaction WHERE reference = 'DEP-${i}'`));
    },
  });
});

// A new account posts its opening balance in the same command: each
// account is there once with its one opening voucher, and its ledger head
// holds exactly that balance.
test('cuentas bancarias con saldo inicial: una caída no pierde ni duplica ninguna ni su asiento', async () => {
  const nombre = (i) => `Banco Apertura ${i}`;
  await probarCaida({
    bin: BIN, total: 40, matarTras: 12, reenviar: true,
    preparar: async ({ srv }) => { sqlite(srv.dir, 'UPDATE web_setting SET is_autoapprove_v = 1'); },
    peticion: (i) => ({ path: '/bank/save', form: { bank_name: nombre(i), ac_number: `0102-${i}`, opening_balance: String(100 + i), form_unavez: `cuenta-${i}` } }),
    veces: (dir, i) => {
      if (i === 0) {
        assert.equal(sqlite(dir, `SELECT COUNT(*) FROM bank_information b WHERE b.bank_name LIKE 'Banco Apertura %' AND (
            (SELECT COUNT(*) FROM acc_vaucher v WHERE v.Vtype = 'JV' AND v.referenceNo = b.bank_id) <> 1
            OR b.opening_voucher IS NULL
            OR ROUND(b.opening_balance, 2) <> (SELECT ROUND(COALESCE(SUM(t.Debit - t.Credit), 0), 2) FROM acc_transaction t
              WHERE t.COAID = (SELECT HeadCode FROM acc_coa WHERE bank_id = b.bank_id)))`), '0',
          'cada cuenta con un solo asiento de apertura y su cuenta contable con ese saldo');
        assert.equal(sqlite(dir, "SELECT COUNT(*) FROM acc_coa WHERE bank_id LIKE 'BANK-%'"),
          sqlite(dir, "SELECT COUNT(*) FROM bank_information WHERE bank_name LIKE 'Banco Apertura %'"), 'una cuenta contable por cuenta');
        sinHuecos(dir, 'JV');
      }
      return Number(sqlite(dir, `SELECT COUNT(*) FROM bank_information WHERE bank_name = '${nombre(i)}'`));
    },
  });
});

test('anulaciones de cobros: una caída no pierde ni duplica ninguna', async () => {
  await probarCaida({
    bin: BIN, total: 40, matarTras: 12, reenviar: true,
    preparar: async (ctx) => {
      await preparar(ctx);
      for (let i = 0; i < 40; i++) {
        const r = await enviar(ctx.cliente, peticion(i));
        assert.equal(r.status, 200, await r.text());
      }
    },
    peticion: (i) => ({ path: `/cartera/delete/${i + 2}`, form: { form_unavez: `anula-${i}` } }),
    veces: (dir, i) => {
      if (i === 0) {
        assert.equal(sqlite(dir, `SELECT COUNT(*) FROM invoice i WHERE ROUND(i.due_amount + COALESCE((SELECT SUM(amount) FROM debt_collection d
          WHERE d.invoice_id = i.invoice_id), 0), 2) <> 100`), '0', 'cada factura debe su total menos lo cobrado que sigue en pie');
        sinHuecos(dir, 'CV');
      }
      const vivo = Number(sqlite(dir, `SELECT COUNT(*) FROM debt_collection WHERE id = ${i + 2}`));
      const contra = Number(sqlite(dir, `SELECT COUNT(*) FROM acc_vaucher WHERE referenceNo = 'COL-${i + 2}'`));
      assert.equal(vivo + contra, 1, `el cobro ${i + 2} sigue en pie o tiene su contra-asiento, no ambos`);
      return contra;
    },
  });
});
