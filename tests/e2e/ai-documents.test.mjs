// The agents' document tools against the real binary, called by the MCP
// SDK's own client: a draft posted by the tools is the invoice the screen
// makes; a repeated call applies once; a collection or voucher waits as a
// proposal that two people approving at once apply once; the undo of a run
// leaves the books as they were, and refuses to lose a person's collection.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite, BIN } from './harness.mjs';
import { entrarComo, enviar, probarCaida } from './crash.mjs';
import { sembrar } from './invoice-support.mjs';
import { agenteOperador, conectar } from './ai-documents-support.mjs';

let srv, c, agente, cli;
const q = (sql) => sqlite(srv.dir, sql);
const n = (sql) => Number(q(sql));

const llamar = async (nombre, args) => JSON.parse((await cli.callTool({ name: nombre, arguments: args })).content[0].text);

// Approves a proposal from the proposals screen and answers the reply.
const aprobar = async (id) => { const r = await enviar(c, { path: `/ai/proposals/${id}/approve` }); return { status: r.status, json: await r.json() }; };

// Every account's balance recomputed from the voucher rows (a row with a
// counter account is a whole double entry), the stock of every product, and
// what customers owe on posted invoices.
function libros() {
  const cuentas = q(`SELECT cuenta || ':' || printf('%.2f', SUM(m)) FROM (
      SELECT COAID AS cuenta, Debit - Credit AS m FROM acc_vaucher
      UNION ALL SELECT RevCodde, Credit - Debit FROM acc_vaucher WHERE RevCodde <> 0)
    GROUP BY cuenta HAVING ROUND(SUM(m), 2) <> 0 ORDER BY cuenta`);
  const stock = q(`SELECT product_id || ':' || SUM(CASE WHEN movement_type IN ('sale') THEN -quantity ELSE quantity END)
    FROM stock_movement GROUP BY product_id ORDER BY product_id`);
  const cxc = q("SELECT printf('%.2f', COALESCE(SUM(due_amount), 0)) || '|' || printf('%.2f', COALESCE(SUM(paid_amount), 0)) FROM invoice WHERE is_draft = 'no'");
  // Drafts too: one the run made and left behind could be posted again. An
  // issued invoice the undo took back is annulled, not live.
  const facturas = q("SELECT group_concat(invoice || ':' || is_draft, ';') FROM (SELECT invoice, is_draft FROM invoice WHERE IFNULL(is_anulled, 0) = 0 ORDER BY id)");
  return { cuentas, stock, cxc, facturas };
}

before(async () => {
  srv = await startServer();
  c = await entrarComo(srv.url);
  sembrar(srv.dir);
  agente = await agenteOperador(c, srv.dir, 'Facturador');
  cli = await conectar(srv.url, agente.token);
});
after(async () => { await cli?.close(); await srv?.stop(); });

