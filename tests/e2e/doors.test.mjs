// One business act, whichever door it comes in by: the same collection,
// purchase and voucher made through the page, the JSON API, an agent's task
// run (the tool loop against a scripted model gateway) and an MCP client (the
// SDK's own) leave the same rows, numbers and vouchers, ids and times aside
// (the invoice each collection pays is compared here too; every table an
// invoice leaves is compared door by door in puertas-documentos.test.mjs).
// The products carry 16 % VAT, so a door that drops it shows. The undo of a
// run leaves the trial balance, the stock and the receivables exactly as
// before it, or is refused with its reason and changes nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { rmSync } from 'node:fs';
import { startServer, sqlite, tempDir } from './harness.mjs';
import { entrarComo, enviar } from './crash.mjs';
import { sembrar } from './invoice-support.mjs';
import { certificadoLocal, startFakeGateway, startFakeDoH } from './fakes/pasarela_ia.mjs';
import { agenteConToken, conectarMCP, guion, llamarMCP } from './ai-tools-support.mjs';

let srv, c, gw, cf, gg, certs, dirCerts, agente, mcp;
const q = (sql) => sqlite(srv.dir, sql);
const n = (sql) => Number(q(sql));
const CLAVE_API = 'kovra2_api_' + '3c'.repeat(32);

const post = async (path, form = {}) => {
  const r = await enviar(c, { path, form });
  return { http: r.status, ...(await r.json()) };
};
const api = async (path, body) => {
  const r = await fetch(srv.url + path, { method: 'POST', body: JSON.stringify(body),
    headers: { authorization: `Bearer ${CLAVE_API}`, 'content-type': 'application/json' } });
  return { http: r.status, ...(await r.json()) };
};

// One task run of the agent with the model `pasos`; its id and the answers
// of its tool calls.
async function correr(nombre, pasos) {
  gw.guiones[nombre] = guion(pasos);
  assert.equal((await post('/ai/settings/save', { api_key: `sk-prueba-${nombre}` })).http, 200);
  const t = (await post('/ai/tasks/save', { agent_id: String(agente.id), name: nombre, instructions: 'Hágalo.', schedule_type: 'manual' })).id;
  const r = await post(`/ai/tasks/run/${t}`);
  assert.deepEqual([r.http, r.status], [200, 1], JSON.stringify(r));
  const salidas = JSON.parse(q(`SELECT steps FROM ai_task_run WHERE id = ${r.run_id}`)).filter((p) => p.type === 'tool').map((p) => JSON.parse(p.output));
  return { run: r.run_id, salidas };
}

// ---------------------------------------------------------------- what the books show

// The trial balance (the ledger's approved transactions by account), the
// stock the inventory holds, what customers owe on live invoices, and the
// invoices, collections and purchases that stand.
function libros() {
  return {
    balance: q(`SELECT group_concat(COAID || ':' || s, ' ') FROM (SELECT COAID, printf('%.2f', SUM(Debit) - SUM(Credit)) AS s
      FROM acc_transaction GROUP BY COAID HAVING ROUND(SUM(Debit) - SUM(Credit), 2) <> 0 ORDER BY COAID)`),
    stock: q(`SELECT group_concat(product_id || ':' || s, ' ') FROM (SELECT product_id, SUM(quantity + compensation) AS s
      FROM stock_on_hand GROUP BY product_id ORDER BY product_id)`),
    cxc: q("SELECT printf('%.2f', COALESCE(SUM(due_amount), 0)) FROM invoice WHERE is_draft = 'no' AND IFNULL(is_anulled, 0) = 0"),
    facturas: q("SELECT COUNT(*) FROM invoice WHERE IFNULL(is_anulled, 0) = 0"),
    cobros: q('SELECT COUNT(*) || ":" || printf("%.2f", COALESCE(SUM(amount), 0)) FROM debt_collection'),
    compras: q('SELECT COUNT(*) FROM product_purchase'),
  };
}

