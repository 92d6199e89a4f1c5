// Report templates and the report engine over HTTP: a template with typed
// parameters, totals and a chart is saved, given to one role, run as JSON,
// downloaded as CSV (byte for byte) and as PDF (read back by pdftotext and
// checked by qpdf); a user of another role neither lists nor runs it by any
// route; the frontier's refusals reach the user in Spanish.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, sqlite } from './harness.mjs';
import { entrarComo as entrar, enviar } from './crash.mjs';
import { probarEntradasMalas } from './bad-input.mjs';

let srv, admin, norte, sur;
const md5 = (s) => createHash('md5').update(s).digest('hex');
const fila = (sql) => sqlite(srv.dir, sql);

const DEF = {
  title: 'Clientes por ciudad',
  sql: "SELECT customer_name AS cliente, zip AS monto, city AS ciudad FROM customer_information WHERE create_by = 'rep' AND create_date BETWEEN :desde AND :hasta ORDER BY customer_id",
  columns: [{ key: 'cliente', label: 'Cliente' }, { key: 'monto', label: 'Monto' }, { key: 'ciudad', label: 'Ciudad' }],
  totals: ['monto'],
  chart: { type: 'bar', x_key: 'cliente', y_key: 'monto', y_label: 'Monto' },
  params: [
    { name: 'desde', label: 'Desde', type: 'date', required: true },
    { name: 'hasta', label: 'Hasta', type: 'date', default: '2024-01-31' },
  ],
};

before(async () => {
  srv = await startServer();
  // Customers whose amounts are typed as text; one is outside the dates.
  fila(`INSERT INTO customer_information (customer_name, address2, zip, city, status, create_date, create_by) VALUES
      ('Ana', '', '10.005', 'Caracas', 1, '2024-01-05', 'rep'), ('Beto, C.A.', '', '1,000.10', 'Maracay', 1, '2024-01-20', 'rep'),
      ('Dora', '', '-2.125', 'Valencia', 1, '2024-01-31', 'rep'), ('Eva', '', '7', 'Caracas', 1, '2024-02-01', 'rep');
    INSERT INTO users (user_id, first_name, last_name, status) VALUES ('930', 'N', 'N', 1), ('931', 'S', 'S', 1);
    INSERT INTO user_login (user_id, username, password, user_type, status) VALUES
      ('930', 'norte', '${md5('clave930')}', 2, 1), ('931', 'sur', '${md5('clave931')}', 2, 1);
    INSERT INTO sec_role (id, type, level) VALUES (930, 'Gerencia Norte', 'manager'), (931, 'Gerencia Sur', 'manager');
    INSERT INTO sec_userrole (user_id, roleid, createby, createdate) VALUES ('930', 930, '1', '2026-01-01'), ('931', 931, '1', '2026-01-01');
    -- Both roles hold the saved reports' screen and read the customer list,
    -- whose table the templates read.
    INSERT INTO role_permission (fk_module_id, role_id, \`create\`, \`read\`, \`update\`, \`delete\`)
      SELECT m.id, r.id, 1, 1, 1, 1 FROM sub_module m, sec_role r WHERE m.directory = 'custom_reports' AND r.id IN (930, 931);
    INSERT INTO role_permission (fk_module_id, role_id, \`create\`, \`read\`, \`update\`, \`delete\`)
      SELECT m.id, r.id, 0, 1, 0, 0 FROM sub_module m, sec_role r WHERE m.directory = 'manage_customer' AND r.id IN (930, 931);`);
  admin = await entrar(srv.url);
  norte = await entrar(srv.url, 'norte', 'clave930');
  sur = await entrar(srv.url, 'sur', 'clave931');
});

after(async () => { await srv?.stop(); });

async function post(c, path, form = {}) {
  return enviar(c, { path, form });
}
async function json(r) { return { status: r.status, body: await r.json() }; }

let plantilla;

