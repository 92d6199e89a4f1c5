// Receivables and payables monitoring against the real binary: a seeded
// ledger of customers and suppliers with documents of several ages, whose
// panels, ages and snapshot totals are checked against a recomputation in
// the test; the alert lifecycle through scans and the resolver; panels
// opened together claiming the scope once; and a notice through a real SMTP
// server (aiosmtpd on 127.0.0.1) sent once, refused the second time the same
// day, failed for a refused recipient, with the message log showing it all.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { startSMTPSink } from './fakes/smtp.mjs';
import { probarEntradasMalas } from './bad-input.mjs';

let srv, c, sink;

// Local dates, the server's zone (TZ is pinned by the test command).
function haceDias(n) {
  const d = new Date();
  d.setHours(12, 0, 0, 0);
  d.setDate(d.getDate() - n);
  const p = (x) => String(x).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

// invoice_id, customer, date, total, due, voided
const FACTURAS = [
  [101, 7, haceDias(95), 500, 400, 0],
  [102, 7, haceDias(45), 300, 300, 0],
  [103, 8, haceDias(30), 200, 150.5, 0],
  [104, 8, haceDias(10), 100, 100, 0],
  [105, 9, haceDias(29), 90, 90, 0],
  [106, 9, '05-03-2024', 70, 70, 0], // day first: no readable date
  [107, 7, haceDias(5), 999, 999, 1], // voided: neither open nor invoiced
  [108, 8, haceDias(3), 80, 0, 0], // paid
];

before(async () => {
  sink = await startSMTPSink({ rechazar: ['rechazado@cliente.test'] });
  srv = await startServer();
  const f = FACTURAS.map(([id, cli, fecha, total, due, anul]) =>
    `(${id}, ${id}, ${cli}, '${fecha}', ${total}, ${total - due}, ${due}, '1', '', 1, 1, ${anul})`).join(',\n');
  sqlite(srv.dir, `
    INSERT INTO customer_information (customer_id, customer_name, customer_email, email_address, customer_mobile, address2, status) VALUES
      (7, 'Ana Pérez', ' ana@cliente.test ', '', '0414', '', 1), (8, 'Bodega Ocho', '', 'rechazado@cliente.test', '', '', 1),
      (9, 'Sin Correo', '', '', '', '', 1);
    INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, sales_by, invoice_details, status, payment_type, is_anulled) VALUES
      ${f};
    INSERT INTO debt_collection (customer_id, invoice_id, amount, collection_date, created_at) VALUES (8, 108, 80, '${haceDias(2)}', '${haceDias(2)} 10:00:00');
    INSERT INTO supplier_information (supplier_id, supplier_name, email_address, emailnumber, mobile, address2, status) VALUES
      (5, 'Proveedor Cinco', '', 'cinco@prov.test', '', '', 1), (6, 'Proveedor Seis', '', '', '', '', 1);
    INSERT INTO product_purchase (purchase_id, chalan_no, control_no, supplier_id, grand_total_amount, paid_amount, due_amount, purchase_date, status, payment_type) VALUES
      (61, 'F-61', '00-61', 5, 120, 0, 120, '${haceDias(40)}', 1, 1), (62, '', '', 6, 50, 0, 50, '${haceDias(100)}', 1, 1);
    INSERT INTO accounts_payable (supplier_id, concept, origin, amount, paid_amount, due_amount, created_by, created_at) VALUES
      ('5', '', 'servicio', 30, 0, 30, '1', '${haceDias(65)} 09:00:00');
    INSERT INTO vat_retention (retention_no, period, date, supplier_id, base_amount, vat_amount, retention_amount, created_by, created_at) VALUES
      ('20260100000001', '202601', '2026-01-15', 5, 100, 16, 12, '1', '2026-01-15 10:00:00'),
      ('20260100000002', '202601', '2026-01-20', 5, 50, 8, 6, '1', '2026-01-20 10:00:00');
  `);
  c = await entrar(srv.url, 'admin', 'tovik482');
});
after(async () => { await srv?.stop(); sink?.close(); });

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
async function getJSON(path) {
  const r = await c.fetch(path, { headers: { 'content-type': 'application/json' } });
  assert.equal(r.status, 200, path);
  return r.json();
}

// What the receivables figures must be, worked out here from the seed.
function recomputarCxC() {
  const abiertas = FACTURAS.filter(([, , , , due, anul]) => due > 0.005 && !anul);
  const edad = (fecha) => /^\d{4}-\d{2}-\d{2}$/.test(fecha) ? Math.round((Date.parse(haceDias(0)) - Date.parse(fecha)) / 864e5) : -1;
  const tramo = (d) => d < 0 ? 'sin fecha' : d <= 30 ? '0-30' : d <= 60 ? '31-60' : d <= 90 ? '61-90' : '+90';
  let total = 0, vencido = 0;
  const tramos = {}, partes = {};
  for (const [, cli, fecha, , due] of abiertas) {
    const d = edad(fecha);
    total += due;
    if (d >= 30) vencido += due;
    tramos[tramo(d)] = (tramos[tramo(d)] || 0) + due;
    partes[cli] = (partes[cli] || 0) + due;
  }
  return { total, vencido, tramos, partes, n: abiertas.length };
}

test('el tablero de cobranza cuadra con lo que se debe, por antigüedad y por cliente', async () => {
  const d = await getJSON('/cartera/panel');
  const esperado = recomputarCxC();
  const ind = d.indicadores;
  assert.equal(ind.por_cobrar, esperado.total.toFixed(2));
  assert.equal(ind.vencido, esperado.vencido.toFixed(2));
  assert.equal(ind.no_vencido, (esperado.total - esperado.vencido).toFixed(2));
  assert.equal(ind.facturas_abiertas, esperado.n);
  assert.deepEqual(Object.fromEntries(ind.tramos.map((t) => [t.label, t.amount_num])), esperado.tramos);
  assert.deepEqual(ind.tramos.map((t) => t.label), ['0-30', '31-60', '+90', 'sin fecha']);
  assert.equal(ind.tramos.reduce((s, t) => s + t.amount_num, 0).toFixed(2), ind.por_cobrar);
  assert.deepEqual(ind.top.map((t) => [t.customer_id, t.due_num]), Object.entries(esperado.partes)
    .sort((a, b) => b[1] - a[1]).map(([k, v]) => [Number(k), v]));
  assert.equal(ind.mayor_deudor, 'Ana Pérez');
  assert.equal(ind.clientes, 3);
  assert.equal(ind.clientes_vencidos, 2);
  // Invoiced from 30 days ago to yesterday, voided excluded, paid or not:
  // 103 (200, exactly 30 days), 104 (100), 105 (90), 108 (80).
  assert.equal(ind.facturado_30, '470.00');
  assert.equal(ind.cobrado_30, '80.00');
  assert.equal(ind.semaforos.length, 4);
  assert.equal(d.escaneo.reciente, false);

  // Ana: 700 overdue from 95 days → critical; Bodega: 150.50 at 30 days → aviso.
  const alertas = Object.fromEntries(d.alertas.map((a) => [`${a.kind}:${a.party_id}`, a]));
  assert.equal(alertas['cartera_vencida:7'].severity, 'critico');
  assert.equal(alertas['cartera_vencida:7'].amount, '700.00');
  assert.equal(alertas['cartera_vencida:7'].ref_id, '101');
  assert.equal(alertas['cartera_vencida:7'].contact_email, 'ana@cliente.test');
  assert.equal(alertas['cartera_vencida:8'].severity, 'aviso');
  assert.equal(alertas['cartera_vencida:9'], undefined, '29 días no es vencido');
  assert.ok(alertas['cartera_concentracion:7'], 'Ana tiene más del 25 %');
  assert.equal(d.indicadores.alertas_abiertas, d.alertas.length, 'el resumen se toma después del escaneo');
});

test('cuentas por pagar: compras y servicios por proveedor, retenciones sin enviar y sus alertas', async () => {
  const d = await getJSON('/pagar/panel');
  const ind = d.indicadores;
  assert.equal(ind.por_pagar, '200.00');
  assert.equal(ind.vencido, '200.00');
  assert.equal(ind.proveedores, 2);
  assert.deepEqual(ind.top.map((t) => [t.supplier_id, t.due, t.documentos]), [[5, '150.00', 2], [6, '50.00', 1]]);
  assert.deepEqual(ind.retenciones.map((r) => [r.supplier_id, r.period, r.comprobantes, r.retenido]), [[5, '202601', 2, '18.00']]);
  const kinds = d.alertas.map((a) => `${a.kind}:${a.party_id}:${a.ref_id}`).sort();
  assert.deepEqual(kinds, ['pagar_concentracion:5:purchase:61', 'pagar_concentracion:6:purchase:62',
    'pagar_retencion_pendiente:5:202601', 'pagar_vencida:5:purchase:61', 'pagar_vencida:6:purchase:62']);
});

test('paneles abiertos a la vez: uno reclama el ámbito y escanea, los demás lo encuentran recién escaneado', async () => {
  sqlite(srv.dir, "DELETE FROM finance_scan_state WHERE scope = 'cxc'; DELETE FROM finance_alert WHERE scope = 'cxc';");
  const rs = await Promise.all(Array.from({ length: 6 }, () => getJSON('/cartera/panel')));
  const corridos = rs.filter((r) => !r.escaneo.reciente);
  assert.equal(corridos.length, 1, 'un solo escaneo corre');
  const filas = Number(sqlite(srv.dir, "SELECT COUNT(*) FROM finance_alert WHERE scope = 'cxc'"));
  assert.equal(corridos[0].escaneo.nuevas, filas);
  assert.equal(sqlite(srv.dir, "SELECT COUNT(DISTINCT fingerprint) FROM finance_alert WHERE scope = 'cxc'"), String(filas));
  for (const r of rs) assert.equal(r.alertas.length, filas, 'cada panel ve la lista completa');
  // Forced scans all run, one after another, and change nothing.
  const forzados = await Promise.all(Array.from({ length: 3 }, () => postJSON('/cartera/escanear')));
  for (const f of forzados) assert.deepEqual([f.http, f.nuevas, f.actualizadas, f.cerradas], [200, 0, filas, 0]);
});

test('una alerta descartada no se reabre; la que se cobra se cierra sola y vuelve a abrirse si la deuda vuelve', async () => {
  const id = sqlite(srv.dir, "SELECT id FROM finance_alert WHERE kind = 'cartera_vencida' AND party_id = 8");
  const r = await postJSON(`/finance/alerta/resolver/${id}`, { estado: 'descartada', nota: 'acordado con el cliente' });
  assert.equal(r.msg, 'Alerta marcada como descartada. El escaneo no la va a reabrir: si el problema vuelve con otra referencia, nace una alerta nueva.');
  let e = await postJSON('/cartera/escanear');
  assert.equal(e.ignoradas, 1);
  assert.equal(sqlite(srv.dir, `SELECT status FROM finance_alert WHERE id = ${id}`), 'descartada');
  assert.match(sqlite(srv.dir, `SELECT metric_json FROM finance_alert WHERE id = ${id}`), /"nota_humana":"acordado con el cliente"/);
  for (const [estado, error] of [['cerrada', 'Estado inválido: use resuelta, descartada o abierta.'], ['', 'Estado inválido: use resuelta, descartada o abierta.']])
    assert.deepEqual(await postJSON(`/finance/alerta/resolver/${id}`, { estado }), { http: 400, error });
  assert.deepEqual(await postJSON('/finance/alerta/resolver/0', { estado: 'abierta' }), { http: 400, error: 'Alerta inválida.' });
  assert.deepEqual(await postJSON('/finance/alerta/resolver/999999', { estado: 'abierta' }), { http: 404, error: 'la alerta 999999 no existe' });

  // Ana pays invoice 101: her overdue alert on it closes; 102 (45 days) is now her oldest.
  const vieja = sqlite(srv.dir, "SELECT id FROM finance_alert WHERE kind = 'cartera_vencida' AND party_id = 7");
  sqlite(srv.dir, 'UPDATE invoice SET due_amount = 0 WHERE invoice_id = 101');
  e = await postJSON('/cartera/escanear');
  assert.equal(sqlite(srv.dir, `SELECT status FROM finance_alert WHERE id = ${vieja}`), 'cerrada');
  assert.equal(sqlite(srv.dir, "SELECT ref_id || '|' || severity || '|' || amount FROM finance_alert WHERE kind = 'cartera_vencida' AND party_id = 7 AND status = 'abierta'"), '102|aviso|300');
  sqlite(srv.dir, 'UPDATE invoice SET due_amount = 400 WHERE invoice_id = 101');
  e = await postJSON('/cartera/escanear');
  assert.equal(sqlite(srv.dir, `SELECT status FROM finance_alert WHERE id = ${vieja}`), 'abierta', 'la misma fila, reabierta');
});

test('resolver o descartar una alerta pide el derecho de escribir en su módulo, no el de verla', async () => {
  const id = sqlite(srv.dir, "SELECT id FROM finance_alert WHERE scope = 'cxc' AND status = 'abierta' LIMIT 1");
  // A role that reads the receivables and registers in them (the post
  // passes the route's rule) but does not update them.
  sqlite(srv.dir, `INSERT INTO users (user_id, first_name, last_name, status) VALUES ('950', 'Lia', 'L', 1);
    INSERT INTO user_login (user_id, username, password, user_type, status) VALUES ('950', 'lectora', 'Clave.950', 2, 1);
    INSERT INTO sec_role (id, type, level) VALUES (950, 'Lectora de cartera', 'manager');
    INSERT INTO sec_userrole (user_id, roleid, createby, createdate) VALUES ('950', 950, '1', '2026-01-01');
    INSERT INTO role_permission (fk_module_id, role_id, \`create\`, \`read\`, \`update\`, \`delete\`)
      SELECT id, 950, 1, 1, 0, 0 FROM sub_module WHERE directory = 'customer_ledger';`);
  const lectora = await entrar(srv.url, 'lectora', 'Clave.950');
  const antes = sqlite(srv.dir, `SELECT status || '|' || metric_json FROM finance_alert WHERE id = ${id}`);
  const r = await lectora.fetch(`/finance/alerta/resolver/${id}`, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': lectora.cookies.get('kovra_csrf'), accept: 'application/json' },
    body: new URLSearchParams({ estado: 'descartada' }).toString(),
  });
  assert.deepEqual([r.status, await r.json()],
    [403, { error: 'Su rol no tiene el permiso «customer_ledger» (modificar) en Roles y Permisos.' }]);
  assert.equal(sqlite(srv.dir, `SELECT status || '|' || metric_json FROM finance_alert WHERE id = ${id}`), antes);
});

