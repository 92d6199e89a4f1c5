// Task runs on screen against the real binary and the fake gateway scripted
// to call the document tools: run now from the task list, the run page with
// its steps and the proposals the run left, their approval and withdrawal,
// the review mark, and the undo from the page, which leaves the books as
// they were or says on the page why it is refused.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { startServer, sqlite, tempDir } from './harness.mjs';
import { entrarComo, enviar } from './crash.mjs';
import { probarEntradasMalas } from './bad-input.mjs';
import { launchBrowser, paginaConCookies } from './browser.mjs';
import { sembrar } from './invoice-support.mjs';
import { agenteOperador, conectar } from './ai-documents-support.mjs';
import { certificadoLocal, startFakeGateway, startFakeDoH } from './fakes/pasarela_ia.mjs';
import { aceptarDialogos } from './recorrido.mjs';

let srv, c, gw, cf, gg, certs, dirCerts, browser, agente, cuentas;
const q = (sql) => sqlite(srv.dir, sql);
const n = (sql) => Number(q(sql));
const esperar = (ms) => new Promise((r) => setTimeout(r, ms));

async function post(path, form = {}) {
  const r = await enviar(c, { path, form });
  return { http: r.status, ...(await r.json()) };
}
const usarGuion = async (g) => assert.equal((await post('/ai/settings/save', { api_key: `sk-prueba-${g}` })).http, 200);

// Every account's balance recomputed from the voucher rows (a row with a
// counter account is a whole double entry), the stock of every product, and
// what customers owe and paid on posted invoices.
function libros() {
  const saldos = q(`SELECT cuenta || ':' || printf('%.2f', SUM(m)) FROM (
      SELECT COAID AS cuenta, Debit - Credit AS m FROM acc_vaucher
      UNION ALL SELECT RevCodde, Credit - Debit FROM acc_vaucher WHERE RevCodde <> 0)
    GROUP BY cuenta HAVING ROUND(SUM(m), 2) <> 0 ORDER BY cuenta`);
  const stock = q(`SELECT product_id || ':' || SUM(CASE WHEN movement_type = 'sale' THEN -quantity ELSE quantity END)
    FROM stock_movement GROUP BY product_id ORDER BY product_id`);
  const cxc = q("SELECT printf('%.2f', COALESCE(SUM(due_amount), 0)) || '|' || printf('%.2f', COALESCE(SUM(paid_amount), 0)) FROM invoice WHERE is_draft = 'no'");
  const publicadas = q("SELECT COUNT(*) FROM invoice WHERE is_draft = 'no' AND IFNULL(is_anulled, 0) = 0");
  return { saldos, stock, cxc, publicadas };
}

// A model that drafts an invoice, posts it and, with `criticas`, asks for a
// collection of 15 and a three-line voucher (both critical: they wait as
// proposals), then writes its report.
let vez = 0;
function modeloFacturador(criticas) {
  const uso = { prompt_tokens: 9, completion_tokens: 3 };
  const llamar = (...calls) => [200, { choices: [{ message: { role: 'assistant', content: '', tool_calls: calls.map(([name, args], i) => (
    { id: `c${i}`, type: 'function', function: { name, arguments: JSON.stringify(args) } })) }, finish_reason: 'tool_calls' }], usage: uso }];
  const fin = (t) => [200, { choices: [{ message: { role: 'assistant', content: t }, finish_reason: 'stop' }], usage: uso }];
  return (pet) => {
    const ultimo = pet.messages.at(-1).content;
    const resultado = (tool) => { const m = ultimo.match(new RegExp(`^Resultado de ${tool}:\\n(.*)$`, 'm')); return m && JSON.parse(m[1]); };
    if (pet.messages.length === 2)
      return llamar(['invoice_create_draft', { customer_id: 7, items: [{ product_id: 'P1', quantity: 2, rate: 10.5 }, { product_id: 'P2', quantity: 1 }], external_ref: `B${++vez}` }]);
    const b = resultado('invoice_create_draft');
    if (b) return llamar(['invoice_post', { draft_id: b.draft_id }]);
    const p = resultado('invoice_post');
    if (p && criticas) return llamar(
      ['payment_record', { invoice_id: p.invoice_id, amount: 15, note: 'transferencia', external_ref: `C${vez}` }],
      ['voucher_create', { vtype: 'jv', ref: `V${vez}`, lines: [{ coa_id: cuentas[0], debit: 30 }, { coa_id: cuentas[1], credit: 12.34 }, { coa_id: cuentas[2], credit: 17.66 }] }]);
    if (p) return fin(`Factura ${p.invoice_id} publicada.`);
    return fin('Informe: factura publicada, cobro y asiento propuestos.');
  };
}

