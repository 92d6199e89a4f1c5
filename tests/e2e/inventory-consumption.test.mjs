// Internal consumption against the real binary: the save through the write
// orchestrator (lines valued at purchase cost, "consumo" movements out of
// the consumption warehouse, one voucher row debiting the expense account
// against the supplies inventory), its refusals, the deletion that gives
// everything back (ledger balances included), the pages and bad input.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { probarEntradasMalas } from './bad-input.mjs';

let srv, master;
const q = (sql) => sqlite(srv.dir, sql);

function postar(path, campos) {
  const body = campos instanceof URLSearchParams ? campos : new URLSearchParams(campos);
  return master.fetch(path, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': master.cookies.get('kovra_csrf'), accept: 'application/json' },
    body: body.toString(),
  });
}
async function json(res) { return { status: res.status, body: await res.json() }; }
function consumo(cabecera, renglones) {
  const b = new URLSearchParams(cabecera);
  for (const [p, c] of renglones) { b.append('product_id', p); b.append('quantity', c); }
  return b;
}
const stock = (code, wh = 'WH-CONSUMO') => Number(q(`SELECT COALESCE(SUM(CASE WHEN movement_type IN ('purchase','adjustment_add')
  THEN quantity WHEN movement_type IN ('consumo','adjustment_remove') THEN -quantity ELSE 0 END), 0) FROM stock_movement
  WHERE warehouse_id = '${wh}' AND product_id = (SELECT id FROM product_information WHERE product_id = '${code}')`));

before(async () => {
  srv = await startServer();
  master = await entrar(srv.url, 'admin', 'tovik482');
  q(`CREATE TABLE IF NOT EXISTS product_purchase (id INTEGER PRIMARY KEY, purchase_id TEXT, purchase_date TEXT);
     CREATE TABLE IF NOT EXISTS product_purchase_details (purchase_id TEXT, product_id TEXT, quantity REAL, rate REAL,
       total_amount REAL)`);
  for (const [code, tipo] of [['CI-1', 'consumo'], ['CI-2', 'consumo'], ['CI-V', 'venta'], ['CI-N', 'consumo'], ['CI-9', 'consumo']]) {
    const r = await postar('/product/save', { product_id: code, product_name: 'Suministro ' + code, item_type: tipo });
    assert.equal(r.status, 200);
  }
  // CI-1 costs 2.5 on average ((2 × 2 + 2 × 3) / 4), CI-2 costs 1.005; CI-9 only has a last rate of 4; CI-N was never bought.
  q(`INSERT INTO product_purchase (id, purchase_id, purchase_date, chalan_no, supplier_id, status, payment_type)
       VALUES (1, 800001, '2026-01-02', '', 1, 1, 1);
     INSERT INTO product_purchase_details (purchase_id, product_id, quantity, rate, total_amount)
       VALUES (800001, 'CI-1', 2, 2, 4), (800001, 'CI-1', 2, 3, 6), (800001, 'CI-2', 10, 1.005, 10.05), (800001, 'CI-9', 0, 4, 0),
              (800001, 'CI-V', 1, 1, 1)`);
  // Stock enters the consumption warehouse through an adjustment.
  const b = new URLSearchParams({ adjustment_date: '2026-03-01', warehouse_id: 'WH-CONSUMO', reference: 'inicial' });
  for (const [p, c] of [['CI-1', '10'], ['CI-2', '1000.5'], ['CI-V', '5'], ['CI-N', '3'], ['CI-9', '2']]) {
    b.append('product_id', p); b.append('adjust_type', 'add'); b.append('quantity', c);
  }
  const r = await json(await postar('/adjustment/save', b));
  assert.equal(r.status, 200, JSON.stringify(r.body));
  // CI-V is goods for sale: its stock went to the sales warehouse; put some in the consumption one too.
  q(`INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, unit_cost, reference_type, reference_id,
       date, is_posted, posted_at, created_at) SELECT 'adjustment_add', id, 'WH-CONSUMO', 5, 1, 'adjustment', 0, '2026-03-01', 1,
       '2026-03-01', '2026-03-01' FROM product_information WHERE product_id = 'CI-V'`);
});
after(async () => { await srv?.stop(); });

