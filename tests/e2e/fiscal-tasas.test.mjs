// Daily rates over HTTP: the central bank's rate read from a fake HTTPS page
// (self-signed certificate trusted through KOVRA2_CA_FILE), saved once per
// day, every broken page refused with its reason and nothing stored; TLS
// verification that no setting turns off; the permissions of the rate
// screens; the legacy screen; the rate-difference report's worked example.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { startServer, sqlite, tempDir } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { certificado, startFakeBCV } from './fakes/bcv.mjs';

let srv, master, fake, certs, dirCerts;

before(async () => {
  dirCerts = tempDir('kovra2-bcv-');
  certs = certificado(dirCerts);
  fake = await startFakeBCV(certs);
  srv = await startServer({ env: { KOVRA2_BCV_URL: fake.url, KOVRA2_CA_FILE: certs.cert } });
  master = await entrar(srv.url, 'admin', 'tovik482');
});
after(async () => { await srv?.stop(); await fake?.close(); });

const md5 = (s) => createHash('md5').update(s).digest('hex');
function postar(c, path, campos, raw) {
  return c.fetch(path, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': c.cookies.get('kovra_csrf') },
    body: raw ?? new URLSearchParams(campos).toString(),
  });
}
async function json(res) { return { status: res.status, body: await res.json() }; }
const hoy = () => sqlite(srv.dir, "SELECT date('now', 'localtime')");
const filas = () => sqlite(srv.dir, "SELECT IFNULL((SELECT group_concat(rate_date || ':' || source || ':' || buy_rate || ':' || official_rate, '|') FROM exchange_rate_daily), '') || ' / ' || IFNULL((SELECT group_concat(date || ':' || rate_bcv || ':' || source, '|') FROM exchange_rate), '')");

test('la tasa del BCV se lee de la página, se guarda una vez por día y un segundo guardado la reemplaza', async () => {
  fake.modo = 'ok'; fake.tasa = '36,45';
  const r = await json(await master.fetch('/settings/tasas/bcv/fetch'));
  assert.deepEqual(r, { status: 200, body: { status: 1, rate: 36.45, date: hoy(), formatted: '36.450' } });
  const pedido = fake.pedidos.at(-1);
  assert.equal(pedido.headers['user-agent'], 'Mozilla/5.0 (compatible; Kovra/1.0)');
  assert.equal(pedido.headers['accept-language'], 'es-VE,es;q=0.9');
  assert.equal(filas(), '/', 'leer la tasa no guarda nada');

  let g = await json(await postar(master, '/settings/tasas/bcv', { date: r.body.date, currency: 'USD', rate: r.body.formatted }));
  assert.deepEqual(g, { status: 200, body: { status: 1, msg: 'Tasa BCV registrada', redirect: '/settings/tasas' } });
  fake.tasa = '36,50';
  const r2 = await json(await master.fetch('/settings/tasas/bcv/fetch'));
  assert.equal(r2.body.formatted, '36.500');
  g = await json(await postar(master, '/settings/tasas/bcv', { date: r2.body.date, rate: r2.body.formatted }));
  assert.equal(g.status, 200);
  const d = hoy();
  assert.equal(filas(), `${d}:BCV:36.5:36.5 / ${d}:36.5:BCV`);
  assert.equal(sqlite(srv.dir, "SELECT entered_by FROM exchange_rate_daily"), 'admin');

  // A redirect inside https is followed.
  fake.modo = 'redir';
  assert.equal((await json(await master.fetch('/settings/tasas/bcv/fetch'))).body.rate, 36.5);
  fake.modo = 'ok';
});

test('cada página defectuosa se rechaza con su motivo y no cambia ninguna tasa', async () => {
  const antes = filas();
  const casos = [
    ['503', 'Error al obtener tasa del BCV: BCV respondió con código 503'],
    ['miles', "Error al obtener tasa del BCV: el valor del BCV '1.234.56' no es numérico: sintaxis no válida"],
    ['cero', "Error al obtener tasa del BCV: el valor del BCV '0.00' no es una tasa válida"],
    ['negativa', "Error al obtener tasa del BCV: el valor del BCV '-36.45' no es una tasa válida"],
    ['sin', 'Error al obtener tasa del BCV: no se encontró el elemento #dolar/div/div/div[2]/strong en la página del BCV'],
    ['otra', 'Error al obtener tasa del BCV: no se encontró el elemento #dolar/div/div/div[2]/strong en la página del BCV'],
    ['rota', 'Error al obtener tasa del BCV: no se encontró el elemento #dolar/div/div/div[2]/strong en la página del BCV'],
    ['vacia', 'Error al obtener tasa del BCV: no se encontró el elemento #dolar/div/div/div[2]/strong en la página del BCV'],
    ['enorme', 'Error al obtener tasa del BCV: la respuesta supera el límite de 5242880 bytes'],
    ['redir-http', /^Error al obtener tasa del BCV: solo se admiten direcciones https/],
    ['bucle', /^Error al obtener tasa del BCV: demasiadas redirecciones/],
  ];
  for (const [modo, msg] of casos) {
    fake.modo = modo;
    const r = await json(await master.fetch('/settings/tasas/bcv/fetch'));
    assert.equal(r.status, 502, modo);
    if (msg instanceof RegExp) assert.match(r.body.error, msg, modo); else assert.deepEqual(r.body, { error: msg }, modo);
  }
  fake.modo = 'ok';
  assert.equal(filas(), antes);
});

