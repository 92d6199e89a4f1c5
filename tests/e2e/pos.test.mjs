// The point of sale over HTTP against the real binary: branches and keys
// administered by the master, a till that logs in, opens a shift, sells
// online through the invoice path (invoice, stock, payments, vouchers),
// prints the receipt and closes the shift; till tokens and keys stored
// hashed; terminal binding; revocation taking effect on the next call; the
// per-till rate limit; bad input.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrarComo, enviar } from './crash.mjs';
import { sembrar } from './invoice-support.mjs';
import { probarEntradasMalas } from './bad-input.mjs';
import { Caja, sembrarCajeros, sucursalConClaves, sha256 } from './pos-support.mjs';

let srv, admin, claves, branch;
const contar = (sql) => Number(sqlite(srv.dir, sql));

before(async () => {
  srv = await startServer();
  sembrar(srv.dir);
  sembrarCajeros(srv.dir);
  sqlite(srv.dir, `UPDATE product_information SET product_vat = 16 WHERE product_id = 'P1';
                   UPDATE product_information SET barcode = '7590001' WHERE product_id = 'P2';`);
  admin = await entrarComo(srv.url);
  ({ branch, claves } = await sucursalConClaves(admin, ' norte ', ['T1', 'T2', 'T3']));
});
after(async () => { await srv?.stop(); });

test('branches, registers and keys: codes normalised, keys shown once and stored hashed', async () => {
  assert.equal(branch.code, 'NORTE');
  const [b] = await (await enviar(admin, { path: '/admin/pos/branches', method: 'GET' })).json();
  assert.equal(b.apikey_count, 3);
  assert.equal(b.register_count, 0);
  let r = await enviar(admin, { path: '/admin/pos/branch/create', json: { code: 'Norte', name: 'Otra' } });
  assert.equal(r.status, 409);
  assert.equal((await r.json()).error, 'branch code already exists');

  r = await enviar(admin, { path: '/admin/pos/register/create', json: { branch_id: branch.id, code: ' c1 ', name: 'Caja 1' } });
  assert.equal(r.status, 200);
  const regs = await (await enviar(admin, { path: '/admin/pos/registers', method: 'GET' })).json();
  assert.equal(regs[0].code, 'C1');
  assert.equal(regs[0].printer_port, 'COM1');
  assert.equal(regs[0].baud_rate, 9600);
  assert.equal(regs[0].fiscal_enabled, false);
  r = await enviar(admin, { path: '/admin/pos/register/create', json: { branch_id: branch.id, code: 'C1', name: 'x' } });
  assert.equal(r.status, 409);
  r = await enviar(admin, { path: '/admin/pos/register/create', json: { branch_id: 999, code: 'C9', name: 'x' } });
  assert.equal(r.status, 409, 'a register of a branch that does not exist');
  // A branch with registers cannot be deleted.
  r = await enviar(admin, { path: `/admin/pos/branch/delete?id=${branch.id}` });
  assert.equal(r.status, 409);

  const keys = await (await enviar(admin, { path: '/admin/pos/apikeys', method: 'GET' })).json();
  assert.equal(keys.length, 3);
  for (const k of keys) {
    assert.ok(!Object.values(claves).includes(k.api_key), 'the list never shows a whole key');
    assert.equal(k.last_used_at, '0001-01-01T00:00:00Z');
  }
  assert.match(claves.T1, /^kovra-[0-9a-f]{48}$/);
  assert.equal(contar(`SELECT COUNT(*) FROM api_keys WHERE api_key = '${claves.T1}'`), 0, 'no key in the clear');
  assert.equal(contar(`SELECT COUNT(*) FROM api_keys WHERE api_key = '${sha256(claves.T1)}'`), 1);

  // Plain users never reach these routes; the master does.
  assert.equal((await (await enviar(admin, { path: '/admin/pos/cashhea/status', method: 'GET' })).json()).cashhea_enabled, false);
  r = await enviar(admin, { path: '/admin/pos/cashhea/toggle', json: { enabled: true } });
  assert.deepEqual(await r.json(), { cashhea_enabled: true, status: 'updated' });
  assert.equal((await (await enviar(admin, { path: '/admin/pos/cashhea/status', method: 'GET' })).json()).cashhea_enabled, true);
  assert.equal((await enviar(admin, { path: '/admin/pos/branch/create', method: 'GET' })).status, 405);
  assert.equal((await enviar(admin, { path: '/admin/pos/branch/edit' , json: {} })).status, 400);
});

