// A product write of the JSON API survives a crash: every acknowledged
// create is stored once, and one sent again after the restart with its
// Idempotency-Key is not stored twice (a catalogue create sent again without
// a key is a new create).
import { test } from 'node:test';
import { createHash } from 'node:crypto';
import { probarCaida } from './crash.mjs';
import { BIN, sqlite } from './harness.mjs';

const CLAVE = 'kovra2_api_' + 'ef'.repeat(32);

test('POST /api/v1/productos sobrevive a una caída', () => probarCaida({
  bin: BIN,
  preparar: async ({ srv }) => {
    const hash = createHash('sha256').update(CLAVE).digest('hex');
    sqlite(srv.dir, `INSERT INTO users (user_id, last_name, first_name, status, api_enabled) VALUES ('62', 'Caída', 'API', 1, 1);
      INSERT INTO user_login (user_id, username, user_type, status) VALUES ('62', 'caida', 1, 1);
      INSERT INTO api_tokens (user_id, nombre, token_hash) VALUES ('62', 'c', '${hash}');`);
  },
  peticion: (i) => ({ path: '/api/v1/productos', json: { nombre: `Caída ${i}`, precio: '1' }, headers: { authorization: `Bearer ${CLAVE}`, 'Idempotency-Key': `producto-${i}` } }),
  veces: (dir, i) => Number(sqlite(dir, `SELECT COUNT(*) FROM product_information WHERE product_name = 'Caída ${i}'`)),
  reenviar: true,
}));

// A customer is three rows written together (the record, its receivable
// account and its sub-code): after a crash each acknowledged one is there
// once, and never without its account.
test('POST /api/v1/clientes sobrevive a una caída con su cuenta', () => probarCaida({
  bin: BIN,
  preparar: async ({ srv }) => {
    const hash = createHash('sha256').update(CLAVE).digest('hex');
    sqlite(srv.dir, `INSERT INTO users (user_id, last_name, first_name, status, api_enabled) VALUES ('62', 'Caída', 'API', 1, 1);
      INSERT INTO user_login (user_id, username, user_type, status) VALUES ('62', 'caida', 1, 1);
      INSERT INTO api_tokens (user_id, nombre, token_hash) VALUES ('62', 'c', '${hash}');`);
  },
  peticion: (i) => ({ path: '/api/v1/clientes', json: { nombre: `Caída ${i}` }, headers: { authorization: `Bearer ${CLAVE}`, 'Idempotency-Key': `cliente-${i}` } }),
  veces: (dir, i) => Number(sqlite(dir, `SELECT CASE WHEN COUNT(DISTINCT a.HeadCode) = COUNT(DISTINCT c.customer_id)
      AND COUNT(DISTINCT s.id) = COUNT(DISTINCT c.customer_id) THEN COUNT(DISTINCT c.customer_id) ELSE -1 END
    FROM customer_information c LEFT JOIN acc_coa a ON a.customer_id = c.customer_id
    LEFT JOIN acc_subcode s ON s.subTypeId = 3 AND s.referenceNo = c.customer_id WHERE c.customer_name = 'Caída ${i}'`)),
  reenviar: true,
}));

// The API's collections, invoices, vouchers and purchases named by the caller's
// Idempotency-Key: after a crash each acknowledged one is there once, and
// one sent again with its key after the restart is not stored twice.
const usuarioAPI = ({ srv }) => {
  const hash = createHash('sha256').update(CLAVE).digest('hex');
  sqlite(srv.dir, `INSERT INTO users (user_id, last_name, first_name, status, api_enabled) VALUES ('62', 'Caída', 'API', 1, 1);
    INSERT INTO user_login (user_id, username, user_type, status) VALUES ('62', 'caida', 1, 1);
    INSERT INTO api_tokens (user_id, nombre, token_hash) VALUES ('62', 'c', '${hash}');`);
};
const conClave = (i, path, json) => ({ path, json, headers: { authorization: `Bearer ${CLAVE}`, 'Idempotency-Key': `caida-${i}` } });

