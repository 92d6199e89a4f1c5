// The analyst chat page against the fake AI gateway: the summaries of a
// seeded month (checked against a recomputation of the same rows), the
// prompt they build, the chart and table of the answer, its report types;
// and the month's AI cost voucher: balanced, posted once, never into a
// closed month.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { BIN, startServer, sqlite, tempDir } from './harness.mjs';
import { entrarComo, enviar } from './crash.mjs';
import { probarEntradasMalas } from './bad-input.mjs';
import { certificadoLocal, startFakeGateway, startFakeDoH } from './fakes/pasarela_ia.mjs';

let srv, c, gw, cf, gg, certs, dirCerts;
const fila = (sql) => sqlite(srv.dir, sql);
const r2 = (x) => Math.sign(x) * Math.round(Math.abs(x) * 100 + Number.EPSILON) / 100;

async function post(path, form) {
  const r = await enviar(c, { path, form });
  return { http: r.status, ...(await r.json()) };
}
const guardarClave = (caso) => post('/ai/settings/save', { api_key: `sk-prueba-${caso}` });
const analizar = (pares) => post('/ai/analyze', pares);

// ---------------------------------------------------------------- the seeded month (March 2026)
const clientes = [[101, 'ACME'], [102, 'Beta']];
const productos = [[1, 'P1', 'Harina', 'H-1', 10], [2, 'P2', 'Arroz', null, 5]];
// id, number, customer, date, status, total; lines: [product, qty, total]
const facturas = [
  [1, 1001, 101, '2026-03-05', 1, 150, [['P1', 10, 100], ['P2', 10, 50]]],
  [2, 1002, 102, '2026-03-05 14:00:00', 1, 60, [['P1', 6, 60]]],
  [3, 1003, 101, '2026-03-20', 0, 30, [['P2', 6, 30]]], // a draft: in the summary, not in the table
  [4, 1004, 101, '2026-04-01', 1, 10, [['P1', 1, 10]]], // after the range
];
// id, number, date, status, total; lines: [product, qty, rate, total]
const compras = [
  [1, 5001, '2026-03-10', 1, 80, [['P1', 8, 10, 80]]],
  [2, 5002, '2026-03-11', 0, 999, [['P2', 1, 999, 999]]], // not recorded: left out
];
// id, kind (1 customer, 2 supplier), date, party, amount
const devoluciones = [
  ['R1', 1, '2026-03-15', 101, 20],
  ['R2', 1, '2026-03-31 10:00:00', 101, 7], // a time on the last day: after "2026-03-31" as text
  ['R3', 2, '2026-03-16', 1, 12],
];

function sembrar() {
  const sql = [];
  for (const [id, n] of clientes) sql.push(`INSERT INTO customer_information (customer_id, customer_name, address2, status) VALUES (${id}, '${n}', '', 1);`);
  sql.push("INSERT INTO supplier_information (supplier_id, supplier_name, address2, status) VALUES (1, 'Molinos', '', 1);");
  for (const [id, code, n, model, price] of productos)
    sql.push(`INSERT INTO product_information (id, product_id, product_name, product_model, price, status) VALUES (${id}, '${code}', '${n}', ${model ? `'${model}'` : 'NULL'}, ${price}, 1);`);
  for (const [id, num, cli, fecha, st, total, lineas] of facturas) {
    sql.push(`INSERT INTO invoice (id, invoice_id, customer_id, date, total_amount, invoice, sales_by, invoice_details, status, payment_type) VALUES (${id}, ${num}, ${cli}, '${fecha}', ${total}, ${num}, '1', '', ${st}, 1);`);
    lineas.forEach(([p, q, t], i) => sql.push(`INSERT INTO invoice_details (invoice_details_id, invoice_id, product_id, quantity, total_price, status) VALUES ('${id}-${i}', '${id}', '${p}', ${q}, ${t}, 1);`));
  }
  for (const [id, num, fecha, st, total, lineas] of compras) {
    sql.push(`INSERT INTO product_purchase (id, purchase_id, chalan_no, supplier_id, purchase_date, grand_total_amount, status, payment_type) VALUES (${id}, ${num}, 'F-${num}', 1, '${fecha}', ${total}, ${st}, 1);`);
    for (const [p, q, rate, t] of lineas) sql.push(`INSERT INTO product_purchase_details (purchase_id, product_id, quantity, rate, total_amount, status) VALUES (${num}, '${p}', ${q}, ${rate}, ${t}, 1);`);
  }
  for (const [id, kind, fecha, parte, monto] of devoluciones)
    sql.push(`INSERT INTO product_return (return_id, product_id, invoice_id, date_purchase, date_return, byy_qty, ret_qty, customer_id, supplier_id, deduction, net_total_amount, reason, usablity) VALUES ('${id}', 'P1', '1', '2026-03-01', '${fecha}', 1, 1, '${kind === 1 ? parte : ''}', '${kind === 2 ? parte : ''}', 0, ${monto}, 'x', ${kind});`);
  // Eight units of Harina came in with the purchase.
  sql.push("INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, reference_type, reference_id, date, is_posted, posted_at, created_at) VALUES ('purchase', 1, 'WH-MAIN', 8, 'purchase', 1, '2026-03-10', 1, '', '');");
  fila(sql.join('\n'));
}