test('una plantilla con parámetros, totales y gráfico: JSON, CSV y PDF para su rol', async () => {
  const g = await json(await post(admin, '/reports/custom/save', { name: 'Clientes por ciudad', description: 'prueba', definition: JSON.stringify(DEF), action: 'save' }));
  assert.equal(g.status, 200, JSON.stringify(g.body));
  assert.equal(g.body.msg, 'Informe creado');
  plantilla = g.body.id;
  assert.equal(g.body.redirect, `/reports/custom/edit/${plantilla}`);
  // Given to role 930 only.
  fila(`INSERT INTO report_template_acl (report_template_id, role_id, user_id) VALUES (${plantilla}, 930, NULL)`);

  const lista = await json(await norte.fetch('/reports/engine/templates'));
  assert.deepEqual(lista.body.map((t) => t.name), ['Clientes por ciudad']);
  const params = await json(await norte.fetch(`/reports/engine/params/${plantilla}`));
  assert.deepEqual(params.body.params.map((p) => p.name), ['desde', 'hasta']);

  // A blank "hasta" takes its default.
  const valores = { p_desde: '2024-01-01' };
  const run = await json(await post(norte, `/reports/engine/run/${plantilla}`, valores));
  assert.equal(run.status, 200, JSON.stringify(run.body));
  assert.deepEqual(run.body.rows.map((r) => r.cliente), ['Ana', 'Beto, C.A.', 'Dora']);
  // 10.005 + 1000.10 - 2.125 = 1007.98, rounded once.
  assert.deepEqual(run.body.totals, { monto: 1007.98 });
  assert.deepEqual(run.body.chart_data, { type: 'bar', labels: ['Ana', 'Beto, C.A.', 'Dora'], datasets: [{ label: 'Monto', data: [10.005, 1000.1, -2.125] }] });
  assert.equal(run.body.warnings, null);

  const csv = await post(norte, `/reports/engine/export/${plantilla}`, valores);
  assert.equal(csv.status, 200);
  assert.equal(csv.headers.get('content-type'), 'text/csv; charset=utf-8');
  assert.equal(csv.headers.get('content-disposition'), 'attachment; filename="Clientes_por_ciudad.csv"');
  assert.equal(Buffer.from(await csv.arrayBuffer()).toString('latin1'), Buffer.from(
    '\ufeffCliente,Monto,Ciudad\nAna,10.005,Caracas\n"Beto, C.A.","1,000.10",Maracay\nDora,-2.125,Valencia\nTOTALES,1007.98,\n').toString('latin1'));
  const auditCSV = fila(`SELECT user_id || '|' || ip_address || '|' || module || '|' || old_value || '|' || new_value FROM audit_log WHERE action = 'export_report' AND record_id = '${plantilla}'`);
  assert.equal(auditCSV, `930||reporting|{"params":{"desde":"2024-01-01","hasta":""}}|{"rows":3,"truncated":false}`);

  const pdf = await post(norte, `/reports/engine/pdf/${plantilla}`, valores);
  assert.equal(pdf.status, 200);
  assert.equal(pdf.headers.get('content-type'), 'application/pdf');
  assert.equal(pdf.headers.get('content-disposition'), 'attachment; filename="Clientes_por_ciudad.pdf"');
  const ruta = join(srv.dir, 'informe.pdf');
  writeFileSync(ruta, Buffer.from(await pdf.arrayBuffer()));
  execFileSync('qpdf', ['--check', ruta]);
  const texto = execFileSync('pdftotext', ['-layout', ruta, '-'], { encoding: 'latin1' });
  for (const t of ['Clientes por ciudad', 'Beto, C.A.', '1,000.10', 'TOTALES', '1.007,98', 'desde: 01/01/2024']) assert.ok(texto.includes(t), t);
  assert.equal(fila(`SELECT new_value FROM audit_log WHERE action = 'export_report_pdf' AND record_id = '${plantilla}'`), '{"titulo":"Clientes por ciudad"}');

  // Through the saved-template routes the run is logged, an export stamped.
  const exp = await post(norte, `/reports/custom/engine-export/${plantilla}`, { p_desde: '2024-01-01' });
  assert.equal(exp.status, 200);
  await exp.arrayBuffer();
  assert.equal(fila(`SELECT rows_count || '|' || run_by || '|' || (exported_at IS NOT NULL) FROM report_run WHERE report_id = ${plantilla}`), '3|930|1');
});

