// Inventory adjustments through the write orchestrator: numbers, stock
// movements and one voucher per value group, idempotent saves, unknown
// products refused without consuming a number, reversal once, closed months,
// bad input, and the adjustment screens.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { probarEntradasMalas } from './bad-input.mjs';

let srv, master;
const q = (sql) => sqlite(srv.dir, sql);

before(async () => {
  srv = await startServer();
  master = await entrar(srv.url, 'admin', 'tovik482');
  // Purchase costs come from purchasing's tables; the fixture makes the
  // columns the cost rule reads when purchasing has not made them yet.
  q(`CREATE TABLE IF NOT EXISTS product_purchase (id INTEGER PRIMARY KEY, purchase_id TEXT, purchase_date TEXT);
     CREATE TABLE IF NOT EXISTS product_purchase_details (purchase_id TEXT, product_id TEXT, quantity REAL, rate REAL,
       total_amount REAL)`);
  for (const [code, tipo] of [['AJ-V1', 'venta'], ['AJ-V2', 'venta'], ['AJ-C1', 'consumo'], ['AJ-S1', 'servicio'], ['AJ-0', 'venta']]) {
    const r = await postar('/product/save', { product_id: code, product_name: 'Producto ' + code, item_type: tipo });
    assert.equal(r.status, 200);
  }
  // AJ-V1 costs 10.004 and AJ-V2 costs 4 (average of their purchases); AJ-C1 costs 2.
  q(`INSERT INTO product_purchase (id, purchase_id, purchase_date, chalan_no, supplier_id, status, payment_type)
       VALUES (1, 900001, '2026-01-02', '', 1, 1, 1);
     INSERT INTO product_purchase_details (purchase_id, product_id, quantity, rate, total_amount)
       VALUES (900001, 'AJ-V1', 1, 10.004, 10.004), (900001, 'AJ-V2', 2, 4, 8), (900001, 'AJ-C1', 5, 2, 10)`);
});
after(async () => { await srv?.stop(); });

function postar(path, campos) {
  const body = campos instanceof URLSearchParams ? campos : new URLSearchParams(campos);
  return master.fetch(path, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': master.cookies.get('kovra_csrf') },
    body: body.toString(),
  });
}
async function json(res) { return { status: res.status, body: await res.json() }; }
function ajuste(cabecera, renglones) {
  const b = new URLSearchParams(cabecera);
  for (const r of renglones) {
    b.append('product_id', r[0]); b.append('adjust_type', r[1]); b.append('quantity', r[2]);
    b.append('batch_id', r[3] || ''); b.append('expiry_date', r[4] || ''); b.append('reason', r[5] || '');
  }
  return b;
}
const stock = (code, wh = '') => Number(q(`SELECT COALESCE(SUM(CASE WHEN movement_type = 'adjustment_add' THEN quantity
  WHEN movement_type = 'adjustment_remove' THEN -quantity ELSE 0 END), 0) FROM stock_movement
  WHERE product_id = (SELECT id FROM product_information WHERE product_id = '${code}') ${wh ? `AND warehouse_id = '${wh}'` : ''}`));

