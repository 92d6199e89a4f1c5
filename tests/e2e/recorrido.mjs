// A person's walk through the pages: one logged-in Chromium page that
// gathers every script error, console error and failed answer, and the
// moves a person makes there: a menu entry clicked open, a choice picked
// from a search-box list (select2) by mouse or keyboard, a notice read,
// a dialog's buttons clicked where the mouse can reach them. Nothing here
// sets a hidden field or calls a page's function: what the walk does is
// what a person can do.
//
//   const r = await abrirRecorrido(browser, srv, cliente, { ancho: 1366 });
//   await r.irPorElMenu('Cuentas por Cobrar', '/cartera/list');
//   await r.elegir('#cobro_cliente', 'Cliente Siete');
//   await r.aviso(/Cobro registrado/);
//   r.cifrasVe(await r.page.textContent('#totales'));   // every figure 1.392,00
//   await r.revisar('cobro');                           // no errors, no stray texts
//   await r.cerrar();
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { TEXTOS_AJENOS } from './pages-support.mjs';

const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

// Texts that must never reach a person: the selection widget's English, bare
// error answers and script leftovers.
export const PROHIBIDOS = [/Select option/i, /Remove all items/i, /No results found/i, /Searching…/, /page not found/i,
  /\bundefined\b/, /\bNaN\b/, /\[object Object\]/, /Internal Server Error/i, /\btemplate [a-z_]+\.html/i,
  /SQLITE_|no such (table|column)|syntax error/i, ...TEXTOS_AJENOS];

// A figure as the pages print money: thousands with a point, two decimals
// after a comma ("1.392,00", "-41,76", "0,00").
export const FORMA_VE = /^-?\d{1,3}(\.\d{3})*,\d{2}$/;

// A Venezuelan figure ("1.392,00", "Bs. 41,76", "USD 12,50") as a number.
export function cifra(t) {
  const s = String(t).replace(/(Bs\.?|USD|\$)/g, '').trim();
  assert.match(s, FORMA_VE, `«${t}» está en la forma 1.392,00`);
  return Number(s.replace(/\./g, '').replace(',', '.'));
}

// Every amount-looking number in a text is in the 1.392,00 form: a number
// with decimals written with a point ("3928.40"), or a bare thousands figure
// without its point ("59580,00"), fails with the text around it.
export function cifrasVe(texto, donde = '') {
  const t = String(texto);
  const malos = [];
  for (const m of t.matchAll(/-?\d[\d.,]*\d|\d/g)) {
    const n = m[0];
    if (!/[.,]/.test(n)) continue; // whole numbers: quantities, years, ids
    if (/^\d{4}-\d{2}-\d{2}/.test(t.slice(m.index))) continue;
    if (/^\d{1,2}[:/]\d{2}/.test(t.slice(m.index))) continue;
    if (FORMA_VE.test(n)) continue;
    // A percentage or a quantity with a decimal comma ("16,00 %", "2,5").
    if (/^\d+,\d+$/.test(n)) continue;
    malos.push(`«${t.slice(Math.max(0, m.index - 20), m.index + n.length + 10).replace(/\s+/g, ' ')}»`);
  }
  assert.deepEqual(malos, [], `${donde}: cifras fuera de la forma 1.392,00`);
}