test('a draft posted by the tools is the invoice the screen makes, once per call', async () => {
  const items = [{ product_id: 'P1', quantity: 2, rate: 10 }, { product_id: 'P2', quantity: '0' }];
  const borrador = await llamar('invoice_create_draft', { customer_id: 7, items, date: '2026-1-05', external_ref: 'PED-1' });
  assert.equal(borrador.status, 'ok', JSON.stringify(borrador));
  assert.equal(borrador.total, 40); // P2 at its stored price 20, quantity 1
  const repetido = await llamar('invoice_create_draft', { customer_id: 7, items, date: '2026-1-05', external_ref: ' ped-1 ' });
  assert.equal(repetido.duplicate, true, JSON.stringify(repetido));
  // The same reference with other arguments is another act: refused.
  assert.match((await llamar('invoice_create_draft', { customer_id: 7, items: [{ product_id: 'P1', quantity: 3, rate: 10 }], external_ref: 'PED-1' })).error,
    /^referencia ya usada con otros datos: /);
  assert.equal(repetido.draft_id, borrador.draft_id);
  assert.equal(n("SELECT COUNT(*) FROM invoice WHERE is_draft = 'yes'"), 1);
  assert.equal(q(`SELECT date || '|' || due_amount || '|' || status FROM invoice WHERE id = ${borrador.internal_id}`), `${q("SELECT date('now', 'localtime')")}|0|0`);
  assert.equal(n('SELECT COUNT(*) FROM acc_vaucher') + n('SELECT COUNT(*) FROM stock_movement WHERE movement_type = \'sale\''), 0);

  const publicada = await llamar('invoice_post', { draft_id: borrador.draft_id });
  assert.equal(publicada.status, 'ok', JSON.stringify(publicada));
  // The same call again: the first answer, and no second invoice.
  assert.equal((await llamar('invoice_post', { draft_id: borrador.draft_id })).invoice_id, publicada.invoice_id);
  assert.equal(n("SELECT COUNT(*) FROM invoice WHERE is_draft = 'no'"), 1);
  assert.equal((await llamar('invoice_post', { draft_id: publicada.invoice_id, external_ref: 'otra' })).error, 'La factura ya está publicada.');
  assert.equal((await llamar('invoice_post', { draft_id: 99999 })).error, 'Borrador no encontrado.');

  // The screen's credit sale of the same lines.
  const f = new URLSearchParams({ customer_id: '7', sale_type: 'credit_sale', total_vat_amnt: '0.00', grand_total_price: '40.00' });
  for (const [p, cant, precio] of [['P1', 2, 10], ['P2', 1, 20]]) {
    f.append('product_id', p); f.append('product_quantity', String(cant)); f.append('product_rate', precio.toFixed(2));
    f.append('discount', '0'); f.append('discountvalue', '0'); f.append('vatpercent', '0'); f.append('vatvalue', '0');
    f.append('total_price', (cant * precio).toFixed(2)); f.append('desc', '');
  }
  const pagina = await (await enviar(c, { path: '/invoice/save', form: f })).json();
  assert.equal(pagina.status, 1, JSON.stringify(pagina));

  const forma = (numero) => {
    const id = n(`SELECT id FROM invoice WHERE invoice = ${numero}`);
    return {
      factura: q(`SELECT customer_id || '|' || total_amount || '|' || paid_amount || '|' || due_amount || '|' || is_draft || '|' || status || '|' || series || '|' || (control_no <> '') FROM invoice WHERE id = ${id}`),
      asientos: q(`SELECT group_concat(x, ';') FROM (SELECT v.Vtype || ' ' || v.COAID || '/' || v.RevCodde || ' ' || v.Debit || '-' || v.Credit || ' s' || v.subType || ':' || COALESCE(v.subCode, '') AS x
        FROM invoice_voucher l JOIN acc_vaucher v ON v.VNo = l.VNo WHERE l.invoice_row_id = ${id} ORDER BY l.id, v.id)`),
      stock: q(`SELECT group_concat(product_id || 'x' || quantity || '@' || warehouse_id, ';') FROM stock_movement WHERE reference_type = 'invoice' AND reference_id = ${id} AND movement_type = 'sale'`),
      lineas: q(`SELECT group_concat(product_id || 'x' || quantity || '@' || rate || '=' || total_price, ';') FROM invoice_details WHERE invoice_id = '${id}'`),
    };
  };
  const deLaPagina = forma(pagina.invoice_id);
  assert.deepEqual(forma(publicada.invoice_id), deLaPagina);
  assert.match(deLaPagina.factura, /^7\|40\|0\|40\|no\|1\|FACT\|1$/);
  assert.equal(deLaPagina.stock, '1x2@WH-MAIN;2x1@WH-MAIN');
  assert.match(deLaPagina.asientos, / 40-0 s3:\d+/, 'the receivable on the customer\'s sub-ledger');
  // The draft took no number: the posted one is the first, the screen's
  // follows it.
  assert.deepEqual([publicada.invoice_id, pagina.invoice_id], [1000, 1001]);
  assert.equal(n(`SELECT COUNT(*) FROM invoice WHERE id = ${borrador.draft_id}`), 0, 'the draft became the posted invoice');

  // Refusals of the draft tool write nothing.
  const antes = n('SELECT COUNT(*) FROM invoice');
  for (const [args, error] of [
    [{ customer_id: 0, items }, 'customer_id inválido.'],
    [{ customer_id: 7, items: 'P1' }, 'items vacío: incluya al menos un producto.'],
    [{ customer_id: 7, items: [{ quantity: 2 }, 5] }, 'items vacío o inválido.'],
    [{ customer_id: 7, items: [{ product_id: 'S1' }] }, 'Producto S1 sin precio válido.'],
    // Nothing that names what does not exist, nor a figure that is no
    // quantity or price, becomes a draft.
    [{ customer_id: 424242, items }, 'Cliente inválido: el cliente 424242 no existe.'],
    [{ customer_id: 'siete', items }, '«customer_id» no es un número entero: «siete».'],
    [{ customer_id: 7.5, items }, '«customer_id» no es un número entero: «7.5».'],
    [{ customer_id: 7, items: [{ product_id: 'NOEXISTE', quantity: 1, rate: 5 }] }, 'Producto inválido: el producto «NOEXISTE» no existe en el catálogo.'],
    [{ customer_id: 7, items: [{ product_id: 'P1', quantity: 0.001 }] }, 'La cantidad del renglón 1 (P1) debe ser mayor que cero (al menos 0,01).'],
    [{ customer_id: 7, items: [{ product_id: 'P1', quantity: 'abc' }] }, '«quantity» no es un número: «abc». Escriba la cifra con coma decimal (1.234,56) o con punto (1234.56).'],
    [{ customer_id: 7, items: [{ product_id: 'P1', quantity: -5, rate: -25 }] }, 'La cantidad del renglón 1 (P1) debe ser mayor que cero'],
    [{ customer_id: 7, items: [{ product_id: 'P1', quantity: 2, rate: -25 }] }, 'El precio del renglón 1 (P1) no puede ser negativo.'],
    [{ customer_id: 7, items: [{ product_id: 'P1', rate: '12.50.0' }] }, /^«rate» no es un número: «12\.50\.0»/],
  ]) {
    const r = await llamar('invoice_create_draft', args);
    if (error instanceof RegExp) assert.match(r.error, error, JSON.stringify(args));
    else assert.equal(r.error, error, JSON.stringify(args));
  }
  assert.equal(n('SELECT COUNT(*) FROM invoice'), antes);
  // Figures typed the Venezuelan way are read as the pages read them.
  for (const [rate, cantidad, total] of [['12,50', 2, 25], ['1.234,56', '1', 1234.56], ['7.5', '2,5', 18.75]]) {
    const b = await llamar('invoice_create_draft', { customer_id: 7, items: [{ product_id: 'P1', quantity: cantidad, rate }] });
    assert.equal(b.total, total, JSON.stringify(b));
  }
  // A posting the screen refuses (no stock) leaves the draft as it was.
  const grande = await llamar('invoice_create_draft', { customer_id: 7, items: [{ product_id: 'P3', quantity: 5000 }] });
  const emitidas = n("SELECT COUNT(*) FROM invoice WHERE is_draft = 'no'");
  const rechazo = await llamar('invoice_post', { draft_id: grande.draft_id });
  // The refusal names the product as people know it and reads the 5000
  // asked for, in the 1.392,00 form.
  assert.equal(rechazo.error, 'No se pudo publicar: Stock insuficiente para producto Producto 3 (P3): disponible 100,00, solicitado 5.000,00');
  assert.equal(q(`SELECT is_draft FROM invoice WHERE id = ${grande.draft_id}`), 'yes');
  assert.equal(n("SELECT COUNT(*) FROM invoice WHERE is_draft = 'no'"), emitidas);
});

