// The CRM pages in headless Chromium, where the page scripts are the
// behaviour: a contact made from the form and linked to an existing
// customer from its page, an opportunity made from the funnel's dialog and
// moved through the stages (a lost one asks for the reason), an activity
// recorded with today's follow-up that becomes overdue once the server's
// clock moves a day, and the home's boxes and funnel against a recomputation.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrarComo, enviar, FIXTURE_BIN } from './crash.mjs';
import { launchBrowser, paginaConCookies } from './browser.mjs';
import { elegir, elegido } from './recorrido.mjs';

let srv, browser;
const fila = (sql) => sqlite(srv.dir, sql);

before(async () => {
  // The test executable: it carries the route that moves the server's clock.
  srv = await startServer({ bin: FIXTURE_BIN });
  fila("INSERT INTO customer_information (customer_id, customer_name, address2, status) VALUES (12, 'Comercial Doce', '', 1)");
  for (const [n, total, due] of [[501, 100, 40.25], [502, 250.5, 0], [503, 80, 80]])
    fila(`INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, sales_by, invoice_details, status, payment_type)
          VALUES ('${n}', ${n}, 12, '2026-03-0${n - 500}', ${total}, 0, ${due}, '1', '', 1, 1)`);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await srv?.stop();
});

async function abrir(cliente, ruta) {
  const p = await paginaConCookies(browser, srv.url, cliente);
  await p.page.goto(srv.url + ruta);
  return p;
}