export async function abrirRecorrido(browser, srv, cliente, { ancho = 1366, alto = 900, dialogos = 'aceptar' } = {}) {
  const ctx = await browser.newContext({ viewport: { width: ancho, height: alto } });
  await ctx.addCookies([...cliente.cookies].map(([name, value]) => ({ name, value, url: srv.url })));
  const page = await ctx.newPage();
  const problemas = [];
  const nativos = [];
  page.on('pageerror', (e) => problemas.push(`error de script: ${e}`));
  page.on('console', (m) => { if (m.type() === 'error') problemas.push(`consola: ${m.text()}`); });
  // A load cut short by the page moving on is not a failure.
  page.on('requestfailed', (r) => {
    if (r.failure()?.errorText !== 'net::ERR_ABORTED') problemas.push(`petición fallida ${r.url()}: ${r.failure()?.errorText}`);
  });
  page.on('response', (r) => { if (r.status() >= 500) problemas.push(`respuesta ${r.status()} de ${r.url()}`); });
  // A native alert, prompt or confirm is the browser's box, not the page's:
  // the walk notes it (so a test can say none appeared) and answers it.
  page.on('dialog', (d) => {
    nativos.push(`${d.type()}: ${d.message()}`);
    if (dialogos === 'aceptar') d.accept().catch(() => {}); else d.dismiss().catch(() => {});
  });

  const r = {
    page, ctx, problemas, nativos,
    url: (ruta) => srv.url + ruta,

    // The side menu as a person uses it: the group opened by a click when
    // its entry is folded away, then the entry itself.
    async irPorElMenu(etiqueta, ruta) {
      problemas.length = 0;
      if (!page.url().startsWith(srv.url)) await page.goto(srv.url + '/home');
      const enHijo = page.locator(`a[href="${ruta}"]`, { hasText: etiqueta });
      const enlace = page.locator('#sideMenu').locator(enHijo);
      assert.equal(await enlace.count(), 1, `el menú lleva a ${ruta}`);
      const abre = page.locator('.sidebar-toggle');
      if (!(await enlace.isVisible()) && await abre.isVisible() && ancho < 768) await abre.click();
      if (!(await enlace.isVisible())) {
        const grupo = page.locator('#sideMenu > li.treeview', { has: enHijo }).locator(':scope > a');
        await grupo.click();
        await enlace.waitFor({ state: 'visible' });
      }
      await Promise.all([page.waitForURL(`**${ruta}`), enlace.click()]);
      await page.waitForLoadState('load');
    },

    elegir: (select, texto, opciones) => elegir(page, select, texto, opciones),
    elegido: (select) => elegido(page, select),

    // The notice a save shows (toastr); an error notice ends the step with
    // its text unless it is the one expected.
    async aviso(patron, { ms = 15000 } = {}) {
      const t = page.locator('.toast').filter({ hasText: patron }).or(page.locator('.toast-error')).first();
      await t.waitFor({ timeout: ms });
      const texto = ((await t.textContent()) || '').trim();
      assert.match(texto, patron);
      assert.match(texto, /^[^a-zñáéíóú]/, `el aviso empieza con mayúscula: ${texto}`);
      await page.evaluate(() => document.querySelectorAll('.toast').forEach((x) => x.remove()));
      return texto;
    },

    // A click the mouse makes at the point where the element is drawn:
    // Playwright refuses it when something else (a backdrop) is on top.
    async clicar(selector, opciones = {}) {
      const el = typeof selector === 'string' ? page.locator(selector) : selector;
      await el.click({ timeout: 5000, ...opciones });
    },

    // Opens a dialog with a click on `boton` and waits until it has
    // finished opening (its fade done and the focus inside it), as a person
    // waits before typing in it.
    async abrirDialogo(boton, dialogo) {
      await r.clicar(boton);
      const d = typeof dialogo === 'string' ? page.locator(dialogo) : dialogo;
      await d.waitFor({ state: 'visible' });
      await d.evaluate((el) => new Promise((listo) => {
        const hecho = () => (el.tagName === 'DIALOG' ? el.open : el.classList.contains('in') &&
          getComputedStyle(el).opacity === '1') && el.contains(document.activeElement);
        const mirar = () => (hecho() ? listo() : setTimeout(mirar, 30));
        mirar();
      }));
    },

    // The element that has the focus, as a person would name it ('' for the page).
    enfocado: () => page.evaluate(() => {
      const e = document.activeElement;
      return e && e !== document.body && e !== document.documentElement ? (e.id || e.getAttribute('name') || e.className || e.tagName) : '';
    }),

    // axe-core on the page as it is now (a dialog open, a save just answered).
    async axe(donde, { incluir } = {}) {
      await page.waitForFunction(() => {
        const l = document.querySelector('.page-loader');
        return (!l || getComputedStyle(l).display === 'none') && !document.querySelector('.modal.fade.in:not(.show), .modal.fade:not(.in).show');
      }, null, { timeout: 10000 }).catch(() => {});
      await page.waitForTimeout(350); // fades end
      if (!(await page.evaluate(() => !!window.axe))) await page.addScriptTag({ path: AXE });
      const v = await page.evaluate(async (sel) => {
        const r = await window.axe.run(sel ? document.querySelector(sel) : document,
          { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] }, resultTypes: ['violations'] });
        return r.violations.map((x) => `[${x.id}] ${x.nodes.map((n) => n.target.join(' ')).slice(0, 4).join(' | ')}`);
      }, incluir || null);
      assert.deepEqual(v, [], `${donde}: axe`);
    },

    // The page shows no error, no stray English and no raw error text, and
    // nothing failed in the browser since the last step.
    async revisar(donde) {
      const textos = await page.evaluate(() => {
        const v = [document.body.innerText, document.title];
        document.querySelectorAll('[placeholder], [title], [aria-label]').forEach((e) => {
          for (const a of ['placeholder', 'title', 'aria-label']) if (e.getAttribute(a)) v.push(e.getAttribute(a));
        });
        document.querySelectorAll('option').forEach((o) => v.push(o.textContent));
        return v.join('\n');
      });
      for (const p of PROHIBIDOS) {
        const m = p.exec(textos);
        assert.ok(!m, `${donde}: aparece «${m && m[0]}» (${p}) en la página`);
      }
      const vistos = problemas.splice(0);
      assert.deepEqual(vistos, [], `${donde}: errores en el navegador`);
    },

    // The visible text of a part of the page, for cifrasVe.
    texto: async (selector) => (await page.locator(selector).first().innerText()) || '',

    cerrar: () => ctx.close(),
  };
  return r;
}

