// The bad-input table (bad-input.mjs) over the form and JSON routes that
// write, one entry per route: each gets wrong types, missing fields, huge
// numbers, non-UTF-8 and 1 MB texts, and must refuse them with a 4xx and a
// clear Spanish message, leaving the database as it was.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrarComo } from './crash.mjs';
import { probarEntradasMalas, huellaBD } from './bad-input.mjs';

let srv, admin;
before(async () => {
  srv = await startServer();
  admin = await entrarComo(srv.url);
});
after(async () => { await srv?.stop(); });

const rutas = () => [
  { ruta: '/role/save', forma: 'form', valido: { type: 'Caja' }, opcionales: { level: 'manager' } },
  // A user type that is not a number is read as 0, as the screen's contract says.
  { ruta: '/user/save', forma: 'form', numericos: ['role_id'],
    opcionales: { user_type: '2', role_id: '' },
    valido: { first_name: 'Ana', username: 'ana', password: 'clave1234' } },
  { ruta: '/settings/currency/save', forma: 'form', valido: { currency_name: 'Dólar', icon: '$' } },
  { ruta: '/settings/company/save', forma: 'form', valido: { company_name: 'Comercial Ávila' },
    opcionales: { email: 'a@b.ve', address: 'Caracas', mobile: '0212', website: 'x.ve', vat_no: 'J-1', cr_no: '1' } },
  { ruta: '/user/change-password', forma: 'form', valido: { current_password: 'tovik482', new_password: 'otraClave99' } },
  { ruta: '/user/view-pref/usuarios', forma: 'form', valido: { payload: '{"cols":[1]}' }, opcionales: { name: 'Mi vista' } },
  { ruta: '/config/menu/move', forma: 'json', valido: { id: 1 }, opcionales: { parent_id: 0 } },
  { ruta: '/config/menu/reorder', forma: 'json', valido: {}, opcionales: { parent_id: 0, ids: [1] } },
  // A restore keeps an automatic copy of the menu before it checks the copy asked for.
  { ruta: '/config/menu/restore', forma: 'json', valido: { snapshot_id: 1 }, ignorar: ['menu_backup', 'menu_backup_row'] },
  { ruta: '/permission/role/save', forma: 'form', valido: { level: 'manager' }, opcionales: { type: 'Ventas' }, mensajesFijos: ['invalid level'] },
  { ruta: '/account/coa/save', forma: 'form', valido: { HeadName: 'Caja 3', PHeadCode: '10201' }, numericos: ['PHeadCode'],
    opcionales: { IsTransaction: '1', IsGL: '0' } },
  // One line only: every variant is refused, by its own check or by the
  // two-line rule, and none reaches the books or takes a number.
  { ruta: '/account/voucher/save', forma: 'form', numericos: ['COAID', 'Debit', 'Credit', 'RevCodde'],
    valido: { COAID: '1020101', Debit: '5', Credit: '5' },
    opcionales: { VDate: '2025-01-10', Vtype: 'JV', referenceNo: 'R-1', Narration: 'Prueba', RevCodde: '0' } },
  { ruta: '/role/permissions', forma: 'form', numericos: ['role_id'],
    valido: { role_id: sqlite(srv.dir, "SELECT id FROM sec_role WHERE level = 'manager' LIMIT 1") } },
  // The permission admin answers with its own English texts, as its screen expects.
  { ruta: '/permission/user/save', forma: 'form', numericos: ['roleID'], mensajesFijos: ['missing fields'],
    valido: { user_id: '77', roleID: sqlite(srv.dir, "SELECT id FROM sec_role WHERE level = 'manager' LIMIT 1") } },
  // The currency, time zone and language are required; the footer is not.
  { ruta: '/settings/save', forma: 'form', valido: { currency: 'VES', timezone: 'America/Caracas', language: 'es' },
    opcionales: { footer_text: 'Gracias' } },
  // The account a payment method moves: a bank's, a cash one, or none.
  { ruta: '/settings/payment-methods/save', forma: 'form', numericos: ['id', 'coa_id'], valido: { id: '3', coa_id: '1020501' } },
  // The purchase form's figures: a look-up that stores nothing, refusing
  // (400) any amount that no save could read.
  { ruta: '/purchase/cifras', forma: 'form', valido: {}, textos: [],
    numericos: ['product_quantity', 'product_rate', 'discount_per', 'vatpercent', 'discount', 'pamount_by_method'],
    opcionales: { product_quantity: '2', product_rate: '10', discount_per: '0', vatpercent: '16', discount: '0', pamount_by_method: '5' } },
  { ruta: '/api/login', forma: 'json', valido: { username: 'admin', password: 'tovik482' }, mensajesFijos: ['Invalid request'] },
];

test('las rutas que escriben rechazan entradas malas con un 4xx claro y sin tocar la base', async (t) => {
  for (const r of rutas()) await t.test(r.ruta, () => probarEntradasMalas(admin, srv.dir, r));
});

// The till monitoring acknowledgements name a session or a turn: an id that
// is none answers 404 and changes nothing, as every other id route does.
test('las rutas de cajas con un id que no existe responden 404', async () => {
  const antes = huellaBD(srv.dir);
  for (const ruta of ['/pos/api/terminal/999999/logout', '/pos/api/turn/999999/close', '/pos/api/turn/abc/close']) {
    const r = await admin.fetch(ruta, { method: 'POST', headers: { 'x-csrf-token': admin.cookies.get('kovra_csrf') || '', accept: 'application/json' } });
    assert.equal(r.status, 404, ruta);
    assert.match((await r.json()).error, /no encontrad[oa]$/, ruta);
  }
  assert.equal(huellaBD(srv.dir), antes);
});
