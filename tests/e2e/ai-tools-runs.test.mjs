// The agents' tools inside a task run, against the real binary and the fake
// gateway scripted to call them. A run repeated after its undo makes its
// invoice again instead of being answered with the one the undo took away.
// The purchasing and notice tools: the run's purchase is the one
// the same call makes through the MCP client (which the purchase page's own
// is compared with elsewhere), a second run of the same day writes it once,
// a payment reminder waits as the run's proposal and, approved on the run's
// review, reaches the customer's address on a real SMTP server once, and an
// agent whose role lacks the rights has its calls refused in the step log
// with nothing written.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { startServer, sqlite, tempDir } from './harness.mjs';
import { entrarComo, enviar } from './crash.mjs';
import { sembrarCompras } from './purchase-support.mjs';
import { startSMTPSink } from './fakes/smtp.mjs';
import { certificadoLocal, startFakeGateway, startFakeDoH } from './fakes/pasarela_ia.mjs';
import { agenteConToken, conectarMCP, llamarMCP } from './ai-tools-support.mjs';

let srv, c, gw, cf, gg, certs, dirCerts, sink;
const q = (sql) => sqlite(srv.dir, sql);

async function post(path, form = {}) {
  const r = await enviar(c, { path, form });
  return { http: r.status, ...(await r.json()) };
}

// 2 × 50 less 10 %, VAT 16 %: 104.40 on credit from supplier 5.
const compra = (chalan) => ({ supplier_id: 5, chalan_no: chalan, control_no: `00-${chalan}`, document_kind: 'factura', date: '2026-03-02',
  items: [{ product_id: 'P1', quantity: 2, rate: 50, discount_per: 10, vat_per: 16 }] });

// A model that buys, then asks for the customer's payment, then reports.
function modeloComprador() {
  const uso = { prompt_tokens: 5, completion_tokens: 2 };
  const llamar = (name, args) => [200, { choices: [{ message: { role: 'assistant', content: '', tool_calls: [
    { id: 'c1', type: 'function', function: { name, arguments: JSON.stringify(args) } }] }, finish_reason: 'tool_calls' }], usage: uso }];
  return (pet) => {
    const ultimo = pet.messages.at(-1).content;
    if (pet.messages.length === 2) return llamar('purchase_create', compra('RUN-1'));
    if (ultimo.startsWith('Resultado de purchase_create:')) return llamar('customer_request_payment', { customer_id: 7, channel: 'Cobranza' });
    return [200, { choices: [{ message: { role: 'assistant', content: 'Compra cargada y cobro propuesto.' }, finish_reason: 'stop' }], usage: uso }];
  };
}

// A model that drafts the same invoice on every run, posts it and reports.
function modeloFacturador() {
  const uso = { prompt_tokens: 5, completion_tokens: 2 };
  const llamar = (name, args) => [200, { choices: [{ message: { role: 'assistant', content: '', tool_calls: [
    { id: 'c1', type: 'function', function: { name, arguments: JSON.stringify(args) } }] }, finish_reason: 'tool_calls' }], usage: uso }];
  return (pet) => {
    const ultimo = pet.messages.at(-1).content;
    if (pet.messages.length === 2) return llamar('invoice_create_draft', { customer_id: 7, items: [{ product_id: 'S9', quantity: 1, rate: 25 }] });
    const b = ultimo.match(/^Resultado de invoice_create_draft:\n(.*)$/m);
    if (b) return llamar('invoice_post', { draft_id: JSON.parse(b[1]).draft_id });
    return [200, { choices: [{ message: { role: 'assistant', content: 'Factura publicada.' }, finish_reason: 'stop' }], usage: uso }];
  };
}

