// The inventory pages whose script is the behaviour, in headless Chromium:
// the internal consumption form (search, lines, post without reload), the
// cycle count page (open, count a line, close with the reason asked for)
// and the reorder page (days of cover without demand shown as ∞).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { launchBrowser, paginaConCookies } from './browser.mjs';
import { aceptarDialogos } from './recorrido.mjs';

let srv, browser, cliente;
const q = (sql) => sqlite(srv.dir, sql);

async function esperar(fn, ms = 10000) {
  const hasta = Date.now() + ms;
  while (!fn()) {
    assert.ok(Date.now() < hasta, 'la página no terminó a tiempo');
    await new Promise((r) => setTimeout(r, 100));
  }
}

before(async () => {
  srv = await startServer();
  browser = await launchBrowser();
  cliente = await entrar(srv.url, 'admin', 'tovik482');
  for (const [code, tipo] of [['301', 'consumo'], ['302', 'venta']]) {
    const r = await cliente.fetch('/product/save', {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': cliente.cookies.get('kovra_csrf') },
      body: new URLSearchParams({ product_id: code, product_name: 'Papel ' + code, item_type: tipo }).toString(),
    });
    assert.equal(r.status, 200);
  }
  q(`UPDATE product_information SET status = 1, cost = 2;
     INSERT INTO product_purchase (id, purchase_id, purchase_date, chalan_no, supplier_id, status, payment_type) VALUES (1, 700001, '2026-01-02', '', 1, 1, 1);
     INSERT INTO product_purchase_details (purchase_id, product_id, quantity, rate, total_amount) VALUES (700001, '301', 1, 2, 2);
     INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, unit_cost, reference_type, reference_id, date,
       is_posted, posted_at, created_at) SELECT 'purchase', id, CASE product_id WHEN '301' THEN 'WH-CONSUMO' ELSE 'WH-MAIN' END, 10, 2,
       'purchase', 1, '2026-01-02', 1, '2026-01-02', '2026-01-02' FROM product_information`);
});
after(async () => {
  await browser?.close();
  await srv?.stop();
});

async function pagina(respuestaPrompt = '') {
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, cliente);
  aceptarDialogos(page, { respuesta: () => respuestaPrompt });
  return { page, ctx, errores };
}

test('el formulario de consumo busca el suministro, suma el renglón y guarda sin recargar', async () => {
  const { page, ctx, errores } = await pagina();
  await page.goto(srv.url + '/consumption/new');
  await page.fill('#concept', 'Oficina');
  await page.fill('#buscarSuministro', 'Papel');
  // Only the supply is offered; the product for sale is not.
  await page.locator('#resultados li[data-i]').first().waitFor();
  assert.equal(await page.locator('#resultados li[data-i]').count(), 1);
  await page.click('#resultados li[data-i]');
  await page.fill('#renglones input[name="quantity"]', '3');
  await page.locator('#totalConsumo', { hasText: '6,00' }).waitFor();
  await page.click('#consumoForm button[type="submit"]');
  await esperar(() => q(`SELECT COUNT(*) FROM internal_consumption WHERE concept = 'Oficina'`) === '1');
  await page.waitForURL(/\/consumption\/list$/);
  assert.equal(q(`SELECT total FROM internal_consumption WHERE concept = 'Oficina'`), '6');
  assert.deepEqual(errores, []);
  await ctx.close();
});

test('la página del conteo abre, anota una línea y cierra con el motivo que pide', async () => {
  const { page, ctx, errores } = await pagina('merma');
  await page.goto(srv.url + '/inventory/cycle-count');
  await page.click('#abrir');
  await page.locator('#tablaLineas tbody tr').first().waitFor();
  const id = q(`SELECT MAX(id) FROM cycle_count`);
  const linea = q(`SELECT l.id FROM cycle_count_line l JOIN product_information p ON CAST(l.product_id AS CHAR) = p.product_id
    WHERE l.cycle_id = ${id} AND p.product_id = '302'`);
  await page.fill(`input[data-linea="${linea}"]`, '7');
  await page.click(`button.anotar[data-linea="${linea}"]`);
  await esperar(() => q(`SELECT counted_quantity FROM cycle_count_line WHERE id = ${linea}`) === '7.0');
  await page.locator('#tablaLineas', { hasText: 'faltan 3,00' }).waitFor();
  await page.click('#cerrar');
  await esperar(() => q(`SELECT status FROM cycle_count WHERE id = ${id}`) === 'closed');
  assert.equal(q(`SELECT reason FROM cycle_count_adjustment WHERE cycle_line_id = ${linea}`), 'merma');
  assert.equal(q(`SELECT SUM(CASE WHEN movement_type = 'purchase' THEN quantity ELSE -quantity END) FROM stock_movement
    WHERE product_id = (SELECT id FROM product_information WHERE product_id = '302')`), '7');
  assert.deepEqual(errores, []);
  await ctx.close();
});

test('la página de punto de pedido muestra la cobertura sin demanda como ∞', async () => {
  q(`INSERT INTO reorder_policy (product_id, lead_time_days, safety_days, min_order_qty, pack_size, avg_daily_demand, computed_on)
     VALUES (302, 3, 2, 10, 1, 0, '')`);
  // No stock left: with no demand the product is suggested at the minimum order.
  q(`INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, unit_cost, reference_type, reference_id, date,
       is_posted, posted_at, created_at) SELECT 'sale', id, 'WH-MAIN', 7, 2, 'x', 1, '2026-01-03', 1, '2026-01-03', '2026-01-03'
       FROM product_information WHERE product_id = '302'`);
  const { page, ctx, errores } = await pagina();
  await page.goto(srv.url + '/inventory/reorder');
  const fila = page.locator('#tablaReposicion tbody tr', { hasText: 'Papel 302' });
  await fila.waitFor();
  const texto = await fila.innerText();
  assert.match(texto, /∞/);
  assert.match(texto, /sin historial/);
  assert.match(texto, /Crítico/);
  assert.deepEqual(errores, []);
  await ctx.close();
});
