// Who each door records: a user other than the first administrator (id 900,
// "ana") saves an invoice, collections by both routes, a bank account with
// its opening balance, a debt typed by hand with its payment and deletion, a
// service invoice and a supplier's previous balance. Every user column of
// every row each act wrote names her (her id; the audit log also her name
// for the request itself), and the write record of each command too. The
// table below is what the build before the submitter's form was built by
// one rule recorded; a door whose form named another user, or none, shows.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { sembrar, cincoRenglones } from './invoice-support.mjs';

let srv, c, columnas;
const q = (sql) => sqlite(srv.dir, sql);

before(async () => {
  srv = await startServer();
  sembrar(srv.dir);
  const md5 = createHash('md5').update('clave123').digest('hex');
  q(`UPDATE web_setting SET is_autoapprove_v = 1;
     INSERT INTO users (user_id, last_name, first_name, status) VALUES ('900', 'Rojas', 'Ana', 1);
     INSERT INTO user_login (user_id, username, password, user_type, status) VALUES ('900', 'ana', '${md5}', 1, 1);
     INSERT INTO supplier_information (supplier_id, supplier_name, address2, status) VALUES (5, 'Proveedor Cinco', '', 1);`);
  c = await entrar(srv.url, 'ana', 'clave123');
  // The columns that name who wrote a row, in every table.
  columnas = {};
  for (const [t, n] of q(`SELECT m.name, p.name FROM sqlite_master m, pragma_table_info(m.name) p
      WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%' ORDER BY m.name, p.cid`).split('\n').map((l) => l.split('|')))
    if (/user|_by$|By$|usuario|create|employee/i.test(n) && !/date|_at$|_en$/i.test(n)) (columnas[t] ??= []).push(n);
});
after(async () => { await srv?.stop(); });

async function post(path, campos) {
  const r = await c.fetch(path, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': c.cookies.get('kovra_csrf'), accept: 'application/json' },
    body: new URLSearchParams(campos).toString(),
  });
  return { status: r.status, texto: await r.text() };
}

// What the act recorded: per table, the distinct user values of its new rows.
async function registrado(path, campos) {
  const tablas = Object.keys(columnas);
  const antes = q(tablas.map((t) => `SELECT COALESCE(MAX(rowid), 0) FROM "${t}"`).join(' UNION ALL ')).split('\n').map(Number);
  const r = await post(path, campos);
  assert.equal(r.status, 200, `${path}: ${r.texto}`);
  const out = {};
  tablas.forEach((t, i) => {
    const filas = q(`SELECT ${columnas[t].map((x) => `COALESCE("${x}", '')`).join(" || '|' || ")} FROM "${t}" WHERE rowid > ${antes[i]}`);
    if (filas) out[t] = [...new Set(filas.split('\n'))].sort();
  });
  return out;
}

test('cada puerta registra a quien la usa: su usuario en cada fila que escribe y en el registro del escritor', async () => {
  const voucher = { acc_vaucher: ['900|900'], acc_transaction: ['900'] };
  const propio = { orchestrator_escrituras: ['900'], audit_log: ['900', 'ana'] };
  assert.deepEqual(await registrado('/invoice/save', cincoRenglones({ saleType: 'credit_sale' })),
    { ...voucher, ...propio, exchange_rate_audit: ['900'], invoice: ['900'] }, 'the invoice');
  const factura = q('SELECT invoice_id FROM invoice ORDER BY id DESC LIMIT 1');
  for (const [path, campos] of [
    ['/cartera/cobrar', { customer_id: '7', amount: '100', apply_invoice: factura, apply_amount: '100', payment_method_id: '0', reference: 'R1' }],
    ['/cartera/save', { customer_id: '7', invoice_id: factura, amount: '50', payment_method_id: '0', reference: 'R2' }],
  ]) assert.deepEqual(await registrado(path, campos), { ...voucher, ...propio, debt_collection: ['900'] }, path);
  assert.deepEqual(await registrado('/bank/save', { bank_name: 'Banco Ana', opening_balance: '300' }),
    { ...voucher, ...propio, acc_coa: ['900'] }, 'the bank account and its opening voucher');
  assert.deepEqual(await registrado('/pagar/save', { supplier_id: '5', amount: '40', concept: 'Flete' }),
    { ...propio, accounts_payable: ['900'] }, 'a debt typed by hand');
  const deuda = q('SELECT id FROM accounts_payable ORDER BY id DESC LIMIT 1');
  assert.deepEqual(await registrado('/pagar/pay', { id: deuda, amount: '10', payment_method_id: '0' }),
    { ...voucher, ...propio, acc_coa: ['900'], acc_subcode: ['900'] }, 'its payment (the supplier\'s account opened with it)');
  assert.deepEqual(await registrado(`/pagar/delete/${deuda}`, {}), propio, 'its deletion');
  assert.deepEqual(await registrado('/service/invoice/save', { customer_id: '7', total_amount: '35', paid_amount: '5', details: 'Visita',
    service_id: '1', qty: '1', charge: '35' }), { ...voucher, ...propio, service_invoice: ['|900'] }, 'a service invoice');
  assert.deepEqual(await registrado('/supplier/previous-balance/5', { balance: '10' }), { acc_transaction: ['900'], ...propio },
    'a supplier\'s previous balance');
});