test('otro rol no ve ni ejecuta la plantilla por ninguna ruta', async () => {
  assert.deepEqual((await json(await sur.fetch('/reports/engine/templates'))).body, []);
  assert.deepEqual((await json(await sur.fetch('/reports/custom/data'))).body, []);
  for (const [metodo, ruta] of [['GET', `/reports/engine/params/${plantilla}`], ['POST', `/reports/engine/run/${plantilla}`],
    ['POST', `/reports/engine/export/${plantilla}`], ['POST', `/reports/engine/pdf/${plantilla}`],
    ['GET', `/reports/custom/definition/${plantilla}`], ['POST', `/reports/custom/engine-run/${plantilla}`],
    ['POST', `/reports/custom/engine-export/${plantilla}`], ['POST', `/reports/custom/delete/${plantilla}`]]) {
    const r = metodo === 'GET' ? await sur.fetch(ruta, { headers: { accept: 'application/json' } }) : await post(sur, ruta, { p_desde: '2024-01-01' });
    assert.equal(r.status, 404, ruta);
    assert.match((await r.json()).error, /^(la plantilla no existe|La plantilla no existe)$/, ruta);
  }
  const pagina = await sur.fetch(`/reports/custom/run/${plantilla}`);
  assert.equal(pagina.status, 404);
  assert.equal((await pagina.text()).trim(), 'Informe no encontrado');
  const upd = await json(await post(sur, '/reports/custom/save', { id: String(plantilla), name: 'Mía', definition: JSON.stringify(DEF) }));
  assert.deepEqual(upd, { status: 404, body: { error: 'El informe ya no existe o fue eliminado' } });
  assert.equal(fila(`SELECT name || '|' || status FROM report_template WHERE id = ${plantilla}`), 'Clientes por ciudad|1');
  // Nor does an administrator: no level is exempt from the role list.
  assert.equal((await post(admin, `/reports/engine/run/${plantilla}`, { p_desde: '2024-01-01' })).status, 404);
});

test('errores: la frontera y el motor responden en español', async () => {
  const malo = await json(await post(admin, '/reports/custom/save', { name: 'Claves', definition: JSON.stringify({ sql: 'SELECT username FROM user_login', columns: [{ key: 'username' }] }) }));
  assert.equal(malo.status, 400);
  assert.match(malo.body.error, /user_login/);
  assert.doesNotMatch(malo.body.error, /\b(denied|not authorized|sqlite)\b/i);
  assert.equal(fila("SELECT count(*) FROM report_template WHERE name = 'Claves'"), '0');

  // A public template whose required parameter is left blank.
  const g = await json(await post(admin, '/reports/custom/save', { name: 'Abierta', definition: JSON.stringify(DEF) }));
  assert.equal(g.body.redirect, '/reports/custom');
  const sinFecha = await json(await post(sur, `/reports/engine/run/${g.body.id}`, {}));
  assert.deepEqual(sinFecha, { status: 400, body: { error: "el parámetro 'desde' es obligatorio" } });
  const fechaMala = await json(await post(sur, `/reports/engine/run/${g.body.id}?p_desde=2024-02-30`, {}));
  assert.deepEqual(fechaMala, { status: 400, body: { error: "el parámetro 'desde' debe ser una fecha AAAA-MM-DD" } });
  // The run page runs it the older way, with the dates of its form.
  const pagina = await admin.fetch(`/reports/custom/run/${g.body.id}?from=2024-01-01&to=2024-01-31`);
  assert.equal(pagina.status, 200);
  const html = await pagina.text();
  assert.match(html, /3 filas \(máximo 500 por consulta\)/);
  // The total is named by its column's label, not its key.
  assert.match(html, /<p id="totalesInforme"><strong>Monto: 1\.007,98<\/strong>/);
  assert.match(html, /Beto, C\.A\./);
  const sinFechas = await (await admin.fetch(`/reports/custom/run/${g.body.id}`)).text();
  assert.match(sinFechas, /name="from" value="\d{4}-\d{2}-01"/);
  const edicion = await (await admin.fetch(`/reports/custom/edit/${g.body.id}`)).text();
  assert.match(edicion, /Editar Informe Personalizado/);
  assert.match(edicion, /value="Abierta"/);
  // The query string counts when the body has none.
  assert.equal((await post(sur, `/reports/engine/run/${g.body.id}?p_desde=2024-01-01`, {})).status, 200);
  assert.deepEqual((await json(await admin.fetch('/reports/custom/definition/abc'))).body, { error: 'Identificador inválido' });
  // Another method falls to the catch-all.
  const get = await admin.fetch(`/reports/engine/run/${g.body.id}`);
  assert.equal(get.status, 404);
  await get.text();
  // Deleting hides it from everyone; its run rows stay.
  const del = await json(await post(admin, `/reports/custom/delete/${g.body.id}`, {}));
  assert.equal(del.body.msg, 'Informe eliminado');
  assert.equal((await post(sur, `/reports/engine/run/${g.body.id}`, { p_desde: '2024-01-01' })).status, 404);
});

