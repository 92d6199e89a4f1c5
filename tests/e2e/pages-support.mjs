// Shared by the page tests: a logged-in client and a small fixture of an
// employee with one permission and a menu department to filter.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { Client, sqlite } from './harness.mjs';

export function sql(dir, text) {
  sqlite(dir, text);
}

// An employee whose role reads only the "users" screens, and a small menu
// department whose links each ask for one permission (pages any session
// opens, so the rows' own rules decide what shows).
export function sembrarCajero(dir) {
  const md5 = createHash('md5').update('clave123').digest('hex');
  sql(dir, `
    INSERT INTO users (user_id, last_name, first_name, status) VALUES ('900', 'Caja', 'Pedro', 1);
    INSERT INTO user_login (user_id, username, password, user_type, status) VALUES ('900', 'cajero', '${md5}', 2, 1);
    INSERT INTO sec_role (id, type, level) VALUES (900, 'Caja', 'employee');
    INSERT INTO sec_userrole (user_id, roleid, createby, createdate) VALUES ('900', 900, '1', '2026-01-01 00:00:00');
    INSERT INTO role_permission (fk_module_id, role_id, "create", "read", "update", "delete")
      SELECT id, 900, 0, 1, 0, 0 FROM sub_module WHERE directory = 'users';
    INSERT INTO menu (id, parent_id, label, url, icon, perm, active_prefix, sort_order, status, module_id)
      VALUES (9500, NULL, 'Área de pruebas', NULL, 'fa fa-flask', NULL, NULL, 5, 1, 'core'),
             (9501, 9500, 'Solo usuarios', '/appearance', NULL, 'users', NULL, 10, 1, 'core'),
             (9502, 9500, 'Solo roles', '/guia', NULL, 'roles', NULL, 20, 1, 'core'),
             (9503, 9500, 'Gestión común', '/api/docs', NULL, NULL, NULL, 30, 1, 'core');
  `);
}

export async function entrar(url, username, password) {
  const c = new Client(url);
  const r = await c.fetch('/login', {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ username, password }).toString(),
  });
  assert.equal(r.status, 302, `login de ${username}`);
  await (await c.fetch('/home')).text(); // an authenticated answer sets the token cookie
  assert.ok(c.cookies.get('kovra_csrf'), 'cookie kovra_csrf');
  return c;
}


// Texts a Venezuelan clerk must never read on a page: English titles and
// the default chart's old English names, raw module keys in the breadcrumb,
// and user ids where a name belongs; the walk-in customer's old English name.
export const TEXTOS_AJENOS = [/Walking Customer/,
  /\b(Dashboard|Cash|Receivable|Payable|Assets?|Liabilities|Expenses?|Income|Goods|Supplier|Sales|Payroll|Machinery|Macchnery|Equity|Profit|Loss|Advance|Inventory account|VAT)\b/,
  /Inicio\s*\/?\s*(hr|cost|cartera|pagar)\b/, /(Registrado|Creado|Cerrado) por:?[ \t]*(user:)?\d+\b/];

// A form posted as the page posts it (its CSRF token, asking for JSON):
// the answer must be 200, and its JSON is returned.
export async function postarComoPagina(cliente, path, campos) {
  const r = await cliente.fetch(path, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': cliente.cookies.get('kovra_csrf'), accept: 'application/json' },
    body: new URLSearchParams(campos).toString(),
  });
  const cuerpo = await r.text();
  assert.equal(r.status, 200, `${path}: ${cuerpo}`);
  return JSON.parse(cuerpo);
}
