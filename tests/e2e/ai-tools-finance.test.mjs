// The agents' receivables, payables and notice tools through the MCP SDK's
// client against the real binary (kovra2-prueba, whose test route applies a
// proposal as a person's approval would): the lists are the panels' own, a
// scan request covers the scopes it names, a payment reminder and a
// withholding summary wait as proposals and, applied, reach a real SMTP
// server (aiosmtpd on 127.0.0.1) once, with the recipient from the record;
// an event reaches a webhook receiver once per reference; a role without
// the rights is refused.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { resolve, dirname } from 'node:path';
import { startServer, sqlite, BIN } from './harness.mjs';
import { entrarComo, enviar } from './crash.mjs';
import { startSMTPSink, partes } from './fakes/smtp.mjs';
import { agenteConToken, conectarMCP, llamarMCP, aplicarPropuesta } from './ai-tools-support.mjs';

const PRUEBA = resolve(dirname(BIN), 'kovra2-prueba');
let srv, c, sink, gancho, cli;
const recibidos = [];
const q = (sql) => sqlite(srv.dir, sql);

function haceDias(n) {
  const d = new Date();
  d.setHours(12, 0, 0, 0);
  d.setDate(d.getDate() - n);
  const p = (x) => String(x).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

before(async () => {
  sink = await startSMTPSink();
  gancho = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      recibidos.push({ url: req.url, headers: req.headers, body });
      if (req.url === '/falla') { res.writeHead(500); res.end('caído'); return; }
      res.writeHead(200);
      res.end('  recibido  ');
    });
  });
  await new Promise((r) => gancho.listen(0, '127.0.0.1', r));
  srv = await startServer({ bin: PRUEBA });
  // Ana owes 400 from 95 days and 300 from 45; Bodega one invoice with no
  // number, exactly 30 days old; Tercero 90 at 29 days; Sin Correo has no
  // address. Supplier 5 has withholdings of two periods.
  q(`INSERT INTO customer_information (customer_id, customer_name, customer_email, email_address, customer_mobile, address2, status) VALUES
      (7, 'Ana Pérez', 'ana@cliente.test', '', '0414', '', 1), (8, 'Bodega Ocho', '', 'bodega@cliente.test', '', '', 1),
      (9, 'Tercero', 'tercero@cliente.test', '', '', '', 1), (10, 'Sin Correo', '', '', '', '', 1), (11, 'Al Día', 'dia@cliente.test', '', '', '', 1);
    INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, sales_by, invoice_details, status, payment_type, is_anulled) VALUES
      (101, 101, 7, '${haceDias(95)}', 500, 100, 400, '1', '', 1, 1, 0), (102, 102, 7, '${haceDias(45)}', 300, 0, 300, '1', '', 1, 1, 0),
      (103, 0, 8, '${haceDias(30)}', 150.5, 0, 150.5, '1', '', 1, 1, 0), (105, 105, 9, '${haceDias(29)}', 90, 0, 90, '1', '', 1, 1, 0),
      (106, 106, 10, '${haceDias(60)}', 70, 0, 70, '1', '', 1, 1, 0), (107, 107, 11, '${haceDias(60)}', 70, 70, 0, '1', '', 1, 1, 0);
    INSERT INTO supplier_information (supplier_id, supplier_name, email_address, emailnumber, mobile, address2, status) VALUES
      (5, 'Proveedor Cinco', '', 'cinco@prov.test', '', '', 1);
    INSERT INTO product_purchase (purchase_id, chalan_no, control_no, supplier_id, grand_total_amount, paid_amount, due_amount, purchase_date, status, payment_type) VALUES
      (61, 'F-61', '00-61', 5, 120, 0, 120, '${haceDias(40)}', 1, 1);
    INSERT INTO vat_retention (retention_no, period, date, supplier_id, invoice_no, control_no, base_amount, vat_amount, retention_amount, created_by, created_at) VALUES
      ('20260100000001', '202601', '2026-01-15', 5, 'F-1', '00-1', 100, 16, 12, '1', '2026-01-15 10:00:00'),
      ('20260200000003', '202602', '2026-02-20', 5, 'F-3', '00-3', 50, 8, 6, '1', '2026-02-20 10:00:00'),
      ('20260200000002', '202602', '2026-02-10', 5, 'F-2', NULL, 25, 4, 3, '1', '2026-02-10 10:00:00');
    UPDATE company_information SET company_name = 'Comercial Kovra' WHERE 1;`);
  c = await entrarComo(srv.url);
  const canal = async (form) => {
    const r = await enviar(c, { path: '/settings/notify/save', form: { is_active: '1', ai_allowed: '1', ...form } });
    const j = await r.json();
    assert.equal(j.status, 1, JSON.stringify(j));
    return j.id;
  };
  await canal({ kind: 'email', name: 'Cobranza', host: '127.0.0.1', port: String(sink.port), security: 'none', from_address: 'cobranza@empresa.test', cooldown_days: '3' });
  await canal({ kind: 'email', name: 'Sin pausa', host: '127.0.0.1', port: String(sink.port), security: 'none', from_address: 'cobranza@empresa.test', cooldown_days: '0' });
  await canal({ kind: 'webhook', name: 'Tablero', url: `http://127.0.0.1:${gancho.address().port}/hook` });
  await canal({ kind: 'webhook', name: 'Webhook caído', url: `http://127.0.0.1:${gancho.address().port}/falla` });
  await canal({ kind: 'email', name: 'Interno', host: '127.0.0.1', port: String(sink.port), security: 'none', from_address: 'x@empresa.test', ai_allowed: '0' });
  const { token } = await agenteConToken(c, srv.dir, 'Cobrador', { operador: '1', crear: ['customer_ledger', 'supplier_payment', 'setting'] });
  cli = await conectarMCP(srv, token);
});
after(async () => { await cli?.close(); await srv?.stop(); sink?.close(); gancho?.close(); });

