// A keyboard-only clerk: logs in, saves an invoice and a two-line voucher
// without the mouse, and the focus stands where it should after each step
// (skip link, a refused save, a removed line, a save). What a screen reader
// is told goes through the page's live regions.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { launchBrowser } from './browser.mjs';
import { sembrar } from './invoice-support.mjs';

let srv, browser, page, ctx;
const errores = [];

before(async () => {
  srv = await startServer();
  sembrar(srv.dir);
  browser = await launchBrowser();
  ctx = await browser.newContext({ viewport: { width: 1366, height: 900 } });
  page = await ctx.newPage();
  page.on('pageerror', (e) => errores.push(String(e)));
});
after(async () => {
  await browser?.close();
  await srv?.stop();
});

const q = (sql) => sqlite(srv.dir, sql);
const k = (tecla) => page.keyboard.press(tecla);

// What has the focus: its id, classes, name and the text of a button.
const foco = () => page.evaluate(() => {
  const e = document.activeElement;
  return { id: e.id, clase: e.className, nombre: e.getAttribute('aria-label') || '', texto: (e.textContent || '').trim(), tag: e.tagName };
});

// Presses Tab (or Shift+Tab) until `cumple(foco)` holds; fails after `max`.
async function tabHasta(cumple, que, { max = 15, atras = false } = {}) {
  for (let i = 1; i <= max; i++) {
    await k(atras ? 'Shift+Tab' : 'Tab');
    const f = await foco();
    if (cumple(f)) return i;
  }
  assert.fail(`${que}: not reached in ${max} presses (focus on ${JSON.stringify(await foco())})`);
}

