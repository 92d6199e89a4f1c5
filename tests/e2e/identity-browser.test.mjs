// The anti-forgery script in a real browser: it sends the token with fetch
// through Kovra.csrfFetch, with jQuery AJAX and with plain form posts, and
// keeps it off requests to other sites.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, Client } from './harness.mjs';
import { launchBrowser, paginaConCookies } from './browser.mjs';

let srv, browser;
before(async () => {
  srv = await startServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await srv?.stop();
});

test('csrf.js attaches the token to every state-changing request of the page', async () => {
  const c = new Client(srv.url);
  const r = await c.fetch('/login', {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: 'username=admin&password=tovik482',
  });
  assert.equal(r.status, 302);
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, c);
  let ajena = null;
  await page.route('http://otro.invalid/**', (route) => {
    ajena = route.request().headers();
    route.fulfill({ status: 200, body: 'ok', headers: { 'access-control-allow-origin': '*' } });
  });
  await page.goto(srv.url + '/home');
  await page.waitForFunction(() => window.Kovra && window.Kovra.csrfFetch && window.jQuery);

  const res = await page.evaluate(async () => {
    const form = { 'content-type': 'application/x-www-form-urlencoded' };
    const sin = await fetch('/permission/role/save', { method: 'POST', headers: form, body: 'type=sin&level=employee' });
    const con = await Kovra.csrfFetch('/permission/role/save', { method: 'POST', headers: form, body: 'type=fetch&level=employee' });
    const ajax = await new Promise((ok) => jQuery.ajax({ url: '/permission/role/save', method: 'POST', data: { type: 'ajax', level: 'employee' } })
      .always((d, s, x) => ok((x && x.status) || d.status)));
    await Kovra.csrfFetch('http://otro.invalid/x', { method: 'POST', body: 'a=1' }).catch(() => null);
    return { sin: sin.status, con: con.status, ajax };
  });
  assert.deepEqual(res, { sin: 403, con: 200, ajax: 200 });
  assert.ok(ajena, 'la petición ajena salió');
  assert.equal(ajena['x-csrf-token'], undefined);

  // A plain form post gets the hidden field at submission.
  await page.evaluate(() => {
    const f = document.createElement('form');
    f.method = 'post';
    f.action = '/permission/role/save';
    f.innerHTML = '<input name="type" value="formulario"><input name="level" value="employee">';
    document.body.appendChild(f);
    window.jQuery(f).trigger('submit');
  });
  await page.waitForURL('**/permission/role/save');
  assert.match(await page.textContent('body'), /"saved":true/);
  const list = await (await c.fetch('/permission/role/list')).json();
  assert.deepEqual(list.map((x) => x.type).filter((t) => ['sin', 'fetch', 'ajax', 'formulario'].includes(t)),
    ['fetch', 'ajax', 'formulario']);
  assert.deepEqual(errores, []);
  await ctx.close();
});