// A critical tool: the call files a proposal and sends nothing; the
// approval runs it.
async function aprobada(tool, args) {
  const antes = sink.mensajes().length;
  const p = await llamarMCP(cli, tool, args);
  assert.equal(p.status, 'pendiente_aprobacion_humana', JSON.stringify(p));
  assert.equal(sink.mensajes().length, antes, 'a proposal sends nothing');
  return aplicarPropuesta(c, p.proposal_id);
}

test('the receivables and payables tools answer the panels\' own lists', async () => {
  const r = await llamarMCP(cli, 'finance_receivables', {});
  const panel = await (await c.fetch('/cartera/panel', { headers: { 'content-type': 'application/json' } })).json();
  assert.equal(r.status, 'ok');
  assert.deepEqual(r.alertas.map((a) => a.id), panel.alertas.map((a) => a.id));
  assert.equal(r.indicadores.por_cobrar, panel.indicadores.por_cobrar);
  assert.equal(r.indicadores.por_cobrar, '1010.50');
  assert.deepEqual(r.resumen, { alertas: r.alertas.length, criticas: r.alertas.filter((a) => a.severity === 'critico').length,
    avisos: r.alertas.filter((a) => a.severity === 'aviso').length });
  assert.equal((await llamarMCP(cli, 'finance_receivables', { limit: 1 })).alertas.length, 1);
  // A closed alert shows only when asked for.
  const una = r.alertas.find((a) => a.party_id === 10).id;
  q(`UPDATE finance_alert SET status = 'resuelta' WHERE id = ${una}`);
  for (const [valor, incluida] of [[true, true], ['1', true], ['TRUE', true], ['si', false], [undefined, false]]) {
    const x = await llamarMCP(cli, 'finance_receivables', { include_closed: valor });
    assert.equal(x.alertas.some((a) => a.id === una), incluida, String(valor));
  }
  const p = await llamarMCP(cli, 'finance_payables', { limit: '0' });
  assert.equal(p.scope, 'cxp');
  assert.equal(p.resumen, undefined);
  assert.equal(p.indicadores.por_pagar, '120.00');
  assert.ok(p.alertas.some((a) => a.kind === 'pagar_retencion_pendiente' && a.ref_id === '202602'));
});