test('guardar: una misma presentación crea una sola plantilla', async () => {
  const form = { name: 'Una vez', definition: JSON.stringify(DEF), form_unavez: 'valor-unico-1' };
  const a = await json(await post(admin, '/reports/custom/save', form));
  const b = await json(await post(admin, '/reports/custom/save', form));
  assert.equal(a.body.id, b.body.id);
  assert.equal(fila("SELECT count(*) FROM report_template WHERE name = 'Una vez'"), '1');
});

test('entradas malas en guardar y borrar', async () => {
  await probarEntradasMalas(admin, srv.dir, {
    ruta: '/reports/custom/save', forma: 'form',
    valido: { name: 'Informe malo', definition: '{"sql":"SELECT customer_name AS n FROM customer_information","columns":[{"key":"n"}]}' },
    opcionales: { description: '', id: '' },
    numericos: ['id'],
  });
  await probarEntradasMalas(admin, srv.dir, {
    ruta: '/reports/custom/delete/abc', forma: 'form', valido: {}, opcionales: {},
  });
  // The run routes log every run they answer; a refused one logs nothing.
  const g = await json(await post(admin, '/reports/custom/save', { name: 'Entradas', definition: JSON.stringify(DEF) }));
  for (const ruta of [`/reports/engine/run/${g.body.id}`, `/reports/custom/engine-run/${g.body.id}`, `/reports/engine/export/${g.body.id}`,
    `/reports/engine/pdf/${g.body.id}`, `/reports/custom/engine-export/${g.body.id}`]) {
    await probarEntradasMalas(admin, srv.dir, { ruta, forma: 'form', valido: { p_desde: '2024-01-01' }, opcionales: { p_hasta: '' } });
  }
});