before(async () => {
  dirCerts = tempDir('kovra2-herramientas-');
  certs = certificadoLocal(dirCerts);
  gw = await startFakeGateway(certs);
  cf = await startFakeDoH(certs, 'cloudflare');
  gg = await startFakeDoH(certs, 'google');
  gw.guiones.comprador = modeloComprador();
  gw.guiones.facturador = modeloFacturador();
  sink = await startSMTPSink();
  srv = await startServer({ env: { KOVRA2_CA_FILE: certs.cert, KOVRA2_AI_URL: gw.url, KOVRA2_DOH_CLOUDFLARE: cf.plantilla, KOVRA2_DOH_GOOGLE: gg.plantilla } });
  sembrarCompras(srv.dir);
  q(`INSERT INTO customer_information (customer_id, customer_name, customer_email, email_address, address2, status, rif, documento_tipo) VALUES (7, 'Ana Pérez', 'ana@cliente.test', '', '', 1, 'V12345678', 'cedula');
    INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, sales_by, invoice_details, status, payment_type, is_anulled)
      VALUES (101, 101, 7, date('now', 'localtime', '-40 days'), 300, 0, 300, '1', '', 1, 1, 0);
    INSERT INTO product_information (id, product_id, product_name, price, cost, status, item_type) VALUES (9, 'S9', 'Servicio', '25', 0, 1, 'servicio');`);
  c = await entrarComo(srv.url);
  const canal = await post('/settings/notify/save', { is_active: '1', ai_allowed: '1', kind: 'email', name: 'Cobranza', host: '127.0.0.1',
    port: String(sink.port), security: 'none', from_address: 'cobranza@empresa.test', cooldown_days: '0' });
  assert.equal(canal.status, 1, JSON.stringify(canal));
  assert.equal((await post('/ai/settings/save', { api_key: 'sk-prueba-comprador' })).http, 200);
});
after(async () => {
  await srv?.stop(); await gw?.close(); await cf?.close(); await gg?.close(); sink?.close();
  if (dirCerts) rmSync(dirCerts, { recursive: true, force: true });
});

const tarea = async (agente, nombre) =>
  (await post('/ai/tasks/save', { agent_id: String(agente), name: nombre, instructions: 'Carga la compra y reclama el cobro.', schedule_type: 'manual' })).id;
const pasos = (run) => JSON.parse(q(`SELECT steps FROM ai_task_run WHERE id = ${run}`));

// What a purchase left in the books, without its numbers.
const huella = (id) => q(`SELECT supplier_id, grand_total_amount, due_amount, total_vat_amnt, document_kind FROM product_purchase WHERE purchase_id = ${id}`)
  + '\n' + q(`SELECT product_id, quantity, rate, total_amount, vat_amnt FROM product_purchase_details WHERE purchase_id = ${id}`)
  + '\n' + q(`SELECT COAID, printf('%.2f', SUM(Debit)), printf('%.2f', SUM(Credit)) FROM acc_vaucher WHERE referenceNo = '${id}' GROUP BY COAID ORDER BY COAID`)
  + '\n' + q(`SELECT product_id, quantity, unit_cost FROM stock_movement WHERE movement_type = 'purchase' AND reference_id = ${id}`);

test('a task run buys as the MCP call does, once a day, and its reminder reaches the customer once after the review', async () => {
  const { id: agente, token } = await agenteConToken(c, srv.dir, 'Comprador',
    { operador: '1', crear: ['add_purchase', 'add_supplier', 'create_product', 'customer_ledger'] });
  const t = await tarea(agente, 'Compras del día');
  const r = await post(`/ai/tasks/run/${t}`);
  assert.deepEqual([r.http, r.status], [200, 1], JSON.stringify(r));
  const [, cobro] = pasos(r.run_id).filter((p) => p.type === 'tool').map((p) => JSON.parse(p.output));
  const comprada = Number(q("SELECT purchase_id FROM product_purchase WHERE chalan_no = 'RUN-1'"));
  assert.ok(comprada > 0);
  assert.deepEqual(JSON.parse(q(`SELECT undo_journal FROM ai_task_run WHERE id = ${r.run_id}`)).actions.map((a) => [a.kind, a.params.purchase_id]),
    [['purchase', comprada]]);

  // The same call through the MCP client, on another document number.
  const cli = await conectarMCP(srv, token);
  const mcp = await llamarMCP(cli, 'purchase_create', compra('MCP-1'));
  await cli.close();
  assert.equal(mcp.status, 'ok', JSON.stringify(mcp));
  assert.equal(huella(comprada), huella(mcp.purchase_id));
  assert.match(huella(comprada), /^5\|104\.4\|104\.4\|14\.4\|factura\n/);

  // The reminder waits as the run's proposal; nothing left yet.
  assert.equal(cobro.status, 'pendiente_aprobacion_humana', JSON.stringify(cobro));
  assert.equal(sink.mensajes().length, 0);
  const revision = await post(`/ai/tasks/runs/${r.run_id}/review`);
  assert.deepEqual([revision.status, revision.aplicadas], [1, 1], JSON.stringify(revision));
  assert.equal(sink.mensajes().length, 1);
  assert.deepEqual(sink.mensajes()[0].to, ['ana@cliente.test']);

  // A second run the same day shares the first one's scope: the purchase
  // path answers the first purchase, the reminder is the same proposal.
  const otra = await post(`/ai/tasks/run/${t}`);
  assert.equal(otra.status, 1, JSON.stringify(otra));
  const [segunda, repetido] = pasos(otra.run_id).filter((p) => p.type === 'tool').map((p) => JSON.parse(p.output));
  assert.equal(segunda.purchase_id, comprada, JSON.stringify(segunda));
  assert.equal(repetido.proposal_id, cobro.proposal_id);
  assert.equal(q("SELECT COUNT(*) FROM product_purchase WHERE chalan_no = 'RUN-1'"), '1');
  assert.equal(q("SELECT COUNT(*) FROM ai_tool_proposal WHERE tool = 'customer.request_payment'"), '1');
  assert.equal(sink.mensajes().length, 1);
});

