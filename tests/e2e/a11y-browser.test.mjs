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