// Picks the option whose text holds `texto` from a select: through its
// search box when the page made it one (select2), typed into the box as
// a person does; a plain select is picked as it is.
export async function elegir(page, select, texto, { teclado = false } = {}) {
  const sel = typeof select === 'string' ? page.locator(select) : select;
  await sel.waitFor({ state: 'attached' });
  const combo = sel.locator('xpath=following-sibling::span[contains(concat(" ", @class, " "), " select2-container ")][1]');
  if (await combo.count() === 0) {
    const valor = await sel.evaluate((s, t) => {
      const o = [...s.options].find((x) => x.textContent.includes(t));
      return o ? o.value : null;
    }, texto);
    assert.notEqual(valor, null, `la lista ofrece «${texto}»`);
    if (teclado) await sel.focus();
    await sel.selectOption(valor);
    return;
  }
  const caja = combo.locator('.select2-selection');
  if (teclado) {
    await caja.focus();
    await page.keyboard.press('Enter');
  } else {
    await caja.click();
  }
  const abierta = page.locator('.select2-container--open .select2-dropdown');
  await abierta.waitFor();
  const buscar = abierta.locator('.select2-search__field');
  if (await buscar.count() && await buscar.isVisible()) {
    if (teclado) await page.keyboard.type(texto); else await buscar.fill(texto);
  }
  const opcion = abierta.locator('.select2-results__option', { hasText: texto }).first();
  await opcion.waitFor();
  if (teclado) {
    // The list highlights its first match; Down walks to the wanted one.
    for (let i = 0; i < 50; i++) {
      if (await opcion.evaluate((o) => o.classList.contains('select2-results__option--highlighted'))) break;
      await page.keyboard.press('ArrowDown');
    }
    await page.keyboard.press('Enter');
  } else {
    await opcion.click();
  }
  await abierta.waitFor({ state: 'detached' }).catch(() => {});
}

// What the search box of a select shows as chosen.
export async function elegido(page, select) {
  const sel = typeof select === 'string' ? page.locator(select) : select;
  const combo = sel.locator('xpath=following-sibling::span[contains(concat(" ", @class, " "), " select2-container ")][1]');
  if (await combo.count()) return ((await combo.locator('.select2-selection__rendered').textContent()) || '').replace(/^×/, '').trim();
  return sel.evaluate((s) => (s.selectedOptions[0] ? s.selectedOptions[0].textContent.trim() : ''));
}

// Answers the page's own open question (Kovra.confirmar, Kovra.pedir,
// Kovra.alerta): types `escribir` in its field when it has one, then clicks
// the button whose text matches `boton` (its main button by default).
// Gives the question's text.
export async function responderDialogo(page, { boton, escribir } = {}) {
  const d = page.locator('dialog.kovra-pregunta[open]');
  await d.waitFor();
  const texto = (await d.innerText()) || '';
  if (escribir != null) await d.locator('input:not([type=hidden])').fill(escribir);
  await (boton ? d.locator('button', { hasText: boton }) : d.locator('button[type=submit]')).click();
  return texto;
}

// A person who says yes to every question the page asks in its own dialog
// (what a test once did with the browser's boxes): whenever one is open,
// its field gets `respuesta` (a text, or a function of the question's
// text) and its main button is clicked. The questions' texts are kept in
// `textos`; `parar()` ends it (closing the page does too).
export function aceptarDialogos(page, { respuesta = 'Motivo de la prueba' } = {}) {
  const textos = [];
  let ocupado = false;
  const mirar = async () => {
    if (ocupado || page.isClosed()) return;
    ocupado = true;
    try {
      const d = page.locator('dialog.kovra-pregunta[open]').first();
      if (await d.count()) {
        const texto = ((await d.locator('.kovra-pregunta-texto').innerText({ timeout: 1000 })) || '').trim();
        const campo = d.locator('input:not([type=hidden])');
        if (await campo.count()) await campo.fill(typeof respuesta === 'function' ? respuesta(texto) : respuesta, { timeout: 1000 });
        // Kept once the question is closed: a button that moves the page on
        // (a reload after "posted") can make the click itself fail although
        // the question was answered; one still open is answered on the next
        // look. Never before it closes: a test that waits for the text goes
        // on to the page, which the open question still covers.
        try {
          await d.locator('button[type=submit]').click({ timeout: 2000 });
        } catch (e) {
          if (page.isClosed() || (await d.count().catch(() => 0))) throw e;
        }
        textos.push(texto);
      }
    } catch {
      // The page moved on while answering: nothing is left to answer.
    } finally {
      ocupado = false;
    }
  };
  const reloj = setInterval(mirar, 100);
  const parar = () => clearInterval(reloj);
  page.on('close', parar);
  return { textos, parar };
}

// Waits until a condition on the database (or anything else) holds.
export async function esperar(cond, { ms = 10000, que = 'la condición' } = {}) {
  const fin = Date.now() + ms;
  for (;;) {
    if (await cond()) return;
    if (Date.now() > fin) assert.fail(`${que} no se cumplió a tiempo`);
    await new Promise((res) => setTimeout(res, 100));
  }
}