// An invoice as its number left it in the books.
function factura(numero) {
  const id = n(`SELECT id FROM invoice WHERE invoice = ${numero}`);
  return [
    q(`SELECT customer_id || '|' || total_amount || '|' || paid_amount || '|' || due_amount || '|' || is_draft || '|' || status || '|' || series || '|' || (control_no <> '') FROM invoice WHERE id = ${id}`),
    q(`SELECT group_concat(x, ';') FROM (SELECT v.Vtype || ' ' || v.COAID || '/' || v.RevCodde || ' ' || v.Debit || '-' || v.Credit || ' s' || v.subType || ':' || COALESCE(v.subCode, '') || ' a' || v.isApproved AS x
      FROM invoice_voucher l JOIN acc_vaucher v ON v.VNo = l.VNo WHERE l.invoice_row_id = ${id} ORDER BY l.id, v.id)`),
    q(`SELECT group_concat(product_id || 'x' || quantity || '@' || warehouse_id, ';') FROM stock_movement WHERE reference_type = 'invoice' AND reference_id = ${id} AND movement_type = 'sale'`),
    q(`SELECT group_concat(product_id || 'x' || quantity || '@' || rate || '=' || total_price, ';') FROM invoice_details WHERE invoice_id = '${id}'`),
  ];
}

// A collection by its voucher: the rows, the voucher and its invoice after it.
function cobro(vno) {
  return [
    q(`SELECT group_concat(customer_id || '|' || amount || '|' || payment_method_id || '|' || money_coa || '|' || currency_code, ';') FROM debt_collection WHERE voucher_no = '${vno}'`),
    q(`SELECT group_concat(i.paid_amount || '/' || i.due_amount, ';') FROM debt_collection d JOIN invoice i ON i.invoice_id = d.invoice_id WHERE d.voucher_no = '${vno}'`),
    q(`SELECT group_concat(Vtype || ' ' || COAID || '/' || RevCodde || ' ' || Debit || '-' || Credit || ' s' || subType || ':' || COALESCE(subCode, '') || ' a' || isApproved, ';') FROM acc_vaucher WHERE VNo = '${vno}'`),
  ];
}

// A purchase by its number.
function compra(id) {
  return [
    q(`SELECT supplier_id || '|' || grand_total_amount || '|' || paid_amount || '|' || due_amount || '|' || total_vat_amnt || '|' || document_kind FROM product_purchase WHERE purchase_id = ${id}`),
    q(`SELECT group_concat(product_id || 'x' || quantity || '@' || rate || '=' || total_amount, ';') FROM product_purchase_details WHERE purchase_id = ${id}`),
    q(`SELECT group_concat(x, ';') FROM (SELECT Vtype || ' ' || COAID || '/' || RevCodde || ' ' || Debit || '-' || Credit || ' s' || subType || ' a' || isApproved AS x FROM acc_vaucher WHERE referenceNo = '${id}' ORDER BY ID)`),
    // (The seeded opening stock is purchase 1's too: only what came after it.)
    q(`SELECT group_concat(product_id || 'x' || quantity || '@' || unit_cost || '/' || warehouse_id, ';') FROM stock_movement WHERE movement_type = 'purchase' AND reference_id = ${id} AND id > ${semilla}`),
  ];
}

// A voucher by its number.
const comprobante = (vno) => q(`SELECT group_concat(x, ';') FROM (SELECT Vtype || ' ' || COAID || '/' || RevCodde || ' ' || Debit || '-' || Credit || ' a' || isApproved AS x FROM acc_vaucher WHERE VNo = '${vno}' ORDER BY ID)`);

// ---------------------------------------------------------------- the acts, as each door sends them

// A credit sale of P1 × 2 at 10 and P2 × 1 at 20, each at 16 % VAT:
// 40 + 6.40 = 46.40.
const LINEAS = [['P1', 2, 10], ['P2', 1, 20]];
function formularioFactura() {
  const f = { customer_id: '7', sale_type: 'credit_sale', total_vat_amnt: '6.40', grand_total_price: '46.40',
    product_id: [], product_quantity: [], product_rate: [], discount: [], discountvalue: [], vatpercent: [], vatvalue: [], total_price: [], desc: [] };
  for (const [p, cant, precio] of LINEAS) {
    f.product_id.push(p); f.product_quantity.push(String(cant)); f.product_rate.push(precio.toFixed(2));
    f.discount.push('0'); f.discountvalue.push('0'); f.vatpercent.push('16'); f.vatvalue.push((cant * precio * 0.16).toFixed(2));
    f.total_price.push((cant * precio).toFixed(2)); f.desc.push('');
  }
  return f;
}
const aForm = (o) => {
  const u = new URLSearchParams();
  for (const [k, v] of Object.entries(o)) for (const x of [].concat(v)) u.append(k, x);
  return u;
};
const ITEMS = LINEAS.map(([product_id, quantity, rate]) => ({ product_id, quantity, rate }));

