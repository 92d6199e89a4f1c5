// Every page a fresh company's side menu links, and the login page, measured
// by axe-core against the WCAG 2.0/2.1 A and AA rules at 1366×900 in both
// themes, and read for texts a clerk must not meet (English titles and
// chart names, raw module keys, user ids for names). The menu is read from
// the rendered page, so pages added to it later are measured too.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { startServer } from './harness.mjs';
import { TEXTOS_AJENOS } from './pages-support.mjs';
import { launchBrowser } from './browser.mjs';

const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
const ETIQUETAS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];
const NUEVA_CLAVE = 'Clave-Accesible-2026';

// Rule ids switched off everywhere, each with the reason.
const EXCEPCIONES = {
};

let srv, browser;

before(async () => {
  srv = await startServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await srv?.stop();
});

async function medir(page) {
  await page.waitForLoadState('networkidle').catch(() => {});
  // The page loader's fade ends before the measure.
  await page.waitForFunction(() => {
    const l = document.querySelector('.page-loader');
    return !l || getComputedStyle(l).display === 'none';
  });
  await page.addScriptTag({ path: AXE });
  return page.evaluate(async ({ etiquetas, fuera }) => {
    const reglas = {};
    for (const id of fuera) reglas[id] = { enabled: false };
    const r = await window.axe.run(document, { runOnly: { type: 'tag', values: etiquetas }, rules: reglas, resultTypes: ['violations'] });
    return r.violations.map((v) => ({ id: v.id, nodos: v.nodes.map((n) => `${n.target.join(' ')} :: ${n.failureSummary.split('\n').slice(1, 3).join(' ').trim()}`) }));
  }, { etiquetas: ETIQUETAS, fuera: Object.keys(EXCEPCIONES) });
}

function informe(ruta, violaciones) {
  return violaciones.map((v) => `${ruta} [${v.id}] ${v.nodos.length}:\n    ${v.nodos.slice(0, 6).join('\n    ')}`);
}

test('the login page and every page of the side menu pass axe in both themes', { timeout: 900_000 }, async () => {
  const ctx = await browser.newContext({ viewport: { width: 1366, height: 900 }, reducedMotion: 'reduce' });
  const page = await ctx.newPage();
  const fallos = [];

  await page.goto(srv.url + '/login');
  fallos.push(...informe('/login', await medir(page)));

  const entrar = async (clave) => {
    if (!page.url().includes('/login')) await page.goto(srv.url + '/login');
    await page.getByLabel('Usuario').fill('admin');
    await page.getByLabel('Contraseña').fill(clave);
    await Promise.all([page.waitForURL((u) => !u.pathname.startsWith('/login')), page.keyboard.press('Enter')]);
  };
  await entrar('tovik482');
  await page.goto(srv.url + '/user/profile');
  await page.fill('#current_password', 'tovik482');
  await page.fill('#new_password', NUEVA_CLAVE);
  await Promise.all([page.waitForResponse('**/user/change-password'), page.click('#passwordForm button[type=submit]')]);
  await page.goto(srv.url + '/home');
  if (page.url().includes('/login')) await entrar(NUEVA_CLAVE);
  await page.goto(srv.url + '/home');
  assert.equal(await page.locator('.alert', { hasText: 'contraseña de fábrica' }).count(), 0, 'the password was changed');

  const rutas = await page.$$eval('#sideMenu a[href]', (as) => [...new Set(as
    .map((a) => a.getAttribute('href'))
    .filter((h) => h && h !== '#' && h.startsWith('/')))]);
  assert.ok(rutas.length > 20, `the menu lists the company's pages (${rutas.length})`);

  for (const tema of ['light', 'dark']) {
    if (await page.getAttribute('html', 'data-theme') !== tema) {
      await page.click('.user-menu .dropdown-toggle');
      await Promise.all([page.waitForResponse('**/user/view-pref/appearance'), page.click(`[data-appearance-value=${tema}]`)]);
    }
    for (const ruta of rutas) {
      const r = await page.goto(srv.url + ruta);
      assert.ok(r.status() < 400, `${ruta} answers ${r.status()}`);
      assert.equal(await page.getAttribute('html', 'data-theme'), tema);
      fallos.push(...informe(`${ruta} (${tema})`, await medir(page)));
      if (tema === 'light') {
        const texto = (await page.evaluate(() => [document.title, document.body.innerText,
          ...[...document.querySelectorAll('option')].map((o) => o.textContent)].join('\n')));
        for (const p of TEXTOS_AJENOS) {
          const m = p.exec(texto);
          if (m) fallos.push(`${ruta} [texto] «${m[0]}»`);
        }
      }
    }
  }
  await ctx.close();

  // The login page in the dark theme, as a browser that chose it shows it.
  const oscuro = await browser.newContext({ viewport: { width: 1366, height: 900 } });
  await oscuro.addCookies([{ name: 'kovra_appearance', value: 'dark.comfortable', url: srv.url }]);
  const login = await oscuro.newPage();
  await login.goto(srv.url + '/login');
  assert.equal(await login.getAttribute('html', 'data-theme'), 'dark');
  fallos.push(...informe('/login (dark)', await medir(login)));
  await oscuro.close();
  assert.equal(fallos.length, 0, `${fallos.length} failing rules:\n${fallos.join('\n')}`);
});