test('a till logs in, opens a shift, sells, prints the receipt and closes the shift', async () => {
  const caja = new Caja(srv.url);
  // Without a key, or with a key for another till, no session.
  let r = await caja.entrar({ terminal_id: 'T1' });
  assert.equal(r.status, 401);
  assert.equal(r.data.error, 'API key inválida');
  r = await caja.entrar({ terminal_id: 'T1', api_key: claves.T1, password: 'mala' });
  assert.equal(r.status, 401);
  assert.equal(r.data.error, 'Credenciales inválidas');

  r = await caja.entrar({ terminal_id: ' T1 ', api_key: claves.T1 });
  assert.equal(r.status, 200, JSON.stringify(r.data));
  assert.match(caja.token, /^pos_[0-9a-f]{64}$/);
  assert.equal(r.data.user_id, 50);
  assert.equal(r.data.fullname, 'Carla Caja');
  assert.equal(r.data.branch_name, 'Sucursal  norte');
  assert.match(r.data.expires_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d-04:00$/);
  // Stored as its digest; the legacy password was rewritten as bcrypt.
  assert.equal(contar(`SELECT COUNT(*) FROM pos_sessions WHERE token = '${caja.token}'`), 0);
  assert.equal(contar(`SELECT COUNT(*) FROM pos_sessions WHERE token = '${sha256(caja.token)}' AND terminal_id = 'T1'`), 1);
  assert.match(sqlite(srv.dir, "SELECT password FROM user_login WHERE user_id = '50'"), /^\$2[aby]\$/);
  // The key is now bound to T1: another terminal with it is refused.
  const otra = new Caja(srv.url);
  r = await otra.entrar({ terminal_id: 'T9', api_key: claves.T1 });
  assert.equal(r.status, 403);

  r = await caja.json('/api/pos/auth/validate', undefined, 'GET');
  assert.equal(r.status, 200);
  assert.equal(r.data.user_id, '50');
  assert.equal(r.data.terminal_id, 'T1');

  r = await caja.json('/api/pos/shift/open', { opening_balance: 100, opening_balance_usd: 10 });
  assert.equal(r.status, 200, JSON.stringify(r.data));
  const turno = r.data.session_id;
  r = await caja.json('/api/pos/shift/open', { opening_balance: 5 });
  assert.equal(r.status, 409);
  assert.equal(r.data.error, 'Ya tiene un turno abierto');
  r = await caja.json('/api/pos/shift/status', undefined, 'GET');
  assert.equal(r.data.has_open_shift, true);
  assert.equal(r.data.session_id, turno);

  r = await caja.json('/api/pos/catalog?q=Producto', undefined, 'GET');
  assert.equal(r.status, 200);
  assert.equal(r.data.length, 5);
  assert.deepEqual(r.data.find((p) => p.product_id === 'P1'), { product_id: 'P1', name: 'Producto 1', barcode: '', price: 10, vat_rate: 16, tax_rate: 0 });

  // P1 × 2 at 10 with 16 % VAT, P2 by its barcode at 20: 43.20. Card 20 and
  // cash 30: change 6.80 out of the cash.
  const venta = {
    items: [{ product_id: 'P1', quantity: 2 }, { code: '7590001', quantity: 1 }],
    payments: [{ method: 'card', amount: 20 }, { method: ' CASH ', amount: 30 }],
    offline_id: 'T1-0001', use_cash_session: true,
  };
  r = await caja.json('/api/pos/checkout', venta);
  assert.equal(r.status, 200, JSON.stringify(r.data));
  const n = r.data.invoice_id;
  assert.equal(r.data.total, 43.2);
  assert.equal(r.data.subtotal, 40);
  assert.equal(r.data.vat, 3.2);
  assert.equal(r.data.change, 6.8);
  assert.equal(r.data.status, 'paid');
  assert.equal(r.data.control_no, '00-00000001');
  const inv = sqlite(srv.dir, `SELECT printf('%.2f|%.2f|%.2f|%.2f|%.2f|', total_amount, paid_amount, due_amount, cash_amount, card_amount)
    || cash_session_id || '|' || invoice_details || '|' || sales_by || '|' || is_credit FROM invoice WHERE invoice = ${n}`);
  assert.equal(inv, `43.20|43.20|0.00|23.20|20.00|${turno}|POS Terminal|50|0`);
  // The walk-in sale carries the walk-in document a digital printer can
  // emit with; the customer record keeps its own (none).
  assert.equal(sqlite(srv.dir, `SELECT customer_rif FROM invoice WHERE invoice = ${n}`), 'V000000000');
  assert.equal(sqlite(srv.dir, "SELECT COALESCE(rif, '') FROM customer_information WHERE customer_id = 1"), '');
  // Stock left by the product's code, payments per method, vouchers.
  assert.equal(sqlite(srv.dir, "SELECT group_concat(p.product_id || ':' || m.quantity) FROM stock_movement m JOIN product_information p ON p.id = m.product_id WHERE m.movement_type = 'sale' ORDER BY m.id"), 'P1:2,P2:1');
  assert.equal(sqlite(srv.dir, `SELECT group_concat(pm.code || ':' || printf('%.2f', s.amount) || ':' || s.cash_session_id) FROM invoice_payment_summary s JOIN payment_method pm ON pm.id = s.method_id JOIN invoice i ON i.id = s.invoice_id WHERE i.invoice = ${n} ORDER BY pm.code`), `cash:23.20:${turno},punto:20.00:${turno}`);
  assert.equal(sqlite(srv.dir, `SELECT printf('%.2f', SUM(Debit)) FROM acc_vaucher WHERE referenceNo = '${n}' AND Vtype = 'CV'`), '43.20');
  assert.ok(contar(`SELECT COUNT(*) FROM audit_log WHERE action = 'pos_sale' AND record_id = '${n}'`) >= 1);

  // The same sale again answers the first one, marked as a repeat as every
  // door marks one, and writes nothing.
  const antes = contar('SELECT COUNT(*) FROM invoice');
  r = await caja.json('/api/pos/checkout', { ...venta, items: [{ product_id: 'P3', quantity: 9 }], payments: [{ method: 'cash', amount: 999 }] });
  assert.equal(r.status, 200);
  assert.deepEqual(r.data, { already_registered: true, control_no: '00-00000001', duplicado: true, invoice_id: n, status: 'paid' });
  assert.equal(contar('SELECT COUNT(*) FROM invoice'), antes);

  r = await caja.json(`/api/pos/receipt/${n}`, undefined, 'GET');
  assert.equal(r.status, 200);
  assert.equal(r.data.invoice.InvoiceID, n);
  assert.equal(r.data.invoice.TotalAmount, 43.2);
  assert.equal(r.data.invoice.CashAmount, 23.2);
  assert.deepEqual(r.data.items.map((i) => [i.description, i.quantity, i.total_price]), [['Producto 1', 2, 20], ['Producto 2', 1, 20]]);
  r = await caja.json(`/api/pos/invoice/${n}`, undefined, 'GET');
  assert.deepEqual(r.data, { InvoiceID: n, Date: r.data.Date, TotalAmount: 43.2, Status: 1 });
  for (const [p, st] of [['0', 400], ['abc', 400], ['999999', 404]])
    assert.equal((await caja.json(`/api/pos/receipt/${p}`, undefined, 'GET')).status, st, p);

  // A refused sale (no stock) takes no number: the next one gets it.
  r = await caja.json('/api/pos/checkout', { items: [{ product_id: 'P3', quantity: 5000 }], payments: [{ method: 'cash', amount: 1e6 }] });
  assert.equal(r.status, 400);
  assert.match(r.data.error, /Stock insuficiente/);
  r = await caja.json('/api/pos/checkout', { items: [{ product_id: 'P3', quantity: 1 }], payments: [{ method: 'pago_movil', amount: 30 }] });
  assert.equal(r.status, 200, JSON.stringify(r.data));
  assert.equal(r.data.invoice_id, n + 1);
  assert.equal(r.data.control_no, '00-00000002');

  // Close with the declared balance: 250 after an opening fund of 100.
  r = await caja.json('/api/pos/shift/close', { expected_balance: 250, expected_balance_usd: 10, supervisor_id: 51, supervisor_code: 'Super.2026' });
  assert.equal(r.status, 200, JSON.stringify(r.data));
  assert.equal(r.data.difference, 150);
  assert.equal(r.data.closure_type, 'X');
  assert.equal(r.data.supervisor_approved, 1);
  assert.match(r.data.integrity_hash, new RegExp(`^session=${turno};terminal=T1;cashier=50;opening=100.00;closing=250.00;diff=150.00;type=X;supervisor=51;closed_at=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$`));
  r = await caja.json('/api/pos/shift/close', { expected_balance: 1 });
  assert.equal(r.status, 400);
  assert.equal(r.data.error, 'No hay turno abierto para esta sesión');
  assert.equal(contar("SELECT COUNT(*) FROM pos_turn_events WHERE event_type IN ('login', 'open_turn', 'close_turn') AND terminal_id = 'T1'"), 3);

  // A continuation opens with the last closing balances.
  r = await caja.json('/api/pos/shift/open', { till_purpose: 'continuacion' });
  assert.equal(r.data.opening_balance, 250);
  assert.equal(r.data.opening_balance_usd, 10);

  r = await caja.json('/api/pos/auth/logout', undefined, 'POST');
  assert.deepEqual(r.data, { status: 'logged_out' });
  r = await caja.json('/api/pos/auth/validate', undefined, 'POST');
  assert.equal(r.status, 401);
  assert.equal(r.data.error, 'Token inválido o expirado');
});

