// Purchases whose figures must hold together, against the real binary:
// header amounts reconciled with the lines and the payments, cents at save,
// the day's exchange rate (or none), negative costs, the product's VAT rate,
// the same supplier document entered with and without the RIF, a payment
// from a bank's account in that bank's book, one submission saved once,
// suppliers with ledger lines, and what the inbox accepts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { sembrarCompras, subir } from './purchase-support.mjs';

let srv, admin;
const q = (sql) => sqlite(srv.dir, sql);
before(async () => {
  srv = await startServer();
  sembrarCompras(srv.dir);
  q(`UPDATE web_setting SET is_autoapprove_v = 1; UPDATE product_information SET product_vat = 16 WHERE product_id = 'P3';`);
  admin = await entrar(srv.url, 'admin', 'tovik482');
});
after(async () => { await srv?.stop(); });

async function post(ruta, pares) {
  const r = await admin.fetch(ruta, { method: 'POST', headers: { 'x-csrf-token': admin.cookies.get('kovra_csrf'),
    'content-type': 'application/x-www-form-urlencoded' }, body: new URLSearchParams(pares).toString() });
  const texto = await r.text();
  return { status: r.status, texto, json: JSON.parse(texto) };
}
// A purchase form: header figures as given (computed from the lines when
// left out), lines [product, qty, rate].
function formulario(chalan, renglones, cab = {}, extra = []) {
  const suma = renglones.reduce((s, [, c, p]) => s + c * p, 0);
  const total = cab.total ?? suma.toFixed(2);
  const f = [['supplier_id', '5'], ['chalan_no', chalan], ['document_kind', cab.kind ?? 'nota_entrega'],
    ['grand_total_price', String(total)], ['paid_amount', String(cab.paid ?? '0')], ['due_amount', String(cab.due ?? total)],
    ['total_vat_amnt', String(cab.vat ?? '0')], ['discount', String(cab.discount ?? '0')], ...extra];
  for (const [prod, cant, precio, tot] of renglones)
    f.push(['product_id', prod], ['product_quantity', String(cant)], ['product_rate', String(precio)],
      ['total_price', tot ?? (cant * precio).toFixed(2)]);
  return f;
}
const cuenta = (sql) => Number(q(sql));

test('las cifras de la cabecera tienen que cuadrar con los renglones, los pagos y el saldo', async () => {
  const antes = cuenta('SELECT COUNT(*) FROM product_purchase');
  const malos = [
    ['pagado y debe, cada uno el total', { total: 100, paid: 100, due: 100 }, [], /Pagado \(100,00\) más por pagar \(100,00\)/],
    ['pagado 30 y nada por pagar', { total: 100, paid: 30, due: 0 }, [], /Pagado \(30,00\) más por pagar \(0,00\)/],
    ['el total no es la suma de los renglones', { total: 200, due: 200 }, [], /renglones menos el descuento suman 100.00/],
    ['los pagos no suman el pagado', { total: 100, paid: 100, due: 0 },
      [['multipaytype', '1'], ['pamount_by_method', '60']], /pagos de la compra suman 60,00/],
  ];
  for (const [nombre, cab, extra, error] of malos) {
    const r = await post('/purchase/save', formulario(`CUA-${nombre}`, [['P1', 10, 10]], cab, extra));
    assert.equal(r.status, 400, nombre);
    assert.match(r.json.error, error, nombre);
  }
  assert.equal(cuenta('SELECT COUNT(*) FROM product_purchase'), antes);
  // The purchase's own discount and VAT are part of the identity; a cent of
  // difference passes. Inventory is debited with the base only (total less
  // VAT), never with paid + due; a delivery note gives no VAT credit, so its
  // VAT is part of what the goods cost.
  for (const [kind, inventario, credito] of [['factura', '90.01', '16.00'], ['nota_entrega', '106.01', '0.00']]) {
    const bien = await post('/purchase/save', formulario(`CUA-OK-${kind}`, [['P1', 10, 10]],
      { total: '106.01', vat: '16', discount: '10', paid: '50', due: '56.01', kind }, [['multipaytype', '1'], ['pamount_by_method', '50']]));
    assert.equal(bien.status, 200, bien.texto);
    const id = bien.json.purchase_id;
    assert.equal(q(`SELECT printf('%.2f', SUM(Debit)) FROM acc_transaction WHERE referenceNo = '${id}' AND COAID = '1020401'`), inventario, kind);
    const iva = q(`SELECT printf('%.2f', SUM(Debit)) FROM acc_transaction WHERE referenceNo = '${id}' AND COAID = (SELECT purchase_vat_code FROM acc_predefine_account ORDER BY id LIMIT 1)`);
    assert.equal(iva, credito, `${kind}: input VAT`);
  }
});