for (const [nombre, preparar, peticion, veces] of [
  ['cobros', ({ srv }) => {
    const filas = Array.from({ length: 120 }, (_, i) => `(${7000 + i}, ${7000 + i}, 7, '2026-03-01', 100, 0, 100, '1', '', 1, 1)`);
    sqlite(srv.dir, `INSERT INTO customer_information (customer_id, customer_name, address2, status) VALUES (7, 'Cliente Caída', '', 1);
      INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, sales_by, invoice_details, status, payment_type)
      VALUES ${filas.join(',')};`);
  }, (i) => conClave(i, '/api/v1/cobros', { customer_id: '7', amount: '10', invoice_id: String(7000 + i), reference: `CLAVE-${i}` }),
  (dir, i) => Number(sqlite(dir, `SELECT COUNT(*) FROM debt_collection WHERE reference = 'CLAVE-${i}'`))],
  // An invoice the API reads itself into its document: the writer's journal
  // keeps the document, and a replay after the crash issues it once.
  ['facturas', ({ srv }) => sqlite(srv.dir, `INSERT INTO customer_information (customer_id, customer_name, address2, status, rif, documento_tipo)
      VALUES (7, 'Cliente Caída', '', 1, 'V12345678', 'cedula');
    INSERT INTO acc_subcode (subTypeId, name, referenceNo, status) VALUES (3, 'Cliente Caída', 7, 1);
    INSERT INTO product_information (id, product_id, product_name, unit, price, cost, status, item_type, product_vat, tax) VALUES (1, 'P1', 'Producto', 'und', '10', 5, 1, 'venta', 16, 16);
    INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, unit_cost, reference_type, reference_id, reference_no, date, is_posted, posted_at, created_at)
      VALUES ('purchase', 1, 'WH-MAIN', 1000, 5, 'purchase', 1, 'PUR-1', '2026-01-02', 1, '2026-01-02 00:00:00', '2026-01-02 00:00:00');`),
  (i) => conClave(i, '/api/v1/facturas', { cliente_id: '7', tipo_venta: 'credit_sale', lineas: [{ producto: 'P1', cantidad: '1', precio: '10,00', descripcion: `CLAVE-${i}` }] }),
  (dir, i) => Number(sqlite(dir, `SELECT COUNT(DISTINCT invoice_id) FROM invoice_details WHERE description = 'CLAVE-${i}'`))],
  ['comprobantes', () => {}, (i) => conClave(i, '/api/v1/comprobantes', { Vtype: 'JV', referenceNo: `CLAVE-${i}`, Narration: 'Caída',
    COAID: ['1020101', '3010301'], Debit: ['10.00', '0.00'], Credit: ['0.00', '10.00'] }),
  (dir, i) => Number(sqlite(dir, `SELECT COUNT(DISTINCT VNo) FROM acc_vaucher WHERE referenceNo = 'CLAVE-${i}'`))],
  ['compras', ({ srv }) => sqlite(srv.dir, `INSERT INTO supplier_information (supplier_id, supplier_name, address2, status) VALUES (5, 'Proveedor Caída', '', 1);
    INSERT INTO product_information (id, product_id, product_name, unit, price, status, item_type) VALUES (1, 'P1', 'Producto', 'und', '10', 1, 'venta');`),
  (i) => conClave(i, '/api/v1/compras', { supplier_id: '5', chalan_no: `CLAVE-${i}`, document_kind: 'nota_entrega', product_id: ['P1'],
    product_quantity: ['1'], product_rate: ['10.00'], total_price: ['10.00'], multipaytype: ['0'], grand_total_price: '10.00',
    total_vat_amnt: '0.00', paid_amount: '0.00', due_amount: '10.00' }),
  (dir, i) => Number(sqlite(dir, `SELECT COUNT(*) FROM product_purchase WHERE chalan_no = 'CLAVE-${i}'`))],
]) {
  test(`POST /api/v1/${nombre} con Idempotency-Key sobrevive a una caída y a su reenvío`, () => probarCaida({
    bin: BIN, preparar: (ctx) => { usuarioAPI(ctx); preparar(ctx); }, peticion, veces, reenviar: true,
  }));
}