// The same rules, recomputed from the arrays above for a range.
function esperado(desde, hasta) {
  const dia = (f) => f.slice(0, 10);
  const enRango = (f) => dia(f) >= desde && dia(f) <= hasta;
  const series = { sales: {}, purchases: {}, stock: {}, sales_return: {}, supplier_return: {} };
  const sumar = (s, k, v) => { series[s][k] = (series[s][k] || 0) + v; };
  const filas = [];
  for (const [, num, , fecha, st, total, lineas] of facturas) {
    if (!enRango(fecha)) continue;
    for (const [, , t] of lineas) sumar('sales', dia(fecha), t); // every status
    if (st === 1) filas.push([dia(fecha), 'Venta', total.toFixed(2), String(num)]);
  }
  for (const [, num, fecha, st, total, lineas] of compras) {
    if (st !== 1 || !enRango(fecha)) continue;
    for (const [, , , t] of lineas) sumar('purchases', dia(fecha), t);
    filas.push([dia(fecha), 'Compra', total.toFixed(2), String(num)]);
  }
  for (const [id, kind, fecha, , monto] of devoluciones) {
    if (!(fecha >= desde && fecha <= hasta)) continue; // compared as text
    sumar(kind === 1 ? 'sales_return' : 'supplier_return', fecha, monto);
    filas.push([fecha, kind === 1 ? 'Devolución Venta' : 'Devolución Compra', monto.toFixed(2), id]);
  }
  series.stock[hasta] = 8;
  const labels = [...new Set(Object.values(series).flatMap((s) => Object.keys(s)))].sort();
  const chart = { labels };
  for (const [k, s] of Object.entries(series)) chart[k] = labels.map((l) => s[l] || 0);
  filas.sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
  return { chart, filas };
}

before(async () => {
  dirCerts = tempDir('kovra2-analista-');
  certs = certificadoLocal(dirCerts);
  gw = await startFakeGateway(certs);
  cf = await startFakeDoH(certs, 'cloudflare');
  gg = await startFakeDoH(certs, 'google');
  srv = await startServer({ bin: BIN, env: {
    KOVRA2_CA_FILE: certs.cert, KOVRA2_AI_URL: gw.url,
    KOVRA2_DOH_CLOUDFLARE: cf.plantilla, KOVRA2_DOH_GOOGLE: gg.plantilla,
  } });
  c = await entrarComo(srv.url);
  sembrar();
});
after(async () => {
  await srv?.stop(); await gw?.close(); await cf?.close(); await gg?.close();
  if (dirCerts) rmSync(dirCerts, { recursive: true, force: true });
});