test('finance.scan_alerts covers the scopes it names and refuses what it cannot read', async () => {
  const escanear = (args) => llamarMCP(cli, 'finance_scan_alerts', args);
  const casos = [
    [{ scope: '  CXP ' }, ['cxp']],
    [{}, ['cxc', 'cxp']],
    [{ scope: 'Ambos' }, ['cxc', 'cxp']],
    [{ scope: 'ope', period: '2026-01' }, ['ope']],
    [{ scope: ' OPE ' }, ['ope']],
    [{ scope: 'x' }, "scope inválido: use 'cxc' (cuentas por cobrar), 'cxp' (cuentas por pagar), 'ope' (flujo operativo) o déjelo vacío para los dos primeros."],
    [{ scope: 'ope', period: '202601' }, 'el período del flujo operativo debe tener el formato AAAA-MM (por ejemplo 2026-10)'],
    [{ scope: 'ope', period: '2026-13' }, 'el período del flujo operativo debe tener el formato AAAA-MM (por ejemplo 2026-10)'],
  ];
  for (const [args, esperado] of casos) {
    const r = await escanear(args);
    if (typeof esperado === 'string') assert.deepEqual(r, { error: esperado }, JSON.stringify(args));
    else assert.deepEqual(r.escaneo.map((e) => e.scope), esperado, JSON.stringify(args));
  }
  // Forced: it runs again within the five minutes an unforced scan waits.
  const dos = await escanear({ scope: 'cxc' });
  assert.notEqual(dos.escaneo[0].reciente, true);
});

test('a payment reminder waits for approval, then reaches the customer\'s address once', async () => {
  const ana = Number(q("SELECT id FROM finance_alert WHERE kind = 'cartera_vencida' AND party_id = 7 AND status = 'abierta'"));
  const uno = await aprobada('customer_request_payment', { alert_id: ana, channel_kind: ' EMAIL ', channel: 'cobranza' });
  assert.deepEqual([uno.status, uno.enviado, uno.destino, uno.canal, uno.cliente, uno.alerta], ['ok', true, 'ana@cliente.test', 'Cobranza', 'Ana Pérez', ana]);
  assert.equal(sink.mensajes().length, 1);
  assert.deepEqual(sink.mensajes()[0].to, ['ana@cliente.test']);
  assert.equal(q(`SELECT notify_count FROM finance_alert WHERE id = ${ana}`), '1');
  assert.equal(q(`SELECT ref_type || '|' || ref_id || '|' || status FROM finance_message WHERE id = ${uno.id}`), `aviso_cobro|${ana}|enviado`);
  assert.match(q(`SELECT new_value FROM audit_log WHERE module = 'ai_operator' AND table_name = 'finance_message' AND record_id = '${uno.id}'`), /"enviado":true/);
  // Again within the channel's cooldown: recorded as not sent, nothing leaves.
  const otra = await aprobada('customer_request_payment', { alert_id: ana, subject: 'Insistimos' });
  assert.deepEqual([otra.enviado, otra.cooldown], [false, true]);
  // A channel without cooldown: the day's key refuses the second one.
  const a = await aprobada('customer_request_payment', { alert_id: ana, channel: 'Sin pausa' });
  const b = await aprobada('customer_request_payment', { alert_id: ana, channel: 'Sin pausa', message: 'Otra vez' });
  assert.deepEqual([a.enviado, b.enviado, b.duplicado], [true, false, true]);
  assert.equal(sink.mensajes().length, 2);
  assert.equal(q(`SELECT notify_count FROM finance_alert WHERE id = ${ana}`), '2');

  // By customer: 30 days is overdue, and the oldest invoice has no number.
  const bodega = await aprobada('customer_request_payment', { customer_id: 8, channel: 'Sin pausa' });
  assert.deepEqual([bodega.enviado, bodega.destino, bodega.alerta], [true, 'bodega@cliente.test', 0]);
  const texto = partes(sink.mensajes().at(-1).data).texto;
  assert.ok(texto.includes('Bodega Ocho debe 150.50, con 30 días desde su factura más antigua. Del total, 150.50 ya pasó los 30 días.'), texto);
  assert.equal(q(`SELECT ref_id FROM finance_message WHERE id = ${bodega.id}`), `customer:8:${haceDias(0)}`);
  const tercero = await aprobada('customer_request_payment', { customer_id: 9, channel: 'Sin pausa', external_ref: 'LLAMADA-1' });
  assert.ok(partes(sink.mensajes().at(-1).data).texto.includes(`Tercero tiene 90.00 pendiente (1 factura abierta). La factura más antigua es del documento más viejo de su cuenta: factura #105 del ${haceDias(29)}.`));
  assert.equal(q(`SELECT ref_id FROM finance_message WHERE id = ${tercero.id}`), 'ref:LLAMADA-1');
  const sinCorreo = await aprobada('customer_request_payment', { customer_id: 10 });
  assert.deepEqual([sinCorreo.status, sinCorreo.enviado, sinCorreo.destino], ['ok', false, '']);

  // Refusals: nothing is sent.
  const cxp = Number(q("SELECT id FROM finance_alert WHERE scope = 'cxp' LIMIT 1"));
  const cerrada = Number(q("SELECT id FROM finance_alert WHERE status = 'resuelta' LIMIT 1"));
  const antes = sink.mensajes().length;
  const casos = [
    [{}, { error: 'indique alert_id (lo que devuelve finance.receivables) o customer_id. Sin uno de los dos no se sabe de quién es la deuda.' }],
    [{ alert_id: 99999 }, { error: 'la alerta 99999 no existe' }],
    [{ alert_id: cxp }, { error: 'esa alerta es de cuentas por pagar, no de cobranza: use supplier.send_retention para el proveedor.' }],
    [{ alert_id: cerrada }, { status: 'sin_accion', alerta: cerrada, estado: 'resuelta', note: 'Esa alerta ya está resuelta: no se le manda un reclamo a un asunto cerrado. Mírela en Cuentas por Cobrar si necesita el detalle.' }],
    [{ customer_id: 11 }, { error: 'Al Día no tiene facturas con saldo: no hay nada que reclamar' }],
    [{ customer_id: 404 }, { error: 'el cliente 404 no existe' }],
    [{ customer_id: 7, channel_kind: 'sms' }, { error: 'no hay canal de tipo "sms" habilitado para agentes. Disponibles: Cobranza (email), Sin pausa (email), Tablero (webhook), Webhook caído (webhook)' }],
    [{ customer_id: 7, channel: 'Interno' }, null],
  ];
  for (const [args, esperado] of casos) {
    const r = await aprobada('customer_request_payment', args);
    if (esperado) assert.deepEqual(r, esperado, JSON.stringify(args));
    else assert.match(r.error, /^no hay canal de tipo "cualquiera" habilitado para agentes/);
  }
  assert.equal(sink.mensajes().length, antes);
});

