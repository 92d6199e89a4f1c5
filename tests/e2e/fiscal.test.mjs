// The fiscal primitives over HTTP: the RIF duplicate check open to every
// session, the fiscal parameters and series prefixes with their Spanish
// refusals, and what the company preparation seeds.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite, Client } from './harness.mjs';
import { entrar } from './pages-support.mjs';

let srv, master;

before(async () => {
  srv = await startServer();
  master = await entrar(srv.url, 'admin', 'tovik482');
});
after(async () => { await srv?.stop(); });

function postar(c, path, campos, raw) {
  return c.fetch(path, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': c.cookies.get('kovra_csrf') },
    body: raw ?? new URLSearchParams(campos).toString(),
  });
}
async function json(res) { return { status: res.status, body: await res.json() }; }
const ajustes = () => sqlite(srv.dir, "SELECT group_concat(key || '=' || value, '|') FROM (SELECT * FROM fiscal_setting ORDER BY key)");
const series = () => sqlite(srv.dir, "SELECT group_concat(code || ':' || prefix || ':' || control_prefix || ':' || next_no, '|') FROM (SELECT * FROM fiscal_series ORDER BY id)");

test('la preparación de la empresa siembra las cinco series, los ajustes y el contador de facturas', async () => {
  await srv.waitFor('Fiscal: series fiscales verificadas (FACT, NC, ND, RET-IVA, RET-ISLR)');
  assert.equal(series(), 'FACT::00:1|NC::00:1|ND::00:1|RET-IVA::00:1|RET-ISLR::00:1');
  assert.equal(sqlite(srv.dir, "SELECT value FROM pos_counters WHERE name = 'invoice'"), '999');
  assert.match(ajustes(), /igtf_enabled=1\|igtf_rate=3\.00/);
  assert.equal(sqlite(srv.dir, 'SELECT count(*) FROM payment_method WHERE is_active = 1'), '8');
});

test('rif-check normaliza, busca solo clientes activos y excluye el registro editado', async () => {
  const q = async (params) => json(await master.fetch('/fiscal/rif-check?' + new URLSearchParams(params)));
  assert.deepEqual(await q({}), { status: 200, body: { rif: '', existe: false } });
  assert.deepEqual(await q({ rif: ' - . ' }), { status: 200, body: { rif: '', existe: false } });
  // Nobody holds it yet.
  assert.deepEqual(await q({ rif: 'j-12345678-4', tipo: 'proveedor' }),
    { status: 200, body: { rif: 'J123456784', existe: false, id: 0, nombre: '' } });
  sqlite(srv.dir, `INSERT INTO customer_information (customer_id, customer_name, address2, status, rif) VALUES
      (501, 'Inactiva C.A.', '', 0, 'J123456784'), (502, 'Activa C.A.', '', 1, ' J123456784 '), (503, 'Otra', '', 1, 'J123456784');`);
  assert.deepEqual(await q({ rif: 'j.12345678-4', tipo: 'cliente' }),
    { status: 200, body: { rif: 'J123456784', existe: true, id: 502, nombre: 'Activa C.A.' } });
  assert.deepEqual((await q({ rif: 'J123456784', tipo: 'cliente', id: '502' })).body.id, 503);
  assert.deepEqual((await q({ rif: 'J123456784', tipo: 'cliente', id: 'x' })).body.id, 502);
  assert.deepEqual((await q({ rif: 'J999999999', tipo: 'cliente' })).body.existe, false);
  // An injection attempt is just a number that nobody holds.
  assert.deepEqual((await q({ rif: "J1' OR '1'='1", tipo: 'cliente' })).body.existe, false);

  // Open to any session (an employee without any right), refused without one.
  sqlite(srv.dir, `INSERT INTO users (user_id, first_name, last_name, status) VALUES ('910', 'E', 'E', 1);
    INSERT INTO user_login (user_id, username, password, user_type, status) VALUES ('910', 'empleada', '${md5('clave123')}', 2, 1);
    INSERT INTO sec_role (id, type, level) VALUES (910, 'Nada', 'employee');
    INSERT INTO sec_userrole (user_id, roleid, createby, createdate) VALUES ('910', 910, '1', '2026-01-01 00:00:00');`);
  const empleada = await entrar(srv.url, 'empleada', 'clave123');
  assert.equal((await empleada.fetch('/fiscal/rif-check?rif=J123456784&tipo=cliente')).status, 200);
  assert.equal((await empleada.fetch('/settings/fiscal')).status, 403);
  const anon = new Client(srv.url);
  assert.notEqual((await anon.fetch('/fiscal/rif-check?rif=J123456784')).status, 200);
});

