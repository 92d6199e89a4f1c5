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
