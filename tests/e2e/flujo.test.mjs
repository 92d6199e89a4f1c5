// The operating flow against the real binary: a seeded March whose figures
// are worked out by hand below; the screen stores the open month; the
// recalculation stores its alerts, which close when their cause is fixed and
// stay closed when a person resolves them; the cost close freezes the month
// so later invoices leave it alone until it is reopened; bad months and bad
// forms are refused with nothing written; an unreadable ledger is told.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { probarEntradasMalas } from './bad-input.mjs';

let srv, c;
const MES = '2026-03';

// Sales 250 + 10 USD × 20 = 450 (the annulled one and February's out);
// the lines name their invoice's row id, as the save writes them.
// Cost: Pan 50 × 2 (record) + Queso 10 × 5 (snapshot) + Vino 20 × 8
// (purchases 80 / 10) = 310; Sal has none: 100 without cost.
// Labour: 4 h × 10 + 6 h × 5 (+ 2 h of an unknown grade) = 70 over 12 h; the
// base hour is 5, the effort 60. Expense: 20 on Insurance (cost of sales,
// payroll and the unapproved posting left out). Profit 450 − 310 − 70 − 20
// = 50. Stock: 6 Pan × 2 + 5 Vino × 8 = 52; receivables 100 + 50; payables
// 40 + 30 (service only): capital 132. Index 50 / (60 + 5% × 132) = 0.7508.
const SEMILLA = `
  UPDATE labor_grade SET base_salary_annual = 20800, overhead_pct = 0, hours_per_year = 2080, productivity_factor = 1 WHERE code = 'maestro';
  UPDATE labor_grade SET base_salary_annual = 10400, overhead_pct = 0, hours_per_year = 2080, productivity_factor = 1 WHERE code = 'ayudante';
  INSERT INTO product_information (id, product_id, product_name, cost) VALUES (1, 'P1', 'Pan', 2), (2, 'P2', 'Queso', 0), (3, 'P3', 'Vino', 0), (4, 'P4', 'Sal', 0);
  INSERT INTO cost_snapshot (period, product_id, final_cost) VALUES ('${MES}', 'P2', 5);
  INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, paid_amount, due_amount, purchase_date, status, payment_type)
    VALUES (9, 'C-9', 1, 80, 40, 40, '2026-02-01', 1, 1);
  INSERT INTO product_purchase_details (purchase_id, product_id, quantity, total_amount) VALUES (9, 'P3', 10, 80);
  INSERT INTO accounts_payable (supplier_id, concept, origin, amount, paid_amount, due_amount, created_by, created_at) VALUES
    ('1', 'luz', 'servicio', 30, 0, 30, '1', '2026-03-02 10:00:00'), ('1', 'compra', 'compra', 99, 0, 99, '1', '2026-03-02 10:00:00');
  INSERT INTO invoice (id, invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, sales_by, invoice_details, status, payment_type, is_anulled, total_amount_usd, exchange_rate, currency_code) VALUES
    (1, 1001, 1001, 1, '${MES}-05', 250, 150, 100, '1', '', 1, 1, 0, 0, NULL, 'VES'),
    (2, 1002, 1002, 1, '${MES}-10 09:30:00', 10, 10, 0, '1', '', 1, 1, 0, 10, 20, 'USD'),
    (3, 1003, 1003, 1, '${MES}-11', 500, 0, 500, '1', '', 1, 1, 1, 0, NULL, 'VES'),
    (5, 1005, 1005, 1, '2026-02-28', 1000, 950, 50, '1', '', 1, 1, 0, 0, NULL, 'VES');
  INSERT INTO invoice_details (invoice_details_id, invoice_id, product_id, quantity, total_price, status) VALUES
    ('a', '1', 'P1', 50, 150, 1), ('b', '1', 'P2', 10, 100, 1), ('c', '2', 'P3', 20, 100, 1),
    ('d', '2', 'P4', 5, 100, 1), ('e', '3', 'P1', 100, 500, 1), ('f', '5', 'P1', 1, 1000, 1);
  INSERT INTO stock_movement (movement_type, product_id, quantity, reference_type, reference_id, date, is_posted, posted_at, created_at) VALUES
    ('purchase', 1, 10, 'x', 1, '2026-03-01', 1, '2026-03-01', '2026-03-01'), ('sale', 1, 4, 'x', 1, '2026-03-01', 1, '2026-03-01', '2026-03-01'),
    ('purchase', 3, 5, 'x', 1, '2026-03-01', 1, '2026-03-01', '2026-03-01'), ('adjustment_add', 4, 3, 'x', 1, '2026-03-01', 1, '2026-03-01', '2026-03-01'),
    ('purchase', 1, 100, 'x', 1, '2026-03-01', 0, '2026-03-01', '2026-03-01');
  INSERT INTO cost_timesheet (employee_id, work_date, hours, grade) VALUES (1, '${MES}-03', 4, 'maestro'), (2, '${MES}-04', 6, 'ayudante'),
    (3, '${MES}-04', 2, 'fantasma'), (1, '2026-04-01', 50, 'maestro');
  INSERT INTO acc_transaction (VNo, Vtype, VDate, COAID, Debit, Credit, IsAppove) VALUES
    ('V1', 'JV', '${MES}-15', '40203', 20, 0, '1'), ('V2', 'JV', '${MES}-15', '4010101', 500, 0, '1'),
    ('V3', 'JV', '${MES}-15', '40204', 10, 0, '0'), ('V4', 'JV', '${MES}-15', '4020501', 300, 0, 'Approved');
`;