test('a withholding summary goes to the supplier once, lists its vouchers, and closes the pending alert', async () => {
  const r = await aprobada('supplier_send_retention', { purchase_id: 61, channel: 'Cobranza' });
  assert.deepEqual([r.status, r.enviado, r.destino, r.proveedor, r.periodo, r.retenido], ['ok', true, 'cinco@prov.test', 'Proveedor Cinco', '202602', '9.00']);
  assert.deepEqual(r.comprobantes.map((x) => [x.retention_no, x.date, x.control_no, x.retenido]),
    [['20260200000002', '2026-02-10', '', '3.00'], ['20260200000003', '2026-02-20', '00-3', '6.00']]);
  const m = partes(sink.mensajes().at(-1).data);
  assert.deepEqual(sink.mensajes().at(-1).to, ['cinco@prov.test']);
  assert.ok(m.texto.endsWith('\r\n\r\nComprobantes incluidos:\r\n- N° 20260200000002 · 2026-02-10 · factura F-2 · control  · base 25.00 · IVA 4.00 · retenido 3.00\r\n'
    + '- N° 20260200000003 · 2026-02-20 · factura F-3 · control 00-3 · base 50.00 · IVA 8.00 · retenido 6.00\r\n'), m.texto);
  // The next payables scan closes the pending alert of that period only.
  await llamarMCP(cli, 'finance_scan_alerts', { scope: 'cxp' });
  assert.equal(q("SELECT status FROM finance_alert WHERE kind = 'pagar_retencion_pendiente' AND ref_id = '202602'"), 'cerrada');
  assert.equal(q("SELECT status FROM finance_alert WHERE kind = 'pagar_retencion_pendiente' AND ref_id = '202601'"), 'abierta');
  // The model's own message goes as written, without the list.
  const propio = await aprobada('supplier_send_retention', { supplier_id: 5, period: '202601', channel: 'Sin pausa', subject: 'Retención', message: 'Adjuntamos su retención.' });
  assert.equal(propio.enviado, true);
  assert.equal(partes(sink.mensajes().at(-1).data).texto.trim(), 'Adjuntamos su retención.');
  for (const [args, error] of [
    [{}, 'indique supplier_id, o purchase_id de una compra de ese proveedor. El comprobante de retención es del proveedor: sin contraparte no hay a quién mandárselo.'],
    [{ supplier_id: 5, period: '2026-01' }, 'el proveedor 5 no tiene retenciones registradas en el período 2026-01'],
    [{ supplier_id: 6 }, 'el proveedor 6 no tiene retenciones de IVA registradas, así que no hay comprobante que enviar'],
  ])
    assert.deepEqual(await aprobada('supplier_send_retention', args), { error }, JSON.stringify(args));
});