// Supplier 5, P3 × 2 at 50 at 16 % VAT (100 + 16), on a delivery note `doc`.
const compraDe = (doc) => ({ supplier_id: 5, chalan_no: doc, control_no: '', document_kind: 'nota_entrega', date: '2026-03-02',
  items: [{ product_id: 'P3', quantity: 2, rate: 50, vat_per: 16 }] });
const formularioCompra = (doc) => ({ supplier_id: '5', supplier_rif: '', purchase_date: '2026-03-02', chalan_no: doc, control_no: '',
  document_kind: 'nota_entrega', purchase_details: '', product_id: ['P3'], product_quantity: ['2.00'], product_rate: ['50.00'],
  total_price: ['100.00'], discount_per: ['0.00'], discountvalue: ['0.00'], vatpercent: ['16.00'], vatvalue: ['16.00'], batch_no: [''],
  expiry_date: [''], multipaytype: ['0'], discount: '0.00', total_discount: '0.00', total_vat_amnt: '16.00', grand_total_price: '116.00',
  paid_amount: '0.00', due_amount: '116.00' });

let CAJA, BANCO;  // two accounts a voucher line may name
let semilla;      // the last seeded stock movement
const lineasComprobante = () => [{ coa_id: CAJA, debit: 70 }, { coa_id: BANCO, credit: 70 }];
const formularioComprobante = () => ({ Vtype: 'JV', VDate: q("SELECT date('now', 'localtime')"), referenceNo: 'R', Narration: 'Traspaso',
  COAID: [String(CAJA), String(BANCO)], Debit: ['70.00', '0.00'], Credit: ['0.00', '70.00'], RevCodde: ['', ''], remark: ['', ''] });

before(async () => {
  dirCerts = tempDir('kovra2-puertas-');
  certs = certificadoLocal(dirCerts);
  gw = await startFakeGateway(certs);
  cf = await startFakeDoH(certs, 'cloudflare');
  gg = await startFakeDoH(certs, 'google');
  srv = await startServer({ env: { KOVRA2_CA_FILE: certs.cert, KOVRA2_AI_URL: gw.url, KOVRA2_DOH_CLOUDFLARE: cf.plantilla, KOVRA2_DOH_GOOGLE: gg.plantilla } });
  sembrar(srv.dir);
  q("UPDATE product_information SET product_vat = 16, tax = 16 WHERE product_id IN ('P1', 'P2', 'P3')");
  semilla = n('SELECT MAX(id) FROM stock_movement');
  const hash = createHash('sha256').update(CLAVE_API).digest('hex');
  q(`INSERT INTO supplier_information (supplier_id, supplier_name, address2, status, rif) VALUES (5, 'Distribuidora Andina C.A.', '', 1, 'J301234567');
     INSERT INTO users (user_id, last_name, first_name, status, api_enabled) VALUES ('70', 'API', 'integrador', 1, 1);
     INSERT INTO user_login (user_id, username, user_type, status) VALUES ('70', 'integrador', 1, 1);
     INSERT INTO api_tokens (user_id, nombre, token_hash) VALUES ('70', 'integrador', '${hash}');`);
  [CAJA, BANCO] = q(`SELECT HeadCode FROM acc_coa a WHERE HeadLevel = 4 AND IsActive = 1 AND NOT EXISTS
    (SELECT 1 FROM acc_coa h WHERE h.PHeadCode = CAST(a.HeadCode AS CHAR)) ORDER BY HeadCode LIMIT 2 OFFSET 1`).split('\n').map(Number);
  c = await entrarComo(srv.url);
  agente = await agenteConToken(c, srv.dir, 'Puertas', { operador: '1', crear: ['new_invoice', 'manage_invoice', 'vouchers', 'add_purchase'] });
  mcp = await conectarMCP(srv, agente.token);
});
after(async () => {
  await mcp?.close();
  await srv?.stop(); await gw?.close(); await cf?.close(); await gg?.close();
  if (dirCerts) rmSync(dirCerts, { recursive: true, force: true });
});

