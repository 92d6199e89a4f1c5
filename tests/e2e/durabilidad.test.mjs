// Every acknowledged write is on disk before its answer: for each act, the
// server is traced (strace -f -y, its syncs and its socket writes) around
// one request, and a sync of a file in the company's data folder (the
// journal, the database or its log) must have returned before the first
// byte of the answer goes out. The database runs at synchronous=NORMAL, so
// a commit alone never syncs: an act that answers after its commit without
// the journal's sync (or the commit's own) fails here.
//
// One row per act. A row names what it needs (`preparar`, run untraced on
// the same server) and the request (`peticion`); `acepta` checks the answer
// is the act's success. Rows marked `pendiente` belong to acts another
// branch moves onto the writer: they are listed here so they are added
// with their request, and run as to-do until then.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { BIN, startServer, sqlite } from './harness.mjs';
import { syncAntesDeResponder, trazar } from './traza-sync.mjs';
import { entrarComo, enviar } from './crash.mjs';
import { cincoRenglones, productoNumerico, sembrar } from './invoice-support.mjs';
import { Caja, sembrarCajeros, sucursalConClaves } from './pos-support.mjs';

let srv, admin;
const q = (sql) => sqlite(srv.dir, sql);
const formulario = (campos) => ({ body: new URLSearchParams(campos).toString(),
  headers: { 'content-type': 'application/x-www-form-urlencoded' } });

before(async () => {
  srv = await startServer({ bin: BIN });
  sembrar(srv.dir, 100000);
  productoNumerico(srv.dir, 1000);
  sembrarCajeros(srv.dir);
  admin = await entrarComo(srv.url);
});
after(() => srv?.stop());

// An issued invoice of the seed's five lines: its row id and number.
async function facturar(nota) {
  const r = await enviar(admin, { path: '/invoice/save', ...formulario(cincoRenglones({ nota })) });
  const d = await r.json();
  assert.equal(r.status, 200, JSON.stringify(d));
  return { id: Number(q(`SELECT id FROM invoice WHERE invoice = ${d.invoice_id}`)), numero: d.invoice_id };
}

// A till logged in on a new branch, with an API key and a block of numbers.
let cajas = 0;
async function caja() {
  const t = `D${++cajas}`;
  const { branch, claves } = await sucursalConClaves(admin, `DU${cajas}`, [t]);
  const c = new Caja(srv.url);
  const r = await c.entrar({ terminal_id: t, api_key: claves[t] });
  assert.equal(r.status, 200, JSON.stringify(r.data));
  return { terminal: t, branch: branch.id, clave: claves[t], token: c.token };
}

const exito = (r, d) => r.status === 200 && (d.status === 1 || d.status === 'paid' || d.success === true);