test('la verificación TLS no se apaga: sin la CA del certificado, o con otra, la consulta falla', async () => {
  const otra = certificado(dirCerts, 'otra');
  for (const env of [{ KOVRA2_BCV_URL: fake.url }, { KOVRA2_BCV_URL: fake.url, KOVRA2_CA_FILE: otra.cert },
    { KOVRA2_BCV_URL: fake.url, KOVRA2_CA_FILE: '/nada/no-existe.pem' },
    { KOVRA2_BCV_URL: fake.url, KOVRA2_CA_FILE: otra.cert, CURL_CA_BUNDLE: certs.cert, SSL_CERT_FILE: certs.cert, KOVRA2_TLS_INSECURE: '1' },
    { KOVRA2_BCV_URL: fake.url.replace('https:', 'http:'), KOVRA2_CA_FILE: certs.cert }]) {
    const s2 = await startServer({ env });
    try {
      const c = await entrar(s2.url, 'admin', 'tovik482');
      const r = await json(await c.fetch('/settings/tasas/bcv/fetch'));
      assert.equal(r.status, 502, JSON.stringify(env));
      assert.match(r.body.error, /^Error al obtener tasa del BCV: (certificado TLS no válido|error de conexión HTTPS|solo se admiten direcciones https)/, JSON.stringify(env));
    } finally { await s2.stop(); }
  }
});

test('datos, fuente de facturación y guardados con entradas malas', async () => {
  let d = await json(await master.fetch('/settings/tasas/data'));
  assert.equal(d.status, 200);
  assert.equal(d.body.dias, 30);
  assert.equal(d.body.moneda, 'USD');
  assert.equal(d.body.vigente, 36.5);
  assert.equal(d.body.vigente_fuente, 'BCV');
  assert.equal(d.body.facturacion, 'BCV');
  assert.equal((await json(await master.fetch('/settings/tasas/data?dias=-5'))).body.dias, 30);
  assert.equal((await json(await master.fetch('/settings/tasas/data?dias=abc'))).body.dias, 30);
  assert.equal((await json(await master.fetch('/settings/tasas/data?dias=7'))).body.dias, 7);
  // No rate at all for EUR: 200 with zeros.
  d = await json(await master.fetch('/settings/tasas/data?currency=EUR'));
  assert.deepEqual([d.status, d.body.vigente, d.body.vigente_fecha, d.body.vigente_fuente, d.body.data], [200, 0, '', '', []]);

  assert.deepEqual(await json(await postar(master, '/settings/tasas/fuente', { source: 'paralelo' })),
    { status: 200, body: { status: 1, msg: 'Fuente de facturación actualizada', redirect: '/settings/tasas' } });
  assert.equal((await json(await master.fetch('/settings/tasas/data'))).body.facturacion, 'paralelo');
  await postar(master, '/settings/tasas/fuente', { source: 'BCV' });

  const antes = filas(), fuente = sqlite(srv.dir, "SELECT value FROM fiscal_setting WHERE key = 'exchange_rate_source'");
  const grande = 'x'.repeat(1 << 20);
  const casos = [
    ['/settings/tasas/bcv', 'date=2026-01-05&rate=0', 400, 'la tasa oficial debe ser mayor que cero'],
    ['/settings/tasas/bcv', 'date=2026-01-05&rate=abc', 400, 'la tasa oficial debe ser mayor que cero'],
    ['/settings/tasas/bcv', 'date=2026-01-05&rate=1e999', 400, 'la tasa oficial debe ser mayor que cero'],
    ['/settings/tasas/paralelo', 'date=2026-01-05&rate=-2', 400, 'la tasa paralela debe ser mayor que cero'],
    ['/settings/tasas/bcv', 'date=2024-13-01&rate=36', 400, 'la fecha "2024-13-01" no es válida; se espera AAAA-MM-DD'],
    ['/settings/tasas/bcv', 'rate=36', 400, 'indique la fecha de la tasa'],
    ['/settings/tasas/bcv', 'date=%FF%FE&rate=36', 400, 'El texto contiene caracteres no válidos'],
    ['/settings/tasas/bcv', `date=${grande}&rate=36`, 400, null],
    ['/settings/tasas/paralelo', `date=2026-01-05&rate=40&currency=${grande}`, 400, null],
    ['/settings/tasas/paralelo', 'date=2026-01-05&rate=40&currency=US%27D', 400, 'moneda no válida: use un código de letras como USD o EUR'],
    ['/settings/tasas/fuente', 'source=bcv', 400, 'fuente de tasa no válida: use BCV o paralelo'],
    ['/settings/tasas/fuente', '', 400, 'fuente de tasa no válida: use BCV o paralelo'],
    ['/settings/tasas/fuente', `source=${grande}`, 400, null],
    ['/settings/exchange-rate/save', 'date=2026-01-05&rate=0', 400, 'Tasa inválida'],
    ['/settings/exchange-rate/save', 'date=2026-01-05&rate=-1', 400, 'Tasa inválida'],
    ['/settings/exchange-rate/save', 'date=2026-01-05&rate=x', 400, 'Tasa inválida'],
    ['/settings/exchange-rate/save', 'date=ayer&rate=36', 400, 'la fecha "ayer" no es válida; se espera AAAA-MM-DD'],
    ['/settings/exchange-rate/save', 'rate=36', 400, 'indique la fecha de la tasa'],
  ];
  for (const [ruta, cuerpo, status, msg] of casos) {
    const res = await postar(master, ruta, null, cuerpo);
    const tag = `${ruta} ${cuerpo.slice(0, 50)}`;
    if (msg) assert.deepEqual(await json(res), { status, body: { error: msg } }, tag);
    else { assert.ok(res.status >= 400 && res.status < 500, `${tag} → ${res.status}`); await res.body?.cancel(); }
  }
  assert.equal(filas(), antes);
  assert.equal(sqlite(srv.dir, "SELECT value FROM fiscal_setting WHERE key = 'exchange_rate_source'"), fuente);
  assert.equal((await master.fetch('/settings/tasas/data?dias=999999999')).status, 400);
});

