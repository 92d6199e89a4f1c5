// Every screen a clerk works with is reachable from the side menu: each menu
// row the migration files write really lands (none lost to an id another
// file took first), no link appears twice, and a database laid down before
// the lost links were given back gets them without any row changing its id.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';

const MIGRACIONES = join(dirname(fileURLToPath(import.meta.url)), '../../migrations');

// The department links of the side menu. A screen this build does not serve
// answers 404 and is skipped; every one it serves must have its link.
const PANTALLAS = [
  '/invoice/new', '/invoice/list', '/quotation/new', '/quotation/list', '/order/list', '/creditnote/list',
  '/return/list', '/service/list', '/customer/add', '/customer/list', '/customer/credit', '/customer/paid',
  '/customer/ledger', '/cartera/list', '/purchase/add', '/purchase/list', '/supplier/add', '/supplier/list',
  '/supplier/ledger', '/pagar/list', '/product/category', '/product/unit', '/product/add', '/product/list',
  '/warehouse/list', '/delivery_order/add', '/delivery_order/list', '/adjustment/list', '/consumption/list',
  '/account/coa', '/account/coa/catalog', '/account/vouchers', '/account/voucher/new-multi', '/account/ledger',
  '/account/trial-balance', '/account/profit-loss', '/account/balance-sheet', '/bank/list', '/bank/ledger',
  '/bank/transaction', '/reports/book-purchases', '/reports/book-sales', '/reports/inventory-control',
  '/reports/kardex', '/reports/vat-retention', '/reports/islr-retention', '/settings', '/settings/fiscal',
  '/settings/digital-invoice', '/settings/notify', '/settings/company', '/settings/currency', '/settings/backup',
  '/finance/mensajes', '/settings/database', '/user/list', '/role/list', '/config/menu',
];

// The URLs of every menu row a migration file writes with a fixed id.
function urlsDeLasMigraciones() {
  const urls = new Set();
  for (const f of readdirSync(MIGRACIONES).filter((n) => n.endsWith('.sql'))) {
    const texto = readFileSync(join(MIGRACIONES, f), 'utf8');
    for (const bloque of texto.split(/INSERT (?:IGNORE )?INTO `menu`/).slice(1)) {
      const sentencia = bloque.split(/;\s*$/m)[0];
      for (const m of sentencia.matchAll(/(?:\(|SELECT )\d+, (?:\d+|NULL), '[^']*', '(\/[^']*)'/g)) urls.add(m[1]);
    }
  }
  return urls;
}

const filas = (dir, where = '1') =>
  sqlite(dir, `SELECT id || '|' || IFNULL(url, '') || '|' || status FROM menu WHERE ${where} ORDER BY id`)
    .split('\n').filter(Boolean).map((l) => { const [id, url, status] = l.split('|'); return { id: Number(id), url, status }; });

function sinDuplicados(dir) {
  const dobles = sqlite(dir, "SELECT url FROM menu WHERE url IS NOT NULL AND url <> '' GROUP BY url HAVING COUNT(*) > 1");
  assert.equal(dobles, '', `enlaces repetidos en el menú: ${dobles}`);
}

let srv;
before(async () => { srv = await startServer(); });
after(async () => { await srv?.stop(); });

test('cada fila de menú de las migraciones entra, sin repetirse, y cada pantalla servida tiene su enlace', async () => {
  const enTabla = new Set(filas(srv.dir).map((f) => f.url));
  const perdidas = [...urlsDeLasMigraciones()].filter((u) => !enTabla.has(u));
  assert.deepEqual(perdidas, [], 'filas de menú que ninguna base recibió');
  sinDuplicados(srv.dir);

  const admin = await entrar(srv.url, 'admin', 'tovik482');
  const html = await (await admin.fetch('/home')).text();
  const menu = html.slice(html.indexOf('id="sideMenu"'));
  const enlaces = new Set([...menu.matchAll(/href="(\/[^"#]*)"/g)].map((m) => m[1]));
  const sinEnlace = [];
  for (const ruta of PANTALLAS) {
    const r = await admin.fetch(ruta);
    await r.arrayBuffer();
    if (r.status === 404) continue;
    assert.equal(r.status, 200, `${ruta} abre`);
    if (!enlaces.has(ruta)) sinEnlace.push(ruta);
  }
  assert.deepEqual(sinEnlace, [], 'pantallas sin enlace en el menú');
  // The links the lost rows were meant to give, by the ids the menu keeps for them.
  const porId = Object.fromEntries(filas(srv.dir).map((f) => [f.id, f.url]));
  assert.equal(porId[132], '/product/add');
  assert.equal(porId[133], '/product/list');
  assert.equal(porId[140], '/purchase/add');
  assert.equal(porId[141], '/purchase/list');
  assert.equal(porId[170], '/quotation/new');
  assert.equal(porId[171], '/quotation/list');
  assert.equal(porId[5101], '/delivery_order/add');
  assert.equal(porId[5102], '/delivery_order/list');
});

test('una base anterior recibe los enlaces perdidos sin que ninguna fila cambie de id', async () => {
  const viejo = await startServer();
  try {
    await viejo.stop('SIGTERM', { keepDir: true });
    // The database as the earlier menu files left it: the fiscal links on
    // 5101/5102, no product, quotation, order, return or delivery links,
    // and one link the user hid with the menu manager.
    sqlite(viejo.dir, `
      DELETE FROM menu WHERE url IN ('/product/add', '/product/list', '/quotation/new', '/quotation/list',
        '/return/list', '/delivery_order/add', '/delivery_order/list', '/settings/fiscal', '/settings/tasas');
      UPDATE menu SET status = 0 WHERE url = '/order/list';
      INSERT INTO menu (id, parent_id, label, url, perm, active_prefix, sort_order, status, module_id) VALUES
        (5101, 21, 'Ajustes Fiscales', '/settings/fiscal', 'setting', '/settings/fiscal', 20, 1, 'core'),
        (5102, 21, 'Tasas de cambio', '/settings/tasas', 'setting|exchange_rate', '/settings/tasas', 70, 1, 'core');
      DELETE FROM schema_migrations WHERE filename = 'schema_zzzzzzz_menu_pantallas.sql';
    `);
    const antes = filas(viejo.dir);
    const reparado = await startServer({ dir: viejo.dir });
    try {
      const despues = filas(reparado.dir);
      const porId = new Map(despues.map((f) => [f.id, f]));
      for (const f of antes) assert.deepEqual(porId.get(f.id), f, `la fila ${f.id} sigue igual`);
      sinDuplicados(reparado.dir);
      const nuevas = despues.filter((f) => !antes.some((a) => a.id === f.id));
      const urlsNuevas = nuevas.map((f) => f.url).sort();
      assert.deepEqual(urlsNuevas, ['/delivery_order/add', '/delivery_order/list', '/product/add', '/product/list',
        '/quotation/list', '/quotation/new', '/return/list']);
      for (const f of nuevas) assert.equal(f.status, '1', f.url);
      assert.equal(porId.get(5101).url, '/settings/fiscal');
      // Running the file again adds nothing.
      await reparado.stop('SIGTERM', { keepDir: true });
      sqlite(viejo.dir, "DELETE FROM schema_migrations WHERE filename = 'schema_zzzzzzz_menu_pantallas.sql'");
      const otra = await startServer({ dir: viejo.dir });
      assert.deepEqual(filas(otra.dir), despues);
      await otra.stop();
    } finally {
      if (!reparado.exited) await reparado.stop();
    }
  } finally {
    if (!viejo.exited) await viejo.stop();
  }
});