test('del contacto al cliente, la oportunidad por las etapas y un seguimiento que vence', async () => {
  let cliente = await entrarComo(srv.url);
  const { page, ctx, errores } = await abrir(cliente, '/crm/contact/add');

  // 1. A new contact; "Guardar y Salir" opens its page.
  await page.fill('#full_name', '  Marta Quintero ');
  await page.fill('#company_name', 'Ferretería Q');
  await page.fill('#email', 'marta@ferreteria.test');
  await elegir(page, '#source', 'Feria');
  await page.click('#btnGuardarSalir');
  await page.waitForURL(/\/crm\/contact\/view\/\d+$/);
  const id = Number(/(\d+)$/.exec(page.url())[1]);
  assert.equal(fila(`SELECT full_name || '|' || source FROM crm_contact WHERE id = ${id}`), 'Marta Quintero|feria');
  await page.getByText('Potencial', { exact: true }).first().waitFor();

  // 2. Linked to customer 12 from the dialog: an unknown one is refused first.
  await page.click('#abrirEnlace');
  await page.fill('#enl_cliente', '99');
  await page.click('#enlazarCliente');
  await page.getByText('el cliente indicado no existe').first().waitFor();
  await page.fill('#enl_cliente', '12');
  await page.click('#enlazarCliente');
  await page.locator('#facturasCliente').waitFor();
  assert.equal(await page.locator('#saldoCliente').textContent(), 'Bs. 120,25'); // 40,25 + 0 + 80
  assert.equal(fila(`SELECT customer_id FROM crm_contact WHERE id = ${id}`), '12');

  // 3. An opportunity from the funnel's dialog lands on the contact's page.
  await page.goto(srv.url + '/crm/pipeline');
  await page.click('#nuevaOportunidad');
  // The contact is found by name; a name typed but not picked is refused.
  await page.fill('#op_contact_buscar', 'Marta');
  await page.click('#guardarOportunidad');
  await page.getByText('Elija el contacto de la lista').first().waitFor();
  await page.fill('#op_contact_buscar', '');
  await page.locator('#op_contact_buscar').pressSequentially('Quint');
  await page.locator('#dlgOportunidad .ui-autocomplete li', { hasText: 'Marta Quintero (Ferretería Q)' }).first().click();
  assert.equal(await page.inputValue('#op_contact'), String(id));
  await page.fill('#op_title', 'Suministro mensual');
  await page.fill('#op_amount', '1200.40');
  await page.click('#guardarOportunidad');
  await page.waitForURL(new RegExp(`/crm/contact/view/${id}$`));
  const op = fila(`SELECT id FROM crm_opportunity WHERE contact_id = ${id}`);
  assert.equal(fila(`SELECT s.name FROM crm_opportunity o JOIN crm_stage s ON s.id = o.stage_id WHERE o.id = ${op}`), 'Nuevo');

  // 4. Through the stages: to Negociación, then lost (the reason asked), then
  // a cancelled reason leaves it where it was.
  const sel = page.locator(`select.mover-etapa[data-id="${op}"]`);
  await elegir(page, sel, 'Negociación');
  await page.getByText('Movida a Negociación').first().waitFor();
  assert.equal(fila(`SELECT s.name FROM crm_opportunity o JOIN crm_stage s ON s.id = o.stage_id WHERE o.id = ${op}`), 'Negociación');
  await elegir(page, sel, 'Perdido');
  await page.locator('#dlgPerdida').getByText('Cancelar').click();
  assert.equal(await elegido(page, sel), 'Negociación', 'la lista vuelve a mostrar la etapa de antes');
  await elegir(page, sel, 'Perdido');
  await page.fill('#motivoPerdida', 'eligieron un competidor local');
  await page.click('#guardarMotivo');
  await page.getByText('Oportunidad cerrada como perdida').first().waitFor();
  assert.match(fila(`SELECT lost_reason || '|' || closed_at FROM crm_opportunity WHERE id = ${op}`), /^eligieron un competidor local\|\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
  await elegir(page, sel, 'Ganado');
  await page.getByText('Movida a Ganado').first().waitFor();

  // 5. An activity whose follow-up is today: not overdue yet.
  const hoy = fila("SELECT date('now', 'localtime')");
  await page.click('#abrirActividad');
  await page.selectOption('#act_tipo', 'llamada');
  await page.fill('#act_asunto', 'Llamar por la renovación');
  await page.fill('#act_vence', hoy);
  await page.click('#guardarActividad');
  await page.locator('#tablaActividades').getByText('Llamar por la renovación').waitFor();
  assert.equal(await page.locator('#statLlamadas').textContent(), '1');
  await page.goto(srv.url + '/crm');
  assert.equal((await page.locator('#cajaVencidas h3').textContent()).trim(), '0');
  await page.getByText('No hay seguimientos pendientes de fecha vencida.').first().waitFor();
  await ctx.close();

  // 6. The server's clock a day on: the follow-up is overdue on the home.
  const r = await enviar(cliente, { path: '/prueba/reloj', form: { dias: '1' } });
  assert.equal(r.status, 200);
  cliente = await entrarComo(srv.url);
  const otra = await abrir(cliente, '/crm');
  assert.equal((await otra.page.locator('#cajaVencidas h3').textContent()).trim(), '1');
  assert.match(await otra.page.locator('#listaVencidas').textContent(), new RegExp(`${hoy}\\s+Llamar por la renovación\\s+llamada — Marta Quintero`));
  // The boxes and the funnel against a recomputation in SQL.
  const [contactos, oportunidades] = fila("SELECT (SELECT COUNT(*) FROM crm_contact WHERE status = 1) || '|' || (SELECT COUNT(*) FROM crm_opportunity WHERE status = 1)").split('|');
  assert.equal((await otra.page.locator('#cajaContactos h3').textContent()).trim(), contactos);
  assert.equal((await otra.page.locator('#cajaOportunidades h3').textContent()).trim(), oportunidades);
  const esperado = fila(`SELECT GROUP_CONCAT(x, ';') FROM (SELECT s.name || '|' || s.probability || '%|' || COUNT(o.id) || '|' ||
      printf('%.2f', IFNULL(SUM(o.amount), 0)) || '|' || printf('%.2f', IFNULL(SUM(o.amount), 0) * s.probability / 100.0) AS x
      FROM crm_stage s LEFT JOIN crm_opportunity o ON o.stage_id = s.id AND o.status = 1 WHERE s.status = 1
      GROUP BY s.id ORDER BY s.position, s.id)`);
  const filas = await otra.page.locator('#tablaEmbudo tbody tr').evaluateAll((trs) =>
    trs.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent.trim()).join('|')).join(';'));
  // The page shows money in the Venezuelan form (1.200,40).
  const ve = (t) => t.replace(/(\d+)\.(\d{2})/g, (m, e, d) => e.replace(/\B(?=(\d{3})+(?!\d))/g, '.') + ',' + d);
  assert.equal(filas, ve(esperado));
  assert.match(filas, /Ganado\|100%\|1\|1\.200,40\|1\.200,40/);

  // 7. Marked done from the contact's page: the check shows and the home empties.
  await otra.page.goto(srv.url + `/crm/contact/view/${id}`);
  await otra.page.click('.marcar-realizada');
  await otra.page.locator('#tablaActividades i[title="Realizada"]').waitFor();
  assert.equal(fila(`SELECT done FROM crm_activity WHERE contact_id = ${id}`), '1');
  assert.deepEqual([...errores, ...otra.errores], []);
  await otra.ctx.close();
});

test('la lista de contactos busca en el servidor y abre la ficha', async () => {
  const cliente = await entrarComo(srv.url);
  for (const n of ['Zoila Ruiz', 'Pedro Páez']) await enviar(cliente, { path: '/crm/contact/save', form: { full_name: n } });
  const { page, ctx, errores } = await abrir(cliente, '/crm/contact/list');
  await page.locator('#tablaContactos tbody tr', { hasText: 'Zoila Ruiz' }).waitFor();
  await page.fill('#tablaContactos_filter input', 'Páez');
  await page.locator('#tablaContactos tbody tr', { hasText: 'Zoila' }).waitFor({ state: 'detached' });
  const fila1 = page.locator('#tablaContactos tbody tr', { hasText: 'Pedro Páez' });
  assert.match(await fila1.textContent(), /Potencial/);
  await fila1.locator('a[title="Ver ficha"]').click();
  await page.waitForURL(/\/crm\/contact\/view\/\d+$/);
  await page.getByText('Sin oportunidades todavía.').first().waitFor();
  await page.getByText('Sin interacciones registradas.').first().waitFor();
  assert.deepEqual(errores, []);
  await ctx.close();
});