test('the rate limit answers 429 past 60 quick calls, per till', async () => {
  const a = new Caja(srv.url), b = new Caja(srv.url);
  assert.equal((await a.entrar({ terminal_id: 'T2', api_key: claves.T2 })).status, 200);
  assert.equal((await b.entrar({ terminal_id: 'T3', api_key: claves.T3 })).status, 200);
  // 80 at once: the first 60 pass (a few more if the burst outlasts 0.2 s).
  const estados = await Promise.all(Array.from({ length: 80 }, () => a.json('/api/pos/shift/status', undefined, 'GET')));
  const limitados = estados.filter((r) => r.status === 429);
  assert.ok(limitados.length >= 1 && limitados.length <= 20, estados.map((r) => r.status).join(','));
  assert.equal(limitados[0].data.error, 'Demasiadas peticiones, reduzca la frecuencia');
  assert.equal((await b.json('/api/pos/shift/status', undefined, 'GET')).status, 200, 'another till is not limited');
  await new Promise((res) => setTimeout(res, 250));
  assert.equal((await a.json('/api/pos/shift/status', undefined, 'GET')).status, 200, 'a token comes back in 0.2 s');
});

test('a revoked key ends its tills on the next call; restoring it brings them back', async () => {
  const c = new Caja(srv.url);
  assert.equal((await c.entrar({ terminal_id: 'T3', api_key: claves.T3 })).status, 200);
  const keys = await (await enviar(admin, { path: '/admin/pos/apikeys', method: 'GET' })).json();
  const k3 = keys.find((k) => k.terminal_id === 'T3');
  let r = await enviar(admin, { path: `/admin/pos/apikey/revoke?id=${k3.id}` });
  assert.deepEqual(await r.json(), { id: k3.id, status: 'revoked' });
  r = await c.json('/api/pos/shift/status', undefined, 'GET');
  assert.equal(r.status, 401);
  assert.equal((await new Caja(srv.url).entrar({ terminal_id: 'T3', api_key: claves.T3 })).status, 401);
  await enviar(admin, { path: `/admin/pos/apikey/revoke?id=${k3.id}&active=true` });
  assert.equal((await c.json('/api/pos/shift/status', undefined, 'GET')).status, 200);
  // Regenerating replaces the key at once.
  r = await enviar(admin, { path: `/admin/pos/apikey/regenerate?id=${k3.id}` });
  const nueva = (await r.json()).api_key;
  assert.equal((await new Caja(srv.url).entrar({ terminal_id: 'T3', api_key: claves.T3 })).status, 401);
  assert.equal((await new Caja(srv.url).entrar({ terminal_id: 'T3', api_key: nueva })).status, 200);
  assert.equal((await enviar(admin, { path: '/admin/pos/apikey/revoke?id=99999' })).status, 404);
});