test('un aviso sale una vez por el servidor SMTP; el segundo del día no sale; el fallo queda en el registro', async () => {
  const canal = await postJSON('/settings/notify/save', { kind: 'email', name: 'Cobranza', host: '127.0.0.1', port: String(sink.port), security: 'none', from_address: 'cobranza@empresa.test', is_active: '1', cooldown_days: '3' });
  assert.equal(canal.status, 1);
  const ana = sqlite(srv.dir, "SELECT id FROM finance_alert WHERE kind = 'cartera_vencida' AND party_id = 7 AND status = 'abierta'");
  const previa = await postJSON('/cartera/avisar', { alert_id: ana, channel_id: String(canal.id), preview: '1' });
  assert.equal(previa.preview, true);
  assert.equal(sink.mensajes().length, 0, 'la vista previa no envía');

  const uno = await postJSON('/cartera/avisar', { alert_id: ana, channel_id: String(canal.id), subject: '', body: 'Le recordamos su saldo.' });
  assert.deepEqual([uno.http, uno.enviado, uno.destino, uno.alerta], [200, true, 'ana@cliente.test', Number(ana)]);
  assert.equal(sink.mensajes().length, 1);
  assert.deepEqual(sink.mensajes()[0].to, ['ana@cliente.test'], 'el destinatario sale de la ficha');
  assert.equal(sqlite(srv.dir, `SELECT notify_count || '|' || status FROM finance_alert WHERE id = ${ana}`), '1|abierta');

  for (const forzar of ['0', '1']) {
    const otro = await postJSON('/cartera/avisar', { alert_id: ana, channel_id: String(canal.id), forzar, to: 'otro@intruso.test' });
    assert.deepEqual([otro.http, otro.enviado], [200, false], `forzar=${forzar}`);
  }
  assert.equal(sink.mensajes().length, 1, 'el segundo aviso del día no sale');
  assert.equal(sqlite(srv.dir, `SELECT notify_count FROM finance_alert WHERE id = ${ana}`), '1');

  const saltos = await postJSON('/cartera/avisar', { alert_id: ana, channel_id: String(canal.id), subject: 'Saldo\r\nBcc: todos@empresa.test', forzar: '1' });
  assert.deepEqual([saltos.http, saltos.error], [400, 'El asunto del aviso no puede tener saltos de línea.']);

  // Bodega's discarded alert, open again by hand; its address is refused by the server.
  const bodega = sqlite(srv.dir, "SELECT id FROM finance_alert WHERE kind = 'cartera_vencida' AND party_id = 8");
  assert.deepEqual((await postJSON(`/cartera/avisar`, { alert_id: bodega, channel_id: String(canal.id) })).error,
    'Esa alerta ya está descartada. No se le manda un aviso a un asunto cerrado.');
  assert.equal((await postJSON(`/finance/alerta/resolver/${bodega}`, { estado: 'abierta' })).estado, 'abierta');
  const fallo = await postJSON('/cartera/avisar', { alert_id: bodega, channel_id: String(canal.id) });
  assert.deepEqual([fallo.http, fallo.enviado], [200, false]);
  const otra = sqlite(srv.dir, "SELECT id FROM finance_alert WHERE party_id = 9 AND scope = 'cxc' AND status = 'abierta' LIMIT 1");
  if (otra) {
    const sinCorreo = await postJSON('/cartera/avisar', { alert_id: otra, channel_id: String(canal.id) });
    assert.match(sinCorreo.msg, /^La ficha no tiene correo/);
  }
  const cxp = sqlite(srv.dir, "SELECT id FROM finance_alert WHERE scope = 'cxp' LIMIT 1");
  assert.deepEqual(await postJSON('/cartera/avisar', { alert_id: cxp, channel_id: String(canal.id) }), { http: 400, error: 'Esa alerta no pertenece a este módulo.' });

  const log = await getJSON('/finance/mensajes?scope=cxc');
  assert.deepEqual(log.mensajes.map((m) => [m.recipient, m.status]).sort(), [['ana@cliente.test', 'enviado'], ['rechazado@cliente.test', 'error']]);
  assert.deepEqual((await getJSON('/finance/mensajes?scope=cxp')).mensajes, []);
  const panel = await getJSON('/cartera/panel');
  assert.equal(panel.mensajes.length, 2);
});