test('un ajuste valora cada renglón, escribe un comprobante por grupo y mueve el stock; repetido escribe una vez', async () => {
  const form = ajuste({ adjustment_date: '2026-03-01', warehouse_id: 'WH-MAIN', reference: 'conteo', note: '' },
    [['AJ-V1', 'add', '2', 'L1', '2027-01-31', 'hallado'], ['AJ-V2', 'remove', '1'], ['AJ-S1', 'add', '3'], ['AJ-C1', 'add', '1.000,00']]);
  const r = await json(await postar('/adjustment/save', form));
  assert.equal(r.status, 200, JSON.stringify(r.body));
  assert.equal(r.body.msg, 'Ajuste registrado');
  const no = r.body.adjustment_no;
  assert.match(no, /^ADJ-\d+$/);
  // 2 × 10.004 = 20.008 → 20.01; 1 × 4 = 4; supplies 1000 × 2 = 2000; the service moves nothing.
  const vouchers = q(`SELECT group_concat(Narration || '=' || Debit || '/' || COAID || '>' || RevCodde, ';') FROM
    (SELECT * FROM acc_vaucher WHERE referenceNo = '${no}' ORDER BY id)`);
  assert.equal(vouchers, 'Inventory Adjustment (Add)=20.01/1020401>4010101;Inventory Adjustment (Remove)=4/4010101>1020401;' +
    'Supplies Adjustment (Add)=2000/1020403>4021402');
  assert.equal(q(`SELECT COUNT(DISTINCT VNo) FROM acc_vaucher WHERE referenceNo = '${no}'`), '3');
  // The company approves automatically: the vouchers are in the ledger, balanced.
  assert.equal(q(`SELECT group_concat(DISTINCT isApproved) FROM acc_vaucher WHERE referenceNo = '${no}'`), '1');
  assert.equal(q(`SELECT ROUND(SUM(Debit) - SUM(Credit), 2) || '/' || ROUND(SUM(Debit), 2) FROM acc_transaction
    WHERE VNo IN (SELECT VNo FROM acc_vaucher WHERE referenceNo = '${no}')`), '0.0/2024.01');
  assert.equal(stock('AJ-V1'), 2);
  assert.equal(stock('AJ-V2'), -1); // a removal above the stock on hand is accepted
  assert.equal(stock('AJ-S1'), 0);
  // The supplies line moved into the consumption warehouse; the header keeps the one chosen.
  assert.equal(stock('AJ-C1', 'WH-CONSUMO'), 1000);
  assert.equal(q(`SELECT warehouse_id FROM store_adjustment WHERE adjustment_no = '${no}'`), 'WH-MAIN');
  assert.equal(q(`SELECT COUNT(*) FROM store_adjustment_details WHERE adjustment_no = '${no}'`), '4');

  // The same form again (even with another reason) answers the same number,
  // says it is a repeat and writes nothing.
  const form2 = ajuste({ adjustment_date: '2026-03-01', warehouse_id: 'WH-MAIN', reference: 'conteo', note: '' },
    [['AJ-V1', 'add', '2', 'L1', '2027-01-31', 'otro motivo'], ['AJ-V2', 'remove', '1'], ['AJ-S1', 'add', '3'], ['AJ-C1', 'add', '1.000,00']]);
  assert.deepEqual((await json(await postar('/adjustment/save', form2))).body, { status: 1, msg: 'Ajuste registrado', adjustment_no: no, duplicado: true });
  assert.equal(q(`SELECT COUNT(*) FROM store_adjustment WHERE adjustment_no = '${no}'`), '1');
  assert.equal(stock('AJ-V1'), 2);
});

test('un producto desconocido se rechaza, no escribe nada y no gasta número', async () => {
  const antes = q(`SELECT COUNT(*) || '/' || (SELECT COUNT(*) FROM stock_movement) || '/' || (SELECT COUNT(*) FROM acc_vaucher) FROM store_adjustment`);
  const r = await json(await postar('/adjustment/save', ajuste({ adjustment_date: '2026-03-02' }, [['AJ-V1', 'add', '1'], ['NO-EXISTE', 'add', '1']])));
  assert.deepEqual(r, { status: 400, body: { error: 'el producto "NO-EXISTE" no existe en el catálogo: el ajuste no puede tocar el inventario' } });
  assert.equal(q(`SELECT COUNT(*) || '/' || (SELECT COUNT(*) FROM stock_movement) || '/' || (SELECT COUNT(*) FROM acc_vaucher) FROM store_adjustment`), antes);
  // A partial code is not a product either.
  const p = await json(await postar('/adjustment/save', ajuste({ adjustment_date: '2026-03-02' }, [['AJ-V', 'add', '1']])));
  assert.equal(p.status, 400);
  const ultimo = Number(q(`SELECT MAX(CAST(SUBSTR(adjustment_no, 5) AS INTEGER)) FROM store_adjustment`));
  const ok = await json(await postar('/adjustment/save', ajuste({ adjustment_date: '2026-03-02', note: 'siguiente' }, [['AJ-0', 'add', '1']])));
  assert.equal(ok.body.adjustment_no, `ADJ-${ultimo + 1}`);
  // A product never purchased costs 0: stock moves, no voucher is written.
  assert.equal(q(`SELECT COUNT(*) FROM acc_vaucher WHERE referenceNo = '${ok.body.adjustment_no}'`), '0');
  assert.equal(stock('AJ-0'), 1);
});