test('report types: seeded names, add and delete by exact name', async () => {
  const nombres = async () => (await (await c.fetch('/ai/report-types')).json()).map((t) => t.name);
  assert.deepEqual(await nombres(), ['chart', 'purchase', 'sales', 'sales_return', 'stock', 'supplier_return', 'table_summary']);
  assert.deepEqual(await post('/ai/report-types/add', { name: ' chart ' }), { http: 400, status: 'error', message: 'Ese tipo de reporte ya existe' });
  assert.deepEqual(await post('/ai/report-types/add', { name: '  ' }), { http: 400, status: 'error', message: 'El nombre es obligatorio' });
  assert.deepEqual(await post('/ai/report-types/add', { name: 'Chart' }), { http: 200, status: 'success' });
  assert.deepEqual(await post('/ai/report-types/delete', { name: 'Chart' }), { http: 200, status: 'success' });
  assert.deepEqual(await post('/ai/report-types/delete', { name: 'Chart' }), { http: 404, status: 'error', message: 'No se encontró el tipo de reporte' });
  assert.deepEqual(await post('/ai/report-types/delete', { name: '' }), { http: 400, status: 'error', message: 'No se especificó el tipo de reporte' });
  await probarEntradasMalas(c, srv.dir, { ruta: '/ai/report-types/add', forma: 'form', valido: { name: 'chart' } });
  await probarEntradasMalas(c, srv.dir, { ruta: '/ai/report-types/delete', forma: 'form', valido: { name: 'no-existe' } });
  assert.equal(fila('SELECT COUNT(*) FROM ai_report_types'), '7');
  // The AI permission rows sit under module 18 and leave the first-start
  // seed's own module and sub-module numbers to it.
  assert.equal(fila("SELECT group_concat(id || ':' || name, ' ') FROM (SELECT * FROM module WHERE id IN (1, 18) ORDER BY id)"), '1:invoice 18:ai');
  assert.equal(fila("SELECT group_concat(mid || ':' || directory, ' ') FROM (SELECT * FROM sub_module WHERE id IN (1, 2) OR directory IN ('ai_settings', 'ai_business_analyst_report') ORDER BY id)"),
    '1:new_invoice 1:manage_invoice 18:ai_settings 18:ai_business_analyst_report');
});

test('the analyst needs a provider and a valid range', async () => {
  assert.deepEqual(await analizar({}), { http: 503, status: 'error',
    message: 'No hay API key de Pralune configurada. Vaya a Configuración IA y guarde la clave de su plan.' });
  await guardarClave('analista');
  for (const [desde, hasta] of [['2026-3-01', '2026-03-31'], ['2026-02-30', '2026-03-31'], ['2026-03-01', 'ayer']])
    assert.deepEqual(await analizar({ date_from: desde, date_to: hasta }),
      { http: 400, status: 'error', message: 'Rango de fechas inválido (use AAAA-MM-DD)' }, `${desde}..${hasta}`);
  const pagina = await (await c.fetch('/ai/chat')).text();
  // Spanish throughout, addressed as "usted".
  assert.match(pagina, /<title>[^<]*Analista de negocio/);
  assert.doesNotMatch(pagina, /AI Business Analyst|Generate a|sales, purchase|API key/);
  assert.match(pagina, /Proveedor activo: Pralune · PRALUNE/);
});

