// A fake AI model gateway (OpenAI-compatible chat completions) and a fake
// pair of DNS-over-HTTPS resolvers, both over HTTPS on 127.0.0.1 with one
// self-signed certificate made here for "localhost" and 127.0.0.1.
//
// The gateway answers by the bearer key it receives, so one test scripts
// every case by saving another key; every request it gets is recorded in
// `pedidos` (key, body), so a test can prove that nothing was sent.
import https from 'node:https';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

export function certificadoLocal(dir) {
  const key = join(dir, 'ia-key.pem'), cert = join(dir, 'ia-cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert,
    '-days', '2', '-subj', '/CN=localhost', '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1'], { stdio: 'ignore' });
  return { key, cert };
}

const uso = (p, c) => ({ prompt_tokens: p, completion_tokens: c, total_tokens: p + c });
const eleccion = (message, finish_reason = 'stop') => ({ choices: [{ index: 0, message, finish_reason }] });

// The reply for a key; `pet` is the parsed request.
function guion(clave, pet) {
  switch (clave) {
    case 'texto': return [200, { ...eleccion({ role: 'assistant', content: 'Ventas al día.' }), usage: uso(11, 7) }];
    case 'herramientas': {
      // A tool call first; once the tool's answer comes back, the final text.
      const ultimo = pet.messages?.[pet.messages.length - 1];
      if (ultimo?.role === 'tool')
        return [200, { ...eleccion({ role: 'assistant', content: `Listo: ${ultimo.content}` }), usage: uso(30, 5) }];
      return [200, {
        ...eleccion({ role: 'assistant', content: '', tool_calls: [
          { id: 'call_1', type: 'function', function: { name: 'sales.summary', arguments: '{"desde":"2026-01-01"}' } }] }, 'tool_calls'),
        usage: uso(20, 4),
      }];
    }
    // Cut while thinking until the budget reaches 64000, then an answer.
    case 'pensador':
      if (pet.max_tokens < 64000)
        return [200, { ...eleccion({ role: 'assistant', content: '', reasoning_content: 'pensando…' }, 'LENGTH'), usage: uso(10, pet.max_tokens) }];
      return [200, { ...eleccion({ role: 'assistant', content: 'Pensado.' }), usage: uso(10, 100) }];
    // The analyst's envelope, with prose and a code fence around it, an
    // empty chart and a table without headers (the caller's own stand in).
    case 'analista':
      return [200, { ...eleccion({ role: 'assistant', content: 'Aquí va:\n```json\n{"response": "**Ventas estables**", "chart_data": {"labels": []}, "table_data": {"rows": [["x"]]}}\n```\nFin.' }), usage: uso(900, 40) }];
    case 'cortado': return [200, { ...eleccion({ role: 'assistant', content: '' }, 'length'), usage: uso(5, 1) }];
    case 'rechazo': return [200, { ...eleccion({ role: 'assistant', content: '', refusal: 'No puedo ayudar con eso.' }, 'length'), usage: uso(3, 0) }];
    case 'mudo': return [200, { ...eleccion({ role: 'assistant', content: ' ', reasoning_content: 'hmm' }), usage: uso(2, 1) }];
    case '401': return [401, { error: { message: 'clave de API inválida', type: 'auth' } }];
    case '429': return [429, { error: 'demasiadas peticiones', message: 'otra' }];
    case '500': return [500, ''];
    case 'nojson': return [200, '<html>ok</html>'];
    default: return [401, { error: { message: 'clave desconocida' } }];
  }
}

export async function startFakeGateway({ key, cert }) {
  // `guiones`: key -> (request, fake) => [status, body] (or a promise of it),
  // for a test that scripts its own conversation.
  const fake = { pedidos: [], url: '', guiones: {} };
  const srv = https.createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      // Keys are "sk-prueba-<case>": the case decides the reply.
      const clave = (req.headers.authorization || '').replace(/^Bearer sk-prueba-/, '');
      let pet = {};
      try { pet = JSON.parse(body); } catch { /* recorded as text */ }
      fake.pedidos.push({ clave, path: req.url, headers: req.headers, body: pet });
      if (clave === 'lenta') {
        // Answers after 2 s: a model that takes its time is waited for.
        setTimeout(() => { res.writeHead(200, { 'content-type': 'application/json' }); res.end(JSON.stringify({ ...eleccion({ content: 'Tarde pero llega.' }), usage: uso(1, 1) })); }, 2000);
        return;
      }
      if (clave === 'enorme') {
        // Nine megabytes: past the 8 MiB the client reads.
        res.writeHead(200, { 'content-type': 'application/json' });
        res.write('{"choices":[{"message":{"content":"');
        const trozo = 'x'.repeat(1 << 20);
        for (let i = 0; i < 9; i++) res.write(trozo);
        return res.end('"}}]}');
      }
      const responder = ([status, cuerpo]) => {
        res.writeHead(status, { 'content-type': 'application/json' });
        res.end(typeof cuerpo === 'string' ? cuerpo : JSON.stringify(cuerpo));
      };
      if (fake.guiones[clave])
        return Promise.resolve().then(() => fake.guiones[clave](pet, fake)).then(responder,
          (e) => responder([500, { error: { message: `guion de prueba roto: ${e.message}` } }]));
      responder(guion(clave, pet));
    });
  });
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  fake.port = srv.address().port;
  // The address it listens on; `urlPorNombre` reaches it by a name, for the
  // tests of the DNS guard (which checks names only).
  fake.url = `https://127.0.0.1:${fake.port}/v1`;
  fake.urlPorNombre = `https://localhost:${fake.port}/v1`;
  fake.close = () => new Promise((r) => { srv.closeAllConnections?.(); srv.close(() => r()); });
  return fake;
}

// One DNS-over-HTTPS resolver answering in the JSON format. Its `modo`:
// "acuerdo" (the addresses "localhost" has here), "desacuerdo" (another
// address), "falla" (HTTP 500), "nxdomain" (Status 3).
export async function startFakeDoH({ key, cert }, nombre) {
  const fake = { modo: 'acuerdo', consultas: [], nombre };
  const srv = https.createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
    const u = new URL(req.url, 'https://127.0.0.1');
    const name = u.searchParams.get('name'), type = u.searchParams.get('type');
    fake.consultas.push({ name, type, accept: req.headers.accept });
    const json = (status, obj) => { res.writeHead(status, { 'content-type': 'application/dns-json' }); res.end(JSON.stringify(obj)); };
    switch (fake.modo) {
      case 'falla': return json(500, {});
      case 'nxdomain': return json(200, { Status: 3 });
      case 'desacuerdo': return json(200, { Status: 0, Answer: type === 'A' ? [{ type: 1, data: '10.9.9.9' }] : [] });
      default:
        // Both loopback addresses: whichever this machine gives for
        // "localhost" is among them.
        return json(200, { Status: 0, Answer: type === 'A' ? [{ type: 5, data: 'alias.' }, { type: 1, data: '127.0.0.1' }, { type: 28, data: '::1' }] : [] });
    }
  });
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  fake.port = srv.address().port;
  fake.plantilla = `https://127.0.0.1:${fake.port}/${nombre === 'google' ? 'resolve' : 'dns-query'}?name=%s&type=%s`;
  fake.close = () => new Promise((r) => { srv.closeAllConnections?.(); srv.close(() => r()); });
  return fake;
}