const actos = [
  {
    nombre: 'invoice',
    peticion: () => ({ path: '/invoice/save', ...formulario(cincoRenglones({ nota: 'durable' })) }),
  },
  {
    nombre: 'draft issue',
    preparar: async () => {
      const r = await enviar(admin, { path: '/invoice/save', ...formulario(cincoRenglones({ saleType: 'draft', nota: 'borrador' })) });
      const d = await r.json();
      assert.equal(r.status, 200, JSON.stringify(d));
      return d.draft_id;
    },
    peticion: (borrador) => {
      const f = cincoRenglones({ nota: 'borrador emitido' });
      f.set('draft_id', String(borrador));
      return { path: '/invoice/save', ...formulario(f) };
    },
  },
  {
    nombre: 'credit note',
    preparar: () => facturar('para nota de crédito'),
    peticion: (f) => ({ path: '/creditnote/save', ...formulario([['invoice_id', String(f.id)], ['reason', 'Descuento'],
      ['item_id', ''], ['item_qty', '1'], ['item_rate', '10'], ['item_vat', '16']]) }),
  },
  {
    nombre: 'debit note',
    preparar: () => facturar('para nota de débito'),
    peticion: (f) => ({ path: '/debitnote/save', ...formulario([['customer_id', '7'], ['invoice_id', String(f.id)],
      ['reason', 'Mora'], ['item_desc', 'Mora'], ['item_qty', '1'], ['item_rate', '5'], ['item_vat', '16']]) }),
  },
  {
    nombre: 'service invoice',
    preparar: () => q("INSERT INTO product_service (service_id, service_name, description, charge) VALUES (61, 'Durable', '', 30)"),
    peticion: () => ({ path: '/service/invoice/save', ...formulario({ customer_id: '7', service_id: '61', qty: '1', charge: '30',
      total_amount: '30', paid_amount: '10' }) }),
  },
  {
    nombre: 'customer return',
    preparar: async () => {
      await facturar('para devolución');
      return q("SELECT reference_id FROM stock_movement WHERE movement_type = 'sale' ORDER BY id DESC LIMIT 1");
    },
    peticion: (doc) => ({ path: '/return/customer/save', ...formulario({ invoice_id: doc, product_id: '1', quantity: '1', reason: 'Defecto' }) }),
  },
  {
    nombre: 'supplier return',
    // The seed's stock came with purchase 1, on credit: the return is posted
    // against it.
    preparar: () => sqlite(srv.dir, `INSERT INTO supplier_information (supplier_id, supplier_name, address2, status)
        VALUES (1, 'Proveedor Uno', '', 1);
      INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, purchase_date, grand_total_amount, paid_amount,
        due_amount, status, payment_type) VALUES (1, 'F-1', 1, '2026-01-02', 400, 0, 400, 1, 1);
      INSERT INTO product_purchase_details (purchase_detail_id, purchase_id, product_id, quantity, rate, total_amount, status)
        VALUES ('d1-2', 1, 'P2', 40, 2, 80, 1);`),
    peticion: () => ({ path: '/return/supplier/save', ...formulario({ purchase_id: '1', product_id: '2', quantity: '1', reason: 'Dañado' }) }),
  },
  {
    nombre: 'till sale online',
    preparar: caja,
    peticion: (c) => ({ path: '/api/pos/checkout', headers: { 'x-pos-token': c.token },
      json: { items: [{ product_id: 'P1', quantity: 1 }], payments: [{ method: 'cash', amount: 20 }], offline_id: `${c.terminal}-1` } }),
  },
  {
    nombre: 'till sale offline',
    preparar: async () => {
      const c = await caja();
      const r = await fetch(srv.url + '/api/pos/fiscal-block/reserve', { method: 'POST',
        headers: { 'x-api-key': c.clave, 'content-type': 'application/json' },
        body: JSON.stringify({ terminal_id: c.terminal, block_size: 5 }) });
      const b = await r.json();
      assert.equal(b.success, true, JSON.stringify(b));
      return { ...c, numero: b.block_start };
    },
    peticion: (c) => ({ path: '/api/pos/sync/sale', headers: { 'x-api-key': c.clave },
      json: { terminal_id: c.terminal, branch_id: c.branch, sale_local_id: `${c.terminal}-1`,
        items: [{ product_code: 'P1', quantity: 1, unit_price: 10, tax_rate: 16 }],
        payments: [{ method: 'efectivo', amount: 11.6 }], total: 11.6, fiscal_number: String(c.numero) } }),
  },
  // A till's block of fiscal numbers, and a number taken from it.
  {
    nombre: 'fiscal number block reserved',
    preparar: caja,
    peticion: (c) => ({ path: '/api/pos/fiscal-block/reserve', headers: { 'x-api-key': c.clave },
      json: { terminal_id: c.terminal, block_size: 5 } }),
  },
  {
    nombre: 'fiscal number taken from a block',
    preparar: async () => {
      const c = await caja();
      const r = await fetch(srv.url + '/api/pos/fiscal-block/reserve', { method: 'POST',
        headers: { 'x-api-key': c.clave, 'content-type': 'application/json' },
        body: JSON.stringify({ terminal_id: c.terminal, block_size: 5 }) });
      assert.equal((await r.json()).message, 'block reserved');
      return c;
    },
    peticion: (c) => ({ path: '/api/pos/fiscal-block/consume', headers: { 'x-api-key': c.clave },
      json: { terminal_id: c.terminal, sale_local_id: 1 } }),
    acepta: (r, d) => r.status === 200 && d.message === 'number consumed',
  },
  // A delivery order marked shipped: its goods leave stock.
  {
    nombre: 'delivery order shipped',
    preparar: async () => {
      const r = await enviar(admin, { path: '/delivery_order/save', ...formulario({ customer_id: '7', warehouse_id: 'WH-MAIN',
        product_id: '2001', quantity: '1' }) });
      const d = await r.json();
      assert.equal(r.status, 200, JSON.stringify(d));
      q(`UPDATE delivery_order SET status = 'packed' WHERE id = ${d.id}`);
      return d.id;
    },
    peticion: (id) => ({ path: `/delivery_order/update-status/${id}`, ...formulario({ status: 'shipped' }) }),
  },
  {
    nombre: 'cycle-count close',
    preparar: async () => {
      let r = await enviar(admin, { path: '/inventory/cycle-count/open', ...formulario({ scope: 'full', note: 'durable' }) });
      const c = await r.json();
      assert.equal(r.status, 200, JSON.stringify(c));
      const datos = await (await enviar(admin, { path: `/inventory/cycle-count/data?id=${c.id}`, method: 'GET' })).json();
      const l = datos.lineas[0];
      r = await enviar(admin, { path: '/inventory/cycle-count/count',
        ...formulario({ cycle_id: String(c.id), line_id: String(l.linea_id), quantity: '1' }) });
      assert.equal(r.status, 200, await r.text());
      return c.id;
    },
    peticion: (id) => ({ path: '/inventory/cycle-count/close', ...formulario({ cycle_id: String(id), reason: 'merma' }) }),
  },
  {
    nombre: 'customer save',
    peticion: () => ({ path: '/customer/save', ...formulario({ customer_name: 'Cliente Durable', documento_tipo: 'cedula', rif: 'V11222333' }) }),
  },
  // What a customer or a supplier owed before the system: two approved
  // ledger rows, through the writer (journalled and synced before the answer).
  {
    nombre: 'customer previous balance',
    preparar: async () => {
      const r = await enviar(admin, { path: '/customer/save', ...formulario({ customer_name: 'Cliente Saldo Anterior', documento_tipo: 'cedula', rif: 'V11222334' }) });
      assert.equal(r.status, 200, await r.text());
      return q("SELECT customer_id FROM customer_information WHERE customer_name = 'Cliente Saldo Anterior'");
    },
    peticion: (id) => ({ path: `/customer/previous-balance/${id}`, ...formulario({ balance: '125,50' }) }),
  },
  {
    nombre: 'supplier previous balance',
    preparar: async () => {
      const r = await enviar(admin, { path: '/supplier/save', ...formulario({ supplier_name: 'Proveedor Saldo Anterior' }) });
      assert.equal(r.status, 200, await r.text());
      return q("SELECT supplier_id FROM supplier_information WHERE supplier_name = 'Proveedor Saldo Anterior'");
    },
    peticion: (id) => ({ path: `/supplier/previous-balance/${id}`, ...formulario({ balance: '80' }) }),
  },
  // Deleting an internal consumption takes its ledger rows and its stock
  // movement out: through the writer, synced before the answer.
  {
    nombre: 'internal consumption delete',
    preparar: async () => {
      let r = await enviar(admin, { path: '/product/save', ...formulario({ product_id: 'DU-CONSUMO', product_name: 'Papel durable', item_type: 'consumo' }) });
      assert.equal(r.status, 200, await r.text());
      q(`INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, unit_cost, reference_type, reference_id, date,
        is_posted, posted_at, created_at) SELECT 'purchase', id, 'WH-CONSUMO', 100, 2, 'purchase', 1, '2025-01-01', 1,
        '2025-01-01', '2025-01-01' FROM product_information WHERE product_id = 'DU-CONSUMO'`);
      r = await enviar(admin, { path: '/consumption/save', ...formulario([['date', '2025-07-15'], ['concept', 'Consumo durable'],
        ['product_id', 'DU-CONSUMO'], ['quantity', '3']]) });
      assert.equal(r.status, 200, await r.text());
      return q("SELECT id FROM internal_consumption WHERE concept = 'Consumo durable'");
    },
    peticion: (id) => ({ path: `/consumption/delete/${id}`, ...formulario({}) }),
  },
  // The month's AI cost voucher.
  {
    nombre: 'AI cost voucher',
    preparar: () => {
      q(`INSERT INTO ai_usage (provider_id, vendor, model, agent_id, source, prompt_tokens, completion_tokens, total_tokens, requests, estimated_cost_usd, ok, created_at, created_day)
        VALUES (1, 'openai', 'gpt-4o', 0, 'agente', 100, 50, 150, 1, 2.5, 1, '2024-06-10 10:00:00', '2024-06-10');
        INSERT INTO exchange_rate (date, currency, rate_bcv, source, created_at) VALUES ('2024-06-10', 'USD', 36.5, 'manual', '2024-06-10 00:00:00');`);
    },
    peticion: () => ({ path: '/ai/costs/post', ...formulario({ periodo: '2024-06' }) }),
  },
  // The release of a fiscal series held back (here by a debit note dated
  // after today).
  {
    nombre: 'fiscal series release',
    preparar: () => {
      q(`INSERT INTO debit_note (note_no, control_no, series, invoice_id, customer_id, date, reason, created_by, created_at)
        VALUES (900001, '00-90000001', 'ND', 1, 7, '2099-01-01', 'futura', '1', '2026-01-01 00:00:00')`);
      return q("SELECT id FROM fiscal_series WHERE code = 'ND'");
    },
    peticion: (id) => ({ path: '/settings/fiscal/series/release', ...formulario({ id, motivo: 'Nota fechada por error' }) }),
  },
  // The other master data, each committed in its own transaction and its
  // log synced before the answer.
  { nombre: 'supplier save', peticion: () => ({ path: '/supplier/save', ...formulario({ supplier_name: 'Proveedor Durable' }) }) },
  { nombre: 'product save', peticion: () => ({ path: '/product/save',
    ...formulario({ product_id: 'PD1', product_name: 'Producto durable', price: '12,50', item_type: 'venta' }) }) },
  { nombre: 'CRM contact save', peticion: () => ({ path: '/crm/contact/save', ...formulario({ full_name: 'Contacto Durable' }) }) },
  { nombre: 'company settings save', peticion: () => ({ path: '/settings/company/save', ...formulario({ company_name: 'Comercial Durable' }) }) },
  // The collection annulment, the purchase and register payments, the bank
  // movements and accounts and the withholdings are checked the same way in
  // durabilidad-bancos.test.mjs.
  // Payroll's acts (computing, publishing, cancelling) are checked the same
  // way in durabilidad-nomina.test.mjs.
];