async function esperar(fn, que) {
  for (let i = 0; i < 80; i++) {
    if (await fn()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(que);
}

const region = (id) => page.evaluate((i) => document.getElementById(i).textContent, id);

// Past the menu: the skip link is the first stop and leads into the page.
async function saltarAlContenido() {
  await k('Tab');
  assert.equal((await foco()).texto, 'Saltar al contenido');
  await k('Enter');
  assert.equal((await foco()).id, 'contenido');
}

test('an invoice and a two-line voucher saved with the keyboard alone', { timeout: 120_000 }, async () => {
  await page.goto(srv.url + '/login');
  await page.keyboard.type('admin');
  await k('Tab');
  await page.keyboard.type('tovik482');
  await Promise.all([page.waitForURL((u) => !u.pathname.startsWith('/login')), k('Enter')]);

  // The menu's toggle answers Space; it and the user menu's toggle show
  // where the focus is.
  const contorno = () => page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
  await tabHasta((f) => /sidebar-toggle/.test(f.clase), 'the menu toggle', { max: 4 });
  assert.notEqual(await contorno(), 'none');
  await k('Space');
  assert.equal(await page.evaluate(() => document.body.classList.contains('sidebar-collapse')), true);
  assert.equal(await page.getAttribute('.sidebar-toggle', 'aria-expanded'), 'false');
  await k('Space');
  assert.equal(await page.evaluate(() => document.body.classList.contains('sidebar-collapse')), false);
  await tabHasta((f) => /dropdown-toggle/.test(f.clase), 'the user menu', { max: 6 });
  assert.notEqual(await contorno(), 'none');
  // A group of the side menu opens with Space too.
  await tabHasta((f) => f.texto === 'Ventas', 'the sales group', { max: 6 });
  await k('Space');
  assert.equal(await page.getAttribute('#sideMenu > li.treeview:has-text("Ventas") > a', 'aria-expanded'), 'true');

  // The invoice.
  await page.goto(srv.url + '/invoice/new');
  await page.waitForFunction(() => window.Kovra && Kovra.primerCampo && window.jQuery('#cliente_buscar').data('ui-autocomplete'));
  await saltarAlContenido();
  const hastaCliente = await tabHasta((f) => f.id === 'cliente_buscar', 'the customer search', { max: 6 });
  assert.ok(hastaCliente <= 6);
  assert.equal(await page.getAttribute('#cliente_buscar', 'role'), 'combobox');
  // Enter with no customer: refused, the customer field keeps the focus and
  // the warning is in the alert region.
  await k('Enter');
  await esperar(async () => /Seleccione un cliente/.test(await region('avisosError')), 'the warning is announced');
  assert.equal((await foco()).id, 'cliente_buscar');

  // The quick-customer dialog is named by its title and, once closed, gives
  // the focus back to the button that opened it.
  await tabHasta((f) => f.id === 'btnClienteRapido', 'the quick-customer button', { max: 3 });
  await k('Enter');
  await page.locator('#modalCliente.in').waitFor();
  assert.equal(await page.evaluate(() => {
    const m = document.getElementById('modalCliente');
    return document.getElementById(m.getAttribute('aria-labelledby')).textContent;
  }), 'Nuevo cliente');
  await esperar(() => page.evaluate(() => document.getElementById('modalCliente').contains(document.activeElement)), 'the dialog takes the focus');
  await k('Escape');
  await page.locator('#modalCliente').waitFor({ state: 'hidden' });
  await esperar(async () => (await foco()).id === 'btnClienteRapido', 'the focus is back on the button');
  await tabHasta((f) => f.id === 'cliente_buscar', 'back to the customer', { max: 3, atras: true });

  await page.keyboard.type('Ana');
  await page.locator('.ui-autocomplete li').first().waitFor();
  assert.equal(await page.getAttribute('#cliente_buscar', 'aria-expanded'), 'true');
  await k('ArrowDown');
  await k('Enter');
  assert.equal(await page.inputValue('#customer_id'), '7');
  assert.equal(await page.getAttribute('#cliente_buscar', 'aria-expanded'), 'false');

  await tabHasta((f) => /buscar-producto/.test(f.clase), 'the first line');
  assert.equal((await foco()).nombre, 'Producto, renglón 1');
  await page.keyboard.type('P2');
  await page.locator('.ui-autocomplete li', { hasText: 'P2' }).first().waitFor();
  await k('ArrowDown');
  await k('Enter');
  // The stock beside it is computed: the next stop is the quantity.
  await k('Tab');
  assert.deepEqual(await foco().then((f) => f.nombre), 'Cantidad, renglón 1');
  await page.keyboard.press('Control+a');
  await page.keyboard.type('2');
  // Price, discount, VAT, then the line's remove button: the computed
  // discount, VAT and total are not stops.
  const nombres = [];
  for (let i = 0; i < 4; i++) { await k('Tab'); nombres.push((await foco()).nombre); }
  assert.deepEqual(nombres, ['Precio, renglón 1', 'Desc. %, renglón 1', 'IVA %, renglón 1', 'Quitar, renglón 1']);

  // Two empty lines added, the middle one removed: the focus goes to the
  // line after it, now line 2; the last one removed: to the line before.
  await tabHasta((f) => f.id === 'btnAgregarRenglon', 'the add-line button');
  await k('Enter');
  await k('Enter');
  await tabHasta((f) => f.nombre === 'Quitar, renglón 2', 'line 2 remove', { atras: true, max: 20 });
  await k('Enter');
  assert.equal((await foco()).nombre, 'Producto, renglón 2');
  assert.equal(await page.locator('#renglones tr').count(), 2);
  await tabHasta((f) => f.nombre === 'Quitar, renglón 2', 'the new line 2 remove', { max: 10 });
  await k('Space');
  assert.equal((await foco()).nombre, 'Producto, renglón 1');
  assert.equal(await page.locator('#renglones tr').count(), 1);

  // Saved, staying on the page: the new, empty form's first field.
  await tabHasta((f) => f.id === 'btnGuardar', 'the save button', { max: 30 });
  await k('Enter');
  await esperar(async () => q('SELECT COUNT(*) FROM invoice') === '1', 'the invoice was saved');
  await esperar(async () => (await foco()).id === 'cliente_buscar' && await page.inputValue('#customer_id') === '',
    'the new form takes the focus');
  assert.match(await region('avisosEstado'), /#/);
  assert.equal(Number(q('SELECT total_amount FROM invoice')), 40, 'two units of P2 at 20');

  // The voucher.
  await page.goto(srv.url + '/account/voucher/new-multi');
  await page.waitForFunction(() => document.querySelector('#lineasMulti .select2-selection'));
  await saltarAlContenido();
  // Saved empty: refused, the first line's account takes the focus.
  await tabHasta((f) => f.texto === 'Guardar' && f.tag === 'BUTTON', 'the save button', { max: 60 });
  await k('Enter');
  await esperar(async () => /al menos 2 líneas/.test(await region('avisosError')), 'the refusal is announced');
  assert.equal((await foco()).nombre, 'Cuenta, renglón 1');

  // The account typed into the list's search box and taken with Enter once
  // the list offers it (Down to it when another match is highlighted
  // first); the line then shows it.
  async function cuenta(codigo) {
    await k('Enter');
    const abierta = page.locator('.select2-container--open .select2-dropdown');
    const buscar = abierta.locator('.select2-search__field');
    await buscar.waitFor();
    await page.keyboard.type(codigo);
    await esperar(async () => await buscar.inputValue() === codigo, 'the code is in the search box');
    const opcion = abierta.locator('.select2-results__option', { hasText: codigo }).first();
    await opcion.waitFor();
    for (let i = 0; i < 20 && !(await opcion.evaluate((o) => o.classList.contains('select2-results__option--highlighted'))); i++)
      await k('ArrowDown');
    await k('Enter');
    await abierta.waitFor({ state: 'detached' });
    assert.match(await page.locator('#lineasMulti .select2-selection__rendered', { hasText: codigo }).first().textContent(), new RegExp(codigo));
  }
  await cuenta('1020101');
  await tabHasta((f) => f.nombre === 'Débito, renglón 1', 'line 1 debit', { max: 3 });
  await page.keyboard.type('25.40');
  await tabHasta((f) => f.nombre === 'Cuenta, renglón 2', 'line 2 account', { max: 6 });
  await cuenta('3010301');
  await tabHasta((f) => f.nombre === 'Crédito, renglón 2', 'line 2 credit', { max: 4 });
  await page.keyboard.type('25.40');
  assert.equal(await page.textContent('#cuadreMulti'), 'Cuadrado');
  await tabHasta((f) => f.texto === 'Guardar' && f.tag === 'BUTTON', 'the save button', { max: 20 });
  await k('Enter');
  await esperar(async () => q("SELECT COUNT(*) FROM acc_vaucher WHERE Narration IS NULL OR Narration = ''") !== '0'
    && /\(/.test(await region('avisosEstado')), 'the voucher was saved');
  assert.equal(q("SELECT COUNT(DISTINCT VNo) || '/' || COUNT(*) || '/' || SUM(Debit) || '/' || SUM(Credit) FROM acc_vaucher WHERE COAID IN ('1020101', '3010301') AND (Debit = 25.4 OR Credit = 25.4)"), '1/2/25.4/25.4');
  // The lines stay for another voucher like it; the focus goes back to the
  // form's first field, where the next voucher starts.
  await esperar(async () => (await foco()).id === 'm_tipo', 'the focus returns to the first field');
  assert.deepEqual(errores, []);
  await ctx.close();
});