test('posición y exposición en divisas: sumas del día, tasa del día o la anterior, y 1 sin tasa', async () => {
  const pos = async (fecha) => (await json(await admin.fetch('/api/reports/currency-position?fecha=' + fecha))).body;
  // No rate at all: every dollar figure derived by division equals the bolívar one.
  const vacio = await pos('2025-03-10');
  assert.deepEqual(vacio, { fecha: '2025-03-10', tasas_bcv: 1, total_ves: 0, ingresos_ves: 0, cobros_ves: 0, pagos_ves: 0,
    ingresos_usd: 0, cobros_usd: 0, posicion_neta_ves: 0, posicion_neta_usd: 0, exposicion_devaluacion: 0 });
  assert.equal((await json(await admin.fetch('/api/reports/currency-exposure'))).body.tasa_bcv, 1);

  // The rate of 2025-03-09 serves the 10th. Sales 0.10 + 0.20 (one issued
  // invoice owes 0.20), a cancelled one left out; purchases paid 40.05.
  fila(`INSERT INTO exchange_rate (date, currency, rate_bcv, source, created_at) VALUES ('2025-03-09', 'USD', 40, 'BCV', '2025-03-09 08:00:00');
    INSERT INTO invoice (invoice_id, customer_id, date, total_amount, total_amount_usd, due_amount, invoice, sales_by, invoice_details, status, payment_type) VALUES
      (88001, 1, '2025-03-10', 0.10, 0, 0, 88001, '1', '', 1, 1), (88002, 1, '2025-03-10', 0.20, 0.01, 0.20, 88002, '1', '', 1, 1),
      (88003, 1, '2025-03-10', 500, 12.5, 500, 88003, '1', '', 1, 1);
    UPDATE invoice SET is_anulled = 1 WHERE invoice_id = 88003;
    INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, paid_amount, due_amount, purchase_date, status, payment_type) VALUES
      (99001, 'A-1', 1, 50.05, 40.05, 10, '2025-03-10', 1, 1);
    INSERT INTO debt_collection (customer_id, invoice_id, amount, amount_usd, collection_date) VALUES (1, 88001, 0.10, 0.0025, '2025-03-10');`);
  const dia = await pos('2025-03-10');
  assert.equal(dia.tasas_bcv, 40);
  assert.equal(dia.ingresos_ves, 0.3);  // not 0.30000000000000004
  assert.equal(dia.pagos_ves, 40.05);
  assert.equal(dia.cobros_ves, 0.1);
  assert.equal(dia.posicion_neta_ves, -39.75);
  assert.equal(dia.exposicion_devaluacion, 39.75);
  assert.equal(dia.posicion_neta_usd, 0.01 - 40.05 / 40);
  assert.deepEqual(Object.keys(dia), ['fecha', 'tasas_bcv', 'total_ves', 'ingresos_ves', 'cobros_ves', 'pagos_ves',
    'ingresos_usd', 'cobros_usd', 'posicion_neta_ves', 'posicion_neta_usd', 'exposicion_devaluacion']);
  const exp = (await json(await admin.fetch('/api/reports/currency-exposure'))).body;
  // Only the issued invoice that still owes counts.
  assert.deepEqual(exp, { cuentas_por_cobrar_ves: 0.2, cuentas_por_cobrar_usd: 0.01, cuentas_por_pagar_ves: 10,
    cuentas_por_pagar_usd: 0.25, posicion_neta_ves: -9.8, posicion_neta_usd: 0.01 - 10 / 40, tasa_bcv: 40 });
});

