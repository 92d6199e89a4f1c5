// Shared by the point-of-sale tests: a branch and till keys made through the
// administration routes, a cashier who may use the till, and a till client
// that sends its token on every call.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { sqlite } from './harness.mjs';
import { enviar } from './crash.mjs';

export const md5 = (t) => createHash('md5').update(t).digest('hex');
export const sha256 = (t) => createHash('sha256').update(t).digest('hex');

// A cashier (user 50, "cajero1" / "Caja.2026", stored in the legacy MD5 form
// the first login rewrites) in the point-of-sale department, and a
// supervisor (user 51, manager, badge "SUP-1", "Super.2026").
export function sembrarCajeros(dir) {
  sqlite(dir, `
    INSERT INTO users (user_id, first_name, last_name, status) VALUES ('50', 'Carla', 'Caja', 1);
    INSERT INTO user_login (user_id, username, password, user_type, status) VALUES ('50', 'cajero1', '${md5('Caja.2026')}', 0, 1);
    INSERT INTO user_department (user_id, department_id) VALUES ('50', 4);
    INSERT INTO users (user_id, first_name, last_name, status, employee_code, barcode) VALUES ('51', 'Sara', 'Super', 1, 'E-51', 'SUP-1');
    INSERT INTO user_login (user_id, username, password, user_type, status) VALUES ('51', 'super1', '${md5('Super.2026')}', 0, 1);
    INSERT INTO sec_role (type, level, is_system) VALUES ('supervisor_caja', 'manager', 0);
    INSERT INTO sec_userrole (user_id, roleid, createby, createdate) SELECT '51', id, 't', '2026-01-01' FROM sec_role WHERE type = 'supervisor_caja';
  `);
}

// A branch and one API key per terminal name, through the master's routes.
export async function sucursalConClaves(admin, code, terminales) {
  let r = await enviar(admin, { path: '/admin/pos/branch/create', json: { code, name: `Sucursal ${code}` } });
  assert.equal(r.status, 200, await r.clone().text());
  const branches = await (await enviar(admin, { path: '/admin/pos/branches', method: 'GET' })).json();
  const branch = branches.find((b) => b.code === code.trim().toUpperCase());
  const claves = {};
  for (const t of terminales) {
    r = await enviar(admin, { path: '/admin/pos/apikey/create', json: { branch_id: branch.id, name: `Caja ${t}` } });
    const d = await r.json();
    assert.equal(r.status, 200, JSON.stringify(d));
    claves[t] = d.api_key;
  }
  return { branch, claves };
}

// A till: logs in and sends X-POS-Token on every call. `cookies` lets the
// bad-input helper use it like a browser client.
export class Caja {
  constructor(url) { this.url = url; this.token = ''; this.cookies = new Map(); }
  fetch(path, opts = {}) {
    const headers = { ...(opts.headers || {}) };
    if (this.token) headers['x-pos-token'] = this.token;
    return fetch(this.url + path, { ...opts, headers });
  }
  async json(path, body, method = 'POST') {
    const r = await this.fetch(path, {
      method, headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await r.text();
    let data = null;
    try { data = JSON.parse(text); } catch { data = text; }
    return { status: r.status, data };
  }
  async entrar({ username = 'cajero1', password = 'Caja.2026', terminal_id, api_key }) {
    const r = await this.json('/api/pos/auth/login', { username, password, terminal_id, api_key });
    if (r.status === 200) this.token = r.data.token;
    return r;
  }
}
