// The accountant's eye over every page of the side menu, in Chromium, after
// a small day of business (a rate, a dollar and a bolívar invoice, a
// purchase, a collection, a voucher): no money figure is written as a bare
// 1234.56 and no date as aaaa-mm-dd in what a person reads (the page's
// text once its lists have loaded, and the dialogs its buttons open). What
// machines read (CSV, the JSON the lists load, input values) keeps its form.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { sqlite } from './harness.mjs';
import { launchBrowser } from './browser.mjs';
import { empresaDelDia, postFormulario } from './divisas-support.mjs';
import { abrirRecorrido } from './recorrido.mjs';

let srv, browser, c;
const q = (sql) => sqlite(srv.dir, sql);

const post = (path, campos) => postFormulario(c, path, campos);
async function ok(r) { assert.ok(r.status < 300, `${r.url}: ${r.status} ${await r.clone().text()}`); }

before(async () => {
  let hoy;
  ({ srv, c, hoy } = await empresaDelDia({ unidades: 100, tasa: '60.5', sql: `
     UPDATE product_information SET product_vat = 16, price = '1234.5' WHERE product_id = 'P1';
     INSERT INTO supplier_information (supplier_id, supplier_name, address2, status, rif) VALUES (5, 'Molinos', '', 1, 'J123456784');` }));
  browser = await launchBrowser();
  const linea = (precio) => [['product_id', 'P1'], ['product_quantity', '2'], ['product_rate', precio], ['discount', '0'], ['vatpercent', '16'], ['desc', '']];
  await ok(await post('/invoice/save', [['customer_id', '7'], ['sale_type', 'credit_sale'], ['currency_code', 'VES'], ...linea('1234,50')]));
  await ok(await post('/invoice/save', [['customer_id', '7'], ['sale_type', 'credit_sale'], ['currency_code', 'USD'], ...linea('20,40')]));
  await ok(await post('/purchase/save', [['supplier_id', '5'], ['chalan_no', 'C-1'], ['document_kind', 'nota_entrega'], ['purchase_date', hoy],
    ['grand_total_price', '11600.00'], ['total_vat_amnt', '1600.00'], ['paid_amount', '0.00'], ['due_amount', '11600.00'],
    ['product_id', 'P2'], ['product_quantity', '10'], ['product_rate', '1000.00'], ['vatpercent', '16'], ['vatvalue', '1600.00'], ['total_price', '10000.00']]));
  const n = q('SELECT MIN(invoice) FROM invoice');
  await ok(await post('/cartera/cobrar', { customer_id: '7', amount: '1234,56', currency_code: 'VES', invoice_id: n, reference: 'COB-1' }));
});
after(async () => {
  await browser?.close();
  await srv?.stop();
});

// A money figure written for machines: digits, a point and two decimals,
// standing alone ("1234.56", "0.50"), not part of a longer number, a date
// or a version.
const CIFRA_CRUDA = /(?<![\d.,/-])-?\d+\.\d{2}(?![\d.,%])/g;
const FECHA_CRUDA = /(?<![\d/-])\d{4}-\d{2}-\d{2}(?![\d-])/g;

function faltas(texto) {
  const v = [];
  for (const re of [CIFRA_CRUDA, FECHA_CRUDA])
    for (const m of texto.matchAll(re)) v.push(`«${texto.slice(Math.max(0, m.index - 25), m.index + m[0].length + 10).replace(/\s+/g, ' ')}»`);
  return v;
}

test('ninguna página del menú ni sus diálogos muestran 1234.56 ni aaaa-mm-dd', async () => {
  const r = await abrirRecorrido(browser, srv, c, { ancho: 1366 });
  await r.page.goto(r.url('/home'));
  const rutas = await r.page.evaluate(() => [...new Set([...document.querySelectorAll('#sideMenu a[href^="/"]')]
    .map((a) => a.getAttribute('href')).filter((h) => !h.startsWith('/logout') && !h.includes('.csv') && !h.includes('export')))]);
  assert.ok(rutas.length > 20, `el menú tiene ${rutas.length} entradas`);
  const halladas = [];
  for (const ruta of rutas) {
    await r.page.goto(r.url(ruta));
    await r.page.waitForLoadState('networkidle').catch(() => {});
    const texto = await r.page.evaluate(() => document.querySelector('.content-wrapper, main, body').innerText);
    for (const f of faltas(texto)) halladas.push(`${ruta}: ${f}`);
    // The dialogs a page opens from its own buttons ("Nuevo …"), as shown.
    const botones = r.page.locator('.content-wrapper [data-toggle="modal"]:visible, .content-wrapper button[id^="btnNuevo"]:visible');
    const cuantos = Math.min(await botones.count(), 3);
    for (let i = 0; i < cuantos; i++) {
      await botones.nth(i).click({ timeout: 2000 }).catch(() => {});
      await r.page.waitForTimeout(400);
      const dialogo = await r.page.evaluate(() => [...document.querySelectorAll('.modal.in, dialog[open]')].map((d) => d.innerText).join('\n'));
      for (const f of faltas(dialogo)) halladas.push(`${ruta} (diálogo): ${f}`);
      await r.page.keyboard.press('Escape');
      await r.page.waitForTimeout(300);
    }
  }
  assert.deepEqual(halladas, []);
  await r.cerrar();
});