test('cierre diario: anterior + entradas − salidas + ajuste, al céntimo, una vez por presentación', async () => {
  const caja = fila('SELECT cashCode FROM acc_predefine_account LIMIT 1');
  assert.ok(caja, 'cuenta de caja');
  // 2025-05-02: approved cash in 0.10 + 0.20 (bolívares and dollar sales at
  // the rate, already in bolívares), out 0.05; an unapproved entry and another
  // account do not count.
  fila(`INSERT INTO acc_transaction (VNo, Vtype, VDate, COAID, Debit, Credit, IsAppove) VALUES
      ('CJ-1', 'CV', '2025-05-02', '${caja}', 0.10, 0, '1'), ('CJ-2', 'CV', '2025-05-02', '${caja}', 0.20, 0, 'Approved'),
      ('CJ-3', 'CV', '2025-05-02', '${caja}', 0, 0.05, 'yes'), ('CJ-4', 'CV', '2025-05-02', '${caja}', 99, 0, '0'),
      ('CJ-5', 'CV', '2025-05-02', '999999', 55, 0, '1'), ('CJ-6', 'CV', '2025-05-03', '${caja}', 1000, 0, '1');`);
  const guardar = async (form) => json(await enviar(admin, { path: '/reports/daily-closing', form }));
  const primero = await guardar({ date: '2025-05-02', adjustment: '1,250.50', form_unavez: 'cierre-1' });
  // 0 + 0.30 − 0.05 + 1250.50 = 1250.75
  assert.deepEqual(primero, { status: 200, body: { status: 1, msg: 'Cierre guardado', amount: 1250.75, redirect: '/reports/daily-closing' } });
  // The same submission again: one closing.
  assert.deepEqual(await guardar({ date: '2025-05-02', adjustment: '1,250.50', form_unavez: 'cierre-1' }),
    { ...primero, body: { ...primero.body, duplicado: true } });
  assert.equal(fila("SELECT count(*) FROM daily_closing WHERE date = '2025-05-02'"), '1');
  // Cents, not 0.30000000000000004.
  assert.equal(fila("SELECT printf('%.17g', cash_in) = printf('%.17g', 0.3) FROM daily_closing WHERE date = '2025-05-02'"), '1');
  // Next day: 1250.75 + 1000 − 0 + (−0.75) = 2250.00
  const segundo = await guardar({ date: '2025-05-03', adjustment: '-0.75', form_unavez: 'cierre-2' });
  assert.equal(segundo.body.amount, 2250);
  assert.equal(fila("SELECT last_day_closing || '|' || cash_in || '|' || cash_out || '|' || amount FROM daily_closing WHERE date = '2025-05-03'"), '1250.75|1000.0|0.0|2250.0');
  // The page shows the previous closing and the expected cash of its day.
  const pagina = await (await admin.fetch('/reports/daily-closing?date=2025-05-03')).text();
  assert.match(pagina, /id="cierreAnterior">[^<]*1\.250,75</);
  assert.match(pagina, /id="cierreEsperado">[^<]*2\.250,75</);
  // Refusals: nothing saved.
  assert.deepEqual(await guardar({ date: '2025-05-04', adjustment: 'mil' }),
    { status: 400, body: { error: 'El ajuste debe ser un monto (por ejemplo 1.250,50 o -20,00)' } });
  assert.deepEqual(await guardar({ date: '2025-02-30', adjustment: '1' }),
    { status: 400, body: { error: 'La fecha del cierre no es válida (use AAAA-MM-DD)' } });
  // A post without its day closes nothing (it used to close today with
  // zeros); a day already closed is not closed again.
  assert.deepEqual(await guardar({}), { status: 400, body: { error: 'Indique la fecha del cierre (campo «date»)' } });
  assert.deepEqual(await guardar({ date: '2025-05-02', adjustment: '0', form_unavez: 'cierre-3' }),
    { status: 409, body: { error: 'El día 2025-05-02 ya tiene su cierre de caja (monto 1.250,75): un día se cierra una sola vez' } });
  assert.equal(fila('SELECT count(*) FROM daily_closing'), '2');
  await probarEntradasMalas(admin, srv.dir, {
    ruta: '/reports/daily-closing', forma: 'form', valido: { date: '2025-06-01' }, opcionales: { adjustment: '1' },
    numericos: ['adjustment'],
  });
});

