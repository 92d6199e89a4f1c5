// Scripted The Factory HKA and CG Imprenta Digital printers over HTTPS on
// 127.0.0.1 (self-signed; trusted through KOVRA2_CA_FILE). Each logs in with
// a user and key for a bearer token it can expire at will, counts logins and
// emissions, and keeps what it accepted so the server can reconcile.
import https from 'node:https';
import { readFileSync } from 'node:fs';

export { certificado } from './bcv.mjs';

function servidor({ key, cert }, manejar) {
  const srv = https.createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      const json = (status, obj) => { res.writeHead(status, { 'content-type': 'application/json' }); res.end(JSON.stringify(obj)); };
      let cuerpo = {};
      try { cuerpo = body ? JSON.parse(body) : {}; } catch { /* not JSON */ }
      manejar({ req, res, json, cuerpo, url: new URL(req.url, 'https://127.0.0.1') });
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

// Modes of POST /api/Emision: ok, rechazo (codigo 203 with validations),
// 401 (always unauthorised), colgar (emits and never answers).
export async function startFakeTHKA(certs) {
  const fake = {
    modo: 'ok', usuario: 'api-user', clave: 'api-key',
    logins: 0, emisiones: [], validos: new Set(), emitidos: new Map(), sec: 0,
    expirar() { this.validos.clear(); },
  };
  const autorizado = (req) => fake.validos.has((req.headers.authorization || '').replace(/^Bearer /, ''));
  const srv = servidor(certs, ({ req, res, json, cuerpo, url }) => {
    if (url.pathname === '/api/Autenticacion') {
      fake.logins++;
      if (cuerpo.usuario !== fake.usuario || cuerpo.clave !== fake.clave) return json(401, { codigo: '401', mensaje: 'Usuario o clave inválidos' });
      const tok = `hdr.thka${fake.logins}.firma`;
      fake.validos.add(tok);
      return json(200, { codigo: 200, mensaje: 'ok', token: tok });
    }
    if (!autorizado(req) || (fake.modo === '401' && url.pathname === '/api/Emision')) return json(401, { codigo: '401', mensaje: 'Token vencido' });
    if (url.pathname === '/api/Emision') {
      const id = cuerpo?.Documentoelectronico?.Encabezado?.IdentificacionDocumento || {};
      const n = Number(id.NumeroDocumento);
      fake.emisiones.push(cuerpo);
      if (fake.modo === 'rechazo') return json(200, { codigo: '203', mensaje: 'Error de validación', validaciones: ['El RIF no es válido'] });
      const control = `00-${String(++fake.sec).padStart(8, '0')}`;
      fake.emitidos.set(n, control);
      // Emitted, but the answer never leaves.
      if (fake.modo === 'colgar') return;
      return json(200, { codigo: '200', mensaje: 'Documento procesado', resultado: { numeroControl: control, serie: id.Serie || '' } });
    }
    if (url.pathname === '/api/EstadoDocumento') {
      const n = Number(cuerpo.numeroDocumento);
      if (!fake.emitidos.has(n)) return json(404, { codigo: '404', mensaje: 'Documento no encontrado' });
      return json(200, { codigo: '200', mensaje: 'ok', resultado: { estado: 'Procesado', numeroControl: fake.emitidos.get(n) } });
    }
    if (url.pathname === '/api/DescargaArchivo') {
      const n = Number(cuerpo.numeroDocumento);
      if (!fake.emitidos.has(n)) return json(404, { codigo: '404', mensaje: 'Documento no encontrado' });
      res.writeHead(200, { 'content-type': 'application/pdf' });
      return res.end(`%PDF-1.4 documento ${n}`);
    }
    return json(404, { codigo: '404', mensaje: 'ruta desconocida' });
  });
  fake.emisionesDe = (n) => fake.emisiones.filter((e) => Number(e?.Documentoelectronico?.Encabezado?.IdentificacionDocumento?.NumeroDocumento) === n).length;
  return escuchar(fake, srv);
}

// Modes of POST /api/Invoice/add_list_invoice: ok, rechazo (success false),
// suscripcion (403 SUSCRIPCION).
export async function startFakeCG(certs) {
  const fake = {
    modo: 'ok', usuario: 'cg-user', clave: 'cg-pass',
    logins: 0, emisiones: [], validos: new Set(), emitidos: new Map(), sec: 0,
    expirar() { this.validos.clear(); },
  };
  const autorizado = (req) => fake.validos.has((req.headers.authorization || '').replace(/^Bearer /, ''));
  const srv = servidor(certs, ({ req, res, json, cuerpo, url }) => {
    // The fiscal PDF behind the link of an emitted invoice (no token needed).
    if (url.pathname.startsWith('/pdf/')) {
      const n = Number(url.pathname.slice(5).replace(/\.pdf$/, ''));
      if (!fake.emitidos.has(n)) return json(404, { message: 'no existe' });
      res.writeHead(200, { 'content-type': 'application/pdf' });
      return res.end(`%PDF-1.7 factura CG ${n}`);
    }
    if (url.pathname === '/api/Invoice/create_token_authenticator') {
      fake.logins++;
      if (cuerpo.userName !== fake.usuario || cuerpo.userPassword !== fake.clave) return json(401, { message: 'Credenciales inválidas' });
      const tok = `cg-${fake.logins}`;
      fake.validos.add(tok);
      return json(200, { token: tok, message: 'ok' });
    }
    if (!autorizado(req)) return json(401, { message: 'Token inválido' });
    if (url.pathname === '/api/Invoice/payments_methods') return json(200, { payment_methods: [{ id_payment_method: '1', payment_method: 'Efectivo' }] });
    if (url.pathname === '/api/Invoice/get_list_invoices') {
      return json(200, { invoices: [[...fake.emitidos].map(([n, c]) => ({ document: 'FACTURA', invoice_number: String(n), control_number: c, serial_code: 'A', invoice_pdf: `${fake.url}/pdf/${n}.pdf` }))] });
    }
    if (url.pathname === '/api/Invoice/add_list_invoice') {
      fake.emisiones.push(cuerpo);
      const f = cuerpo.facturas?.[0] || {};
      if (fake.modo === 'suscripcion') return json(403, { code: 'SUSCRIPCION', message: 'Su suscripción venció' });
      if (fake.modo === 'rechazo') return json(200, { success: false, message: 'Cliente sin correo válido', invoice_errors: [], invoice_list_success: [] });
      if (fake.emitidos.has(Number(f.numeroFactura))) return json(200, { success: false, message: 'duplicada', invoice_errors: [f.numeroFactura], invoice_list_success: [] });
      const control = `A-${String(++fake.sec).padStart(8, '0')}`;
      fake.emitidos.set(Number(f.numeroFactura), control);
      return json(200, { success: true, message: 'Facturas procesadas', invoice_errors: [],
        invoice_list_success: [{ invoice_number: f.numeroFactura, control_number: control, invoice_pdf: `${fake.url}/pdf/${f.numeroFactura}.pdf` }] });
    }
    return json(404, { message: 'ruta desconocida' });
  });
  fake.emisionesDe = (n) => fake.emisiones.filter((e) => Number(e.facturas?.[0]?.numeroFactura) === n).length;
  return escuchar(fake, srv);
}