test('revertir crea el ajuste inverso con fecha de hoy; un segundo reverso se rechaza (409)', async () => {
  const r = await json(await postar('/adjustment/save', ajuste({ adjustment_date: '2026-03-03', reference: 'rev' }, [['AJ-V2', 'add', '5'], ['AJ-V1', 'remove', '1']])));
  const no = r.body.adjustment_no;
  const id = q(`SELECT id FROM store_adjustment WHERE adjustment_no = '${no}'`);
  const antesV1 = stock('AJ-V1'), antesV2 = stock('AJ-V2');
  const respuesta = await postar('/adjustment/revert/' + id, {});
  const texto = await respuesta.text();
  const rev = { status: respuesta.status, body: JSON.parse(texto) };
  assert.equal(rev.status, 200, texto);
  // The answer's very text, members and their order included.
  assert.match(texto, /^\{"adjustment_no":"(ADJ-\d+)","msg":"Ajuste revertido con \1","redirect":"\/adjustment\/list","status":1\}$/);
  const hoy = q(`SELECT date('now', 'localtime')`);
  assert.equal(q(`SELECT CAST(date AS TEXT) || '|' || reference || '|' || note FROM store_adjustment WHERE adjustment_no = '${rev.body.adjustment_no}'`),
    `${hoy}|REVERTIR:${no}|Reversión del ajuste ${no}`);
  assert.equal(stock('AJ-V1'), antesV1 + 1);
  assert.equal(stock('AJ-V2'), antesV2 - 5);
  assert.deepEqual(await json(await postar('/adjustment/revert/' + id, {})), { status: 409, body: { error: `El ajuste ${no} ya fue revertido` } });
  assert.deepEqual(await json(await postar('/adjustment/revert/99999', {})), { status: 404, body: { error: 'Ajuste no encontrado (o ya está inactivo)' } });
  // Both stay listed.
  const lista = await json(await postar('/adjustment/list/data', { draw: '3', start: '0', length: '0', 'search[value]': 'rev' }));
  assert.equal(lista.body.draw, 3);
  assert.ok(lista.body.data.some((x) => x.adjustment_no === no) && lista.body.data.some((x) => x.adjustment_no === rev.body.adjustment_no));
});

test('un mes cerrado rechaza el ajuste que lleva comprobante; sin valor se escribe', async () => {
  q(`INSERT INTO acc_period_close (period, status) VALUES ('202502', 'closed')`);
  const antes = q(`SELECT COUNT(*) FROM store_adjustment`);
  const r = await json(await postar('/adjustment/save', ajuste({ adjustment_date: '2025-02-10' }, [['AJ-V1', 'add', '1']])));
  assert.equal(r.status, 409);
  assert.match(r.body.error, /el período 202502 está cerrado/);
  assert.equal(q(`SELECT COUNT(*) FROM store_adjustment`), antes);
  const cero = await json(await postar('/adjustment/save', ajuste({ adjustment_date: '2025-02-10' }, [['AJ-0', 'add', '1']])));
  assert.equal(cero.status, 200);
});