test('un consumo valora al costo de compra, saca el stock del almacén de consumo y carga el gasto contra suministros', async () => {
  const r = await json(await postar('/consumption/save', consumo({ date: '2026-03-05', warehouse_id: 'WH-CONSUMO', concept: 'Limpieza del local', action: 'save' },
    [['CI-1', '4'], ['', '3'], ['CI-2', '1,000.5'], ['CI-9', '0'], ['CI-9', '1']])));
  assert.equal(r.status, 200, JSON.stringify(r.body));
  assert.equal(r.body.msg, 'Consumo registrado');
  const no = r.body.consumption_no;
  assert.match(no, /^CONS-\d+$/);
  assert.equal(r.body.redirect, '/consumption/list');
  // 4 × 2.5 = 10; 1000.5 × 1.005 = 1005.5025 → 1005.50; 1 × 4 = 4 (last rate). Total 1019.50.
  // CI-2 leaves at the average its stock holds in the kardex, 1005.50 / 1000.5.
  assert.equal(q(`SELECT group_concat(product_id || ':' || quantity || '@' || unit_cost || '=' || total, ';') FROM
    (SELECT * FROM internal_consumption_details WHERE consumption_no = '${no}' ORDER BY id)`),
  'CI-1:4@2.5=10;CI-2:1000.5@1.00499750124938=1005.5;CI-9:1@4=4');
  assert.equal(q(`SELECT total || '|' || warehouse_id || '|' || coa_id || '|' || concept FROM internal_consumption WHERE consumption_no = '${no}'`),
    '1019.5|WH-CONSUMO|4021402|Limpieza del local');
  assert.equal(stock('CI-1'), 6);
  assert.equal(stock('CI-2'), 0);
  assert.equal(q(`SELECT COUNT(*) || '|' || group_concat(DISTINCT movement_type) || '|' || group_concat(DISTINCT reference_type) FROM stock_movement
    WHERE reference_no = '${no}'`), '3|consumo|consumption');
  // One voucher row: expense debited, supplies inventory credited; the company approves at once and the ledger balances.
  assert.equal(q(`SELECT COUNT(*) || '|' || COAID || '>' || RevCodde || '|' || Debit || '|' || Narration || '|' || isApproved FROM acc_vaucher
    WHERE referenceNo = '${no}'`), '1|4021402>1020403|1019.5|Internal supplies consumption|1');
  assert.equal(q(`SELECT ROUND(SUM(Debit),2) || '/' || ROUND(SUM(Credit),2) FROM acc_transaction WHERE VNo IN
    (SELECT VNo FROM acc_vaucher WHERE referenceNo = '${no}')`), '1019.5/1019.5');
  // The list, the details page and the kardex show it.
  const lista = await json(await master.fetch('/consumption/data'));
  const fila = lista.body.data.find((x) => x.consumption_no === no);
  assert.equal(fila.total, '1019.50');
  assert.equal(fila.items, 3);
  assert.match(fila.account, /^4021402 — /);
  const det = await master.fetch(`/consumption/details/${no}`);
  assert.equal(det.status, 200);
  const html = await det.text();
  assert.match(html, /Limpieza del local/);
  // The unit cost keeps its four decimals (1,0050 → "1,005"); the line, two.
  assert.match(html, />1\.000,50<\/td>\s*<td class="text-right">1,005<\/td><td class="text-right">1\.005,50<\/td>/);
  const kardex = await (await master.fetch('/reports/kardex/data?product_id=CI-1&from=2026-01-01&to=2026-12-31')).text();
  assert.match(kardex, /Consumo interno/);
  // The same form again is the same consumption (idempotent), not a second one.
  const otra = await json(await postar('/consumption/save', consumo({ date: '2026-03-05', warehouse_id: 'WH-CONSUMO', concept: 'Limpieza del local', action: 'save' },
    [['CI-1', '4'], ['', '3'], ['CI-2', '1,000.5'], ['CI-9', '0'], ['CI-9', '1']])));
  assert.equal(otra.body.consumption_no, no);
  assert.equal(q(`SELECT COUNT(*) FROM internal_consumption WHERE consumption_no = '${no}'`), '1');
});