test('pantalla heredada: guarda solo en la tabla heredada y redirige', async () => {
  const res = await postar(master, '/settings/exchange-rate/save', { date: '2026-01-10', currency: 'EUR', rate: '40.1234' });
  assert.equal(res.status, 302);
  assert.equal(res.headers.get('location'), '/settings/exchange-rate');
  assert.equal(sqlite(srv.dir, "SELECT rate_bcv || ':' || source FROM exchange_rate WHERE date = '2026-01-10' AND currency = 'EUR'"), '40.1234:manual');
  assert.equal(sqlite(srv.dir, "SELECT count(*) FROM exchange_rate_daily WHERE rate_date = '2026-01-10'"), '0');
  const d = await json(await master.fetch('/settings/exchange-rate/data'));
  assert.deepEqual(d.body.data.find((x) => x.date === '2026-01-10'), { date: '2026-01-10', currency: 'EUR', rate: 40.1234, source: 'manual' });
  for (const p of ['/settings/exchange-rate', '/settings/tasas']) {
    const r = await master.fetch(p);
    assert.equal(r.status, 200, p);
    await r.text();
  }
});

test('el rol de Ajustes registra la tasa y su fuente; el empleado la ve y no la guarda', async () => {
  sqlite(srv.dir, `
    INSERT INTO users (user_id, first_name, last_name, status) VALUES ('920', 'G', 'G', 1), ('921', 'E', 'E', 1);
    INSERT INTO user_login (user_id, username, password, user_type, status) VALUES
      ('920', 'gerente', '${md5('clave123')}', 2, 1), ('921', 'empleado', '${md5('clave123')}', 2, 1);
    INSERT INTO sec_role (id, type, level) VALUES (920, 'Ajustes', 'manager'), (921, 'Lectura', 'employee');
    INSERT INTO sec_userrole (user_id, roleid, createby, createdate) VALUES ('920', 920, '1', '2026-01-01'), ('921', 921, '1', '2026-01-01');
    INSERT INTO role_permission (fk_module_id, role_id, "create", "read", "update", "delete")
      SELECT id, 920, 1, 1, 1, 1 FROM sub_module WHERE directory = 'setting';
    INSERT INTO role_permission (fk_module_id, role_id, "create", "read", "update", "delete")
      SELECT id, 921, 0, 1, 0, 0 FROM sub_module WHERE mid = 14;`);
  const fuente = sqlite(srv.dir, "SELECT value FROM fiscal_setting WHERE key = 'exchange_rate_source'");
  const antes = filas();
  const empleado = await entrar(srv.url, 'empleado', 'clave123');
  assert.equal((await empleado.fetch('/settings/tasas')).status, 200);
  assert.equal((await empleado.fetch('/settings/tasas/data')).status, 200);
  for (const [ruta, cuerpo] of [['/settings/tasas/bcv', { date: '2026-01-06', rate: '50' }],
    ['/settings/tasas/paralelo', { date: '2026-01-06', rate: '50' }],
    ['/settings/exchange-rate/save', { date: '2026-01-06', rate: '50' }],
    ['/settings/tasas/fuente', { source: 'paralelo' }]]) {
    assert.equal((await postar(empleado, ruta, cuerpo)).status, 403, ruta);
  }
  assert.equal(filas(), antes);

  // Registering the day's rate is the rate screen's own act: a role holding
  // the settings screen does it without being an administrator.
  const gerente = await entrar(srv.url, 'gerente', 'clave123');
  for (const [ruta, cuerpo] of [['/settings/tasas/bcv', { date: '2026-01-06', rate: '50' }],
    ['/settings/tasas/paralelo', { date: '2026-01-06', rate: '51' }]]) {
    const r = await json(await postar(gerente, ruta, cuerpo));
    assert.equal(r.status, 200, `${ruta} ${JSON.stringify(r.body)}`);
  }
  assert.equal(sqlite(srv.dir, "SELECT group_concat(source || ':' || buy_rate, '|') FROM (SELECT * FROM exchange_rate_daily WHERE rate_date = '2026-01-06' ORDER BY source)"), 'BCV:50.0|paralelo:51.0');
  const legado = await postar(gerente, '/settings/exchange-rate/save', { date: '2026-01-07', currency: 'EUR', rate: '52' });
  assert.equal(legado.status, 302);
  assert.equal(sqlite(srv.dir, "SELECT rate_bcv FROM exchange_rate WHERE date = '2026-01-07' AND currency = 'EUR'"), '52');
  assert.equal((await json(await postar(gerente, '/settings/tasas/fuente', { source: fuente }))).status, 200);
});