test('ajustes fiscales: límites de la tasa, nota que se conserva y leyenda que se borra', async () => {
  const page = await master.fetch('/settings/fiscal');
  assert.equal(page.status, 200);
  const html = await page.text();
  assert.match(html, /Series fiscales/);
  assert.match(html, /RET-ISLR/);
  assert.match(html, /name="ut_value"/);
  assert.match(html, /name="minimum_wage"/);

  // A rate outside 0..100 %, or an amount typed as a percentage, is refused
  // and changes nothing (it used to be saved as 3.00 without a word).
  const antes = ajustes();
  for (const [campos, error] of [
    [{ igtf_enabled: '1', igtf_rate: '150' }, 'La tasa de IGTF es un porcentaje entre 0 y 100, y llegó "150"'],
    [{ igtf_enabled: '1', igtf_rate: '-1' }, 'La tasa de IGTF es un porcentaje entre 0 y 100, y llegó "-1"'],
    [{ igtf_rate: '3', minimum_wage: '150%' }, 'El salario mínimo debe ser un monto mayor que cero (por ejemplo 1.300,00), y llegó "150%"'],
  ]) {
    const r = await json(await postar(master, '/settings/fiscal/save', campos));
    assert.deepEqual(r, { status: 400, body: { error } }, JSON.stringify(campos));
  }
  assert.equal(ajustes(), antes);
  const casos = [
    [{ igtf_enabled: '1', igtf_rate: '15', fiscal_footnote: 'Nota A', leyenda_providencia_00093: 'Leyenda' }, 'igtf_enabled=1', 'igtf_rate=15.00', 'fiscal_footnote=Nota A', 'leyenda_providencia_00093=Leyenda'],
    [{ igtf_enabled: 'true', igtf_rate: '3', fiscal_footnote: '  ', leyenda_providencia_00093: '' }, 'igtf_enabled=0', 'igtf_rate=3.00', 'fiscal_footnote=Nota A', 'leyenda_providencia_00093='],
    [{ igtf_enabled: '1', igtf_rate: '2.5', walkin_rif_required: '1' }, 'igtf_rate=2.50', 'walkin_rif_required=1'],
    // The one reader of typed numbers: a lone comma is the decimal comma.
    [{ igtf_rate: '1,000' }, 'igtf_rate=1.00', 'igtf_enabled=0', 'walkin_rif_required=0'],
    // The payroll's tax unit and minimum wage, typed as people write money;
    // left empty they keep what is stored.
    [{ igtf_rate: '3', ut_value: ' 9,50 ', minimum_wage: '1.300,00' }, 'ut_value=9.50', 'minimum_wage=1300.00'],
    [{ igtf_rate: '3', ut_value: '', minimum_wage: '' }, 'ut_value=9.50', 'minimum_wage=1300.00'],
  ];
  for (const [campos, ...esperado] of casos) {
    const r = await json(await postar(master, '/settings/fiscal/save', campos));
    assert.deepEqual(r, { status: 200, body: { status: 1, msg: 'Ajustes fiscales guardados', redirect: '/settings/fiscal' } }, JSON.stringify(campos));
    const fila = ajustes();
    for (const e of esperado) assert.ok(fila.split('|').includes(e), `${JSON.stringify(campos)} → ${fila}`);
  }
  // "save" returns to the page that posted.
  const r = await master.fetch('/settings/fiscal/save', {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': master.cookies.get('kovra_csrf'), referer: srv.url + '/settings/fiscal?x=1' },
    body: 'action=save&igtf_rate=3',
  });
  assert.equal((await r.json()).redirect, srv.url + '/settings/fiscal?x=1');
});