before(async () => {
  dirCerts = tempDir('kovra2-corridas-');
  certs = certificadoLocal(dirCerts);
  gw = await startFakeGateway(certs);
  cf = await startFakeDoH(certs, 'cloudflare');
  gg = await startFakeDoH(certs, 'google');
  gw.guiones.facturador = modeloFacturador(true);
  gw.guiones.publicador = modeloFacturador(false);
  gw.guiones.lento = async (pet) => { await esperar(1500); return modeloFacturador(false)(pet); };
  // Leaves its proposals, then takes 2 s over its report.
  const conPropuestas = modeloFacturador(true);
  gw.guiones.pausado = async (pet) => {
    const r = conPropuestas(pet);
    if (!r[1].choices[0].message.tool_calls) await esperar(2000);
    return r;
  };
  srv = await startServer({ env: { KOVRA2_CA_FILE: certs.cert, KOVRA2_AI_URL: gw.url, KOVRA2_DOH_CLOUDFLARE: cf.plantilla, KOVRA2_DOH_GOOGLE: gg.plantilla } });
  c = await entrarComo(srv.url);
  browser = await launchBrowser();
  sembrar(srv.dir);
  await usarGuion('facturador');
  agente = await agenteOperador(c, srv.dir, 'Facturador');
  cuentas = q('SELECT HeadCode FROM acc_coa WHERE HeadLevel = 4 ORDER BY HeadCode LIMIT 3').split('\n');
});
after(async () => {
  await browser?.close(); await srv?.stop(); await gw?.close(); await cf?.close(); await gg?.close();
  if (dirCerts) rmSync(dirCerts, { recursive: true, force: true });
});

const nuevaTarea = async (nombre, extra = {}) =>
  (await post('/ai/tasks/save', { agent_id: String(agente.id), name: nombre, instructions: 'Factura el pedido.', schedule_type: 'manual', ...extra })).id;

test('run now from the list; on the run page the proposals are approved, the writes listed and undone', async () => {
  const tarea = await nuevaTarea('Facturar pedido');
  const antes = libros();
  const { page, errores } = await paginaConCookies(browser, srv.url, c);
  const dialogos = aceptarDialogos(page).textos;

  await page.goto(srv.url + '/ai/tasks');
  await page.locator(`button.tarea-ejecutar[data-id="${tarea}"]`).click();
  await page.locator('a', { hasText: 'Última' }).waitFor();
  for (let i = 0; !dialogos.includes('Tarea ejecutada') && i < 100; i++) await page.waitForTimeout(50);
  assert.ok(dialogos.includes('Tarea ejecutada'), JSON.stringify(dialogos));
  const run = n(`SELECT id FROM ai_task_run WHERE task_id = ${tarea}`);
  await Promise.all([page.waitForNavigation(), page.locator('a', { hasText: 'Última' }).click()]);
  assert.equal(new URL(page.url()).pathname, `/ai/tasks/runs/${run}`);

  // The heading, the steps and the two critical calls waiting.
  assert.match(await page.locator('h3.box-title').first().innerText(), new RegExp(`^Ejecución #${run} — Facturar pedido completada$`));
  assert.match(await page.locator('#bitacora').innerText(), /invoice_create_draft[\s\S]*invoice_post[\s\S]*payment_record[\s\S]*voucher_create[\s\S]*modelo/);
  assert.match(await page.locator('#revision').innerText(), /dejó 2 acción\(es\) crítica\(s\)/);
  assert.equal(await page.locator('#aprobar').innerText(), 'Aprobar y ejecutar (2)');
  assert.match(await page.locator('#informe').innerText(), /^Informe: factura publicada/);
  const publicada = libros();
  assert.notDeepEqual(publicada, antes);

  await Promise.all([page.waitForNavigation(), page.locator('#aprobar').click()]);
  for (let i = 0; dialogos.length < 3 && i < 100; i++) await page.waitForTimeout(50);
  assert.ok(dialogos.includes('2 propuesta(s) aplicada(s); corrida revisada (aplicadas: 2)'), JSON.stringify(dialogos));
  assert.deepEqual(await page.locator('#propuestas td.estado').allInnerTexts(), ['aplicada', 'aplicada']);
  assert.match(await page.locator('#revision').innerText(), /^Corrida revisada por 1 el \d{4}-\d\d-\d\d/);
  assert.equal(await page.locator('#propuestas button.retirar').count(), 0);
  // The approved collection and voucher joined the run's journal with the tools' own writes.
  assert.deepEqual(JSON.parse(q(`SELECT undo_journal FROM ai_task_run WHERE id = ${run}`)).actions.map((a) => a.kind),
    ['draft_invoice', 'posted_invoice', 'payment', 'voucher']);
  const factura = q(`SELECT invoice FROM invoice WHERE customer_id = 7 AND is_draft = 'no' ORDER BY id DESC LIMIT 1`);
  assert.equal(q(`SELECT total_amount || '|' || paid_amount || '|' || due_amount FROM invoice WHERE invoice = ${factura}`), '41|15|26');

  await Promise.all([page.waitForNavigation(), page.locator('#revertir').click()]);
  assert.ok(dialogos.includes('¿Revertir TODAS las acciones de esta tarea?'));
  assert.equal(await page.locator('#estado-corrida').innerText(), 'revertida');
  assert.equal(await page.locator('#revertir').count(), 0);
  assert.deepEqual(libros(), antes);
  assert.equal(q(`SELECT status FROM ai_task_run WHERE id = ${run}`), 'reverted');
  // The posting replaced the run's draft by an issued invoice; taken back, it
  // stays in the books annulled, owing nothing.
  assert.equal(q(`SELECT is_draft || '|' || is_anulled || '|' || paid_amount || '|' || due_amount FROM invoice WHERE invoice = ${factura}`), 'no|1|0|0');
  assert.deepEqual(errores, []);
});