test('an invoice, its collection and a voucher are the same through the page, the API, a task run and MCP; the run\'s undo leaves the books as before', async () => {
  // The page.
  const pf = await post('/invoice/save', aForm(formularioFactura()));
  assert.equal(pf.status, 1, JSON.stringify(pf));
  const pc = await post('/cartera/cobrar', { customer_id: '7', amount: '15', invoice_id: String(pf.invoice_id) });
  assert.equal(pc.status, 1, JSON.stringify(pc));
  const pv = await post('/account/voucher/save', aForm(formularioComprobante()));
  assert.equal(pv.status, 1, JSON.stringify(pv));
  const pagina = { factura: factura(pf.invoice_id), cobro: cobro(pc.voucher), comprobante: comprobante(pv.vno) };
  assert.match(pagina.factura[0], /^7\|46\.4\|15(\.0)?\|31\.4\|no\|/, 'the invoice with its VAT, after its collection');
  assert.match(pagina.factura[1], / 46\.4-0 s3:\d+ a1/, 'the receivable on the customer\'s sub-ledger, approved');
  assert.match(pagina.cobro[0], /^7\|15\|0\|\d+\|VES$/);
  assert.equal(pagina.cobro[1], '15/31.4');

  // The JSON API.
  const af = await api('/api/v1/facturas', { cliente_id: '7', tipo_venta: 'credit_sale', iva_total: '6.40', total: '46.40',
    lineas: LINEAS.map(([producto, cantidad, precio]) => ({ producto, cantidad: String(cantidad), precio: precio.toFixed(2),
      total: (cantidad * precio).toFixed(2), descuento: '0', descuento_porc: '0', iva: (cantidad * precio * 0.16).toFixed(2), iva_porc: '16' })) });
  assert.equal(af.http, 200, JSON.stringify(af));
  const ac = await api('/api/v1/cobros', { customer_id: '7', amount: '15', invoice_id: String(af.invoice_id) });
  assert.equal(ac.http, 200, JSON.stringify(ac));
  const av = await api('/api/v1/comprobantes', formularioComprobante());
  assert.equal(av.http, 200, JSON.stringify(av));
  assert.deepEqual({ factura: factura(af.invoice_id), cobro: cobro(ac.voucher), comprobante: comprobante(av.vno) }, pagina);

  // A task run: the draft, its posting, then the collection and the voucher
  // as proposals that the run's review applies.
  const antes = libros();
  const { run, salidas } = await correr('facturacion', [
    () => ['invoice_create_draft', { customer_id: 7, items: ITEMS }],
    ([b]) => ['invoice_post', { draft_id: b.draft_id }],
    ([, p]) => ['payment_record', { invoice_id: p.invoice_id, amount: '15,00' }],
    () => ['voucher_create', { vtype: 'JV', ref: 'R', note: 'Traspaso', lines: lineasComprobante() }],
  ]);
  const [, publicada, propuestaCobro, propuestaComprobante] = salidas;
  assert.equal(publicada.status, 'ok', JSON.stringify(salidas));
  assert.equal(propuestaCobro.status, 'pendiente_aprobacion_humana', JSON.stringify(propuestaCobro));
  assert.match(propuestaCobro.note, /Tareas → última ejecución → Revisar/);
  const revision = await post(`/ai/tasks/runs/${run}/review`);
  assert.deepEqual([revision.status, revision.aplicadas], [1, 2], JSON.stringify(revision));
  const aplicada = (id) => JSON.parse(q(`SELECT result_json FROM ai_tool_proposal WHERE id = ${id}`));
  const corrida = { factura: factura(publicada.invoice_id), cobro: cobro(aplicada(propuestaCobro.proposal_id).voucher),
    comprobante: comprobante(aplicada(propuestaComprobante.proposal_id).vno) };
  assert.deepEqual(corrida, pagina);

  // Its undo: the trial balance, the stock and what is owed as before the
  // run; the journal keeps each action with what reversed it.
  const deshecha = await post(`/ai/tasks/runs/${run}/undo`);
  assert.deepEqual([deshecha.http, deshecha.msg], [200, 'Tarea revertida'], JSON.stringify(deshecha));
  // (The issued invoice stays annulled with its numbers; the draft is gone.)
  assert.deepEqual(libros(), antes);
  const journal = JSON.parse(q(`SELECT undo_journal FROM ai_task_run WHERE id = ${run}`));
  assert.deepEqual(journal.actions.map((a) => [a.kind, a.reversed.vouchers.length > 0]),
    [['draft_invoice', false], ['posted_invoice', true], ['payment', true], ['voucher', true]]);

  // MCP: the same calls; the proposals wait on the proposals page.
  const borrador = await llamarMCP(mcp, 'invoice_create_draft', { customer_id: 7, items: ITEMS });
  const mf = await llamarMCP(mcp, 'invoice_post', { draft_id: borrador.draft_id });
  const mp = await llamarMCP(mcp, 'payment_record', { invoice_id: mf.invoice_id, amount: 15 });
  assert.match(mp.note, /IA → Propuestas MCP \(\/ai\/proposals\)/);
  const mv = await llamarMCP(mcp, 'voucher_create', { vtype: 'jv', ref: 'R', note: 'Traspaso', lines: lineasComprobante() });
  const aprobar = async (id) => (await (await enviar(c, { path: `/ai/proposals/${id}/approve` })).json()).resultado;
  const mc = await aprobar(mp.proposal_id);
  const mvo = await aprobar(mv.proposal_id);
  assert.deepEqual({ factura: factura(mf.invoice_id), cobro: cobro(mc.voucher), comprobante: comprobante(mvo.vno) }, pagina);
});