test('a collection and a voucher wait as proposals; two approvals at once apply once', async () => {
  const b = await llamar('invoice_create_draft', { customer_id: 7, items: [{ product_id: 'P4', quantity: 1 }] });
  const p = await llamar('invoice_post', { draft_id: b.draft_id });
  const cobro = await llamar('payment_record', { invoice_id: p.invoice_id, amount: 15, note: 'transferencia 1', external_ref: 'TR-1' });
  assert.equal(cobro.status, 'pendiente_aprobacion_humana');
  assert.equal(q(`SELECT paid_amount FROM invoice WHERE invoice = ${p.invoice_id}`), '0');
  // The same call again is the same proposal.
  assert.equal((await llamar('payment_record', { invoice_id: p.invoice_id, amount: 15, external_ref: 'TR-1' })).proposal_id, cobro.proposal_id);
  // What could never apply is refused as the tool would refuse it, before
  // it is proposed.
  const cuenta = q('SELECT HeadCode FROM acc_coa a WHERE HeadLevel = 4 AND NOT EXISTS (SELECT 1 FROM acc_coa h WHERE h.PHeadCode = CAST(a.HeadCode AS CHAR)) ORDER BY HeadCode LIMIT 1');
  const propuestas = n('SELECT COUNT(*) FROM ai_tool_proposal');
  for (const [tool, args, error] of [
    ['payment_record', { invoice_id: 424242, amount: 5 }, 'La factura #424242 no existe o no es de ese cliente.'],
    ['payment_record', { invoice_id: p.invoice_id, amount: -50 }, 'invoice_id y amount son obligatorios.'],
    ['payment_record', { invoice_id: p.invoice_id, amount: 'cinco' }, '«amount» no es un número: «cinco». Escriba la cifra con coma decimal (1.234,56) o con punto (1234.56).'],
    ['voucher_create', { vtype: 'XX', lines: [{ coa_id: cuenta, debit: 5 }, { coa_id: cuenta, credit: 5 }] }, 'Tipo de voucher inválido (JV/CV/DV).'],
    ['voucher_create', { lines: [{ coa_id: cuenta, debit: -5 }, { coa_id: cuenta, credit: -5 }] }, 'Los montos de cada línea deben ser positivos y de tamaño razonable.'],
    ['voucher_create', { lines: [{ coa_id: 1, debit: 5 }, { coa_id: cuenta, credit: 5 }] }, /^Línea 1: la cuenta 1 \(.*\) agrupa otras cuentas/],
  ]) {
    const r = await llamar(tool, args);
    if (error instanceof RegExp) assert.match(r.error, error, JSON.stringify(args));
    else assert.deepEqual(r, { error }, JSON.stringify(args));
  }
  assert.equal(n('SELECT COUNT(*) FROM ai_tool_proposal'), propuestas);

  const pagina = await (await c.fetch('/ai/proposals')).text();
  assert.match(pagina, /payment\.record/);
  assert.match(pagina, /Aprobar y ejecutar/);

  const vouchers = n('SELECT COUNT(*) FROM acc_vaucher');
  const [a1, a2] = await Promise.all([aprobar(cobro.proposal_id), aprobar(cobro.proposal_id)]);
  const ganador = [a1, a2].find((a) => a.status === 200);
  const perdedor = [a1, a2].find((a) => a.status !== 200);
  assert.ok(ganador && perdedor, JSON.stringify([a1, a2]));
  assert.equal(ganador.json.status, 1, JSON.stringify(ganador.json));
  assert.deepEqual([ganador.json.resultado.paid, ganador.json.resultado.due], [15, 25]);
  assert.deepEqual([perdedor.status, perdedor.json.error], [409, 'La propuesta ya fue aplicada o retirada por otra persona.']);
  assert.equal(q(`SELECT paid_amount || '|' || due_amount FROM invoice WHERE invoice = ${p.invoice_id}`), '15|25');
  assert.equal(n('SELECT COUNT(*) FROM acc_vaucher') - vouchers, 1);
  assert.equal(q(`SELECT status || '|' || applied_by FROM ai_tool_proposal WHERE id = ${cobro.proposal_id}`), 'applied|1');
  // Above what is due, the rest of it, then nothing left: what could never
  // apply is refused before it is proposed.
  for (const [monto, ref, esperado] of [[25.01, 'TR-2', 'El monto excede el saldo pendiente (25.00).'], [25, 'TR-3', null], [1, 'TR-4', 'La factura no tiene saldo pendiente.']]) {
    const prop = await llamar('payment_record', { invoice_id: p.invoice_id, amount: monto, external_ref: ref });
    if (esperado) { assert.deepEqual(prop, { error: esperado }); continue; }
    const r = await aprobar(prop.proposal_id);
    assert.deepEqual([r.json.resultado.paid, r.json.resultado.due], [40, 0]);
  }
  assert.equal(n('SELECT COUNT(*) FROM ai_tool_proposal') - propuestas, 1);
  assert.equal(n('SELECT COUNT(*) FROM acc_vaucher') - vouchers, 2);

  // A voucher that does not balance, or names an account outside the chart,
  // is refused before it is proposed; one whose data changed after it was
  // proposed is refused by the tool at approval and the proposal fails.
  assert.deepEqual(await llamar('voucher_create', { vtype: 'jv', lines: [{ coa_id: 987654321, debit: 0 }, { coa_id: 1, credit: 99.99 }] }), { error: 'La cuenta 987654321 no existe.' });
  assert.deepEqual(await llamar('voucher_create', { vtype: 'jv', lines: [{ coa_id: cuenta, debit: 100 }, { coa_id: cuenta, credit: 99.99 }] }),
    { error: 'No cuadra: débito 100.00 vs crédito 99.99.' });
  assert.equal(n('SELECT COUNT(*) FROM ai_tool_proposal') - propuestas, 1);
  const luego = await llamar('voucher_create', { lines: [{ coa_id: cuenta, debit: 3 }, { coa_id: cuenta, credit: 3 }], ref: 'LUEGO' });
  q(`UPDATE acc_coa SET IsActive = 0 WHERE HeadCode = ${cuenta}`);
  const r1 = await aprobar(luego.proposal_id);
  q(`UPDATE acc_coa SET IsActive = 1 WHERE HeadCode = ${cuenta}`);
  // A failed approval is a conflict, answered with the tool's reason.
  assert.equal(r1.status, 409, JSON.stringify(r1.json));
  assert.match(r1.json.error, new RegExp(`^La herramienta rechazó la propuesta: Línea 1: la cuenta ${cuenta} \\(.*\\) está inactiva`));
  assert.equal(q(`SELECT status FROM ai_tool_proposal WHERE id = ${luego.proposal_id}`), 'failed');
  // Withdrawn: never applied afterwards.
  const otro = await llamar('voucher_create', { lines: [{ coa_id: cuenta, debit: 5 }, { coa_id: cuenta, credit: 5 }], ref: 'R' });
  assert.deepEqual(await (await enviar(c, { path: `/ai/proposals/${otro.proposal_id}/reject` })).json(), { status: 1, msg: 'Propuesta retirada sin ejecutar', rechazada: otro.proposal_id });
  assert.equal((await aprobar(otro.proposal_id)).status, 409);
  assert.equal(n("SELECT COUNT(*) FROM acc_vaucher WHERE referenceNo = 'R'"), 0);
  assert.equal((await aprobar(999999)).status, 404);
  for (const ruta of ['/ai/proposals/abc/approve', '/ai/proposals/0/reject', '/ai/tasks/runs/-1/undo'])
    assert.deepEqual(await (await enviar(c, { path: ruta })).json(), { error: 'Identificador inválido' }, ruta);
});

