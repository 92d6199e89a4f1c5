// The outside services of the integrations, over HTTPS on 127.0.0.1 with a
// self-signed certificate (trusted through KOVRA2_CA_FILE):
//   - a payment-link agent: POST /pagos opens a session, GET /pagos/{id}
//     tells its state; both answer {success, data: {session_id,
//     payment_url, status}, message, error} and demand X-Tenant-Key;
//   - a delivery gateway: POST /v1/stock/sync takes {items: [{sku, stock,
//     operation}]}, GET /v1/orders lists orders; both demand X-Gateway-Key;
//     it also delivers signed events to our webhook (`entregarEvento`).
// `fake.modo` picks the answer of the next calls; every request is kept.
import https from 'node:https';
import { readFileSync } from 'node:fs';
import { createHmac, randomUUID } from 'node:crypto';

function servidor({ key, cert }, fake, manejar) {
  const srv = https.createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      const url = new URL(req.url, 'https://127.0.0.1');
      fake.pedidos.push({ metodo: req.method, ruta: url.pathname, consulta: url.search, headers: req.headers, body });
      // The service answers under whatever base path it was configured with.
      const ruta = url.pathname.replace(/^.*?(?=\/pagos(\/|$)|\/v1\/)/, '');
      const json = (status, obj) => { res.writeHead(status, { 'content-type': 'application/json' }); res.end(JSON.stringify(obj)); };
      const texto = (status, t) => { res.writeHead(status, { 'content-type': 'text/plain' }); res.end(t); };
      const enorme = (bytes) => {
        // Valid JSON, larger than any cap: a string of `bytes` characters.
        res.writeHead(200, { 'content-type': 'application/json' });
        res.write('{"success":true,"relleno":"');
        const trozo = 'x'.repeat(65536);
        for (let n = 0; n < bytes; n += trozo.length) res.write(trozo);
        res.end('"}');
      };
      // Answers nothing until the connection is closed by the caller.
      if (fake.modo === 'colgar') return;
      manejar({ req, res, json, texto, enorme, url, ruta, body });
    });
  });
  return srv;
}

async function escuchar(fake, srv) {
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  fake.port = srv.address().port;
  fake.url = `https://127.0.0.1:${fake.port}`;
  fake.close = () => new Promise((r) => { srv.closeAllConnections?.(); srv.close(() => r()); });
  return fake;
}

// Modes: ok, sin-sesion (success with an empty session_id), 500, rechazo
// (success false with "error"), rechazo-mensaje (only "message"),
// rechazo-mudo (neither), no-json, enorme (2 MiB), redir (302 elsewhere),
// colgar.
export async function startFakeAgente(certs, { clave }) {
  const fake = { modo: 'ok', pedidos: [], estados: new Map(), abiertas: [] };
  const srv = servidor(certs, fake, ({ req, res, json, texto, enorme, url, ruta, body }) => {
    if (req.headers['x-tenant-key'] !== clave) return json(401, { success: false, error: 'clave de tenant inválida' });
    if (fake.modo === '500') return texto(500, 'fallo interno del agente');
    if (fake.modo === 'no-json') return texto(200, '<html>mantenimiento</html>');
    if (fake.modo === 'enorme') return enorme(2 << 20);
    if (fake.modo === 'redir') { res.writeHead(302, { location: 'https://127.0.0.1:1/robar' }); return res.end(); }
    if (fake.modo === 'rechazo') return json(200, { success: false, error: 'monto fuera de rango', message: 'no' });
    if (fake.modo === 'rechazo-mensaje') return json(200, { success: false, error: '', message: 'tenant suspendido' });
    if (fake.modo === 'rechazo-mudo') return json(200, { success: false });
    if (req.method === 'POST' && ruta === '/pagos') {
      const pedido = JSON.parse(body);
      const id = fake.modo === 'sin-sesion' ? '' : (fake.idSiguiente ?? randomUUID());
      delete fake.idSiguiente;
      if (id) { fake.estados.set(id, 'pending'); fake.abiertas.push({ id, pedido }); }
      return json(200, { success: true, data: { session_id: id, payment_url: `https://pagar.test/s/${id}`, status: fake.estadoInicial ?? 'created' } });
    }
    const m = /^\/pagos\/(.+)$/.exec(ruta);
    if (req.method === 'GET' && m) {
      const id = decodeURIComponent(m[1]);
      if (!fake.estados.has(id)) return json(404, { success: false, error: 'sesión desconocida' });
      return json(200, { success: true, data: { session_id: id, payment_url: '', status: fake.estados.get(id) } });
    }
    return json(404, { success: false, error: 'ruta desconocida' });
  });
  return escuchar(fake, srv);
}

// Modes: ok, 422 (JSON refusal), texto (200 plain text), enorme (5 MiB),
// redir, colgar.
export async function startFakePasarela(certs, { clave }) {
  const fake = { modo: 'ok', pedidos: [], lotes: [] };
  const srv = servidor(certs, fake, ({ req, res, json, texto, enorme, url, ruta, body }) => {
    if (req.headers['x-gateway-key'] !== clave) return json(401, { error: 'clave de pasarela inválida' });
    if (fake.modo === 'enorme') return enorme(5 << 20);
    if (fake.modo === 'redir') { res.writeHead(302, { location: 'https://127.0.0.1:1/otra' }); return res.end(); }
    if (req.method === 'POST' && ruta === '/v1/stock/sync') {
      fake.lotes.push(body);
      if (fake.modo === '422') return json(422, { error: 'sku desconocido', sku: 'P9' });
      if (fake.modo === 'texto') return texto(200, 'recibido');
      return json(200, { aceptados: JSON.parse(body).items.length });
    }
    if (req.method === 'GET' && ruta === '/v1/orders')
      return json(200, { orders: [{ id: 'ORD-1', total: 12.5 }], filtro: url.search });
    return json(404, { error: 'ruta desconocida' });
  });
  return escuchar(fake, srv);
}

// The gateway's signature header for a body signed at `t` (Unix seconds).
export function firmar(secreto, cuerpo, t = Math.floor(Date.now() / 1000)) {
  const v1 = createHmac('sha256', secreto).update(`${t}.${cuerpo}`).digest('hex');
  return { t, v1, cabecera: `t=${t},v1=${v1}` };
}

// The gateway delivering one event to `url` (our webhook), signed unless a
// header is given.
export function entregarEvento(url, { secreto, cuerpo, id, tipo = 'order.created', intento = 1, firma, headers = {} }) {
  const h = { 'content-type': 'application/json', 'x-gateway-event-type': tipo, 'x-gateway-attempt': String(intento), ...headers };
  if (id !== undefined) h['x-gateway-event-id'] = id;
  h['x-gateway-signature'] = firma ?? firmar(secreto, cuerpo).cabecera;
  return fetch(url + '/webhooks/yummy', { method: 'POST', headers: h, body: cuerpo });
}
