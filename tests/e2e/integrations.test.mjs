// The outside integrations against fake services over HTTPS on 127.0.0.1
// (self-signed, trusted through KOVRA2_CA_FILE): the payment-link agent, the
// delivery gateway (which also posts signed events to our webhook), and the
// buy-now-pay-later poller, which calls nobody and moves sessions by age.
// The agent and gateway addresses carry a path with a token, and the keys
// are distinctive texts: neither may appear in a reply or in the log.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite, tempDir } from './harness.mjs';
import { entrarComo as entrar, enviar } from './crash.mjs';
import { cincoRenglones, sembrar } from './invoice-support.mjs';
import { certificado } from './fakes/bcv.mjs';
import { startFakeAgente, startFakePasarela, firmar, entregarEvento } from './fakes/integraciones.mjs';
import { probarEntradasMalas } from './bad-input.mjs';

const CLAVE_TENANT = 'clave-tenant-NO-MOSTRAR-7f3a';
const CLAVE_PASARELA = 'clave-pasarela-NO-MOSTRAR-91bc';
const SECRETO = 'secreto-webhook-NO-MOSTRAR-55d1';
const RUTA_SECRETA = 'tok-RUTA-NO-MOSTRAR';
const SECRETOS = [CLAVE_TENANT, CLAVE_PASARELA, SECRETO, RUTA_SECRETA];

let srv, apagado, c, agente, pasarela, factura;

before(async () => {
  const certs = certificado(tempDir('kovra2-integ-'), 'integ');
  agente = await startFakeAgente(certs, { clave: CLAVE_TENANT });
  pasarela = await startFakePasarela(certs, { clave: CLAVE_PASARELA });
  srv = await startServer({
    env: {
      KOVRA2_CA_FILE: certs.cert, KOVRA2_CASHEA_CICLO_MS: '200',
      SPIDI_ENABLED: '1', SPIDI_AGENT_URL: `${agente.url}/v2/${RUTA_SECRETA}//`, SPIDI_TENANT_ID: 'tenant-7', SPIDI_TENANT_KEY: CLAVE_TENANT,
      YUMMY_ENABLED: '1', YUMMY_GATEWAY_URL: `${pasarela.url}/gw/${RUTA_SECRETA}/`, YUMMY_GATEWAY_KEY: CLAVE_PASARELA, YUMMY_CALLBACK_SECRET: SECRETO,
    },
  });
  apagado = await startServer();
  sembrar(srv.dir);
  c = await entrar(srv.url);
  // A credit invoice issued the ordinary way: 638.00 open.
  const r = await enviar(c, { path: '/invoice/save', body: cincoRenglones({ saleType: 'credit_sale', nota: 'a cobrar' }).toString(),
    headers: { 'content-type': 'application/x-www-form-urlencoded' } });
  const d = await r.json();
  assert.equal(d.status, 1, JSON.stringify(d));
  factura = d.invoice_id;
});
after(async () => {
  // Nothing secret was ever logged.
  const log = (srv?.stdout ?? '') + (srv?.stderr ?? '');
  for (const s of SECRETOS) assert.ok(!log.includes(s), `el registro muestra ${s}`);
  await srv?.stop(); await apagado?.stop(); await agente?.close(); await pasarela?.close();
});

const fila = (sql) => sqlite(srv.dir, sql);
async function respuesta(r) {
  const texto = await r.text();
  for (const s of SECRETOS) assert.ok(!texto.includes(s), `la respuesta muestra ${s}: ${texto.slice(0, 200)}`);
  return { http: r.status, ...JSON.parse(texto) };
}
const cobrar = async (json) => respuesta(await enviar(c, { path: '/spidi/pagos/cobro-factura', json }));
const leer = async (path) => respuesta(await c.fetch(path, { headers: { accept: 'application/json' } }));