test('los rechazos del consumo no escriben nada', async () => {
  const antes = q(`SELECT (SELECT COUNT(*) FROM internal_consumption) || '|' || (SELECT COUNT(*) FROM stock_movement) || '|' ||
    (SELECT COUNT(*) FROM acc_vaucher)`);
  const casos = [
    ['sin productos', { concept: 'x' }, [], 400, 'Agregue al menos un producto de consumo interno'],
    ['sin concepto', { concept: '  ' }, [['CI-1', '1']], 400, /^El concepto es obligatorio/],
    ['todo saltado', { concept: 'x' }, [['CI-1', '0'], ['', '2']], 400, 'No hay renglones con cantidad para consumir'],
    ['producto de venta', { concept: 'x' }, [['CI-V', '1']], 400, /^Suministro CI-V no está marcado como consumo interno/],
    ['sin costo de compra', { concept: 'x' }, [['CI-N', '1']], 400, 'Suministro CI-N no tiene costo de compra registrado: no se puede valorizar el consumo'],
    ['desconocido', { concept: 'x' }, [['NO-EXISTE', '1']], 400, 'El producto NO-EXISTE no existe'],
    ['almacén de venta', { concept: 'x', warehouse_id: 'WH-MAIN' }, [['CI-1', '1']], 400, /WH-MAIN/],
    ['cuenta de ingreso', { concept: 'x', coa_id: '301' }, [['CI-1', '1']], 400, /^Cuenta de gasto del consumo: /],
    ['un renglón de más', { concept: 'x' }, [['CI-1', '7']], 400, 'Stock insuficiente de Suministro CI-1 en WH-CONSUMO: hay 6,00 y se piden 7,00'],
    // Two lines of one product draw on the same stock: 4 + 3 is more than 6.
    ['dos renglones del mismo producto', { concept: 'x' }, [['CI-1', '4'], ['CI-1', '3']], 400,
      'Stock insuficiente de Suministro CI-1 en WH-CONSUMO: hay 6,00 y se piden 7,00'],
    ['fecha que no es fecha', { concept: 'x', date: '05/03/2026' }, [['CI-1', '1']], 400, 'La fecha del consumo debe ser una fecha AAAA-MM-DD'],
  ];
  for (const [caso, cab, renglones, estado, msg] of casos) {
    const r = await json(await postar('/consumption/save', consumo(cab, renglones)));
    assert.equal(r.status, estado, `${caso}: ${JSON.stringify(r.body)}`);
    if (msg instanceof RegExp) assert.match(r.body.error, msg, caso); else assert.equal(r.body.error, msg, caso);
  }
  // A closed month refuses it after every line passed.
  q(`INSERT INTO acc_period_close (period, status) VALUES ('202502', 'closed')`);
  const cerrado = await json(await postar('/consumption/save', consumo({ concept: 'mes cerrado', date: '2025-02-10' }, [['CI-1', '1']])));
  assert.ok(cerrado.status >= 400, JSON.stringify(cerrado.body));
  assert.match(cerrado.body.error, /el período 202502 está cerrado/);
  assert.equal(q(`SELECT (SELECT COUNT(*) FROM internal_consumption) || '|' || (SELECT COUNT(*) FROM stock_movement) || '|' ||
    (SELECT COUNT(*) FROM acc_vaucher)`), antes);
  // Exactly the stock on hand is accepted.
  const todo = await json(await postar('/consumption/save', consumo({ concept: 'todo el stock', date: '2026-03-06' }, [['CI-1', '6']])));
  assert.equal(todo.status, 200, JSON.stringify(todo.body));
  assert.equal(stock('CI-1'), 0);
});