test('the answer comes from the summaries of the seeded month, which match a recomputation', async () => {
  await guardarClave('analista');
  gw.pedidos.length = 0;
  const usosAntes = Number(fila('SELECT COUNT(*) FROM ai_usage'));
  // Every kind, both switches, repeated and mixed-case names, the range reversed.
  const r = await analizar([...['SALES', ' sales ', 'purchase', 'stock', 'sales_return', 'supplier_return', 'chart'].map((t) => ['report_type[]', t]),
    ['report_type', 'table_summary'], ['date_from', '2026-03-31'], ['date_to', '2026-03-01'], ['user_input', '¿Cómo vamos?']]);
  assert.equal(r.http, 200);
  assert.deepEqual(Object.keys(r).sort(), ['chart_data', 'http', 'response', 'status', 'table_data']);
  assert.equal(r.response, '**Ventas estables**');
  const { chart, filas } = esperado('2026-03-01', '2026-03-31');
  // The model's empty chart and header-less table give way to the computed ones.
  assert.deepEqual(r.chart_data, chart);
  assert.deepEqual(r.table_data, { headers: ['Fecha', 'Tipo', 'Monto', 'Referencia'], rows: filas });
  assert.deepEqual(chart.labels, ['2026-03-05', '2026-03-10', '2026-03-15', '2026-03-16', '2026-03-20', '2026-03-31']);
  assert.deepEqual(chart.sales, [210, 0, 0, 0, 30, 0]); // 100 + 50 + 60, and the draft of the 20th

  // One request, the summaries in the prompt in their fixed order.
  assert.equal(gw.pedidos.length, 1);
  const [sistema, usuario] = gw.pedidos[0].body.messages;
  assert.equal(sistema.content, 'You are a business analyst.');
  const p = usuario.content;
  assert.ok(p.startsWith('You are a business analyst. Analyze the following business data'));
  assert.ok(p.includes('Use exactly these labels for chart_data (ascending order): ["2026-03-05","2026-03-10","2026-03-15","2026-03-16","2026-03-20","2026-03-31"]\n'));
  assert.ok(p.includes('\n\n¿Cómo vamos?\n\n📊 **Resumen de Ventas** (2026-03-01 al 2026-03-31):\n'));
  for (const linea of [
    'Fecha: 2026-03-05, Facturas: 1, Cliente: ACME, Producto: Harina, Cantidad: 10.00, Monto: 100.00 Bs.',
    'Fecha: 2026-03-05, Facturas: 1, Cliente: Beta, Producto: Harina, Cantidad: 6.00, Monto: 60.00 Bs.',
    'Fecha: 2026-03-20, Facturas: 1, Cliente: ACME, Producto: Arroz, Cantidad: 6.00, Monto: 30.00 Bs.',
    'Fecha: 2026-03-10, Compras: 1, Producto: Harina, Cantidad: 8.00, Costo: 80.00 Bs.',
    'Producto: Harina (H-1), Existencia: 8.00, Precio compra: 10.00 Bs., Precio venta: 10 Bs.',
    'Producto: Arroz (), Existencia: 0.00, Precio compra: 999.00 Bs., Precio venta: 5 Bs.',
    '↩️ **Resumen de Devoluciones de Ventas** (2026-03-01 al 2026-03-31):\nFecha: 2026-03-15, Cliente: ACME, Monto devuelto: 20.00 Bs.\n\n',
    '↩️ **Resumen de Devoluciones de Compras** (2026-03-01 al 2026-03-31):\nFecha: 2026-03-16, Proveedor: Molinos, Monto devuelto: 12.00 Bs.\n\n',
    '✅ Tabla solicitada: responde además con table_data',
  ]) assert.ok(p.includes(linea + (linea.endsWith('\n\n') || linea.startsWith('✅') ? '' : '\n')), linea);
  assert.ok(!p.includes('5002') && !p.includes('Note: no report type'));
  const orden = ['Resumen de Ventas', 'Resumen de Compras', 'Resumen de Inventario', 'Devoluciones de Ventas', 'Devoluciones de Compras'].map((t) => p.indexOf(t));
  assert.deepEqual([...orden].sort((a, b) => a - b), orden);

  // Metered once under the analyst's source.
  assert.equal(Number(fila('SELECT COUNT(*) FROM ai_usage')), usosAntes + 1);
  assert.equal(fila('SELECT source, agent_id, ok, prompt_tokens, completion_tokens FROM ai_usage ORDER BY id DESC LIMIT 1'), 'informe|0|1|900|40');
});