// The same pages on a 390-px phone (light theme): axe, and nothing wider
// than the screen but what scrolls inside its own box.
test('every page of the side menu passes axe on a 390-px phone', { timeout: 900_000 }, async () => {
  const cliente = await entrarCliente();
  const ctx = await browser.newContext({ viewport: { width: 390, height: 844 }, reducedMotion: 'reduce', isMobile: true, hasTouch: true });
  await ctx.addCookies([...cliente.cookies].map(([name, value]) => ({ name, value, url: srv.url })));
  const page = await ctx.newPage();
  await page.goto(srv.url + '/home');
  const rutas = await page.$$eval('#sideMenu a[href]', (as) => [...new Set(as
    .map((a) => a.getAttribute('href'))
    .filter((h) => h && h !== '#' && h.startsWith('/')))]);
  const fallos = [];
  for (const ruta of ['/home', ...rutas]) {
    const r = await page.goto(srv.url + ruta);
    assert.ok(r.status() < 400, `${ruta} answers ${r.status()}`);
    fallos.push(...informe(`${ruta} (390 px)`, await medir(page)));
    const ancho = await page.evaluate(() => document.documentElement.scrollWidth);
    if (ancho > 391) fallos.push(`${ruta} (390 px) [ancho] la página mide ${ancho} px`);
  }
  await ctx.close();
  assert.equal(fallos.length, 0, `${fallos.length} failing rules:\n${fallos.join('\n')}`);
});

// Every dialog a page opens from a visible button, measured open, at 1366
// and at 390 px; each must fit the screen it is drawn on.
test('every dialog passes axe while it is open, on a desktop and on a phone', { timeout: 900_000 }, async () => {
  const cliente = await entrarCliente();
  const DIALOGOS = [
    ['/home', async (p) => p.click('#btnPersonalizar'), '#viewEditor'],
    ['/home', async (p) => p.keyboard.press('Alt+c'), '#calculator'],
    ['/invoice/new', async (p) => p.click('#btnClienteRapido'), '#modalCliente'],
    ['/cartera/list', async (p) => p.click('#btnNuevoCobro'), '#dlgCobro'],
    ['/pagar/list', async (p) => p.click('#btnServicio'), '#dlgServicio'],
    ['/account/coa', async (p) => p.click('#btnNuevaCuenta'), '#dialogoCuenta'],
    ['/role/list', async (p) => p.click('#btnAddRole'), '#dialogoRol'],
    ['/hr/conceptos', async (p) => p.click('#nuevoConcepto'), '#dlgConcepto'],
    ['/reports/custom/add', async (p) => p.click('#btnGuiaForm'), '#guiaForm'],
    ['/settings/notify', async (p) => p.click('#nuevoCanal'), '#dlgCanal'],
    ['/crm/pipeline', async (p) => p.click('#nuevaOportunidad'), '#dlgOportunidad'],
    ['/ai/chat', async (p) => p.click('#agregarTipoIA'), '#modalAgregarTipoIA'],
    // A question of the page's own (Kovra.confirmar).
    ['/reports/audit-log', async (p) => p.click('#btnVerificarTodo'), 'dialog.kovra-pregunta[open]'],
  ];
  const fallos = [];
  for (const [ancho, alto] of [[1366, 900], [390, 844]]) {
    const ctx = await browser.newContext({ viewport: { width: ancho, height: alto }, reducedMotion: 'reduce' });
    await ctx.addCookies([...cliente.cookies].map(([name, value]) => ({ name, value, url: srv.url })));
    const page = await ctx.newPage();
    for (const [ruta, abrir, dialogo] of DIALOGOS) {
      const r = await page.goto(srv.url + ruta);
      if (r.status() >= 400) { fallos.push(`${ruta}: ${r.status()}`); continue; }
      await page.waitForLoadState('networkidle').catch(() => {});
      try {
        await abrir(page);
        await page.locator(dialogo).first().waitFor({ state: 'visible', timeout: 5000 });
      } catch (e) {
        fallos.push(`${ruta} ${dialogo} (${ancho} px): no se abrió: ${e.message.split('\n')[0]}`);
        continue;
      }
      await page.waitForTimeout(400); // the fade ends
      fallos.push(...informe(`${ruta} ${dialogo} (${ancho} px)`, await medir(page)));
      const sobra = await page.locator(dialogo).first().evaluate((d) => {
        const caja = (d.querySelector('.modal-dialog') || d).getBoundingClientRect();
        let mas = 0;
        d.querySelectorAll('input, select, textarea, button, th, td').forEach((e) => {
          const b = e.getBoundingClientRect();
          if (b.width && e.closest('[tabindex="0"], .table-responsive') === null) mas = Math.max(mas, b.right - Math.min(caja.right, window.innerWidth));
        });
        return Math.round(mas);
      });
      if (sobra > 1) fallos.push(`${ruta} ${dialogo} (${ancho} px) [ancho] un campo sale ${sobra} px de la pantalla`);
    }
    await ctx.close();
  }
  assert.equal(fallos.length, 0, `${fallos.length} failing rules:\n${fallos.join('\n')}`);
});

// A logged-in client of its own: the first test changes the password.
async function entrarCliente() {
  const { entrar } = await import('./pages-support.mjs');
  try {
    return await entrar(srv.url, 'admin', NUEVA_CLAVE);
  } catch {
    return entrar(srv.url, 'admin', 'tovik482');
  }
}