// A run as the task loop stores it, its journal made of the tools' answers.
function corrida(acciones) {
  const journal = JSON.stringify({ actions: acciones.map(([kind, params]) => ({ kind, params, at: '2026-01-01 00:00:00' })), needs_human: false });
  q(`INSERT INTO ai_task_run (task_id, agent_id, status, started_at, undo_journal) VALUES (1, ${agente.id}, 'done', '2026-01-01', '${journal.replaceAll("'", "''")}')`);
  return n('SELECT MAX(id) FROM ai_task_run');
}
const deshacer = async (id) => { const r = await enviar(c, { path: `/ai/tasks/runs/${id}/undo` }); return { status: r.status, json: await r.json() }; };

// A seeded generator: the same runs on every machine.
function azar(semilla) { let x = semilla; return () => ((x = (x * 1103515245 + 12345) % 2147483648) / 2147483648); }

test('the undo of a run leaves the books as they were (random runs)', async () => {
  const cuentas = q('SELECT HeadCode FROM acc_coa WHERE HeadLevel = 4 ORDER BY HeadCode LIMIT 6').split('\n');
  const rnd = azar(7);
  for (let vuelta = 0; vuelta < 4; vuelta++) {
    const antes = libros();
    const acciones = [];
    const documentos = 1 + Math.floor(rnd() * 2);
    for (let d = 0; d < documentos; d++) {
      const items = [{ product_id: `P${1 + Math.floor(rnd() * 5)}`, quantity: 1 + Math.floor(rnd() * 3), rate: Math.round(rnd() * 5000) / 100 + 1 }];
      const b = await llamar('invoice_create_draft', { customer_id: 7, items });
      acciones.push(['draft_invoice', { internal_id: b.internal_id, invoice_no: b.draft_id }]);
      if (rnd() < 0.2) continue; // left a draft
      const p = await llamar('invoice_post', { draft_id: b.draft_id });
      assert.equal(p.status, 'ok', JSON.stringify(p));
      acciones.push(['posted_invoice', { invoice_no: p.invoice_id, vno: p.voucher, draft_no: b.draft_id }]);
      if (rnd() < 0.7) {
        const monto = Math.max(0.01, Math.round(rnd() * p.total * 100) / 100);
        const prop = await llamar('payment_record', { invoice_id: p.invoice_id, amount: monto, external_ref: `v${vuelta}d${d}` });
        const ap = await aprobar(prop.proposal_id);
        assert.equal(ap.json.status, 1, JSON.stringify(ap.json));
        const filas = q(`SELECT group_concat(id) FROM debt_collection WHERE voucher_no = '${ap.json.resultado.voucher}'`).split(',').map(Number);
        acciones.push(['payment', { invoice_no: p.invoice_id, amount: monto, vno: ap.json.resultado.voucher, collection_ids: filas }]);
      }
    }
    const monto = Math.round(rnd() * 100000) / 100 + 1;
    const mitad = Math.round(monto * 50) / 100;
    const prop = await llamar('voucher_create', { vtype: 'JV', ref: `V${vuelta}`, lines: [
      { coa_id: cuentas[vuelta % cuentas.length], debit: monto },
      { coa_id: cuentas[(vuelta + 1) % cuentas.length], credit: mitad },
      { coa_id: cuentas[(vuelta + 2) % cuentas.length], credit: Math.round((monto - mitad) * 100) / 100 }] });
    const ap = await aprobar(prop.proposal_id);
    assert.equal(ap.json.status, 1, JSON.stringify(ap.json));
    acciones.push(['voucher', { vno: ap.json.resultado.vno, vtype: 'JV', ref: `V${vuelta}` }]);
    assert.notDeepEqual(libros(), antes);

    const run = corrida(acciones);
    const r = await deshacer(run);
    assert.deepEqual([r.status, r.json.msg], [200, 'Tarea revertida'], JSON.stringify(r.json));
    assert.deepEqual(libros(), antes, `vuelta ${vuelta}`);
    // Each invoice the run issued keeps its number and control number, annulled.
    for (const [tipo, p] of acciones.filter(([t]) => t === 'posted_invoice'))
      assert.equal(q(`SELECT is_draft || '|' || is_anulled || '|' || (control_no <> '') FROM invoice WHERE invoice = ${p.invoice_no}`), 'no|1|1', tipo);
    // The journal keeps what was done, each action with what reversed it.
    const guardado = JSON.parse(q(`SELECT undo_journal FROM ai_task_run WHERE id = ${run}`));
    assert.deepEqual(guardado.actions.map((a) => [a.kind, a.params]), acciones);
    assert.ok(guardado.actions.every((a) => Array.isArray(a.reversed?.vouchers)), JSON.stringify(guardado));
    assert.equal(q(`SELECT status FROM ai_task_run WHERE id = ${run}`), 'reverted');
    const otra = await deshacer(run);
    assert.deepEqual([otra.status, otra.json.error], [400, 'solo se pueden revertir corridas terminadas (estado actual: reverted)']);
  }
  // The three-line voucher's reversal: the same accounts, debit and credit swapped.
  const ultimo = q("SELECT group_concat(COAID || ':' || Debit || '/' || Credit, ';') FROM acc_vaucher WHERE Narration LIKE 'Contra de JV-%' AND VNo = (SELECT MAX(VNo) FROM acc_vaucher WHERE Narration LIKE 'Contra de JV-%')");
  assert.equal(ultimo.split(';').length, 3);
});