test('defaults, a reply that is not JSON, and a failed call', async () => {
  // Nothing chosen: the three default summaries, the note, no chart or table.
  await guardarClave('texto');
  gw.pedidos.length = 0;
  let r = await analizar({ date_from: '2026-04-01', date_to: '2026-04-30' });
  assert.deepEqual(r, { http: 200, status: 'success', response: 'Ventas al día.', chart_data: null, table_data: null });
  let p = gw.pedidos[0].body.messages[1].content;
  assert.ok(p.includes('No chart or table is required, only the response field with markdown insights.\n\n\n\n'), 'empty question');
  assert.ok(p.includes('Resumen de Ventas') && p.includes('Resumen de Compras') && p.includes('Resumen de Inventario'));
  assert.ok(p.includes('No purchase data found.\n\n'));
  assert.ok(p.endsWith('Note: no report type was selected, so a default sales/purchase/stock summary is included.\n\n'));
  assert.ok(!p.includes('Devoluciones'));

  // Only the chart switch: the defaults without the note; the stock label is the end date.
  gw.pedidos.length = 0;
  r = await analizar([['report_type[]', 'chart'], ['date_from', '2026-04-01'], ['date_to', '2026-04-30']]);
  assert.deepEqual(r.chart_data.labels, ['2026-04-01', '2026-04-30']);
  assert.deepEqual([r.chart_data.sales, r.chart_data.stock], [[10, 0], [0, 8]]);
  assert.ok(!gw.pedidos[0].body.messages[1].content.includes('Note: no report type'));

  // The gateway refuses: 502 with its text, and the call is still metered.
  await guardarClave('401');
  const antes = Number(fila("SELECT COUNT(*) FROM ai_usage WHERE source = 'informe' AND ok = 0"));
  r = await analizar({ user_input: 'x' });
  assert.deepEqual(r, { http: 502, status: 'error', message: 'El proveedor "Pralune" devolvió un error (HTTP 401): clave de API inválida' });
  assert.equal(Number(fila("SELECT COUNT(*) FROM ai_usage WHERE source = 'informe' AND ok = 0")), antes + 1);
});

// ---------------------------------------------------------------- the monthly AI cost voucher

function usar(dia, agente, usd) {
  fila(`INSERT INTO ai_usage (provider_id, vendor, model, agent_id, source, prompt_tokens, completion_tokens, total_tokens, requests, estimated_cost_usd, ok, created_at, created_day)
        VALUES (1, 'openai', 'gpt-4o', ${agente}, 'agente', 100, 50, 150, 1, ${usd}, 1, '${dia} 10:00:00', '${dia}');`);
}
const asientos = (mes) => fila(`SELECT COUNT(*) || '|' || COUNT(DISTINCT VNo) || '|' || printf('%.2f', COALESCE(SUM(Debit), 0)) || '|' || printf('%.2f', COALESCE(SUM(Credit), 0)) FROM acc_vaucher WHERE referenceNo = 'AICOST-${mes}'`);

test('the cost voucher of a month balances, posts once and shows as posted', async () => {
  // 1.5 + 2.25 (analyst) + 0.6235 (agent 7) = 4.3735 USD at 45.5 = 198.99425 → 198.99.
  usar('2026-01-01', 0, 1.5); usar('2026-01-31', 0, 2.25); usar('2026-01-20', 7, 0.6235);
  usar('2026-02-01', 0, 9); // another month
  fila(`INSERT INTO exchange_rate (date, currency, rate_bcv, source, created_at) VALUES
        ('2026-01-20', 'USD', 45.5, 'manual', '2026-01-20 00:00:00'), ('2026-02-03', 'USD', 50, 'manual', '2026-02-03 00:00:00');`);
  let pagina = await (await c.fetch('/ai/costs?periodo=2026-01')).text();
  assert.match(pagina, /listo para contabilizar/);
  assert.match(pagina, /Contabilizar enero de 2026/);
  assert.match(pagina, /45,50 Bs\.\/USD/);

  // Five posts of the month at once: one voucher.
  const respuestas = await Promise.all([1, 2, 3, 4, 5].map(() => post('/ai/costs/post', { periodo: '2026-01' })));
  const bien = respuestas.filter((x) => x.http === 200);
  assert.equal(bien.length, 1, JSON.stringify(respuestas));
  assert.match(bien[0].msg, /^Asiento JV-\d+ posted$/);
  for (const x of respuestas.filter((y) => y.http !== 200))
    assert.deepEqual(x, { http: 400, error: 'el período 2026-01 ya tiene su asiento (AICOST-2026-01): no se vuelve a contabilizar' });
  const monto = r2(4.3735 * 45.5);
  assert.equal(asientos('2026-01'), `2|1|${monto.toFixed(2)}|${monto.toFixed(2)}`);
  // The company's posting roles: its salary and cash accounts.
  const [gasto, caja] = fila('SELECT salary_code, cashCode FROM acc_predefine_account ORDER BY id LIMIT 1').split('|');
  assert.deepEqual([gasto, caja], ['4020501', '1020101']);
  assert.equal(fila("SELECT group_concat(COAID || ':' || RevCodde || ':' || VDate || ':' || isApproved || ':' || Vtype, ' ') FROM (SELECT * FROM acc_vaucher WHERE referenceNo = 'AICOST-2026-01' ORDER BY Debit DESC)"),
    `${gasto}:${caja}:2026-01-31:0:JV ${caja}:${gasto}:2026-01-31:0:JV`);
  assert.equal(fila("SELECT DISTINCT ledgerComment FROM acc_vaucher WHERE referenceNo = 'AICOST-2026-01'"),
    'Consumo de IA 2026-01: 2 agentes, 3 llamadas, 450 tokens, USD 4,37 a tasa 45,50');

  // A second run changes nothing.
  assert.deepEqual(await post('/ai/costs/post', { periodo: '2026-01' }),
    { http: 400, error: 'el período 2026-01 ya tiene su asiento (AICOST-2026-01): no se vuelve a contabilizar' });
  assert.equal(asientos('2026-01'), `2|1|${monto.toFixed(2)}|${monto.toFixed(2)}`);
  pagina = await (await c.fetch('/ai/costs?periodo=2026-01')).text();
  assert.match(pagina, /ya contabilizado/);
  assert.ok(!pagina.includes('<form id="formCosteIA"'), 'no post button once posted');
});