test('el formulario del ajuste rechaza entradas malas sin tocar la base', async () => {
  const casos = [
    [{}, 'Agregue al menos un producto'],
    [ajuste({}, [['AJ-V1', 'sumar', '1']]), 'Renglón 1: el tipo debe ser add (entrada) o remove (salida)'],
    [ajuste({}, [['AJ-V1', 'add', 'diez']]), 'Renglón 1: la cantidad no es un número'],
    [ajuste({}, [['AJ-V1', 'add', '1e400']]), 'Renglón 1: la cantidad no es un número'],
    [ajuste({}, [['AJ-V1', 'add', '999999999999']]), 'Renglón 1: la cantidad supera el máximo permitido'],
    [ajuste({}, [['AJ-V1', 'add', '1', '', '31/01/2027']]), 'Renglón 1: el vencimiento debe ser una fecha AAAA-MM-DD'],
    [ajuste({ adjustment_date: '2026-02-30' }, [['AJ-V1', 'add', '1']]), 'La fecha del ajuste debe ser una fecha AAAA-MM-DD'],
    [ajuste({}, [['', 'add', '1']]), 'Renglón 1: falta el producto'],
  ];
  for (const [form, error] of casos) {
    const antes = q(`SELECT COUNT(*) || '/' || (SELECT COUNT(*) FROM stock_movement) FROM store_adjustment`);
    assert.deepEqual(await json(await postar('/adjustment/save', form)), { status: 400, body: { error } });
    assert.equal(q(`SELECT COUNT(*) || '/' || (SELECT COUNT(*) FROM stock_movement) FROM store_adjustment`), antes);
  }
  await probarEntradasMalas(master, srv.dir, {
    ruta: '/adjustment/save', forma: 'form', numericos: ['quantity'],
    valido: { product_id: 'AJ-V1' },
    opcionales: { quantity: '1', adjust_type: 'add', batch_id: '', expiry_date: '', reason: '', warehouse_id: 'WH-MAIN',
      reference: '', note: '', adjustment_date: '2026-04-01' },
  });
});

test('las pantallas de ajustes se abren; un ajuste desconocido da 404 en texto', async () => {
  for (const ruta of ['/adjustment/list', '/adjustment/new', '/adjustment/details/' + q(`SELECT MIN(id) FROM store_adjustment`)]) {
    const r = await master.fetch(ruta);
    assert.equal(r.status, 200, ruta);
  }
  const r = await master.fetch('/adjustment/details/99999');
  assert.equal(r.status, 404);
  assert.equal((await r.text()).trim(), 'Ajuste no encontrado');
});

test('el kárdex valora los movimientos del producto y el libro de todos da un bloque por producto', async () => {
  const uno = await (await master.fetch('/reports/kardex/data?product_id=AJ-V1')).json();
  assert.equal(uno.product, 'Producto AJ-V1');
  assert.ok(uno.data.length >= 2);
  // The book's final quantity is the stock of the product.
  assert.equal(uno.final_qty, stock('AJ-V1'));
  const todos = await (await master.fetch('/reports/kardex/data?product_id=0')).json();
  assert.deepEqual(todos.data, []);
  const bloque = todos.blocks.find((b) => b.ProductID === 'AJ-V1');
  assert.equal(bloque.FinalQty, uno.final_qty);
  assert.equal(bloque.Raws, null);
  assert.ok(!todos.blocks.some((b) => b.ProductID === 'AJ-S1'), 'a service has no movements, so no block');
  const r = await master.fetch('/kardex');
  assert.equal(r.status, 301);
  assert.equal(r.headers.get('location'), '/reports/kardex');
  for (const ruta of ['/reports/kardex', '/reports/kardex?product_id=AJ-V1&from=2026-01-01&to=2026-12-31',
    '/reports/kardex/print', '/reports/kardex/print?product_id=AJ-V1', '/reports/kardex/products?term=AJ']) {
    assert.equal((await master.fetch(ruta)).status, 200, ruta);
  }
  const hits = await (await master.fetch('/reports/kardex/products?term=AJ-V')).json();
  assert.deepEqual(hits.map((h) => h.id).sort(), ['AJ-V1', 'AJ-V2']);
});

test('el libro de control de inventario cuadra con el stock y abre sus páginas', async () => {
  const libro = await (await master.fetch('/reports/inventory-control/data')).json();
  const v1 = libro.find((l) => l.product_id === 'AJ-V1');
  assert.equal(v1.stock, stock('AJ-V1'));
  assert.equal(v1.stock, Math.round((v1.entries - v1.exits + v1.adjustments) * 100) / 100);
  assert.ok(!libro.some((l) => l.product_id === 'AJ-S1'), 'a service is not in the book');
  for (const ruta of ['/reports/inventory-control', '/reports/inventory-control/print']) {
    assert.equal((await master.fetch(ruta)).status, 200, ruta);
  }
});