test('an undo that would lose a person\'s collection is refused, and goes on once it is reversed', async () => {
  const antes = libros();
  const b = await llamar('invoice_create_draft', { customer_id: 7, items: [{ product_id: 'P5', quantity: 1 }] });
  const p = await llamar('invoice_post', { draft_id: b.draft_id });
  const run = corrida([['draft_invoice', { internal_id: b.internal_id, invoice_no: b.draft_id }], ['posted_invoice', { invoice_no: p.invoice_id, vno: p.voucher, draft_no: b.draft_id }]]);
  // A person collects 20 on it afterwards (outside the run).
  const prop = await llamar('payment_record', { invoice_id: p.invoice_id, amount: 20, external_ref: 'persona' });
  const cobro = (await aprobar(prop.proposal_id)).json.resultado;
  const r = await deshacer(run);
  assert.equal(r.status, 400);
  assert.match(r.json.error, new RegExp(`la factura ${p.invoice_id} tiene cobros por 20\\.00 registrados fuera de las acciones de esta tarea: revertir su publicación borraría ese cobro`));
  assert.equal(q(`SELECT status FROM ai_task_run WHERE id = ${run}`), 'done');
  assert.equal(q(`SELECT is_draft || '|' || paid_amount FROM invoice WHERE invoice = ${p.invoice_id}`), 'no|20');
  // Once the person's collection is reversed, the same undo goes through.
  const persona = corrida([['payment', { invoice_no: p.invoice_id, amount: 20, vno: cobro.voucher,
    collection_ids: [n(`SELECT id FROM debt_collection WHERE voucher_no = '${cobro.voucher}'`)] }]]);
  assert.equal((await deshacer(persona)).status, 200);
  assert.equal((await deshacer(run)).status, 200);
  assert.deepEqual(libros(), antes);
  assert.equal((await deshacer(999999)).json.error, 'Corrida no encontrada');
});