before(async () => {
  srv = await startServer();
  sqlite(srv.dir, SEMILLA);
  c = await entrar(srv.url, 'admin', 'tovik482');
});
after(async () => { await srv?.stop(); });

function post(path, form = {}) {
  return c.fetch(path, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': c.cookies.get('kovra_csrf'), accept: 'application/json' },
    body: new URLSearchParams(form).toString(),
  });
}
async function postJSON(path, form) {
  const r = await post(path, form);
  return { http: r.status, ...(await r.json()) };
}
async function pagina(periodo) {
  const r = await c.fetch('/cost/flujo' + (periodo === undefined ? '' : '?periodo=' + encodeURIComponent(periodo)));
  return { status: r.status, html: await r.text() };
}
const fila = (mes) => sqlite(srv.dir, `SELECT status, sales, cost_of_sales, gross_margin, labor, operating_expense, operating_profit,
  inventory_value, receivables, payables, capital_immobilized, hours, base_hourly_cost, effort_cost, real_gain_index, invoices,
  products_sold, lines_without_cost, amount_without_cost FROM cost_flow_period WHERE period = '${mes}'`);

test('la pantalla calcula y guarda el mes abierto con las cifras de sus documentos', async () => {
  const { status, html } = await pagina(MES);
  assert.equal(status, 200);
  assert.equal(fila(MES), 'abierto|450|310|140|70|20|50|52|150|70|132|12|5|60|0.7508|2|4|1|100');
  assert.equal(sqlite(srv.dir, `SELECT group_concat(product_id || ':' || cost_source || ':' || cost_of_sales || ':' || margin, ' ') FROM (SELECT * FROM cost_flow_product WHERE period = '${MES}' ORDER BY id)`),
    'P1:ficha:100:50 P2:snapshot:50:50 P3:compra:160:-60 P4:sin costo:0:100');
  for (const t of ['id="f_ventas">450,00<', 'id="f_utilidad">50,00<', 'id="f_indice">0,75<', 'Período abierto.', '31,1 % de las ventas',
    '12,00 horas a 5,00 la hora', '1 renglón(es) sin costo</strong> por 100,00'])
    assert.ok(html.includes(t), t);
  assert.ok(!html.includes('f_gasto_motivo'));

  // Without a month: the current one. A bad month names what came.
  const hoy = await pagina();
  assert.equal(hoy.status, 200);
  const d = new Date();
  const actual = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}`;
  assert.ok(hoy.html.includes('Flujo operativo — ' + actual), 'mes actual');
  for (const mala of ['2026-13', '2026/03', 'marzo']) {
    const r = await pagina(mala);
    assert.equal(r.status, 400, mala);
    assert.deepEqual(JSON.parse(r.html), { error: `el período debe tener el formato AAAA-MM (por ejemplo 2026-10), y llegó "${mala}"` });
  }
});

test('recalcular guarda las alertas del mes; se cierran al corregir la causa y una resuelta no vuelve', async () => {
  const r = await postJSON('/cost/flujo/escanear', { periodo: MES });
  assert.equal(r.http, 200);
  assert.equal(r.status, 1);
  assert.equal(r.periodo, MES);
  assert.equal(r.scope, 'ope');
  assert.equal(r.nuevas, 3);
  const tipos = (l) => l.map((a) => `${a.kind}:${a.severity}:${a.amount}`).sort();
  assert.deepEqual(tipos(r.alertas), ['indice_esfuerzo_bajo:aviso:0.75', 'producto_margen_negativo:aviso:-60.00', 'renglones_sin_costo:aviso:100.00']);
  const vino = r.alertas.find((a) => a.kind === 'producto_margen_negativo');
  assert.equal(vino.party, 'Vino');
  assert.equal(vino.ref_id, 'periodo:' + MES);
  assert.match(vino.motivo, /^Vino se vendió por debajo de su costo: 20\.00 vendidos de 100\.00, margen -60\.00 \(-60\.0%\)/);

  // The wine gets its month cost: its loss and the low index go with it.
  sqlite(srv.dir, `INSERT INTO cost_snapshot (period, product_id, final_cost) VALUES ('${MES}', 'P3', 4)`);
  const r2 = await postJSON('/cost/flujo/escanear', { periodo: MES });
  assert.equal(r2.cerradas, 2);
  assert.deepEqual(tipos(r2.alertas), ['renglones_sin_costo:aviso:100.00']);
  assert.equal(sqlite(srv.dir, "SELECT status FROM finance_alert WHERE kind = 'producto_margen_negativo'"), 'cerrada');

  // Another month's scan closes this month's alerts; a month with stock but
  // no sales earns nothing on its capital: index 0, critical.
  const r3 = await postJSON('/cost/flujo/escanear', { periodo: '2025-01' });
  assert.equal(r3.cerradas, 1);
  assert.deepEqual(tipos(r3.alertas), ['indice_esfuerzo_bajo:critico:0.00']);
  assert.equal(r3.alertas[0].ref_id, 'periodo:2025-01');

  // Back to March: the closed one reopens. Resolved by a person, it leaves
  // the list and no scan brings it back.
  const r4 = await postJSON('/cost/flujo/escanear', { periodo: MES });
  assert.deepEqual([r4.nuevas, r4.actualizadas, r4.cerradas], [0, 1, 1]);
  const id = r4.alertas[0].id;
  assert.equal((await postJSON(`/finance/alerta/resolver/${id}`, { estado: 'resuelta', nota: 'la sal se costea en abril' })).status, 1);
  const r5 = await postJSON('/cost/flujo/escanear', { periodo: MES });
  assert.equal(r5.ignoradas, 1);
  assert.deepEqual(r5.alertas, []);
  assert.equal(sqlite(srv.dir, `SELECT status FROM finance_alert WHERE id = ${id}`), 'resuelta');
});

test('el cierre de costos congela el flujo: las facturas tardías no lo mueven hasta reabrir', async () => {
  const cierre = await postJSON('/cost/period/close', { period: MES });
  assert.equal(cierre.status, 1, JSON.stringify(cierre));
  const congelado = fila(MES);
  assert.match(congelado, /^congelado\|450\|/);
  sqlite(srv.dir, `INSERT INTO invoice (id, invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, sales_by, invoice_details, status, payment_type)
    VALUES (6, 1006, 1006, 1, '${MES}-30', 1000, 0, 1000, '1', '', 1, 1);
    INSERT INTO invoice_details (invoice_details_id, invoice_id, product_id, quantity, total_price, status) VALUES ('g', '6', 'P1', 10, 1000, 1);`);
  const { status, html } = await pagina(MES);
  assert.equal(status, 200);
  assert.ok(html.includes('Período congelado.'));
  assert.ok(html.includes('id="f_ventas">450,00<'));
  assert.equal(fila(MES), congelado);
  const antes = sqlite(srv.dir, "SELECT COUNT(*) || '|' || IFNULL(MAX(updated_at), '') FROM finance_alert");
  assert.deepEqual(await postJSON('/cost/flujo/escanear', { periodo: MES }),
    { http: 409, error: `el período ${MES} está cerrado: reábralo en Cierre de costos para recalcular su flujo` });
  assert.equal(sqlite(srv.dir, "SELECT COUNT(*) || '|' || IFNULL(MAX(updated_at), '') FROM finance_alert"), antes);

  assert.equal((await postJSON('/cost/period/reopen', { period: MES, motivo: 'factura tardía' })).status, 1);
  assert.ok((await pagina(MES)).html.includes('id="f_ventas">1.450,00<'));
  assert.match(fila(MES), /^abierto\|1450\|/);
});

test('el recálculo rechaza formularios malos sin escribir nada', async () => {
  await probarEntradasMalas(c, srv.dir, { ruta: '/cost/flujo/escanear', forma: 'form', valido: {},
    opcionales: { periodo: '2026-13' }, textos: ['periodo'] });
});

test('un gasto que no se puede leer se advierte en la pantalla y la utilidad sale sin él', async () => {
  sqlite(srv.dir, 'ALTER TABLE acc_transaction RENAME TO acc_transaction_aparte');
  try {
    const { status, html } = await pagina('2026-04');
    assert.equal(status, 200);
    assert.match(html, /id="f_gasto_motivo"><strong>No se pudo leer el gasto operativo\.<\/strong> no se pudo leer el gasto del período: [^<]+\. La utilidad de arriba está calculada <em>sin<\/em> gasto/);
    assert.equal(sqlite(srv.dir, "SELECT operating_expense FROM cost_flow_period WHERE period = '2026-04'"), '0');
  } finally {
    sqlite(srv.dir, 'ALTER TABLE acc_transaction_aparte RENAME TO acc_transaction');
  }
});
