// A scripted Unidigital printer over HTTPS on 127.0.0.1 (self-signed; the
// server trusts it through KOVRA2_CA_FILE). `fake.modo` decides the answer
// to the next emission; every request is counted, and the documents it
// accepted can be asked about the way the server reconciles a lost reply.
//
// Modes of POST /documents/createandapprove:
//   ok        accepts: {"result": id, "information": [...]}
//   rechazo   refuses with the printer's error shape (haserrors + errors)
//   401       answers 401 {"message": "Unauthorized"}, accepts nothing
//   vacio     answers 200 {} and accepts nothing
//   enorme    answers 200 with a body of several megabytes, accepts nothing
//   lento     accepts, then answers after `fake.demoraMs`
//   colgar    accepts and never answers (the server dies or gives up)
import https from 'node:https';
import { readFileSync } from 'node:fs';

export { certificado } from './bcv.mjs';

export async function startFakeUnidigital({ key, cert }) {
  const fake = {
    modo: 'ok', token: 'tok-secreto', demoraMs: 4000,
    recibidos: [],            // every createandapprove body, in order
    consultas: 0,             // reconciliation lookups
    emitidos: new Map(),      // Number → strongId of accepted documents
    auth: [],                 // Authorization headers seen
    url: '', port: 0,
  };
  let sec = 0;
  const aceptar = (doc) => {
    const id = `UD-${doc.Number}-${++sec}`;
    fake.emitidos.set(doc.Number, id);
    return id;
  };
  const colgados = new Set();
  const srv = https.createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      fake.auth.push(req.headers.authorization || '');
      const json = (status, obj) => { res.writeHead(status, { 'content-type': 'application/json' }); res.end(JSON.stringify(obj)); };
      const u = new URL(req.url, 'https://127.0.0.1');
      if (u.pathname === '/series/list') return json(200, { result: [{ strongId: 'SER-1', name: 'Serie A' }] });
      if (u.pathname === '/documents/find') {
        fake.consultas++;
        const doc = JSON.parse(body || '{}');
        const id = fake.emitidos.get(doc.Number);
        return json(200, { result: id ? { strongId: id, number: doc.Number } : null, haserrors: false, errors: [] });
      }
      if (u.pathname !== '/documents/createandapprove') return json(404, { message: 'no existe' });
      const doc = JSON.parse(body || '{}');
      fake.recibidos.push(doc);
      switch (fake.modo) {
        case 'ok': return json(200, { result: aceptar(doc), information: ['Documento aprobado'], haserrors: false, errors: [] });
        case 'rechazo': return json(200, { result: '', haserrors: true, errors: [{ code: 'E12', message: 'RIF del comprador inválido', extra: '' }] });
        case '401': return json(401, { message: 'Unauthorized' });
        case 'vacio': return json(200, {});
        case 'enorme': {
          res.writeHead(200, { 'content-type': 'application/json' });
          const trozo = 'x'.repeat(65536);
          res.write('{"information":["');
          for (let i = 0; i < 96; i++) res.write(trozo);
          return res.end('"],"result":"UD-ENORME"}');
        }
        case 'lento': {
          const id = aceptar(doc);
          const t = setTimeout(() => json(200, { result: id, information: ['tarde'] }), fake.demoraMs);
          req.socket.on('close', () => clearTimeout(t));
          return;
        }
        case 'colgar': aceptar(doc); colgados.add(res); return;
        default: return json(500, { message: 'modo desconocido' });
      }
    });
  });
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  fake.port = srv.address().port;
  fake.url = `https://127.0.0.1:${fake.port}`;
  // Documents of one number the printer received / accepted.
  fake.recibidosDe = (n) => fake.recibidos.filter((d) => d.Number === n).length;
  fake.close = () => new Promise((r) => { for (const c of colgados) c.destroy?.(); srv.closeAllConnections?.(); srv.close(() => r()); });
  return fake;
}
