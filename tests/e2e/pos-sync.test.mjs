// The offline till over HTTP against the real binary: the API-key guard,
// fiscal-number blocks, and a simulated till (pos-till.mjs) that records
// sales offline with numbers from its block and uploads them shuffled and
// twice: each sale registers once with its number; numbers outside the
// till's block are refused; the next block starts after the last one
// handed out.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrarComo } from './crash.mjs';
import { sembrar } from './invoice-support.mjs';
import { probarEntradasMalas, huellaBD } from './bad-input.mjs';
import { sucursalConClaves } from './pos-support.mjs';
import { CajaOffline } from './pos-till.mjs';
import { SEED } from './property-support.mjs';

let srv, claves, branch;
const q = (sql) => sqlite(srv.dir, sql);

before(async () => {
  srv = await startServer();
  sembrar(srv.dir);
  const admin = await entrarComo(srv.url);
  ({ branch, claves } = await sucursalConClaves(admin, 'OFF', ['T1', 'T2', 'T3']));
});
after(async () => { await srv?.stop(); });

const caja = (t) => new CajaOffline(srv.url, { terminal: t, branch: branch.id, apiKey: claves[t] });
const renglones = (i) => [{ product_code: 'P1', quantity: 1, unit_price: 10, tax_rate: 16, description: `venta ${i}` },
  { sku: 'P2', quantity: 2, unit_price: 20, description: 'dos' }];

test('the key guard: a key is needed, checked on every call and bound to one terminal', async () => {
  let r = await fetch(srv.url + '/api/pos/products');
  assert.equal(r.status, 401);
  assert.equal((await r.json()).error, 'API key requerida');
  r = await fetch(srv.url + '/api/pos/products', { headers: { 'x-api-key': 'kovra-nada' } });
  assert.equal((await r.json()).error, 'API key inválida');
  r = await fetch(srv.url + `/api/pos/products?api_key=${claves.T3}`);
  assert.equal(r.status, 200);
  const productos = await r.json();
  assert.equal(productos.length, 6);
  assert.deepEqual(Object.keys(productos[0]), ['code', 'name', 'price', 'tax_rate', 'stock']);
  r = await fetch(srv.url + '/api/pos/products', { headers: { authorization: `Bearer ${claves.T3}` } });
  assert.equal(r.status, 200);
  r = await fetch(srv.url + '/api/pos/validate-key', { method: 'POST', body: JSON.stringify({ api_key: claves.T3 }) });
  const v = await r.json();
  assert.equal(v.valid, true);
  assert.equal(v.branch_id, branch.id);
  // The first call naming a terminal binds the key to it.
  const t3 = caja('T3');
  assert.equal((await t3.reservarBloque(5)).status, 200);
  const otra = new CajaOffline(srv.url, { terminal: 'T9', branch: branch.id, apiKey: claves.T3 });
  r = await otra.reservarBloque(5);
  assert.equal(r.status, 403);
  assert.equal(r.data.error, 'La API key pertenece a otro terminal');
});