test('not configured: every route answers what it lacks, and the webhook takes nothing', async () => {
  const a = await entrar(apagado.url);
  const casos = [
    ['POST', '/spidi/pagos/cobro-factura', 400, { error: 'SPIDI no está configurado: faltan SPIDI_ENABLED, SPIDI_AGENT_URL y SPIDI_TENANT_KEY' }],
    ['GET', '/spidi/pagos/status', 400, { error: 'SPIDI no está configurado: faltan SPIDI_ENABLED, SPIDI_AGENT_URL y SPIDI_TENANT_KEY' }],
    ['GET', '/spidi/status', 200, { enabled: false, agent_url_set: false, tenant_key_set: false, tenant_id_set: false, pagos: [] }],
    ['GET', '/yummy/status', 200, { enabled: false, gateway_url_set: false, gateway_key_set: false, callback_secret_set: false, eventos: [] }],
    ['POST', '/yummy/stock/sync', 400, { error: 'Yummy no está configurado: falte YUMMY_ENABLED, YUMMY_GATEWAY_URL y YUMMY_GATEWAY_KEY' }],
    ['GET', '/yummy/orders', 400, { error: 'Yummy no está configurado: faltan YUMMY_ENABLED, YUMMY_GATEWAY_URL y YUMMY_GATEWAY_KEY' }],
  ];
  for (const [method, path, status, cuerpo] of casos) {
    const r = await enviar(a, { path, method, json: method === 'POST' ? { invoice_id: 1 } : undefined });
    assert.equal(r.status, status, path);
    assert.deepEqual(await r.json(), cuerpo, path);
  }
  const cuerpo = '{"id":1}';
  const r = await entregarEvento(apagado.url, { secreto: 'x', cuerpo, id: 'e-1' });
  assert.equal(r.status, 403);
  assert.deepEqual(await r.json(), { error: 'Yummy desactivado: el superusuario debe fijar YUMMY_ENABLED=1 y YUMMY_CALLBACK_SECRET' });
  assert.equal(sqlite(apagado.dir, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('spidi_pago', 'yummy_webhook_evento')"), '0');
});

test('payment link: an invoice is collected through the agent, logged once and refreshed from it', async () => {
  const saldo = Number(fila(`SELECT due_amount FROM invoice WHERE invoice_id = ${factura}`));
  assert.ok(saldo > 0);
  assert.equal(fila("SELECT COUNT(*) FROM sqlite_master WHERE name = 'spidi_pago'"), '0');
  agente.pedidos.length = 0;
  const d = await cobrar({ invoice_id: factura });
  const abierta = agente.abiertas.at(-1);
  assert.deepEqual(d, { http: 200, estado: 'created', moneda: 'VES', monto: saldo, payment_url: `https://pagar.test/s/${abierta.id}`, session_id: abierta.id });
  // The wire: the configured path, the tenant key in its header, the body's keys in order.
  const p = agente.pedidos[0];
  assert.equal(p.ruta, `/v2/${RUTA_SECRETA}/pagos`);
  assert.equal(p.headers['x-tenant-key'], CLAVE_TENANT);
  assert.equal(p.headers['content-type'], 'application/json');
  assert.equal(p.body, `{"moneda":"VES","monto":${saldo},"orden":"FACT-${factura}","tenant_id":"tenant-7"}`);
  assert.equal(fila(`SELECT session_id || '|' || invoice_id || '|' || monto || '|' || moneda || '|' || orden || '|' || estado FROM spidi_pago`),
    `${abierta.id}|${factura}|${saldo}|VES|FACT-${factura}|created`);

  // An explicit partial amount, and an invoice without currency (USD).
  fila(`UPDATE invoice SET currency_code = '' WHERE invoice_id = ${factura}`);
  agente.estadoInicial = '';
  const parcial = await cobrar({ invoice_id: factura, monto: 25 });
  assert.equal(parcial.monto, 25);
  assert.equal(parcial.moneda, 'USD');
  assert.equal(parcial.estado, 'pending');
  delete agente.estadoInicial;
  fila(`UPDATE invoice SET currency_code = 'VES' WHERE invoice_id = ${factura}`);
  assert.equal(fila('SELECT COUNT(*) FROM spidi_pago'), '2');

  // The refresh asks the agent for each session and writes only changes.
  agente.estados.set(abierta.id, 'paid');
  let st = await leer(`/spidi/pagos/status?invoice_id=${factura}`);
  assert.equal(st.http, 200);
  assert.deepEqual(st.pagos.map((x) => [x.session_id, x.estado]), [[parcial.session_id, 'pending'], [abierta.id, 'paid']]);
  assert.equal(st.pagos[1].monto, saldo);
  assert.equal(fila(`SELECT estado FROM spidi_pago WHERE session_id = '${abierta.id}'`), 'paid');
  const marca = fila(`SELECT actualizado_at FROM spidi_pago WHERE session_id = '${abierta.id}'`);
  fila(`UPDATE spidi_pago SET actualizado_at = 'sin tocar' WHERE session_id = '${abierta.id}'`);
  st = await leer(`/spidi/pagos/status?session_id=${abierta.id}`);
  assert.equal(st.pagos.length, 1);
  assert.equal(fila(`SELECT actualizado_at FROM spidi_pago WHERE session_id = '${abierta.id}'`), 'sin tocar');
  assert.match(marca, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);

  const estado = await leer('/spidi/status');
  assert.equal(estado.enabled, true);
  assert.deepEqual([estado.agent_url_set, estado.tenant_key_set, estado.tenant_id_set], [true, true, true]);
  assert.equal(estado.pagos.length, 2);
  assert.ok(!JSON.stringify(estado).includes(CLAVE_TENANT));
  assert.ok(estado.pagos.every((x) => /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/.test(x.creado_at)));

  // An identifier with characters that would change the agent's path is sent as one path segment.
  agente.idSiguiente = 'ses/../x?y=1';
  const rara = await cobrar({ invoice_id: factura, monto: 1 });
  assert.equal(rara.session_id, 'ses/../x?y=1');
  agente.estados.set('ses/../x?y=1', 'paid');
  agente.pedidos.length = 0;
  st = await leer('/spidi/pagos/status?session_id=' + encodeURIComponent('ses/../x?y=1'));
  assert.deepEqual(st.pagos.map((x) => x.estado), ['paid']);
  assert.equal(agente.pedidos[0].ruta, `/v2/${RUTA_SECRETA}/pagos/ses%2F..%2Fx%3Fy=1`);

  const malo = await leer('/spidi/pagos/status?invoice_id=abc');
  assert.deepEqual(malo, { http: 500, error: 'No se pudo leer la bitácora de pagos: invoice_id no es numérico' });
});

test('payment link: bad requests and every agent failure leave the log untouched', async () => {
  fila(`INSERT INTO invoice (invoice_id, customer_id, due_amount, invoice, sales_by, invoice_details, status, payment_type, is_anulled)
        VALUES (7001, 7, 10, 7001, '1', '', 1, 1, 1), (7002, 7, 0, 7002, '1', '', 1, 1, 0)`);
  const antes = fila('SELECT COUNT(*) FROM spidi_pago');
  const pedidos = [
    [{ invoice_id: String(factura) }, 400, 'Cuerpo inválido: se espera {"invoice_id": <número>}'],
    [{ invoice_id: factura, monto: '5' }, 400, 'Cuerpo inválido: se espera {"invoice_id": <número>}'],
    [{ invoice_id: 0 }, 400, 'Falta invoice_id de la factura a cobrar'],
    [{}, 400, 'Falta invoice_id de la factura a cobrar'],
    [{ invoice_id: 999999 }, 404, 'Esa factura no existe en esta empresa'],
    [{ invoice_id: 7001 }, 400, 'La factura está anulada: no se abre cobro contra una factura anulada'],
    [{ invoice_id: 7002 }, 400, 'No hay saldo por cobrar en esa factura (envía "monto" para un cobro parcial explícito)'],
    [{ invoice_id: factura, monto: -3 }, 400, 'No hay saldo por cobrar en esa factura (envía "monto" para un cobro parcial explícito)'],
  ];
  for (const [json, status, error] of pedidos) assert.deepEqual(await cobrar(json), { http: status, error }, JSON.stringify(json));

  const origen = agente.url.replace('https://127.0.0.1', 'https://127.0.0.1');
  const fallos = [
    ['500', 'el agente respondió 500: fallo interno del agente'],
    ['rechazo', 'el agente rechazó la operación: monto fuera de rango'],
    ['rechazo-mensaje', 'el agente rechazó la operación: tenant suspendido'],
    ['rechazo-mudo', 'el agente rechazó la operación sin explicar el por qué'],
    ['sin-sesion', 'El agente no devolvió session_id: no se puede registrar la sesión'],
    ['no-json', 'la respuesta del agente no es JSON del contrato: <html>mantenimiento</html>'],
    // A redirect is not followed: the tenant key stays with the agent.
    ['redir', 'la respuesta del agente no es JSON del contrato: '],
  ];
  for (const [modo, error] of fallos) {
    agente.modo = modo;
    assert.deepEqual(await cobrar({ invoice_id: factura }), { http: 502, error }, modo);
  }
  // A reply over 1 MiB: read up to the cap, quoted only in part.
  agente.modo = 'enorme';
  const enorme = await cobrar({ invoice_id: factura });
  assert.equal(enorme.http, 502);
  assert.ok(enorme.error.startsWith('la respuesta del agente no es JSON del contrato: {"success":true,"relleno":"xxx'));
  assert.ok(enorme.error.length < 1000, `mensaje de ${enorme.error.length} caracteres`);
  // A refresh whose agent fails leaves the rows as they were.
  agente.modo = '500';
  const st = await leer('/spidi/pagos/status');
  assert.equal(st.http, 200);
  assert.equal(st.pagos.length, Number(antes));
  agente.modo = 'ok';
  assert.equal(fila('SELECT COUNT(*) FROM spidi_pago'), antes);
  assert.equal(origen, agente.url);

  await probarEntradasMalas(c, srv.dir, { ruta: '/spidi/pagos/cobro-factura', forma: 'json', valido: { invoice_id: 7002 },
    mensajesFijos: ['No hay saldo por cobrar en esa factura (envía "monto" para un cobro parcial explícito)'] });
});

test('delivery gateway: the stock is pushed and the orders relayed as the gateway answers', async () => {
  // The stock the inventory holds is pushed, not the lots (purchases open
  // none): P1 has lots of 4 + 1.5 active and 9 depleted that count nothing.
  // A blank code and an inactive product are not sent.
  fila(`INSERT INTO product_lot (product_id, lot_code, entry_date, quantity_available, status) VALUES (1, 'L1', '2026-01-02', 4, 'active'), (1, 'L2', '2026-01-02', 1.5, 'active'), (1, 'L3', '2026-01-02', 9, 'depleted');
        INSERT INTO product_information (id, product_id, product_name, price, status) VALUES (20, '  ', 'Sin código', '0', 1), (21, 'P0', 'Inactivo', '0', 0);`);
  pasarela.pedidos.length = 0;
  let d = await respuesta(await enviar(c, { path: '/yummy/stock/sync', json: {} }));
  assert.deepEqual(d, { http: 200, items_enviados: 6, upstream: { aceptados: 6 }, upstream_status: 200 });
  const p = pasarela.pedidos[0];
  assert.equal(p.ruta, `/gw/${RUTA_SECRETA}/v1/stock/sync`);
  assert.equal(p.headers['x-gateway-key'], CLAVE_PASARELA);
  assert.equal(p.headers['content-type'], 'application/json');
  // Recomputed from the posted movements, every exit kind subtracting.
  const enMano = (id) => Number(fila(`SELECT COALESCE(SUM(CASE WHEN movement_type IN ('purchase', 'adjustment_add', 'return_customer', 'transfer_in') THEN quantity
    WHEN movement_type IN ('sale', 'delivery', 'adjustment_remove', 'return_supplier', 'consumo', 'transfer_out') THEN -quantity ELSE 0 END), 0)
    FROM stock_movement WHERE product_id = ${id} AND IFNULL(is_posted, 1) = 1`));
  assert.ok(enMano(1) > 90, 'the seeded purchase of 100');
  assert.equal(p.body, JSON.stringify({ items: [1, 2, 3, 4, 5].map((i) => ({ sku: `P${i}`, stock: enMano(i), operation: 'set' }))
    .concat([{ sku: 'S1', stock: 0, operation: 'set' }]) }));

  pasarela.modo = '422';
  d = await respuesta(await enviar(c, { path: '/yummy/stock/sync', json: {} }));
  assert.deepEqual(d, { http: 422, items_enviados: 6, upstream: { error: 'sku desconocido', sku: 'P9' }, upstream_status: 422 });
  pasarela.modo = 'texto';
  d = await respuesta(await enviar(c, { path: '/yummy/stock/sync', json: {} }));
  assert.deepEqual(d, { http: 200, items_enviados: 6, upstream: 'recibido', upstream_status: 200 });
  // A reply over 4 MiB: the first 4 MiB are relayed, as text since they are no whole JSON value.
  pasarela.modo = 'enorme';
  d = await respuesta(await c.fetch('/yummy/orders', { headers: { accept: 'application/json' } }));
  assert.equal(d.http, 200);
  assert.equal(typeof d.upstream, 'string');
  assert.equal(d.upstream.length, 4 << 20);
  pasarela.modo = 'ok';

  pasarela.pedidos.length = 0;
  d = await leer('/yummy/orders?estado=nuevo&desde=2026-01-01&x=%C3%B1');
  assert.deepEqual(d, { http: 200, upstream: { orders: [{ id: 'ORD-1', total: 12.5 }], filtro: '?estado=nuevo&desde=2026-01-01&x=%C3%B1' }, upstream_status: 200 });
  assert.equal(pasarela.pedidos[0].headers['content-type'], undefined);
  assert.equal(pasarela.pedidos[0].ruta, `/gw/${RUTA_SECRETA}/v1/orders`);
});

test('the agent and the gateway that never answer: 502 after 30 s, naming only scheme://host:port', async () => {
  agente.modo = 'colgar';
  pasarela.modo = 'colgar';
  await leer('/spidi/status'); // the payment log exists from its first read
  const antes = fila('SELECT COUNT(*) FROM spidi_pago');
  const inicio = Date.now();
  const [a, b] = await Promise.all([cobrar({ invoice_id: factura }), leer('/yummy/orders?pagina=2')]);
  agente.modo = 'ok';
  pasarela.modo = 'ok';
  assert.ok(Date.now() - inicio >= 29000);
  assert.equal(a.http, 502);
  assert.ok(a.error.startsWith(`el agente de pagos no respondió (${agente.url}): tiempo de espera agotado`), a.error);
  assert.equal(b.http, 502);
  assert.ok(b.error.startsWith(`la pasarela Yummy no respondió (${pasarela.url}): tiempo de espera agotado`), b.error);
  assert.ok(!b.error.includes('pagina=2') && !b.error.includes('/gw/'), b.error);
  assert.equal(fila('SELECT COUNT(*) FROM spidi_pago'), antes);
});

test('an agent that refuses the connection and a gateway with an untrusted certificate: 502, nothing written', async () => {
  // Below the range the system hands out: no test running beside this one
  // can be given it and listen on it.
  const cerrado = 1;
  const ajena = await startFakePasarela(certificado(tempDir('kovra2-integ-ajeno-'), 'ajeno'), { clave: CLAVE_PASARELA });
  const otro = await startServer({ env: {
    SPIDI_ENABLED: '1', SPIDI_AGENT_URL: `https://127.0.0.1:${cerrado}/v2/${RUTA_SECRETA}`, SPIDI_TENANT_KEY: CLAVE_TENANT,
    YUMMY_ENABLED: '1', YUMMY_GATEWAY_URL: `${ajena.url}/gw/${RUTA_SECRETA}`, YUMMY_GATEWAY_KEY: CLAVE_PASARELA,
  } });
  try {
    sqlite(otro.dir, "INSERT INTO invoice (invoice_id, customer_id, due_amount, invoice, sales_by, invoice_details, status, payment_type) VALUES (5, 7, 40, 5, '1', '', 1, 1)");
    const o = await entrar(otro.url);
    const a = await respuesta(await enviar(o, { path: '/spidi/pagos/cobro-factura', json: { invoice_id: 5 } }));
    assert.equal(a.http, 502);
    assert.ok(a.error.startsWith(`el agente de pagos no respondió (https://127.0.0.1:${cerrado}): error de conexión HTTPS`), a.error);
    const b = await respuesta(await o.fetch('/yummy/orders', { headers: { accept: 'application/json' } }));
    assert.equal(b.http, 502);
    assert.ok(b.error.startsWith(`la pasarela Yummy no respondió (${ajena.url}): certificado TLS no válido`), b.error);
    // The key never reached a server whose certificate did not verify.
    assert.equal(ajena.pedidos.length, 0);
    assert.equal(sqlite(otro.dir, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'spidi_pago'"), '0');
    const log = otro.stdout + otro.stderr;
    for (const x of SECRETOS) assert.ok(!log.includes(x), `el registro muestra ${x}`);
  } finally {
    await otro.stop();
    await ajena.close();
  }
});

test('webhook: signed events are stored once; stale, unsigned or forged ones are refused', async () => {
  const eventos = () => fila('SELECT COUNT(*) FROM yummy_webhook_evento');
  const cuerpo = JSON.stringify({ tipo: 'order.created', pedido: 'ORD-9', total: 12.5 });
  const firma = firmar(SECRETO, cuerpo);
  const entregar = async (o) => respuesta(await entregarEvento(srv.url, { secreto: SECRETO, cuerpo, ...o }));

  assert.deepEqual(await entregar({ id: 'ev-1', firma: firma.cabecera, intento: 1 }), { http: 200, status: 1 });
  assert.equal(fila("SELECT event_id || '|' || event_type || '|' || attempt || '|' || estado || '|' || payload FROM yummy_webhook_evento"),
    `ev-1|order.created|1|recibido|${cuerpo}`);
  // The same event again (a retry), and the same signed content under a new identifier (a replay).
  assert.deepEqual(await entregar({ id: 'ev-1', firma: firmar(SECRETO, cuerpo).cabecera, intento: 2 }), { http: 200, dedup: true, status: 1 });
  assert.deepEqual(await entregar({ id: 'ev-otro', firma: firma.cabecera }), { http: 200, dedup: true, status: 1 });
  assert.equal(eventos(), '1');

  const rechazos = [
    [{ id: 'ev-2', firma: firmar(SECRETO, cuerpo, Math.floor(Date.now() / 1000) - 301).cabecera }, 'Evento rechazado: el evento está fuera de la ventana de frescura (5m0s)'],
    [{ id: 'ev-2', firma: firmar(SECRETO, cuerpo, Math.floor(Date.now() / 1000) + 400).cabecera }, 'Evento rechazado: el evento está fuera de la ventana de frescura (5m0s)'],
    [{ id: 'ev-1', firma: firmar('otro secreto', cuerpo).cabecera }, 'Evento rechazado: la firma no corresponde con el secreto del tenant'],
    [{ id: 'ev-2', firma: `t=${firma.t},v1=${firma.v1.toUpperCase()}` }, 'Evento rechazado: la firma no corresponde con el secreto del tenant'],
    [{ id: 'ev-2', firma: `t=${firma.t}` }, 'Evento rechazado: la firma no trae el formato t=...,v1=...'],
    [{ id: 'ev-2', firma: ' ' }, 'Evento rechazado: falta la cabecera de firma (X-Gateway-Signature)'],
  ];
  for (const [o, error] of rechazos) assert.deepEqual(await entregar(o), { http: 401, error }, error);
  // The body is what is signed: another body under a good header is refused.
  assert.deepEqual(await respuesta(await entregarEvento(srv.url, { cuerpo: cuerpo + ' ', id: 'ev-2', firma: firma.cabecera })),
    { http: 401, error: 'Evento rechazado: la firma no corresponde con el secreto del tenant' });
  const otro = JSON.stringify({ pedido: 'ORD-10' });
  assert.deepEqual(await respuesta(await entregarEvento(srv.url, { secreto: SECRETO, cuerpo: otro })),
    { http: 400, error: 'El evento no trae X-Gateway-Event-Id: no se puede deduplicar' });
  const grande = 'x'.repeat((1 << 20) + 1);
  assert.deepEqual(await respuesta(await entregarEvento(srv.url, { secreto: SECRETO, cuerpo: grande, id: 'ev-g' })),
    { http: 400, error: 'Cuerpo del webhook demasiado grande o ilegible' });
  assert.equal(eventos(), '1');

  // Without an event identifier, the delivery identifier names it; an attempt that is no number is 0.
  assert.deepEqual(await respuesta(await entregarEvento(srv.url, { secreto: SECRETO, cuerpo: otro, headers: { 'x-gateway-delivery-id': ' del-5 ', 'x-gateway-attempt': 'tres' } })),
    { http: 200, status: 1 });
  assert.equal(fila("SELECT attempt FROM yummy_webhook_evento WHERE event_id = 'del-5'"), '0');

  // Ten deliveries of one new event at the same moment: one row, every answer 200.
  const simultaneo = JSON.stringify({ pedido: 'ORD-11' });
  const firmaS = firmar(SECRETO, simultaneo).cabecera;
  const respuestas = await Promise.all(Array.from({ length: 10 }, (_, i) =>
    entregarEvento(srv.url, { secreto: SECRETO, cuerpo: simultaneo, id: i % 2 ? 'ev-s' : `ev-s-${i}`, firma: firmaS }).then(respuesta)));
  assert.deepEqual(respuestas.map((x) => x.http), Array(10).fill(200));
  assert.equal(respuestas.filter((x) => !x.dedup).length, 1);
  assert.equal(fila("SELECT COUNT(*) FROM yummy_webhook_evento WHERE payload = '" + simultaneo + "'"), '1');

  const st = await leer('/yummy/status');
  assert.deepEqual([st.enabled, st.gateway_url_set, st.gateway_key_set, st.callback_secret_set], [true, true, true, true]);
  assert.equal(st.eventos.length, 3);
  assert.deepEqual(Object.keys(st.eventos[0]), ['attempt', 'event_id', 'event_type', 'recibido_at']);
  assert.equal(st.eventos[2].event_id, 'ev-1');

  await probarEntradasMalas(c, srv.dir, { ruta: '/webhooks/yummy', forma: 'json', valido: { pedido: 'ORD-1' } });
});

test('buy-now-pay-later poller: sessions move by age while the switch is on, and it stops with the server', async () => {
  const hace = (dias, horas = 0) => `datetime('now', 'localtime', '-${dias} days', '-${horas} hours')`;
  fila(`INSERT INTO cashhea_session (id, session_id, pos_session_id, client_phone, sale_amount, status, created_at, updated_at) VALUES
    (1, 'joven', 1, '0414', 100, 'pending', ${hace(13, 23)}, '2000-01-01 00:00:00'),
    (2, 'vieja', 1, '0414', 100, 'pending', ${hace(14)}, '2000-01-01 00:00:00'),
    (3, 'activa', 1, '0414', 100, 'active', ${hace(2)}, '2000-01-01 00:00:00'),
    (4, 'aprobada', 1, '0414', 100, 'approved', ${hace(30)}, '2000-01-01 00:00:00'),
    (5, '', 1, '0414', 100, 'pending', ${hace(30)}, '2000-01-01 00:00:00'),
    (6, 'sin-monto', 1, '0414', 0, 'pending', ${hace(30)}, '2000-01-01 00:00:00');
    INSERT INTO cashhea_installment (cashhea_session_id, installment_number, amount, due_date, status, updated_at) VALUES
    (2, 1, 25, '2026-01-01', 'paid', '2000-01-01 00:00:00'), (2, 2, 25, '2026-01-15', 'pending', '2000-01-01 00:00:00'),
    (2, 3, 25, '2026-01-29', 'failed', '2000-01-01 00:00:00');`);
  const estados = () => fila("SELECT GROUP_CONCAT(status, ',') FROM (SELECT status FROM cashhea_session ORDER BY id)");
  // Switched off: several ticks pass and nothing is read.
  await new Promise((r) => setTimeout(r, 700));
  assert.equal(estados(), 'pending,pending,active,approved,pending,pending');
  assert.ok(!srv.stdout.includes('Sesión Cashea'));

  const admin = await enviar(c, { path: '/admin/pos/cashhea/toggle', json: { enabled: true } });
  assert.equal(admin.status, 200);
  const hasta = Date.now() + 10000;
  while (estados() !== 'active,completed,active,approved,pending,pending' && Date.now() < hasta) await new Promise((r) => setTimeout(r, 100));
  assert.equal(estados(), 'active,completed,active,approved,pending,pending');
  assert.equal(fila("SELECT GROUP_CONCAT(status || '@' || (updated_at = '2000-01-01 00:00:00'), ',') FROM (SELECT * FROM cashhea_installment ORDER BY installment_number)"),
    'paid@1,paid@0,paid@0');
  assert.equal(fila("SELECT COUNT(*) FROM cashhea_session WHERE id IN (4, 5, 6) AND updated_at = '2000-01-01 00:00:00'"), '3');
  await srv.waitFor("📊 Sesión Cashea vieja: estado actualizado a 'completed' (via polling)");
  await srv.waitFor('📋 Estado de cuotas sesión 2: 3 pagadas, 0 pendientes');

  // The server stops cleanly with the poller running every 200 ms.
  const fin = await srv.stop('SIGTERM', { keepDir: true });
  assert.deepEqual(fin, { code: 0, signal: null });
  assert.ok(!/AddressSanitizer|runtime error:/.test(srv.stderr));
});