test('eliminar un consumo devuelve el stock y quita el asiento con sus saldos; el número se reutiliza', async () => {
  const saldo = () => q(`SELECT COALESCE(SUM(Debit) - SUM(Credit), 0) FROM acc_transaction WHERE COAID = 4021402`);
  const mensual = () => q(`SELECT COALESCE(SUM(balance3), 0) FROM acc_monthly_balance WHERE COAID = 4021402`);
  const s0 = saldo(), m0 = mensual(), st0 = stock('CI-2');
  q(`INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, unit_cost, reference_type, reference_id,
       date, is_posted, posted_at, created_at) SELECT 'adjustment_add', id, 'WH-CONSUMO', 10, 1, 'adjustment', 0, '2026-03-01', 1,
       '2026-03-01', '2026-03-01' FROM product_information WHERE product_id = 'CI-2'`);
  const r = await json(await postar('/consumption/save', consumo({ concept: 'cafetería', date: '2026-03-09' }, [['CI-2', '2']])));
  assert.equal(r.status, 200, JSON.stringify(r.body));
  const no = r.body.consumption_no;
  const id = q(`SELECT id FROM internal_consumption WHERE consumption_no = '${no}'`);
  assert.equal(stock('CI-2'), st0 + 8);
  assert.notEqual(saldo(), s0);
  const d = await json(await postar(`/consumption/delete/${id}`, {}));
  assert.equal(d.status, 200, JSON.stringify(d.body));
  assert.equal(d.body.msg, 'Consumo eliminado y stock devuelto');
  assert.equal(stock('CI-2'), st0 + 10);
  assert.equal(q(`SELECT (SELECT COUNT(*) FROM acc_vaucher WHERE referenceNo = '${no}') + (SELECT COUNT(*) FROM internal_consumption_details
    WHERE consumption_no = '${no}') + (SELECT COUNT(*) FROM stock_movement WHERE reference_type = 'consumption' AND reference_id = ${id})`), '0');
  // The ledger and its monthly balances are back where they were.
  assert.equal(saldo(), s0);
  assert.equal(mensual(), m0);
  // The newest number is handed out again.
  const otra = await json(await postar('/consumption/save', consumo({ concept: 'cafetería otra vez', date: '2026-03-09' }, [['CI-2', '1']])));
  assert.equal(otra.body.consumption_no, no);
  // Sent again under the page's one-time value, the deletion is answered as
  // the one applied, not refused as missing; the stock comes back once.
  const idOtra = q(`SELECT id FROM internal_consumption WHERE consumption_no = '${no}'`);
  const primera = await json(await postar(`/consumption/delete/${idOtra}`, { form_unavez: 'borrar-otra' }));
  const segunda = await json(await postar(`/consumption/delete/${idOtra}`, { form_unavez: 'borrar-otra' }));
  assert.equal(primera.status, 200, JSON.stringify(primera.body));
  assert.deepEqual(segunda, { status: 200, body: { ...primera.body, duplicado: true } });
  assert.equal(stock('CI-2'), st0 + 10);
  for (const [path, estado, msg] of [['/consumption/delete/999999', 404, 'Consumo no encontrado'], ['/consumption/delete/abc', 400, 'Consumo inválido']]) {
    const x = await json(await postar(path, {}));
    assert.equal(x.status, estado);
    assert.equal(x.body.error, msg);
  }
  // A consumption of a closed month keeps its approved voucher: the deletion is refused whole.
  const viejo = await json(await postar('/consumption/save', consumo({ concept: 'marzo', date: '2026-03-10' }, [['CI-2', '1']])));
  const idViejo = q(`SELECT id FROM internal_consumption WHERE consumption_no = '${viejo.body.consumption_no}'`);
  q(`INSERT INTO acc_period_close (period, status) VALUES ('202603', 'closed')`);
  const nada = await json(await postar(`/consumption/delete/${idViejo}`, {}));
  assert.equal(nada.status, 409, JSON.stringify(nada.body));
  assert.match(nada.body.error, /el período 202603 está cerrado/);
  assert.equal(q(`SELECT COUNT(*) FROM internal_consumption WHERE id = ${idViejo}`), '1');
  q(`DELETE FROM acc_period_close WHERE period = '202603'`);
});

test('las páginas del consumo y las entradas malas del formulario', async () => {
  for (const [path, texto] of [['/consumption/list', 'Registrar consumo'], ['/consumption/new', 'Buscar suministro de consumo interno...']]) {
    const r = await master.fetch(path);
    assert.equal(r.status, 200, path);
    assert.ok((await r.text()).includes(texto), path);
  }
  const nf = await master.fetch('/consumption/details/CONS-999999');
  assert.equal(nf.status, 404);
  await probarEntradasMalas(master, srv.dir, {
    ruta: '/consumption/save', forma: 'form', numericos: ['quantity', 'coa_id'],
    valido: { product_id: 'CI-2', quantity: '1', concept: 'papelería' },
    opcionales: { date: '2026-03-11', warehouse_id: 'WH-CONSUMO', coa_id: '4021402' },
  });
});