test(`a simulated till sells offline with numbers of its block and uploads shuffled and twice: once each (SEED=${SEED})`, async () => {
  const t1 = caja('T1'), t2 = caja('T2');
  let r = await t1.reservarBloque(20);
  assert.equal(r.data.success, true, JSON.stringify(r.data));
  const b1 = r.data;
  assert.equal(b1.block_end - b1.block_start, 19);
  r = await t1.reservarBloque(50);
  assert.equal(r.data.message, 'existing block returned');
  assert.equal(r.data.block_id, b1.block_id);
  r = await t2.reservarBloque(10);
  const b2 = r.data;
  assert.equal(b2.block_start, b1.block_end + 1, 'the next block starts after the last one handed out');

  for (let i = 0; i < 6; i++) t1.vender(renglones(i), [{ method: i % 2 ? 'punto' : 'efectivo', amount: 1000 }]);
  const respuestas = await t1.subirTodo({ veces: 2 });
  for (const x of respuestas) assert.equal(x.status, 200, JSON.stringify(x.data));
  const porVenta = new Map(), repetidas = new Map();
  for (const x of respuestas) {
    const id = x.venta.sale_local_id;
    assert.equal(x.data.success, true, JSON.stringify(x.data));
    assert.equal(x.data.fiscal_number, `00-${String(x.venta.fiscal_number).padStart(8, '0')}`);
    if (porVenta.has(id)) assert.equal(x.data.remote_id, porVenta.get(id), `${id} answers its first invoice again`);
    porVenta.set(id, x.data.remote_id);
    if (x.data.duplicado !== undefined) assert.equal(x.data.duplicado, true, JSON.stringify(x.data));
    repetidas.set(id, (repetidas.get(id) ?? 0) + (x.data.duplicado ? 1 : 0));
  }
  // Of the two uploads of each sale, the one that came second says it was a
  // repeat, beside the first answer's keys.
  assert.deepEqual([...repetidas.values()], Array(6).fill(1));
  assert.equal(new Set(porVenta.values()).size, 6);
  assert.equal(q("SELECT COUNT(*) FROM invoice WHERE series = 'CONT'"), '6');
  assert.equal(q("SELECT group_concat(control_no, ',') FROM (SELECT control_no FROM invoice WHERE series = 'CONT' ORDER BY control_no)"),
    t1.ventas.map((v) => `00-${String(v.fiscal_number).padStart(8, '0')}`).sort().join(','));
  assert.equal(q("SELECT COUNT(*) FROM pos_sale_sync WHERE terminal_id = 'T1' AND status = 'synced'"), '6');
  // The invoices are those of the invoice path: P1 at 10 with 16 % VAT and
  // P2 × 2 at 20 without VAT make 51.60 each, paid in full (the till's
  // change comes off its payment), stock out of WH-MAIN, a cash voucher of
  // the total, and the payment rows by method.
  assert.equal(q("SELECT group_concat(printf('%.2f|%.2f|%.2f', total_amount, paid_amount, due_amount) || '|' || is_online || '|' || sales_by, ',') FROM invoice WHERE series = 'CONT'"),
    Array(6).fill('51.60|51.60|0.00|2|POS-SYSTEM').join(','));
  assert.equal(q("SELECT COUNT(*) FROM stock_movement m JOIN invoice i ON i.id = m.reference_id WHERE i.series = 'CONT' AND m.movement_type = 'sale' AND m.warehouse_id = 'WH-MAIN'"), '12');
  assert.equal(q("SELECT COUNT(*) FROM invoice i WHERE i.series = 'CONT' AND ABS((SELECT COALESCE(SUM(Debit), 0) FROM acc_vaucher v WHERE v.referenceNo = CAST(i.invoice AS TEXT) AND v.Vtype = 'CV') - i.total_amount) > 0.001"), '0');
  assert.equal(q("SELECT group_concat(pm.code || ':' || printf('%.2f', s.amount), ',') FROM (SELECT * FROM invoice_payment_summary ORDER BY id) s JOIN payment_method pm ON pm.id = s.method_id JOIN invoice i ON i.id = s.invoice_id WHERE i.series = 'CONT' AND pm.code = 'punto'"),
    Array(3).fill('punto:51.60').join(','));
  // Each sale was applied once by the orchestrator; every upload (the
  // repeated ones too) leaves its audit entry.
  assert.equal(q("SELECT COUNT(*) FROM orchestrator_escrituras WHERE modulo = 'pos' AND tabla = 'invoice'"), '6');
  assert.equal(q("SELECT COUNT(*) FROM audit_log WHERE action = 'pos_sync_sale'"), '12');
  // The numbers of the block the sales printed count as used; the series'
  // own control counter did not move for them.
  assert.equal(q(`SELECT used_count FROM pos_fiscal_blocks WHERE id = ${b1.block_id}`), '6');
  assert.equal(Number(q("SELECT control_next FROM fiscal_series WHERE code = 'FACT'")), b2.block_end + 1);

  // The same sale with another body is still the first sale.
  r = await t1.subir({ ...t1.ventas[0], total: 1, items: [{ product_code: 'P3', quantity: 9, unit_price: 1 }] });
  assert.equal(r.data.remote_id, porVenta.get(t1.ventas[0].sale_local_id));
  assert.deepEqual([r.data.status, r.data.duplicado], ['synced', true]);
  assert.equal(q("SELECT COUNT(*) FROM invoice WHERE series = 'CONT'"), '6');

  // Numbers outside the till's block are refused, and nothing is written.
  for (const n of [b2.block_start, b1.block_end + 500]) {
    r = await t1.subir({ ...t1.ventas[0], sale_local_id: `fuera-${n}`, fiscal_number: String(n) });
    assert.equal(r.status, 409, JSON.stringify(r.data));
    assert.match(r.data.error, /no pertenece a un bloque reservado por el terminal T1/);
  }
  // A number of the block already on another invoice is refused too.
  r = await t1.subir({ ...t1.ventas[1], sale_local_id: 'repetido' });
  assert.equal(r.status, 409);
  assert.equal(q("SELECT COUNT(*) FROM invoice WHERE series = 'CONT'"), '6');
  assert.equal(q("SELECT COUNT(*) FROM pos_sale_sync WHERE sale_local_id LIKE 'fuera-%' OR sale_local_id = 'repetido'"), '0');

  r = await t1.llamar('/api/pos/sync/status?terminal_id=T1', undefined, 'GET');
  assert.equal(r.data.total_sales, 6);
  assert.equal(r.data.pending_sales, 0);
});