for (const acto of actos) {
  if (acto.pendiente) {
    test(`${acto.nombre}: a sync in data/ before the answer`, { todo: acto.pendiente }, () => {});
    continue;
  }
  test(`${acto.nombre}: a sync in data/ before the answer`, async () => {
    const dato = acto.preparar ? await acto.preparar() : undefined;
    const p = acto.peticion(dato);
    const traza = await trazar(srv.proc.pid, async () => {
      const r = await (p.path.startsWith('/api/pos/') ? fetch(srv.url + p.path, { method: 'POST',
        headers: { 'content-type': 'application/json', ...p.headers }, body: JSON.stringify(p.json) }) : enviar(admin, p));
      const texto = await r.text();
      let d = {};
      try { d = JSON.parse(texto); } catch { /* shown below */ }
      assert.ok((acto.acepta || exito)(r, d), `${r.status} ${texto}`);
    });
    const orden = syncAntesDeResponder(traza, join(srv.dir, 'data') + '/');
    assert.ok(orden.peticion >= 0 && orden.respuesta > orden.peticion,
      `no se vieron la petición y su respuesta en la traza (${JSON.stringify(orden)}):\n${traza.slice(-3000)}`);
    assert.ok(orden.sync >= 0 && orden.sync < orden.respuesta,
      `ninguna sincronización de data/ terminó antes de la respuesta (${JSON.stringify(orden)}):\n${traza.slice(-3000)}`);
  });
}