test('a purchase is the same through every door; a run that bought is not undone, says why and changes nothing', async () => {
  const pp = await post('/purchase/save', aForm(formularioCompra('PAG-1')));
  assert.equal(pp.status, 1, JSON.stringify(pp));
  const pagina = compra(pp.purchase_id);
  assert.match(pagina[0], /^5\|116(\.0)?\|0(\.0)?\|116(\.0)?\|16(\.0)?\|nota_entrega$/);
  const ap = await api('/api/v1/compras', formularioCompra('API-1'));
  assert.equal(ap.http, 200, JSON.stringify(ap));
  assert.deepEqual(compra(ap.purchase_id), pagina);
  const mp = await llamarMCP(mcp, 'purchase_create', compraDe('MCP-1'));
  assert.equal(mp.status, 'ok', JSON.stringify(mp));
  assert.deepEqual(compra(mp.purchase_id), pagina);

  // In a run the same call twice is one purchase, reported and journalled once.
  const { run, salidas } = await correr('compras', [
    () => ['purchase_create', compraDe('RUN-1')],
    () => ['purchase_create', compraDe('RUN-1')],
  ]);
  const [primera, segunda] = salidas;
  assert.equal(primera.status, 'ok', JSON.stringify(primera));
  assert.deepEqual([segunda.status, segunda.duplicate, segunda.purchase_id], ['duplicate', true, primera.purchase_id], JSON.stringify(segunda));
  assert.deepEqual(compra(primera.purchase_id), pagina);
  assert.equal(n("SELECT COUNT(*) FROM product_purchase WHERE chalan_no = 'RUN-1'"), 1);
  const journal = q(`SELECT undo_journal FROM ai_task_run WHERE id = ${run}`);
  assert.deepEqual(JSON.parse(journal).actions.map((a) => [a.kind, a.params.purchase_id]), [['purchase', primera.purchase_id]]);

  // The undo refuses, naming the purchase and why; nothing moves.
  const antes = libros();
  const r = await post(`/ai/tasks/runs/${run}/undo`);
  assert.equal(r.http, 400);
  assert.equal(r.error, `no se revirtió ninguna acción de la tarea: la acción 1 de 1 (purchase {"items":1,"purchase_id":${primera.purchase_id},"supplier_id":5,"total":116.0}) no se puede revertir: la compra ${primera.purchase_id} sigue registrada con sus asientos y su entrada de inventario, y una compra no se revierte desde una tarea: si no corresponde, regístrele el reverso (ajuste de inventario y asiento) desde Compras`);
  assert.deepEqual(libros(), antes);
  assert.equal(q(`SELECT status || '|' || undo_journal FROM ai_task_run WHERE id = ${run}`), `done|${journal}`);
});