test('centavos al guardar, costo unitario con su precisión; costo negativo rechazado', async () => {
  const r = await post('/purchase/save', formulario('CENT-1', [['P1', 1, '100.005', '100.005']], { total: '100.005', due: '100.005' }));
  assert.equal(r.status, 200, r.texto);
  const id = r.json.purchase_id;
  assert.equal(q(`SELECT grand_total_amount || '|' || due_amount FROM product_purchase WHERE purchase_id = ${id}`), '100.01|100.01');
  assert.equal(q(`SELECT total_amount FROM product_purchase_details WHERE purchase_id = ${id}`), '100.01');
  assert.equal(q(`SELECT printf('%.2f', SUM(Credit)) FROM acc_transaction WHERE referenceNo = '${id}' AND COAID = '1020401'`), '0.00');
  const neg = await post('/purchase/save', formulario('NEG-1', [['P1', 2, '-5', '10']], { total: 10, due: 10 }));
  assert.equal(neg.status, 400);
  assert.match(neg.json.error, /costo unitario negativo/);
  assert.equal(cuenta("SELECT COUNT(*) FROM product_purchase WHERE chalan_no = 'NEG-1'"), 0);
});

test('la tasa del día de la compra, o ninguna: nunca una tasa inventada de 1', async () => {
  q(`INSERT INTO exchange_rate (date, currency, rate_bcv, source, created_at) VALUES ('2026-03-02', 'USD', 36.5, 'manual', '2026-03-02 08:00:00')`);
  const con = await post('/purchase/save', formulario('TASA-1', [['P1', 100, 10]], {}, [['purchase_date', '2026-03-02']]));
  assert.equal(con.status, 200, con.texto);
  assert.equal(q(`SELECT exchange_rate || '|' || total_amount_usd FROM product_purchase WHERE purchase_id = ${con.json.purchase_id}`), '36.5|27.4');
  const sin = await post('/purchase/save', formulario('TASA-2', [['P1', 100, 10]], {}, [['purchase_date', '2025-01-02']]));
  assert.equal(sin.status, 200, sin.texto);
  assert.equal(q(`SELECT exchange_rate || '|' || total_amount_usd FROM product_purchase WHERE purchase_id = ${sin.json.purchase_id}`), '0|0');
});

test('el IVA del producto llega al renglón cuando el renglón no trae el suyo', async () => {
  const f = formulario('IVA-P', [['P3', 1, 20]]);
  const r = await post('/purchase/save', f);
  assert.equal(r.status, 200, r.texto);
  assert.equal(q(`SELECT vat_amnt_per FROM product_purchase_details WHERE purchase_id = ${r.json.purchase_id}`), '16');
  const dicho = await post('/purchase/save', [...formulario('IVA-Q', [['P3', 1, 20]]), ['vatpercent', '8']]);
  assert.equal(q(`SELECT vat_amnt_per FROM product_purchase_details WHERE purchase_id = ${dicho.json.purchase_id}`), '8');
  const pick = await (await admin.fetch('/product/picker?term=P3')).json();
  assert.equal(pick.products.find((p) => p.product_id === 'P3').product_vat, 16);
});

test('el mismo documento del proveedor con y sin RIF se guarda una sola vez', async () => {
  const a = await post('/purchase/save', formulario('A-777', [['P2', 1, 12]], {}, [['control_no', '00-7777'], ['supplier_rif', 'J-30123456-7']]));
  assert.equal(a.status, 200, a.texto);
  const b = await post('/purchase/save', formulario('A 777', [['P2', 1, 12]], {}, [['control_no', '']]));
  assert.equal(b.json.duplicate, true, b.texto);
  assert.equal(b.json.purchase_id, a.json.purchase_id);
  // Another kind of document with the same number is another document.
  const c = await post('/purchase/save', [...formulario('A-777', [['P2', 1, 12]]).filter(([k]) => k !== 'document_kind'), ['document_kind', 'orden']]);
  assert.equal(c.status, 200);
  assert.notEqual(c.json.duplicate, true, c.texto);
  const pre = await post('/purchase/dup-check', formulario('A.777', [['P2', 5, 1]]));
  assert.equal(pre.json.duplicate, true);
});