test('consuming numbers: once per sale, until the block is used up; the next block follows on', async () => {
  const t2 = caja('T2');
  let r = await t2.reservarBloque(10);
  const b = r.data;
  const usados = [];
  for (let i = 1; i <= 10; i++) {
    r = await t2.llamar('/api/pos/fiscal-block/consume', { terminal_id: 'T2', sale_local_id: i });
    assert.equal(r.data.success, true, JSON.stringify(r.data));
    usados.push(r.data.fiscal_number);
  }
  assert.deepEqual(usados, Array.from({ length: 10 }, (_, i) => b.block_start + i));
  r = await t2.llamar('/api/pos/fiscal-block/consume', { terminal_id: 'T2', sale_local_id: 3 });
  assert.equal(r.data.message, 'already consumed');
  assert.equal(r.data.fiscal_number, b.block_start + 2);
  r = await t2.llamar('/api/pos/fiscal-block/consume', { terminal_id: 'T2', sale_local_id: 11 });
  assert.equal(r.data.message, 'block exhausted, request new block');
  r = await t2.reservarBloque(10);
  assert.equal(r.data.message, 'block reserved');
  const mayor = Number(q('SELECT MAX(block_end) FROM pos_fiscal_blocks WHERE id <> ' + r.data.block_id));
  assert.equal(r.data.block_start, mayor + 1);
  assert.equal(Number(q("SELECT control_next FROM fiscal_series WHERE code = 'FACT'")), r.data.block_end + 1);
  assert.equal((await fetch(srv.url + '/api/pos/fiscal-block/consume', { headers: { 'x-api-key': claves.T2 } })).status, 405);
});

test('a block call under the till\'s own Idempotency-Key: a resend is the first answer, once', async () => {
  const con = async (clave, ruta, cuerpo) => {
    const r = await fetch(srv.url + ruta, { method: 'POST', body: JSON.stringify(cuerpo),
      headers: { 'x-api-key': claves.T3, 'content-type': 'application/json', 'idempotency-key': clave } });
    return { status: r.status, data: await r.json() };
  };
  const reserva = { terminal_id: 'T3', series: 'IDEM', block_size: 4 };
  const primera = await con('r-1', '/api/pos/fiscal-block/reserve', reserva);
  assert.equal(primera.data.message, 'block reserved', JSON.stringify(primera.data));
  assert.deepEqual(await con('r-1', '/api/pos/fiscal-block/reserve', reserva), { status: 200, data: { ...primera.data, duplicado: true } });
  assert.equal((await con('r-2', '/api/pos/fiscal-block/reserve', reserva)).data.message, 'existing block returned');
  // Without a sale id every call takes a new number: the key is what makes
  // the resend the same call.
  const numero = await con('c-1', '/api/pos/fiscal-block/consume', { terminal_id: 'T3' });
  assert.deepEqual([numero.data.message, numero.data.fiscal_number], ['number consumed', primera.data.block_start]);
  assert.deepEqual(await con('c-1', '/api/pos/fiscal-block/consume', { terminal_id: 'T3' }), { status: 200, data: { ...numero.data, duplicado: true } });
  const otroCuerpo = await con('c-1', '/api/pos/fiscal-block/consume', { terminal_id: 'T3', sale_local_id: 9 });
  assert.equal(otroCuerpo.data.success, false);
  assert.match(otroCuerpo.data.message, /clave de idempotencia ya se usó/);
  assert.equal(q(`SELECT used_count || ' ' || last_used FROM pos_fiscal_blocks WHERE id = ${primera.data.block_id}`), `1 ${primera.data.block_start}`);
  assert.equal(q("SELECT COUNT(*) FROM pos_fiscal_blocks WHERE terminal_id = 'T3' AND series = 'IDEM'"), '1');
});