test('in a run, an agent whose role lacks the rights has both calls refused and nothing written', async () => {
  const { id: agente } = await agenteConToken(c, srv.dir, 'Sin derechos', { operador: '1' });
  const compras = q('SELECT COUNT(*) FROM product_purchase'), propuestas = q('SELECT COUNT(*) FROM ai_tool_proposal');
  const r = await post(`/ai/tasks/run/${await tarea(agente, 'Compras sin permiso')}`);
  assert.equal(r.status, 1, JSON.stringify(r));
  const salidas = pasos(r.run_id).filter((p) => p.type === 'tool').map((p) => JSON.parse(p.output));
  assert.deepEqual(salidas.map((s) => [s.tool, s.blocked, s.rule]), [['purchase.create', true, 'nivel-2'], ['customer.request_payment', true, 'nivel-2']]);
  assert.match(salidas[0].error, /no tiene el permiso «add_purchase» \(crear\)/);
  assert.equal(q('SELECT COUNT(*) FROM product_purchase'), compras);
  assert.equal(q('SELECT COUNT(*) FROM ai_tool_proposal'), propuestas);
});

test('a run repeated the same day after its undo posts its invoice again', async () => {
  assert.equal((await post('/ai/settings/save', { api_key: 'sk-prueba-facturador' })).http, 200);
  const { id: agente } = await agenteConToken(c, srv.dir, 'Facturador', { operador: '1', crear: ['new_invoice', 'manage_invoice'] });
  const t = await tarea(agente, 'Factura del servicio');
  const publicadas = () => q("SELECT group_concat(invoice) FROM invoice WHERE customer_id = 7 AND is_draft = 'no' AND IFNULL(is_anulled, 0) = 0 AND invoice <> 101");
  const primera = await post(`/ai/tasks/run/${t}`);
  assert.equal(primera.status, 1, JSON.stringify(primera));
  const a = publicadas();
  assert.match(a, /^\d+$/);
  assert.equal((await post(`/ai/tasks/runs/${primera.run_id}/undo`)).status, 1);
  assert.equal(publicadas(), '');

  // The same calls in the same day's scope: written again, and the run's
  // answers name the invoice that now exists.
  const segunda = await post(`/ai/tasks/run/${t}`);
  assert.equal(segunda.status, 1, JSON.stringify(segunda));
  const b = publicadas();
  assert.match(b, /^\d+$/);
  assert.notEqual(b, a);
  const [, publicada] = pasos(segunda.run_id).filter((p) => p.type === 'tool').map((p) => JSON.parse(p.output));
  assert.equal(String(publicada.invoice_id), b, JSON.stringify(publicada));
  assert.equal(q(`SELECT group_concat(tool || ':' || status || ':' || run_id, ' ') FROM ai_tool_execution WHERE tool LIKE 'invoice.%' ORDER BY id`),
    `invoice.create_draft:done:${segunda.run_id} invoice.post:undone:${primera.run_id} invoice.post:done:${segunda.run_id}`);
  // A third run repeats them: answered from the ledger, nothing new.
  const tercera = await post(`/ai/tasks/run/${t}`);
  const [borrador, otra] = pasos(tercera.run_id).filter((p) => p.type === 'tool').map((p) => JSON.parse(p.output));
  assert.equal(borrador.duplicate, true, JSON.stringify(borrador));
  assert.equal(String(otra.invoice_id), b, JSON.stringify(otra));
  assert.equal(publicadas(), b);
});