test('entradas malas de los ajustes y las series: 4xx en español y nada cambia', async () => {
  const antesA = ajustes(), antesS = series();
  const grande = 'x'.repeat(1 << 20);
  const casos = [
    // An empty post, or one without the rate, changes nothing (it used to
    // switch IGTF off and set its rate to 0.00).
    ['/settings/fiscal/save', '', 'La tasa de IGTF es obligatoria (campo «igtf_rate»)'],
    ['/settings/fiscal/save', 'igtf_enabled=1&igtf_rate=%20', 'La tasa de IGTF es obligatoria (campo «igtf_rate»)'],
    ['/settings/fiscal/save', 'igtf_rate=abc', 'La tasa de IGTF no es un número válido'],
    ['/settings/fiscal/save', 'igtf_rate=12abc', 'La tasa de IGTF no es un número válido'],
    ['/settings/fiscal/save', 'igtf_rate=1e400', 'La tasa de IGTF no es un número válido'],
    ['/settings/fiscal/save', 'igtf_rate=' + '9'.repeat(400), 'La tasa de IGTF no es un número válido'],
    ['/settings/fiscal/save', 'igtf_rate=3&fiscal_footnote=%FF%FE', 'El texto contiene caracteres no válidos'],
    ['/settings/fiscal/save', 'igtf_rate=3&leyenda_providencia_00093=a%00b', 'El campo «leyenda_providencia_00093» tiene un carácter de control (U+0000) que no se admite'],
    ['/settings/fiscal/save', 'igtf_rate=3&fiscal_footnote=' + grande, null],
    ['/settings/fiscal/save', 'igtf_rate=3&leyenda_providencia_00093=' + 'ñ'.repeat(256), 'La leyenda legal admite como máximo 255 caracteres'],
    ['/settings/fiscal/save', 'igtf_rate=3&ut_value=abc', 'El valor de la unidad tributaria debe ser un monto mayor que cero (por ejemplo 1.300,00), y llegó "abc"'],
    ['/settings/fiscal/save', 'igtf_rate=3&ut_value=-9', 'El valor de la unidad tributaria debe ser un monto mayor que cero (por ejemplo 1.300,00), y llegó "-9"'],
    ['/settings/fiscal/save', 'igtf_rate=3&ut_value=1e400', 'El valor de la unidad tributaria debe ser un monto mayor que cero (por ejemplo 1.300,00), y llegó "1e400"'],
    ['/settings/fiscal/save', 'igtf_rate=3&minimum_wage=0', 'El salario mínimo debe ser un monto mayor que cero (por ejemplo 1.300,00), y llegó "0"'],
    ['/settings/fiscal/save', 'igtf_rate=3&ut_value=9&minimum_wage=1.2.3', 'El salario mínimo debe ser un monto mayor que cero (por ejemplo 1.300,00), y llegó "1.2.3"'],
    ['/settings/fiscal/series/save', 'prefix=A', 'Serie inválida'],
    ['/settings/fiscal/series/save', 'id=&prefix=A', 'Serie inválida'],
    ['/settings/fiscal/series/save', 'id=abc&prefix=A', 'Serie inválida'],
    ['/settings/fiscal/series/save', 'id=1%20OR%201=1&prefix=A', 'Serie inválida'],
    ['/settings/fiscal/series/save', 'id=99999999999999999999999&prefix=A', 'Serie inválida'],
    ['/settings/fiscal/series/save', 'id=1&prefix=1234567', 'El prefijo admite como máximo 6 caracteres'],
    ['/settings/fiscal/series/save', 'id=1&prefix=' + grande, null],
    ['/settings/fiscal/series/save', 'id=1&control_prefix=12345678901', 'El prefijo de control admite como máximo 10 caracteres'],
    ['/settings/fiscal/series/save', 'id=1&prefix=a%01b', 'El campo «prefix» tiene un carácter de control (U+0001) que no se admite'],
    ['/settings/fiscal/series/save', 'id=777&prefix=A', 'Serie no encontrada'],
  ];
  for (const [ruta, cuerpo, msg] of casos) {
    const res = await postar(master, ruta, null, cuerpo);
    assert.ok(res.status >= 400 && res.status < 500, `${ruta} ${cuerpo.slice(0, 60)} → ${res.status}`);
    const body = await res.json().catch(() => ({}));
    if (msg) assert.deepEqual(body, { error: msg }, cuerpo.slice(0, 60));
    else assert.ok(typeof body.error === 'string' && body.error.length > 0, cuerpo.slice(0, 60));
  }
  assert.equal(ajustes(), antesA);
  assert.equal(series(), antesS);
});

test('la serie guarda solo sus prefijos; los contadores no se tocan desde la pantalla', async () => {
  const id = sqlite(srv.dir, "SELECT id FROM fiscal_series WHERE code = 'NC'");
  const r = await json(await postar(master, '/settings/fiscal/series/save', { id, prefix: ' NC- ', control_prefix: 'B1', next_no: '500', control_next: '9' }));
  assert.deepEqual(r, { status: 200, body: { status: 1, msg: 'Serie actualizada', redirect: '/settings/fiscal' } });
  assert.equal(sqlite(srv.dir, "SELECT prefix || '|' || control_prefix || '|' || next_no || '|' || control_next FROM fiscal_series WHERE code = 'NC'"), 'NC-|B1|1|1');
  // Without the anti-forgery token the post is refused.
  const sin = await master.fetch('/settings/fiscal/series/save', {
    method: 'POST', headers: { 'content-type': 'application/x-www-form-urlencoded' }, body: `id=${id}&prefix=Z`,
  });
  assert.equal(sin.status, 403);
  assert.equal(sqlite(srv.dir, "SELECT prefix FROM fiscal_series WHERE code = 'NC'"), 'NC-');
});

import { createHash } from 'node:crypto';
function md5(s) { return createHash('md5').update(s).digest('hex'); }

test('tabla de entradas malas de los ajustes fiscales y las series', async (t) => {
  const { probarEntradasMalas } = await import('./bad-input.mjs');
  // Every field of the parameter form may be left out (unticked boxes are
  // not sent); the rate's own refusals are in the table above.
  const rutas = [
    { ruta: '/settings/fiscal/save', forma: 'form', valido: {}, numericos: [],
      opcionales: { igtf_enabled: '1', igtf_rate: '3', walkin_rif_required: '0', fiscal_footnote: 'Nota', leyenda_providencia_00093: 'Leyenda' } },
    { ruta: '/settings/fiscal/series/save', forma: 'form', valido: { id: '1' }, opcionales: { prefix: 'A', control_prefix: 'B' }, numericos: ['id'] },
    // Refused whole even when valid (no series is held back here): the
    // table checks every bad form is refused before anything is written.
    { ruta: '/settings/fiscal/series/release', forma: 'form', valido: { id: '1', motivo: 'El reloj estuvo adelantado' },
      numericos: ['id'], largos: { motivo: 500 } },
  ];
  for (const r of rutas) await t.test(r.ruta, () => probarEntradasMalas(master, srv.dir, r));
});