test('a collection a run recorded before collections had their row is still undone', async () => {
  const b = await llamar('invoice_create_draft', { customer_id: 7, items: [{ product_id: 'P2', quantity: 1 }] });
  const p = await llamar('invoice_post', { draft_id: b.draft_id });
  const antes = libros();
  // What the tool wrote then: the invoice's amounts and a pending "CV" line,
  // cash against receivables, with no collection row.
  const cliente = n("SELECT id FROM acc_subcode WHERE subTypeId = 3 AND referenceNo = '7'");
  const [caja, clientes] = q("SELECT CashCode || ',' || CustomerCode FROM acc_predefine_account LIMIT 1").split(',');
  q(`UPDATE invoice SET paid_amount = 8, due_amount = 12 WHERE invoice = ${p.invoice_id};
     INSERT INTO acc_vaucher (fyear, VNo, Vtype, referenceNo, VDate, COAID, RevCodde, Narration, ledgerComment, Debit, Credit, subType, subCode, CreateBy, CreateDate, isApproved, status)
       VALUES (1, 'CV-900', 'CV', '${p.invoice_id}', date('now', 'localtime'), ${caja}, ${clientes}, 'Cobro registrado por agente IA', '', 8, 0, 3, ${cliente}, 1, date('now', 'localtime'), 0, 0);`);
  const run = corrida([['payment', { invoice_no: p.invoice_id, amount: 8, vno: 'CV-900' }]]);
  const r = await deshacer(run);
  assert.deepEqual([r.status, r.json.msg], [200, 'Tarea revertida'], JSON.stringify(r.json));
  assert.equal(q(`SELECT paid_amount || '|' || due_amount FROM invoice WHERE invoice = ${p.invoice_id}`), '0|20');
  // Its counter-entry is pending, as the line it reverses.
  const contra = JSON.parse(q(`SELECT undo_journal FROM ai_task_run WHERE id = ${run}`)).actions[0].reversed.vouchers[0];
  assert.equal(q(`SELECT COAID || '/' || RevCodde || ' ' || Debit || '-' || Credit || ' a' || isApproved FROM acc_vaucher WHERE VNo = '${contra}'`),
    `${caja}/${clientes} 0-8 a0`);
  assert.deepEqual(libros(), antes);
});