test('una dirección de la ficha con saltos de línea no llega al servidor SMTP y queda como error', async () => {
  sqlite(srv.dir, `INSERT INTO customer_information (customer_id, customer_name, customer_email, address2, status)
      VALUES (10, 'Cliente Diez', 'diez@cliente.test' || char(13, 10) || 'Bcc: todos@empresa.test', '', 1);
    INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, sales_by, invoice_details, status, payment_type)
      VALUES (110, 110, 10, '${haceDias(120)}', 10, 0, 10, '1', '', 1, 1);`);
  await postJSON('/cartera/escanear');
  const id = sqlite(srv.dir, "SELECT id FROM finance_alert WHERE kind = 'cartera_vencida' AND party_id = 10");
  const canal = sqlite(srv.dir, "SELECT id FROM notify_channel WHERE name = 'Cobranza'");
  const antes = sink.mensajes().length;
  const r = await postJSON('/cartera/avisar', { alert_id: id, channel_id: canal });
  assert.deepEqual([r.http, r.enviado], [200, false]);
  assert.match(r.msg, /la dirección de correo .* no es válida/);
  assert.equal(sink.mensajes().length, antes);
  assert.equal(sqlite(srv.dir, `SELECT status FROM finance_message WHERE ref_type = 'alerta' AND ref_id = '${id}'`), 'error');
});

test('entradas malas de los avisos y del resolvedor de alertas', async () => {
  const canal = sqlite(srv.dir, "SELECT id FROM notify_channel WHERE name = 'Cobranza'");
  const cxc = sqlite(srv.dir, "SELECT id FROM finance_alert WHERE scope = 'cxc' AND status = 'abierta' LIMIT 1");
  const cxp = sqlite(srv.dir, "SELECT id FROM finance_alert WHERE scope = 'cxp' AND status = 'abierta' LIMIT 1");
  for (const [ruta, alerta] of [['/cartera/avisar', cxc], ['/pagar/avisar', cxp]])
    await probarEntradasMalas(c, srv.dir, { ruta, forma: 'form', valido: { alert_id: alerta, channel_id: canal },
      opcionales: { subject: 'Saldo', body: 'Texto' }, numericos: ['alert_id', 'channel_id'] });
  await probarEntradasMalas(c, srv.dir, { ruta: `/finance/alerta/resolver/${cxc}`, forma: 'form', valido: { estado: 'abierta' },
    opcionales: { nota: 'x' }, textos: ['nota'] });
});