test('the cost voucher refuses a closed month, a month without rate and a month without cost', async () => {
  // February is closed: nothing is written.
  fila("INSERT INTO acc_period_close (period, status) VALUES ('202602', 'closed');");
  const maxAntes = fila("SELECT COUNT(*) FROM acc_vaucher");
  const r = await post('/ai/costs/post', { periodo: '2026-02' });
  assert.equal(r.http, 409); // a closed month keeps its kind: a conflict, not bad input
  assert.match(r.error, /^escribiendo el debe del asiento de IA: el período 202602 está cerrado/);
  assert.equal(asientos('2026-02'), '0|0|0.00|0.00');
  assert.equal(fila("SELECT COUNT(*) FROM acc_vaucher"), maxAntes);

  // A month with calls before any rate: the page explains, the post refuses.
  usar('2025-11-10', 0, 3);
  const pagina = await (await c.fetch('/ai/costs?periodo=2025-11')).text();
  assert.match(pagina, /falta la tasa de cambio de 2025-11: el consumo está en dólares/);
  assert.match(pagina, /faltaTasaIA/);
  assert.ok(!pagina.includes('<form id="formCosteIA"'));
  assert.deepEqual(await post('/ai/costs/post', { periodo: '2025-11' }),
    { http: 400, error: 'falta la tasa de cambio de 2025-11: el consumo está en dólares' });
  // No calls and no rate.
  assert.equal((await post('/ai/costs/post', { periodo: '2025-10' })).error,
    'no hay tasa de cambio para 2025-10: el consumo de IA está en dólares y el asiento va en Bs. Registra la tasa del período antes de cerrar el mes');
  // Calls of the built-in provider only cost nothing (April has a rate).
  fila("INSERT INTO ai_usage (vendor, model, source, requests, estimated_cost_usd, created_at, created_day) VALUES ('pralune', 'PRALUNE', 'informe', 1, 0, '2026-04-02 09:00:00', '2026-04-02');");
  assert.match(await (await c.fetch('/ai/costs?periodo=2026-04')).text(), /listo para contabilizar/);
  assert.equal((await post('/ai/costs/post', { periodo: '2026-04' })).error, 'no hay consumo de IA que contabilizar en 2026-04');
  assert.equal(fila("SELECT COUNT(*) FROM acc_vaucher WHERE referenceNo LIKE 'AICOST-%'"), '2');
  await probarEntradasMalas(c, srv.dir, { ruta: '/ai/costs/post', forma: 'form', valido: { periodo: '2026-02' }, textos: [] });
});