test('an undo that would lose a person\'s collection says why on the run page', async () => {
  await usarGuion('publicador');
  const tarea = await nuevaTarea('Solo publicar');
  const antes = libros();
  const r = await post(`/ai/tasks/run/${tarea}`);
  assert.deepEqual([r.http, r.status, r.msg], [200, 1, 'Tarea ejecutada'], JSON.stringify(r));
  const factura = Number(q(`SELECT invoice FROM invoice WHERE customer_id = 7 AND is_draft = 'no' ORDER BY id DESC LIMIT 1`));
  // A person collects 5 on the invoice afterwards, outside the run.
  const mcp = await conectar(srv.url, agente.token);
  const prop = JSON.parse((await mcp.callTool({ name: 'payment_record', arguments: { invoice_id: factura, amount: 5, external_ref: 'persona' } })).content[0].text);
  await mcp.close();
  assert.equal((await post(`/ai/proposals/${prop.proposal_id}/approve`)).status, 1);
  const cobrada = libros();

  const { page, errores } = await paginaConCookies(browser, srv.url, c);
  aceptarDialogos(page);
  await page.goto(`${srv.url}/ai/tasks/runs/${r.run_id}`);
  await page.locator('#revertir').click();
  await page.locator('#error-corrida').waitFor({ state: 'visible' });
  assert.match(await page.locator('#error-corrida').innerText(), new RegExp(`la factura ${factura} tiene cobros por 5,00 registrados fuera de las acciones de esta tarea`));
  assert.equal(await page.locator('#estado-corrida').innerText(), 'completada');
  assert.deepEqual(libros(), cobrada, 'the refused undo changed nothing');
  assert.equal(q(`SELECT status FROM ai_task_run WHERE id = ${r.run_id}`), 'done');
  assert.notDeepEqual(cobrada, antes);
  assert.deepEqual(errores, []);
});