test('notify.event posts once per reference to an agent webhook; a failed post is logged, never retried', async () => {
  const ev = (args) => llamarMCP(cli, 'notify_event', args);
  const r = await ev({ event: 'cobranza.mora_anormal', data: '[1, 2]' });
  assert.deepEqual([r.status, r.channel, r.reference, r.response], ['ok', 'Tablero', haceDias(0), 'recibido']);
  const llegado = recibidos.at(-1);
  assert.equal(llegado.headers['x-kovra-event'], 'cobranza.mora_anormal');
  const carga = JSON.parse(llegado.body);
  assert.deepEqual([carga.event, carga.data, carga.origin], ['cobranza.mora_anormal', [1, 2], 'Comercial Kovra']);
  assert.equal(q(`SELECT recipient || '|' || subject || '|' || body || '|' || ref_type || '|' || status || '|' || provider_ref FROM finance_message WHERE id = ${r.message_id}`),
    'webhook://Tablero|cobranza.mora_anormal|[1, 2]|evento|enviado|recibido');
  const n = recibidos.length;
  const dup = await ev({ event: 'cobranza.mora_anormal', data: { otra: 1 } });
  assert.equal(dup.status, 'duplicado');
  assert.equal(recibidos.length, n);
  assert.equal((await ev({ event: 'cobranza.mora_anormal', external_ref: 'R-2', data: { a: 1 } })).status, 'ok');
  assert.deepEqual(JSON.parse(recibidos.at(-1).body).data, { a: 1 });

  const roto = await ev({ event: 'x.y', channel: ' WEBHOOK caído ' });
  assert.equal(roto.status, 'error');
  assert.equal(q("SELECT status FROM finance_message WHERE subject = 'x.y'"), 'error');
  assert.equal((await ev({ event: 'x.y', channel: ' WEBHOOK caído ' })).status, 'duplicado', 'a failed event keeps its key');
  const filas = q('SELECT COUNT(*) FROM finance_message');
  for (const [args, error] of [
    [{ data: '{}' }, "indique `event`: el nombre del evento que verá la herramienta que lo reciba (por ejemplo 'cobranza.mora_anormal')."],
    [{ event: 'z', data: 'no es json' }, '`data` tiene que ser JSON válido (un objeto). Lo que no es JSON no se le manda a nadie.'],
    [{ event: 'z', channel: 'Cobranza' }, 'no hay canal de tipo "webhook" habilitado para agentes. Disponibles: Cobranza (email), Sin pausa (email), Tablero (webhook), Webhook caído (webhook)'],
  ])
    assert.deepEqual(await ev(args), { error }, JSON.stringify(args));
  assert.equal(q('SELECT COUNT(*) FROM finance_message'), filas);
});

test('roles: the notice tools are refused to a role without their rights', async () => {
  // It reads the invoice list (so the receivables' figures), nothing more.
  const { token } = await agenteConToken(c, srv.dir, 'Mirón', { nivel: 'manager', operador: '1', leer: ['manage_invoice'] });
  const x = await conectarMCP(srv, token);
  const propuestas = q('SELECT COUNT(*) FROM ai_tool_proposal');
  const nombres = (await x.listTools()).tools.map((t) => t.name);
  assert.ok(nombres.includes('finance_receivables') && !nombres.includes('customer_request_payment') && !nombres.includes('notify_event'));
  for (const [tool, args] of [['customer_request_payment', { customer_id: 7 }], ['notify_event', { event: 'a.b' }], ['finance_scan_alerts', {}]]) {
    const r = await x.callTool({ name: tool, arguments: args });
    assert.equal(r.isError, true, tool);
    assert.equal(JSON.parse(r.content[0].text).rule, 'permisos', tool);
  }
  assert.equal(q('SELECT COUNT(*) FROM ai_tool_proposal'), propuestas);
  await x.close();
});