test('reporte de impuestos: facturas emitidas del rango, borradores y anuladas fuera', async () => {
  fila(`INSERT INTO invoice (invoice_id, customer_id, date, total_amount, total_vat_amnt, total_tax, invoice, sales_by, invoice_details, status, payment_type, is_draft) VALUES
      (77001, 1, '2025-07-01', 116, 16.10, 0.20, 77001, '1', '', 1, 1, 'no'), (77002, 1, '2025-07-02', 116, 16.20, NULL, 77002, '1', '', 2, 1, 'no'),
      (77003, 1, '2025-07-03', 116, 16.00, 0, 77003, '1', '', 1, 1, 'yes'), (77004, 1, '2025-08-01', 116, 16.00, 0, 77004, '1', '', 1, 1, 'no');
    INSERT INTO invoice (invoice_id, customer_id, date, total_amount, total_vat_amnt, total_tax, invoice, sales_by, invoice_details, status, payment_type, is_draft, is_anulled) VALUES
      (77005, 1, '2025-07-04', 116, 16.00, 0, 77005, '1', '', 1, 1, 'no', 1);`);
  const html = await (await admin.fetch('/reports/tax?from=2025-07-01&to=2025-07-31')).text();
  assert.match(html, /#77001/);
  assert.match(html, /#77002/);
  assert.doesNotMatch(html, /#77003|#77004|#77005/);
  assert.match(html, /id="totalIVA">32,30</);
  assert.match(html, /id="totalOtros">0,20</);
});

test('ventas, compras e inventario: filtros del rango, borradores y anuladas fuera, stock por movimientos', async () => {
  fila(`INSERT INTO invoice (invoice_id, customer_id, date, total_amount, paid_amount, due_amount, invoice, sales_by, invoice_details, status, payment_type, is_draft, is_anulled) VALUES
      (66001, 1, '2024-09-01', 0.10, 0.10, 0, 66001, '1', '', 1, 1, 'no', 0), (66002, 1, '2024-09-02', 0.20, 0, 0.20, 66002, '1', '', 1, 1, 'no', NULL),
      (66003, 1, '2024-09-02', 50, 0, 50, 66003, '1', '', 1, 1, 'yes', 0), (66004, 1, '2024-09-03', 70, 0, 70, 66004, '1', '', 1, 1, 'no', 1);
    INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, paid_amount, due_amount, purchase_date, status, payment_type) VALUES
      (55001, 'P-1', 1, 30, 10, 20, '2024-09-05', 1, 1), (55002, 'P-2', 1, 99, 0, 99, '2024-09-05', 0, 1);
    INSERT INTO product_information (id, product_id, product_name, status, item_type, price) VALUES
      (7001, 'ZZ-1', 'Zeta uno', 1, 'venta', '10.50'), (7002, 'ZZ-2', 'Zeta dos', 1, 'consumo', '3'), (7003, 'ZZ-3', 'Zeta servicio', 1, 'servicio', '5');
    INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, reference_type, reference_id, date, posted_at, created_at, is_posted) VALUES
      ('purchase', 7001, 'WH-MAIN', 10.125, 'x', 1, '2024-09-01', '2024-09-01', '2024-09-01', 1),
      ('sale', 7001, 'WH-MAIN', 3, 'x', 1, '2024-09-01', '2024-09-01', '2024-09-01', 1),
      ('sale', 7001, 'WH-MAIN', 100, 'x', 1, '2024-09-01', '2024-09-01', '2024-09-01', 0),
      ('sale_return', 7001, 'WH-MAIN', 100, 'x', 1, '2024-09-01', '2024-09-01', '2024-09-01', 1),
      ('consumo', 7002, 'WH-CONSUMO', 2.125, 'x', 1, '2024-09-01', '2024-09-01', '2024-09-01', 1);`);
  const ventas = (await json(await admin.fetch('/reports/sales/data?from=2024-09-01&to=2024-09-30'))).body;
  assert.deepEqual(ventas.data.map((f) => f.invoice), [66002, 66001]);
  assert.deepEqual([ventas.total, ventas.paid, ventas.due, ventas.sales], [0.3, 0.1, 0.2, 0.3]);
  const compras = (await json(await admin.fetch('/reports/purchases/data?from=2024-09-01&to=2024-09-30'))).body;
  assert.deepEqual(compras, { data: [{ date: '2024-09-05', purchase: 55001, supplier: compras.data[0].supplier, total: 30, paid: 10, due: 20 }], total: 30, paid: 10, due: 20 });
  assert.deepEqual((await json(await admin.fetch('/reports/sales/data?from=2030-01-01&to=2030-01-31'))).body, { data: [], total: 0, paid: 0, due: 0, sales: 0 });

  const stock = (await json(await admin.fetch('/reports/stock/data'))).body.filter((i) => i.id.startsWith('ZZ-'));
  // 10.125 − 3 = 7.125 → 7.13; −2.125 → −2.13; services never listed.
  assert.deepEqual(stock.map((i) => [i.id, i.stock, i.item_type, i.type_label]),
    [['ZZ-2', -2.13, 'consumo', 'Consumo interno'], ['ZZ-1', 7.13, 'venta', 'Producto de venta']]);
  const consumo = (await json(await admin.fetch('/reports/stock/data?tipo=interno'))).body.filter((i) => i.id.startsWith('ZZ-'));
  assert.deepEqual(consumo.map((i) => i.id), ['ZZ-2']);
  const enMain = (await json(await admin.fetch('/reports/stock/data?warehouse=WH-CONSUMO'))).body.filter((i) => i.id.startsWith('ZZ-'));
  assert.deepEqual(enMain.map((i) => [i.id, i.stock]), [['ZZ-2', -2.13], ['ZZ-1', 0]]);
  for (const ruta of ['/reports', '/reports/sales', '/reports/purchases', '/reports/stock?tipo=consumo', '/reports/tax', '/reports/daily-closing']) {
    const r = await admin.fetch(ruta);
    assert.equal(r.status, 200, ruta);
    await r.text();
  }
  assert.match(await (await admin.fetch('/reports/stock')).text(), /Zeta dos[\s\S]*label-danger">-2,13/);
});

test('datos del gráfico del inicio: meses del año pedido, fechas malas fuera, más vendidos y un minuto de vigencia', async () => {
  fila(`INSERT INTO invoice (invoice_id, customer_id, date, total_amount, invoice, sales_by, invoice_details, status, payment_type, is_draft) VALUES
      (44001, 1, '2023-02-10', 0.10, 44001, '1', '', 1, 1, 'no'), (44002, 1, '2023-02-11', 0.20, 44002, '1', '', 1, 1, 'no'),
      (44003, 1, '2023-03-01', 50, 44003, '1', '', 1, 1, 'yes'), (44004, 1, '2023-13-01', 70, 44004, '1', '', 1, 1, 'no'),
      (44005, 1, '05/01/2023', 80, 44005, '1', '', 1, 1, 'no'), (44006, 1, '2022-12-31', 90, 44006, '1', '', 1, 1, 'no');
    INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, purchase_date, status, payment_type) VALUES
      (33001, 'G-1', 1, 40, '2023-12-05', 0, 1);
    INSERT INTO product_information (id, product_id, product_name, status) VALUES (8801, 'BB-1', 'Bebida', 1);
    INSERT INTO invoice_details (invoice_details_id, invoice_id, product_id, quantity, total_price, status) VALUES ('D-44003', '44003', 'BB-1', 1000, 1.5, 1);`);
  const d = (await json(await admin.fetch('/dashboard/chart-data?year=2023'))).body;
  assert.equal(d.labels.join(','), 'Ene,Feb,Mar,Abr,May,Jun,Jul,Ago,Sep,Oct,Nov,Dic');
  assert.deepEqual(d.sales, [0, 0.3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
  assert.deepEqual(d.purchases, [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40]);
  // A draft's lines are no sale: they stay out of the best sellers.
  assert.ok(!d.best.some((b) => b.name === 'Bebida'), JSON.stringify(d.best));
  // A year that is not four digits is the current one.
  const actual = (await json(await admin.fetch('/dashboard/chart-data?year=23'))).body;
  assert.equal(actual.sales.length, 12);
  // Within the minute the kept answer is served.
  fila(`INSERT INTO invoice (invoice_id, customer_id, date, total_amount, invoice, sales_by, invoice_details, status, payment_type, is_draft) VALUES
      (44007, 1, '2023-01-05', 5, 44007, '1', '', 1, 1, 'no');`);
  assert.deepEqual((await json(await admin.fetch('/dashboard/chart-data?year=2023'))).body.sales[0], 0);
  // Any session may ask it.
  assert.equal((await sur.fetch('/dashboard/chart-data?year=2023')).status, 200);
});
