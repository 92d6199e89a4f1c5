// Every screen a user can reach from the menu opens, and every browser file
// any page links (the standalone login page included) is really served.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { sqlite, startServer } from './harness.mjs';
import { entrar } from './pages-support.mjs';

let srv;
before(async () => { srv = await startServer(); });
after(async () => { await srv?.stop(); });

function staticLinks(html) {
  return [...html.matchAll(/(?:href|src)="(\/static\/[^"]+)"/g)].map((m) => m[1].replaceAll('&amp;', '&'));
}

test('cada pantalla del menú abre y cada archivo enlazado existe', async () => {
  const admin = await entrar(srv.url, 'admin', 'tovik482');
  const urls = sqlite(srv.dir, "SELECT url FROM menu WHERE status = 1 AND url IS NOT NULL AND url <> '' ORDER BY id");
  const screens = new Set(urls.split('\n').filter(Boolean));
  const seen = new Set();
  const pages = [['/login', await (await fetch(srv.url + '/login')).text()]];
  for (const path of screens) {
    const r = await admin.fetch(path);
    assert.equal(r.status, 200, `la pantalla ${path} abre`);
    pages.push([path, await r.text()]);
  }
  for (const [page, html] of pages) {
    for (const link of staticLinks(html)) {
      if (seen.has(link)) continue;
      seen.add(link);
      const r = await admin.fetch(link);
      assert.equal(r.status, 200, `${page} enlaza ${link}`);
      await r.arrayBuffer();
    }
  }
  assert.ok(screens.size > 3, `pantallas del menú: ${[...screens].join(' ')}`);
  assert.ok(seen.size > 30, `archivos enlazados: ${seen.size}`);
});

// The setting is read once per company, so the server starts again on it.
test('con texto de derecha a izquierda la hoja que enlaza la página existe', async () => {
  const dir = srv.dir;
  await srv.stop('SIGTERM', { keepDir: true });
  sqlite(dir, "UPDATE web_setting SET rtr = '1'");
  srv = await startServer({ dir });
  const admin = await entrar(srv.url, 'admin', 'tovik482');
  const html = await (await admin.fetch('/home')).text();
  const hoja = staticLinks(html).find((l) => l.startsWith('/static/css/rtl.css'));
  assert.ok(hoja, 'la página enlaza la hoja de derecha a izquierda');
  const r = await admin.fetch(hoja);
  assert.equal(r.status, 200);
  assert.match(await r.text(), /direction:\s*rtl/);
});