test('una compra pagada desde un banco escribe su salida en el libro del banco', async () => {
  const b = await post('/bank/save', { bank_name: 'Banco Compras', ac_number: '0105-9', opening_balance: '0' });
  assert.equal(b.status, 200, b.texto);
  const banco = q("SELECT bank_id FROM bank_information WHERE bank_name = 'Banco Compras'");
  const head = q(`SELECT HeadCode FROM acc_coa WHERE bank_id = '${banco}'`);
  q(`INSERT INTO payment_method (id, code, name, coa_id, is_active) VALUES (77, 'TRC', 'Transferencia Compras', ${head}, 1)`);
  const r = await post('/purchase/save', formulario('BCO-1', [['P1', 5, 10]], { paid: 30, due: 20 },
    [['multipaytype', '77'], ['pamount_by_method', '30']]));
  assert.equal(r.status, 200, r.texto);
  assert.equal(q(`SELECT transaction_type || '|' || amount FROM bank_transaction WHERE bank_id = '${banco}'`), 'withdraw|30');
  assert.equal(q(`SELECT printf('%.2f', COALESCE(SUM(Debit - Credit), 0)) FROM acc_transaction WHERE COAID = '${head}'`), '-30.00');
});

test('un envío, un documento: el mismo valor de una vez responde lo mismo; sin él, como siempre', async () => {
  const f = formulario('UNA-1', [['P2', 2, 12]]);
  const r1 = await post('/purchase/save', [...f, ['form_unavez', 'v-1']]);
  const r2 = await post('/purchase/save', [...f, ['form_unavez', 'v-1']]);
  assert.equal(r1.status, 200, r1.texto);
  assert.deepEqual(r2.json, { ...r1.json, duplicado: true });
  assert.equal(cuenta("SELECT COUNT(*) FROM product_purchase WHERE chalan_no = 'UNA-1'"), 1);
  // A fresh value runs the save again: the same document is then refused
  // by its fingerprint, as without the value.
  const r3 = await post('/purchase/save', [...f, ['form_unavez', 'v-2']]);
  assert.equal(r3.json.duplicate, true);
  const r4 = await post('/purchase/save', f);
  assert.equal(r4.json.duplicate, true);
  assert.equal(cuenta("SELECT COUNT(*) FROM product_purchase WHERE chalan_no = 'UNA-1'"), 1);
});

test('proveedores: no se borra uno con movimientos; editar uno que no existe es 404', async () => {
  assert.equal((await post('/supplier/save', { supplier_name: 'Con Saldo' })).status, 200);
  const id = q("SELECT supplier_id FROM supplier_information WHERE supplier_name = 'Con Saldo'");
  const ap = await post(`/supplier/previous-balance/${id}`, { balance: '500' });
  assert.equal(ap.status, 200, ap.texto);
  const d = await post(`/supplier/delete/${id}`, {});
  assert.equal(d.status, 400, d.texto);
  assert.match(d.json.error, /tiene movimientos/);
  assert.equal(cuenta(`SELECT COUNT(*) FROM supplier_information WHERE supplier_id = ${id}`), 1);
  const e = await post('/supplier/save', { supplier_id: '99999', supplier_name: 'Fantasma' });
  assert.equal(e.status, 404);
  assert.equal(e.json.error, 'Proveedor no encontrado');
  assert.equal(cuenta("SELECT COUNT(*) FROM supplier_information WHERE supplier_name = 'Fantasma'"), 0);
});

test('el buzón acepta sólo lo que el formulario nombra, por su contenido; el total con IVA es el total', async () => {
  const svg = '<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>';
  const antes = cuenta('SELECT COUNT(*) FROM purchase_inbox');
  for (const [nombre, tipo, datos] of [['dibujo.svg', 'image/svg+xml', svg], ['factura.xml', 'text/xml', svg],
    ['foto.png', 'image/png', 'GIF89a....'], ['nota.pdf', 'application/pdf', 'no soy un pdf']]) {
    const r = await subir(admin, '/purchase/inbox', { nombre, tipo, datos });
    assert.equal(r.status, 400, nombre);
    assert.match(r.json.error, /Solo se reciben archivos XML, PDF o imágenes/);
  }
  assert.equal(cuenta('SELECT COUNT(*) FROM purchase_inbox'), antes);
  const xml = `<?xml version="1.0"?><Factura><RIF>J-30123456-7</RIF><NumeroFactura>F-1</NumeroFactura>
    <MontoIVA>16.00</MontoIVA><MontoTotalConIVA>116.00</MontoTotalConIVA></Factura>`;
  const r = await subir(admin, '/purchase/inbox', { nombre: 'factura.xml', tipo: 'text/xml', datos: xml });
  assert.equal(r.status, 200, r.texto);
  assert.equal(q("SELECT total || '|' || iva || '|' || mime FROM purchase_inbox ORDER BY id DESC LIMIT 1"), '116|16|application/xml');
});