test('diferencia de cambio: oficial 36 y paralelo 40 vigentes, monto 100 → paga 3600, cobra 4000, diferencia 400', async () => {
  const dia = '2025-06-02';
  await postar(master, '/settings/tasas/bcv', { date: dia, rate: '36' });
  await postar(master, '/settings/tasas/paralelo', { date: dia, rate: '40' });
  let html = await (await master.fetch(`/reports/diferencia-cambio?from=2025-06-01&to=2025-06-03&amount=100`)).text();
  const valor = (id) => html.match(new RegExp(`id="${id}">([^<]*)<`))[1];
  assert.equal(valor('paga'), '3.600,00');
  assert.equal(valor('diferencia'), '400,00');
  assert.equal(valor('promOficial'), '36,00');
  assert.equal(valor('promParalelo'), '40,00');
  assert.match(html, /a 4\.000,00 a la tasa paralela/);
  assert.match(html, /<td>02\/06\/2025<\/td><td>36,00<\/td><td>40,00<\/td><td>4,00<\/td><td>11,11<\/td>/);
  // An amount that is not a number counts as 0; the days are still listed.
  html = await (await master.fetch(`/reports/diferencia-cambio?from=2025-06-01&to=2025-06-03&amount=cien`)).text();
  assert.equal(valor('paga'), '0,00');
  assert.match(html, /<td>02\/06\/2025<\/td>/);
  // Billing at the parallel rate: no difference.
  await postar(master, '/settings/tasas/fuente', { source: 'paralelo' });
  html = await (await master.fetch(`/reports/diferencia-cambio?from=2025-06-01&to=2025-06-03&amount=100`)).text();
  assert.equal(valor('paga'), '4.000,00');
  assert.equal(valor('diferencia'), '0,00');
  await postar(master, '/settings/tasas/fuente', { source: 'BCV' });
  html = await (await master.fetch('/reports/diferencia-cambio?from=2030-01-01&to=2030-01-31')).text();
  assert.match(html, /No hay días con ambas tasas en el rango/);
});

test('tabla de entradas malas de las rutas de tasas', async (t) => {
  const { probarEntradasMalas } = await import('./bad-input.mjs');
  const rutas = [
    { ruta: '/settings/tasas/bcv', forma: 'form', valido: { date: '2026-02-01', rate: '36.5' }, opcionales: { currency: 'USD' }, numericos: ['rate'] },
    { ruta: '/settings/tasas/paralelo', forma: 'form', valido: { date: '2026-02-01', rate: '40' }, opcionales: { currency: 'USD' }, numericos: ['rate'] },
    { ruta: '/settings/tasas/fuente', forma: 'form', valido: { source: 'paralelo' } },
    { ruta: '/settings/exchange-rate/save', forma: 'form', valido: { date: '2026-02-01', rate: '36.5' }, opcionales: { currency: 'USD' }, numericos: ['rate'] },
  ];
  for (const r of rutas) await t.test(r.ruta, () => probarEntradasMalas(master, srv.dir, r));
});