test('an expired or missing token and a wrong company are refused', async () => {
  const c = new Caja(srv.url);
  assert.equal((await c.json('/api/pos/catalog?q=x', undefined, 'GET')).status, 401);
  c.token = 'pos_' + '0'.repeat(64);
  assert.equal((await c.json('/api/pos/catalog?q=x', undefined, 'GET')).data.error, 'Token inválido o expirado');
  const d = new Caja(srv.url);
  assert.equal((await d.entrar({ terminal_id: 'T2', api_key: claves.T2 })).status, 200);
  sqlite(srv.dir, `UPDATE pos_sessions SET expires_at = '2020-01-01 00:00:00' WHERE token = '${sha256(d.token)}'`);
  assert.equal((await d.json('/api/pos/catalog?q=x', undefined, 'GET')).status, 401);
  const r = await fetch(srv.url + '/api/pos/auth/login', { method: 'POST', headers: { 'x-pos-tenant': 'otra-empresa' },
    body: JSON.stringify({ username: 'cajero1', password: 'Caja.2026', terminal_id: 'T2', api_key: claves.T2, tenant: 'default' }) });
  assert.equal(r.status, 403);
  assert.equal((await fetch(srv.url + '/api/pos/auth/login')).status, 405);
});

test('bad input to the till and administration routes is refused and changes nothing', async () => {
  const c = new Caja(srv.url);
  assert.equal((await c.entrar({ terminal_id: 'T2', api_key: claves.T2 })).status, 200);
  await probarEntradasMalas(c, srv.dir, {
    ruta: '/api/pos/checkout',
    valido: { items: [{ product_id: 'P4', quantity: 1 }], payments: [{ method: 'cash', amount: 100 }] },
    opcionales: { offline_id: 'B-1', terminal_id: 'T2' },
    ignorar: ['pos_sessions'],
  });
  await probarEntradasMalas(admin, srv.dir, {
    ruta: '/admin/pos/branch/create', valido: { code: 'SUR', name: 'Sur' }, opcionales: { address: '', phone: '' },
    mensajesFijos: ['invalid data', 'code and name required'],
  });
  await probarEntradasMalas(admin, srv.dir, {
    ruta: '/admin/pos/apikey/create', valido: { branch_id: branch.id, name: 'x' }, opcionales: { description: '' },
    mensajesFijos: ['invalid data', 'branch_id and name required'],
  });
});
