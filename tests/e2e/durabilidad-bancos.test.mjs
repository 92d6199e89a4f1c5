// The money acts of banks and the withholdings are on disk before their
// answer: for each act, a sync of a file in the company's data folder
// returns before the first byte of the answer goes out (traza-sync.mjs).
// Each row seeds what its act needs untraced on the same server (`preparar`)
// and gives the request; the answer must be the act's success.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BIN, startServer, sqlite } from './harness.mjs';
import { entrarComo, enviar } from './crash.mjs';
import { exigirSyncAntesDeResponder } from './traza-sync.mjs';

let srv, admin, banco;
const q = (sql) => sqlite(srv.dir, sql);

before(async () => {
  srv = await startServer({ bin: BIN });
  admin = await entrarComo(srv.url);
  q(`UPDATE company_information SET vat_no = 'J-12345678-9' WHERE status = 1;
     UPDATE web_setting SET is_autoapprove_v = 1;
     INSERT INTO customer_information (customer_id, customer_name, address2, status) VALUES (7, 'Cliente Durable', '', 1);
     INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, sales_by,
       invoice_details, status, payment_type) VALUES (5001, 5001, 7, '2026-03-01', 1000, 0, 1000, '1', '', 1, 1);
     INSERT INTO supplier_information (supplier_id, supplier_name, address2, status, rif, email_address)
       VALUES (501, 'Papelera Sur', '', 1, 'J-30000001-0', 'pagos@papelera.ve');
     INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, total_vat_amnt, purchase_date,
       status, payment_type, control_no, document_kind, paid_amount, due_amount)
       VALUES (7001, 'F-701', 501, 1160, 160, '2026-03-02', 1, 1, '00-701', 'factura', 0, 1160),
              (7002, 'F-702', 501, 1160, 160, '2026-03-02', 1, 1, '00-702', 'factura', 0, 1160),
              (7005, 'F-705', 501, 500, 0, '2026-03-02', 1, 1, '00-705', 'factura', 0, 500);
     INSERT INTO product_purchase_details (purchase_id, product_id, total_amount, vat_amnt)
       VALUES (7001, 'P1', 1000, 160), (7002, 'P1', 1000, 160);`);
  const r = await enviar(admin, { path: '/bank/save', form: { bank_name: 'Banco Durable', ac_number: '0134-9', opening_balance: '0' } });
  assert.equal(r.status, 200, await r.text());
  banco = q("SELECT bank_id FROM bank_information WHERE bank_name = 'Banco Durable'");
});
after(() => srv?.stop());

// A save answered with its success; what it answered.
async function guardar(path, form) {
  const r = await enviar(admin, { path, form });
  const texto = await r.text();
  assert.equal(r.status, 200, `${path}: ${texto}`);
  const d = JSON.parse(texto);
  assert.equal(d.status, 1, `${path}: ${texto}`);
  return d;
}

const retencionIVA = { date: '2026-03-10', purchase_id: '7001', retention_percent: '75' };
const retencionISLR = { retention_no: 'ISLR-D1', date: '2026-03-10', purchase_id: '7002', concept: 'Servicios',
  base_amount: '1000', retention_percent: '2' };

const actos = [
  {
    nombre: 'la anulación de un cobro',
    preparar: async () => {
      await guardar('/cartera/cobrar', { customer_id: '7', invoice_id: '5001', amount: '100', reference: 'DUR-1', collection_date: '2026-03-10' });
      return q("SELECT id FROM debt_collection WHERE reference = 'DUR-1'");
    },
    peticion: (id) => [`/cartera/delete/${id}`, {}],
  },
  { nombre: 'una deuda escrita a mano', peticion: () => ['/pagar/save', { supplier_id: '501', concept: 'Deuda durable', amount: '60' }] },
  {
    nombre: 'el borrado de una deuda del registro',
    preparar: async () => {
      await guardar('/pagar/save', { supplier_id: '501', concept: 'Deuda borrable', amount: '15' });
      return q("SELECT id FROM accounts_payable WHERE concept = 'Deuda borrable'");
    },
    peticion: (id) => [`/pagar/delete/${id}`, {}],
  },
  { nombre: 'una deuda de servicio', peticion: () => ['/pagar/servicio/save', { supplier_id: '501', concept: 'Agua durable', amount: '45' }] },
  { nombre: 'el pago de una compra', peticion: () => ['/pagar/compra/pay', { purchase_id: '7005', amount: '100', reference: 'PAGO-D' }] },
  {
    nombre: 'el pago de una cuenta por pagar',
    preparar: async () => {
      await guardar('/pagar/servicio/save', { supplier_id: '501', concept: 'Luz durable', amount: '80' });
      return q("SELECT id FROM accounts_payable WHERE concept = 'Luz durable'");
    },
    peticion: (id) => ['/pagar/pay', { id, amount: '30' }],
  },
  {
    nombre: 'un movimiento bancario',
    peticion: () => ['/bank/transaction/save', { transaction_type: 'deposit', bank_id: banco, amount: '250', contra_account: '1020101', reference: 'DEP-D' }],
  },
  {
    nombre: 'una cuenta bancaria con su saldo inicial',
    peticion: () => ['/bank/save', { bank_name: 'Banco Apertura Durable', ac_number: '0134-10', opening_balance: '1500' }],
  },
  { nombre: 'una retención de IVA', peticion: () => ['/reports/vat-retention/save', retencionIVA] },
  {
    nombre: 'la anulación de una retención de IVA',
    preparar: () => q('SELECT id FROM vat_retention WHERE purchase_id = 7001 AND anulada = 0'),
    peticion: (id) => ['/reports/vat-retention/annul', { id }],
  },
  { nombre: 'una retención de ISLR', peticion: () => ['/reports/islr-retention/save', retencionISLR] },
  {
    nombre: 'la anulación de una retención de ISLR',
    preparar: () => q("SELECT id FROM islr_retention WHERE retention_no = 'ISLR-D1' AND anulada = 0"),
    peticion: (id) => ['/reports/islr-retention/annul', { id }],
  },
];

for (const acto of actos) {
  test(`${acto.nombre}: una sincronización en data/ antes de la respuesta`, async () => {
    const dato = acto.preparar ? await acto.preparar() : undefined;
    assert.notEqual(dato, '', `${acto.nombre}: no quedó qué usar`);
    const [path, form] = acto.peticion(dato);
    await exigirSyncAntesDeResponder(srv, () => guardar(path, form));
  });
}