test('the document tools survive a crash: each acknowledged call applied once', async () => {
  let token;
  await probarCaida({
    bin: BIN,
    total: 60,
    preparar: async ({ srv: s, cliente }) => {
      sembrar(s.dir);
      // A draft names a customer that exists.
      sqlite(s.dir, `WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 59)
        INSERT INTO customer_information (customer_id, customer_name, address2, status) SELECT 100000 + i, 'Ráfaga ' || i, '', 1 FROM n`);
      ({ token } = await agenteOperador(cliente, s.dir, 'Rafaga'));
    },
    peticion: (i) => ({
      path: '/mcp', headers: { authorization: `Bearer ${token}` },
      json: { jsonrpc: '2.0', id: i, method: 'tools/call', params: { name: 'invoice_create_draft', arguments: { customer_id: 7, items: [{ product_id: 'P1', rate: 1000 + i }], external_ref: `k${i}` } } },
    }),
    veces: (dir, i) => Number(sqlite(dir, `SELECT COUNT(*) FROM invoice WHERE is_draft = 'yes' AND total_amount = ${1000 + i}`)),
    reenviar: true,
  });
});

test('posting drafts survives a crash: each acknowledged posting applied once, whole', async () => {
  let token;
  const borradores = [];
  await probarCaida({
    bin: BIN,
    total: 50,
    preparar: async ({ srv: s, cliente }) => {
      sembrar(s.dir);
      ({ token } = await agenteOperador(cliente, s.dir, 'Publicador'));
      for (let i = 0; i < 50; i++) {
        const r = await fetch(s.url + '/mcp', { method: 'POST', headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
          body: JSON.stringify({ jsonrpc: '2.0', id: i, method: 'tools/call', params: { name: 'invoice_create_draft', arguments: { customer_id: 7, items: [{ product_id: 'P1', rate: i + 1 }] } } }) });
        borradores.push(JSON.parse((await r.json()).result.content[0].text).draft_id);
      }
    },
    peticion: (i) => ({
      path: '/mcp', headers: { authorization: `Bearer ${token}` },
      json: { jsonrpc: '2.0', id: i, method: 'tools/call', params: { name: 'invoice_post', arguments: { draft_id: borradores[i], external_ref: `p${i}` } } },
    }),
    // A posting is whole: the invoice with its receivable voucher and its stock movement.
    veces: (dir, i) => Number(sqlite(dir, `SELECT COUNT(*) FROM invoice f WHERE f.is_draft = 'no' AND f.total_amount = ${i + 1}
      AND EXISTS (SELECT 1 FROM invoice_voucher l WHERE l.invoice_row_id = f.id)
      AND EXISTS (SELECT 1 FROM stock_movement m WHERE m.reference_type = 'invoice' AND m.reference_id = f.id)`)),
    reenviar: true,
  });
});