test('bad uploads are refused and change nothing', async () => {
  const t1 = caja('T1');
  const cliente = { cookies: new Map(), fetch: (p, o = {}) => fetch(srv.url + p, { ...o, headers: { ...(o.headers || {}), 'x-api-key': claves.T1 } }) };
  await probarEntradasMalas(cliente, srv.dir, {
    ruta: '/api/pos/sync/sale',
    valido: { terminal_id: 'T1', branch_id: branch.id, sale_local_id: 'malo-1', items: renglones(0) },
    opcionales: { total: 10, fiscal_number: '', customer_rif: '', customer_name: '', currency: 'VES', exchange_rate: 40 },
  });
  assert.ok(t1);
});

test('shifts: each opening and closing counts once, is mirrored into a cash session and logged; ping', async () => {
  const t3 = caja('T3');
  const turno = { terminal_id: 'T3', local_turn_id: 7, branch_id: branch.id, user_id: '50', user_name: 'Carla', opening_ves: 100, opening_usd: 5, opened_at: '2026-03-01T08:00:00-04:00', till_purpose: 'venta' };
  let r = await t3.llamar('/api/pos/sync/shift/open', turno);
  assert.equal(r.status, 200, JSON.stringify(r.data));
  assert.equal(r.data.already_exists, false);
  const { remote_id: remoto, session_id: sesion } = r.data;
  assert.ok(sesion > 0);
  r = await t3.llamar('/api/pos/sync/shift/open', { ...turno, opening_ves: 120 });
  assert.deepEqual(r.data, { success: true, remote_id: remoto, already_exists: true });
  assert.equal(q(`SELECT printf('%.2f', opening_ves) || '|' || opened_at FROM pos_shifts WHERE id = ${remoto}`), '120.00|2026-03-01 08:00:00');
  assert.equal(q("SELECT COUNT(*) FROM cash_session WHERE warehouse_id = 'T3'"), '1');

  const cierre = { terminal_id: 'T3', local_turn_id: 7, user_id: '50', opening_ves: 999, declared_ves: 450, system_ves: 460, difference_ves: -10, total_sales: 350, sales_count: 4, closure_type: 'Z', supervisor_id: '51', supervisor_name: 'Sara', closed_at: '2026-03-01 20:00:00' };
  for (const ya of [false, true]) {
    r = await t3.llamar('/api/pos/sync/shift/close', cierre);
    assert.deepEqual(r.data, { success: true, remote_id: remoto, already_exists: ya });
  }
  // The stored opening amount stays; the session is closed with the count,
  // the supervisor and the integrity text; one event of each kind.
  assert.equal(q(`SELECT printf('%.2f|%.2f', opening_ves, declared_ves) || '|' || status FROM pos_shifts WHERE id = ${remoto}`), '120.00|450.00|closed');
  assert.equal(q(`SELECT status || '|' || printf('%.2f|%.2f|%.2f', closing_amount, expected_cash, difference) || '|' || closure_type || '|' || supervisor_id || '|' || (approved_at IS NOT NULL) FROM cash_session WHERE id = ${sesion}`),
    '0|450.00|460.00|-10.00|Z|51|1');
  assert.match(q(`SELECT integrity_hash FROM cash_session WHERE id = ${sesion}`), /^pos=7;terminal=T3;user=50;declared=450.00\/0.00;system=460.00\/0.00;diff=-10.00\/0.00;type=Z;closed_at=2026-03-01T16:00:00$/);
  assert.equal(q("SELECT group_concat(event_type) FROM pos_turn_events WHERE terminal_id = 'T3' ORDER BY id"), 'open_turn,close_turn');
  assert.match(q("SELECT details FROM pos_turn_events WHERE terminal_id = 'T3' AND event_type = 'close_turn'"), /^Cierre Z turno local #7 — declarado Bs\. 450,00 \/ USD 0,00; .* 4 ventas \(Bs\. 350,00\) — supervisor: Sara$/);

  // A closing that arrives before its opening.
  r = await t3.llamar('/api/pos/sync/shift/close', { ...cierre, local_turn_id: 8, user_id: '' });
  assert.equal(r.data.already_exists, false);
  assert.equal(q("SELECT status || '|' || (opened_at IS NULL) FROM pos_shifts WHERE local_turn_id = 8"), 'closed|1');
  r = await t3.llamar('/api/pos/sync/shift/status?terminal_id=T3&local_turn_id=7', undefined, 'GET');
  assert.equal(r.status, 200, JSON.stringify(r.data));
  assert.equal(r.data.shifts.length, 1);
  assert.equal(r.data.shifts[0].opened_at, '2026-03-01T08:00:00-04:00');
  assert.equal(r.data.shifts[0].status, 'closed');
  r = await t3.llamar('/api/pos/sync/shift/status?terminal_id=T3&local_turn_id=x', undefined, 'GET');
  assert.equal(r.data.shifts.length, 2);
  for (const body of [{ terminal_id: 'T3' }, { terminal_id: 'T3', local_turn_id: 0 }, { local_turn_id: 3 }])
    assert.equal((await t3.llamar('/api/pos/sync/shift/open', body)).status, 400);

  r = await fetch(srv.url + '/api/pos/ping', { headers: { 'x-api-key': claves.T3, 'x-terminal-id': ' T3 ' } });
  const p = await r.json();
  assert.equal(p.branch_id, branch.id);
  assert.equal(p.terminal_id, 'T3');
  assert.equal(p.server_version, 'kovra-pos-sync/1');
  assert.ok(Math.abs(p.server_unix - Date.now() / 1000) < 60);
});

test('customers pushed by a till are matched by their document or created with their account', async () => {
  const t1 = caja('T1');
  const r = await t1.llamar('/api/pos/customers', { customers: [
    { local_id: 'a', rif: ' v-12345678 ', name: 'Otra Ana' }, { local_id: 'b', rif: 'J-40000000-1', name: 'Nueva SA' },
    { local_id: 'c', rif: 'j400000001', name: 'Nueva SA' }] });
  assert.equal(r.status, 200, JSON.stringify(r.data));
  assert.deepEqual(r.data.results.map((x) => [x.local_id, x.merged, x.created]), [['a', true, false], ['b', false, true], ['c', true, false]]);
  assert.equal(r.data.results[0].customer_id, 7);
  assert.equal(q(`SELECT COUNT(*) FROM acc_subcode WHERE subTypeId = 3 AND referenceNo = ${r.data.results[1].customer_id}`), '1');
  const lista = await t1.llamar('/api/pos/customers', undefined, 'GET');
  assert.ok(lista.data.some((c) => c.rif === 'J400000001' && c.name === 'Nueva SA'));
});

test('bad bodies on the till JSON routes are refused and change nothing', async () => {
  const conClave = (k) => ({ cookies: new Map(), fetch: (p, o = {}) => fetch(srv.url + p, { ...o, headers: { ...(o.headers || {}), ...(k ? { 'x-api-key': k } : {}) } }) });
  await probarEntradasMalas(conClave(claves.T3), srv.dir, {
    ruta: '/api/pos/sync/shift/open', valido: { terminal_id: 'T3', local_turn_id: 90 },
    opcionales: { branch_id: 1, user_id: '', user_name: '', supervisor_id: '', supervisor_name: '', opening_ves: 1, opening_usd: 1, opened_at: '', till_purpose: '', notes: '' },
  });
  await probarEntradasMalas(conClave(claves.T3), srv.dir, {
    ruta: '/api/pos/sync/shift/close', valido: { terminal_id: 'T3', local_turn_id: 91 },
    opcionales: { declared_ves: 1, system_ves: 1, difference_ves: 0, total_sales: 1, sales_count: 1, closure_type: 'X', notes: '', closed_at: '', remote_session_id: 0 },
  });
  await probarEntradasMalas(conClave(claves.T1), srv.dir, {
    ruta: '/api/pos/customers', valido: { customers: [{ local_id: 'z', rif: 'V11111111', name: 'Zeta' }] },
  });
  await probarEntradasMalas(conClave(null), srv.dir, { ruta: '/api/pos/validate-key', valido: { api_key: claves.T1 }, ignorar: ['api_keys'] });
  // The block routes answer every refusal with 200 and "success" false:
  // the till reads the flag.
  const antes = huellaBD(srv.dir);
  for (const body of ['{"a":', '[1]', '{"terminal_id": 5}', '{"terminal_id": "T1", "block_size": "x", "sale_local_id": "x"}', '{"terminal_id": "T1", "block_id": 1e300, "block_size": 1e300}', '{}'])
    for (const ruta of ['/api/pos/fiscal-block/reserve', '/api/pos/fiscal-block/consume']) {
      const r = await fetch(srv.url + ruta, { method: 'POST', headers: { 'x-api-key': claves.T1, 'content-type': 'application/json' }, body });
      const d = await r.json();
      assert.equal(r.status, 200, `${ruta} ${body}`);
      assert.equal(d.success, false, `${ruta} ${body}`);
      assert.match(d.message, /^(invalid request body|terminal_id required)$/);
    }
  assert.equal(huellaBD(srv.dir), antes);
});

test('what an uploaded sale becomes: date, customer, payments, currency and the refusals that keep the books right', async () => {
  const t2 = caja('T2');
  const base = { terminal_id: 'T2', branch_id: branch.id, items: [{ product_code: 'P3', quantity: 2, unit_price: 30, discount_pct: 10 }] };
  const sube = (extra) => t2.subir({ ...base, ...extra });
  const fila = (n, cols) => q(`SELECT ${cols} FROM invoice WHERE invoice = ${n}`);
  const controlAntes = Number(q("SELECT control_next FROM fiscal_series WHERE code = 'FACT'"));

  // No fiscal number: the series' next control number; the till's date; a
  // new customer with its account; an unknown method booked as cash with
  // its warning; the change off the cash.
  let r = await sube({ sale_local_id: 'e1', created_at: '2026-02-10T19:30:00-04:00', customer_rif: 'j-40000000-9', customer_name: 'Nueva SA',
    payments: [{ method: 'tarjeta', amount: 20 }, { method: 'Efectivo', amount: 50 }] });
  assert.equal(r.status, 200, JSON.stringify(r.data));
  assert.equal(r.data.fiscal_number, `00-${String(controlAntes).padStart(8, '0')}`);
  assert.deepEqual(r.data.advertencias, ['el método de pago "tarjeta" no existe en la empresa: el asiento lo registró como equivalente de caja/banco',
    'el total del terminal (0,00) difiere del calculado por el servidor (54,00)']);
  assert.equal(fila(r.data.remote_id, "date || '|' || printf('%.2f|%.2f', total_amount, due_amount) || '|' || series || '|' || customer_id"),
    `2026-02-10|54.00|0.00|CONT|${q("SELECT customer_id FROM customer_information WHERE rif = 'J400000009'")}`);
  assert.equal(q(`SELECT printf('%.2f', SUM(s.amount)) FROM invoice_payment_summary s JOIN invoice i ON i.id = s.invoice_id WHERE i.invoice = ${r.data.remote_id}`), '54.00');
  assert.equal(q(`SELECT discount_amount || '|' || total_price FROM invoice_details d JOIN invoice i ON CAST(i.id AS TEXT) = d.invoice_id WHERE i.invoice = ${r.data.remote_id}`), '6|54');

  // Paid in zelle: the IGTF of the company on top, its voucher; USD.
  r = await sube({ sale_local_id: 'e2', currency: 'usd', total: 55.62, payments: [{ method: 'Zelle', amount: 54 }, { method: 'cash', amount: 1.62 }] });
  assert.equal(r.status, 200, JSON.stringify(r.data));
  assert.equal(fila(r.data.remote_id, "printf('%.2f|%.2f', total_amount, igtf_amount) || '|' || currency_code"), '55.62|1.62|USD');
  assert.equal(r.data.advertencias, undefined);
  // The company has no rate: its vouchers carry dollars as they are, and the
  // sale is listed for an adjusting entry in bolívares.
  assert.equal(q(`SELECT tipo || '|' || moneda || '|' || printf('%.2f', monto) || '|' || (VNo IS NOT NULL) FROM asiento_en_divisas WHERE documento = '${r.data.remote_id}'`),
    'factura|USD|55.62|1');

  // A printed sale reaches the books even when the company does not know
  // its product or has too little stock: the product is created from the
  // line, and the shortfall is a warning.
  const stockP4 = () => Number(q("SELECT COALESCE(SUM(CASE WHEN movement_type IN ('sale','delivery','consumo','ajuste-') THEN -quantity ELSE quantity END), 0) FROM stock_movement WHERE product_id = 4"));
  const faltan = 5000 - stockP4();
  r = await sube({ sale_local_id: 'e3', total: 5011.6, items: [{ product_code: 'NUEVO-1', description: 'Chupeta', quantity: 1, unit_price: 10, tax_rate: 16 },
    { product_code: 'P4', quantity: 5000, unit_price: 1 }] });
  assert.equal(r.status, 200, JSON.stringify(r.data));
  assert.equal(r.data.status, 'synced');
  assert.deepEqual(r.data.advertencias, ['stock de NUEVO-1 quedó en -1,00 tras sincronizar la venta offline',
    `stock de P4 quedó en ${(-faltan).toFixed(2).replace('.', ',').replace(/\B(?=(\d{3})+(?!\d))/g, '.')} tras sincronizar la venta offline`]);
  assert.equal(q("SELECT product_name || '|' || price || '|' || CAST(product_vat AS REAL) || '|' || status FROM product_information WHERE product_id = 'NUEVO-1'"), 'Chupeta|10.00|16.0|1');
  assert.equal(q(`SELECT group_concat(product_id || ':' || quantity, ',') FROM invoice_details d JOIN invoice i ON CAST(i.id AS TEXT) = d.invoice_id WHERE i.invoice = ${r.data.remote_id}`), 'NUEVO-1:1,P4:5000');
  assert.equal(stockP4(), -faltan);
  // The same product again is found, not created twice.
  r = await sube({ sale_local_id: 'e4', total: 11.6, items: [{ product_code: 'NUEVO-1', quantity: 1, unit_price: 10, tax_rate: 16 }] });
  assert.equal(r.data.status, 'synced', JSON.stringify(r.data));
  assert.equal(q("SELECT COUNT(*) FROM product_information WHERE product_id = 'NUEVO-1'"), '1');

  // Refused, nothing written: no code, a bad document, an unknown currency,
  // all before the sale becomes a command.
  const antes = huellaBD(srv.dir, ['orquestador_fallos']);
  const fallos = () => Number(q('SELECT COUNT(*) FROM orquestador_fallos'));
  const fallosAntes = fallos();
  for (const [extra, re] of [
    [{ items: [{ quantity: 1, unit_price: 1 }] }, /un renglón llegó sin código de producto/],
    // A line of no quantity is said as every door of a sale says it.
    [{ items: [{ product_code: 'P4', quantity: 1, unit_price: 1 }, { product_code: 'P4', quantity: 0, unit_price: 1 }] },
      /La cantidad del renglón 2 \(P4\) debe ser mayor que cero/],
    [{ customer_rif: 'J-1' }, /Documento del cliente inválido/],
    [{ currency: 'EUR' }, /moneda no admitida/],
  ]) {
    r = await sube({ sale_local_id: 'malo', ...extra });
    assert.equal(r.status, 400, JSON.stringify(r.data));
    assert.match(r.data.error, re);
  }
  assert.equal(huellaBD(srv.dir, ['orquestador_fallos']), antes);
  assert.equal(fallos(), fallosAntes);
  // The refused sale, corrected, registers under the same ids.
  r = await sube({ sale_local_id: 'malo' });
  assert.equal(r.data.status, 'synced', JSON.stringify(r.data));
});