test('run now refusals, withdrawal, the review mark and bad input', async () => {
  await usarGuion('lento');
  const tarea = await nuevaTarea('Despacio');
  const apagada = await nuevaTarea('Apagada', { enabled: '0' });
  const agenteApagado = (await agenteOperador(c, srv.dir, 'Apagado')).id;
  q(`UPDATE ai_agent SET enabled = 0 WHERE id = ${agenteApagado}`);
  const sinAgente = (await post('/ai/tasks/save', { agent_id: String(agenteApagado), name: 'Sin agente', instructions: 'x' })).id;
  for (const [ruta, http, error] of [
    ['/ai/tasks/run/x', 400, 'Identificador inválido'], ['/ai/tasks/run/0', 400, 'Identificador inválido'],
    ['/ai/tasks/run/-3', 400, 'Identificador inválido'], ['/ai/tasks/run/999999', 404, 'Tarea no encontrada'],
    [`/ai/tasks/run/${apagada}`, 400, 'La tarea está deshabilitada'],
    [`/ai/tasks/run/${sinAgente}`, 500, 'agente deshabilitado'],
  ]) assert.deepEqual(await post(ruta), { http, error }, ruta);
  assert.equal(n(`SELECT COUNT(*) FROM ai_task_run WHERE task_id IN (${apagada}, ${sinAgente})`), 0);
  // One run at a time: a second one while the first waits on the model.
  const primera = post(`/ai/tasks/run/${tarea}`);
  await esperar(500);
  assert.deepEqual(await post(`/ai/tasks/run/${tarea}`), { http: 429, error: 'ya hay una tarea en ejecución; espere a que termine' });
  assert.equal((await primera).http, 200);

  for (const [ruta, http, cuerpo] of [['/ai/tasks/runs/abc', 400, 'Identificador inválido'], ['/ai/tasks/runs/999999', 404, 'Corrida no encontrada']]) {
    const r = await c.fetch(ruta);
    assert.deepEqual([r.status, (await r.text()).trim()], [http, cuerpo], ruta);
  }

  // A run left a collection proposal: withdrawn from its page, never applied.
  await usarGuion('facturador');
  const otra = await post(`/ai/tasks/run/${await nuevaTarea('Con cobro')}`);
  const [cobro, asiento] = q(`SELECT id FROM ai_tool_proposal WHERE run_id = ${otra.run_id} ORDER BY id`).split('\n').map(Number);
  assert.deepEqual(await post(`/ai/tasks/runs/${otra.run_id + 100}/review`, { rechazar: String(cobro) }),
    { http: 404, error: 'La propuesta no es de esta corrida, ya no está pendiente o no existe.' });
  assert.deepEqual(await post(`/ai/tasks/runs/${otra.run_id}/review`, { rechazar: String(cobro) }),
    { http: 200, status: 1, msg: 'Propuesta retirada sin ejecutar', rechazada: cobro });
  assert.equal((await post(`/ai/tasks/runs/${otra.run_id}/review`, { rechazar: String(cobro) })).http, 404);
  // Approving now applies only the voucher; the run is then reviewed, once.
  const vouchers = n('SELECT COUNT(DISTINCT VNo) FROM acc_vaucher');
  assert.deepEqual(await post(`/ai/tasks/runs/${otra.run_id}/review`), { http: 200, status: 1, msg: '1 propuesta(s) aplicada(s); corrida revisada', aplicadas: 1, revisada: true });
  assert.equal(n('SELECT COUNT(DISTINCT VNo) FROM acc_vaucher') - vouchers, 1);
  assert.equal(q(`SELECT group_concat(status, ',') FROM ai_tool_proposal WHERE id IN (${cobro}, ${asiento})`), 'rejected,applied');
  assert.deepEqual(await post(`/ai/tasks/runs/${otra.run_id}/review`), { http: 400, error: 'La corrida no requiere revisión o ya fue revisada' });

  // A run that needs a review with nothing pending is marked from its button.
  q(`UPDATE ai_task_run SET needs_human = 1 WHERE id = ${(await primera).run_id}`);
  const { page } = await paginaConCookies(browser, srv.url, c);
  await page.goto(`${srv.url}/ai/tasks/runs/${(await primera).run_id}`);
  await Promise.all([page.waitForNavigation(), page.locator('#marcar-revisada').click()]);
  assert.match(await page.locator('#revision').innerText(), /^Corrida revisada por 1 el /);

  // A reverted run's proposals are no longer applied (nothing could undo
  // them from the run); they can still be withdrawn.
  const revertida = await post(`/ai/tasks/run/${await nuevaTarea('Revertida')}`);
  assert.equal((await post(`/ai/tasks/runs/${revertida.run_id}/undo`)).msg, 'Tarea revertida');
  const antesDeAprobar = libros();
  assert.deepEqual(await post(`/ai/tasks/runs/${revertida.run_id}/review`),
    { http: 409, error: 'La corrida fue revertida: sus propuestas ya no se aplican; retírelas.' });
  assert.deepEqual(libros(), antesDeAprobar);
  const pendiente = n(`SELECT MIN(id) FROM ai_tool_proposal WHERE run_id = ${revertida.run_id} AND status = 'pending'`);
  assert.equal((await post(`/ai/tasks/runs/${revertida.run_id}/review`, { rechazar: String(pendiente) })).status, 1);

  // While the run still goes on its proposals wait: the run's end would
  // overwrite the journal their undo actions join.
  await usarGuion('pausado');
  const enCurso = post(`/ai/tasks/run/${await nuevaTarea('En curso')}`);
  const hasta = Date.now() + 10000;
  while (n("SELECT COUNT(*) FROM ai_tool_proposal p JOIN ai_task_run r ON r.id = p.run_id WHERE r.status = 'running'") < 2 && Date.now() < hasta) await esperar(100);
  const corriendo = n("SELECT id FROM ai_task_run WHERE status = 'running'");
  assert.deepEqual(await post(`/ai/tasks/runs/${corriendo}/review`),
    { http: 409, error: 'La corrida sigue en ejecución: apruebe sus propuestas cuando termine.' });
  assert.equal((await enCurso).http, 200);
  assert.equal((await post(`/ai/tasks/runs/${corriendo}/review`)).aplicadas, 2);
  assert.equal(JSON.parse(q(`SELECT undo_journal FROM ai_task_run WHERE id = ${corriendo}`)).actions.length, 4);

  await probarEntradasMalas(c, srv.dir, { ruta: `/ai/tasks/runs/${otra.run_id}/review`, forma: 'form', valido: { rechazar: String(asiento) }, numericos: ['rechazar'] });
});