// The purchase form's figures come from the purchase's own working: what
// POST /purchase/cifras answers for what the clerk typed is what the save
// then stores, on cases where the lines' rounded VAT and each rate's VAT on
// its base differ, with the product's rate, a discount and a payment; a
// document the save would refuse is answered with that refusal.
test('las cifras del formulario de compra son las que la compra guarda', async () => {
  const tecleado = (chalan, renglones, extra = []) => [['supplier_id', '5'], ['chalan_no', chalan], ['document_kind', 'factura'],
    ...renglones.flatMap(([p, c, precio, iva]) => [['product_id', p], ['product_quantity', c], ['product_rate', precio],
      ['vatpercent', iva ?? '']]), ...extra];
  const casos = [
    ['five lines of 1 × 1,03 at 16 %', tecleado('CIF-1', Array(5).fill(['P1', '1', '1,03', '16'])), { iva: 0.82, total: 5.97 }],
    ['30 × 0,03 and 20 × 1,03 at 16 %', tecleado('CIF-2', [['P1', '30', '0,03', '16'], ['P2', '20', '1,03', '16']]), { iva: 3.44, total: 24.94 }],
    // P3 carries 16 % in the catalogue: a line without a rate takes it.
    ['the product\'s rate, 8 % and exempt, a discount and a payment', tecleado('CIF-3', [['P3', '3', '1,01'], ['P1', '1', '2,05', '8'],
      ['P2', '2', '1,50', '0']], [['discount', '0,50'], ['multipaytype', '1'], ['pamount_by_method', '2']]), { iva: 0.64, total: 8.22 }],
  ];
  for (const [nombre, f, esperado] of casos) {
    const c = (await post('/purchase/cifras', f)).json;
    assert.equal(c.status, 1, `${nombre}: ${JSON.stringify(c)}`);
    assert.deepEqual([c.total_iva, c.total], [esperado.iva, esperado.total], nombre);
    // The page posts the figures it shows.
    const mostrado = [...f, ['total_vat_amnt', String(c.total_iva)], ['grand_total_price', String(c.total)],
      ['paid_amount', String(c.pagado)], ['due_amount', String(c.pendiente)], ['total_discount', String(c.total_descuento)]];
    const r = await post('/purchase/save', mostrado);
    assert.equal(r.status, 200, `${nombre}: ${r.texto}`);
    assert.equal(q(`SELECT grand_total_amount || '|' || total_vat_amnt || '|' || paid_amount || '|' || due_amount FROM product_purchase WHERE purchase_id = ${r.json.purchase_id}`),
      [c.total, c.iva_por_tasa.reduce((s, t) => s + t.iva, 0).toFixed(2) * 1, c.pagado, c.pendiente].join('|'), nombre);
    assert.deepEqual(q(`SELECT group_concat(vat_amnt, ' ') FROM (SELECT vat_amnt FROM product_purchase_details WHERE purchase_id = ${r.json.purchase_id} ORDER BY id)`).split(' ').map(Number),
      c.lineas.map((l) => l.iva), nombre);
  }
  // What the save would refuse: a dollar purchase on a day without a rate,
  // figures that do not agree.
  const sinTasa = (await post('/purchase/cifras', tecleado('CIF-4', [['P1', '1', '10', '16']], [['currency_code', 'USD'], ['purchase_date', '2001-01-01']]))).json;
  assert.deepEqual([sinTasa.status, sinTasa.estado], [0, 409]);
  assert.match(sinTasa.error, /No hay tasa de cambio del día 01\/01\/2001: registre la tasa antes de comprar en USD$/);
  const descuadre = (await post('/purchase/cifras', tecleado('CIF-5', [['P1', '1', '10', '16']], [['grand_total_price', '12']]))).json;
  assert.equal(descuadre.status, 0);
  assert.match(descuadre.error, /no cuadran/);
});
