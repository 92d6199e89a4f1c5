// Notification channels and the delivery of fiscal documents by e-mail,
// against real SMTP servers (Debian's aiosmtpd on 127.0.0.1: one plain that
// refuses a chosen recipient, one offering STARTTLS with a self-signed
// certificate trusted through KOVRA2_CA_FILE and asking for a password), a
// webhook receiver and a scripted CG Imprenta Digital printer whose fiscal
// PDF the archive keeps.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { createHmac } from 'node:crypto';
import { startServer, sqlite, tempDir } from './harness.mjs';
import { entrarComo as entrar } from './crash.mjs';
import { cincoRenglones, sembrar } from './invoice-support.mjs';
import { certificado, startFakeCG } from './fakes/imprentas.mjs';
import { startSMTPSink, esperar, partes } from './fakes/smtp.mjs';
import { probarEntradasMalas, huellaBD } from './bad-input.mjs';

let srv, c, cg, plano, seguro, implicito, ajeno, gancho, puertoCerrado;
const recibidos = [];

function post(path, form = {}) {
  return c.fetch(path, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': c.cookies.get('kovra_csrf'), accept: 'application/json' },
    body: (form instanceof URLSearchParams ? form : new URLSearchParams(form)).toString(),
  });
}
// The answer with its HTTP status under "http".
async function postJSON(path, form) {
  const r = await post(path, form);
  return { http: r.status, ...(await r.json()) };
}
const fila = (sql) => sqlite(srv.dir, sql);
const correo = (extra = {}) => ({ kind: 'email', name: 'Correo plano', host: '127.0.0.1', port: String(plano.port), security: 'none', from_address: 'facturas@empresa.test', from_name: 'Facturación Ñandú', is_active: '1', cooldown_days: '3', ...extra });

before(async () => {
  const certs = certificado(tempDir('kovra2-notify-'), 'correo');
  plano = await startSMTPSink({ rechazar: ['rechazado@cliente.test'] });
  seguro = await startSMTPSink({ starttls: certs, usuario: 'buzon', clave: ' cl@ve con espacios ' });
  implicito = await startSMTPSink({ smtps: certs });
  // A server whose certificate no trusted authority signed.
  ajeno = await startSMTPSink({ starttls: certificado(tempDir('kovra2-notify-ajeno-'), 'ajeno') });
  cg = await startFakeCG(certs);
  gancho = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      recibidos.push({ headers: req.headers, body });
      if (req.url === '/falla') { res.writeHead(500); return res.end(); }
      if (req.url === '/rechazo') { res.writeHead(422); return res.end(' número inválido '); }
      res.writeHead(201);
      res.end(' recibido ' + 'x'.repeat(600));
    });
  });
  await new Promise((r) => gancho.listen(0, '127.0.0.1', r));
  // A port below the range the system hands out: no other test running
  // beside this one can be given it and listen on it.
  puertoCerrado = 1;
  srv = await startServer({ env: { KOVRA2_CA_FILE: certs.cert, KOVRA2_DI_CICLO_MS: '200', KOVRA2_DI_ESPERA_S: '0', KOVRA2_DI_LIMITE_MS: '20000' } });
  sembrar(srv.dir);
  c = await entrar(srv.url);
});
after(async () => { await srv?.stop(); await cg?.close(); plano?.close(); seguro?.close(); implicito?.close(); ajeno?.close(); gancho?.close(); });

test('channel settings: validation, normalisation and credentials that never come back', async () => {
  const casos = [
    [{ kind: 'fax' }, 'Elija el tipo de canal: correo, SMS, WhatsApp por pasarela o webhook.'],
    [{ name: '  ' }, 'Póngale un nombre al canal («Correo de cobranza», «SMS de la pasarela»): es como lo verá el usuario al elegir por dónde avisar.'],
    [{ host: '' }, 'Un canal de correo necesita servidor (host) y dirección del remitente.'],
    [{ kind: 'SMS', url: '' }, 'Un canal de sms necesita la URL a la que se entrega el mensaje.'],
  ];
  for (const [cambio, msg] of casos) assert.deepEqual(await postJSON('/settings/notify/save', correo(cambio)), { http: 400, error: msg });
  assert.equal(fila('SELECT COUNT(*) FROM notify_channel'), '0');

  let d = await postJSON('/settings/notify/save', correo({ security: 'SSL', port: 'abc', cooldown_days: '-2' }));
  assert.equal(d.msg, 'Canal guardado.');
  assert.equal(fila(`SELECT security || '|' || port || '|' || cooldown_days FROM notify_channel WHERE id = ${d.id}`), 'starttls|587|0');
  d = await postJSON('/settings/notify/save', correo({ id: String(d.id) }));
  assert.equal(fila(`SELECT security || '|' || port || '|' || cooldown_days FROM notify_channel WHERE id = ${d.id}`), `none|${plano.port}|3`);
  assert.deepEqual(await postJSON('/settings/notify/save', correo({ name: 'Correo plano ' })),
    { http: 400, error: 'Ya existe un canal con el nombre «Correo plano». Use otro nombre.' });
  const sms = await postJSON('/settings/notify/save', { kind: 'sms', name: 'SMS', url: `http://127.0.0.1:${gancho.address().port}/sms`, http_method: 'get ' });
  assert.equal(fila(`SELECT http_method FROM notify_channel WHERE id = ${sms.id}`), 'GET');
  // This server itself is no destination: a webhook to its own port would
  // hand the channel's token to the system's own routes.
  const propio = new URL(srv.url).port;
  for (const url of [`http://127.0.0.1:${propio}/api/v1/usuarios`, `http://localhost:${propio}/`])
    assert.deepEqual(await postJSON('/settings/notify/save', { kind: 'webhook', name: 'A mí mismo', url }),
      { http: 400, error: `La URL de entrega no es válida: la dirección "${url}" es este mismo servidor: un aviso no se entrega a las rutas del propio sistema.` });
  assert.equal(fila("SELECT COUNT(*) FROM notify_channel WHERE name = 'A mí mismo'"), '0');
  // One saved before the rule keeps its row and is shown with a notice.
  fila(`INSERT INTO notify_channel (kind, name, url, http_method, is_active, created_at, updated_at) VALUES ('webhook', 'Viejo propio', 'http://127.0.0.1:${propio}/x', 'POST', 1, '2026-01-01', '2026-01-01')`);
  const lista = await (await c.fetch('/settings/notify')).text();
  assert.match(lista, /Viejo propio[\s\S]*Esta URL apunta a este mismo servidor/);
  fila("DELETE FROM notify_channel WHERE name = 'Viejo propio'");

  // STARTTLS with a password: sealed at rest, never on the page, kept when
  // the field is left blank.
  const s = await postJSON('/settings/notify/save', correo({ name: 'Correo seguro', port: String(seguro.port), security: 'starttls', username: ' buzon ', password: ' cl@ve con espacios ' }));
  assert.equal(s.status, 1);
  const guardada = fila(`SELECT password FROM notify_channel WHERE id = ${s.id}`);
  assert.match(guardada, /^enc:v1:/);
  assert.equal(fila(`SELECT username FROM notify_channel WHERE id = ${s.id}`), 'buzon');
  const pagina = await (await c.fetch('/settings/notify')).text();
  assert.ok(pagina.includes('Correo seguro') && !pagina.includes('cl@ve') && !pagina.includes('enc:v1'));
  assert.ok(!fila("SELECT COALESCE(group_concat(new_value), '') FROM audit_log WHERE table_name = 'notify_channel'").includes('cl@ve'));
  await postJSON('/settings/notify/save', correo({ id: String(s.id), name: 'Correo seguro', port: String(seguro.port), security: 'starttls', username: '', password: '' }));
  assert.equal(fila(`SELECT password FROM notify_channel WHERE id = ${s.id}`), guardada);
  assert.equal(fila(`SELECT username FROM notify_channel WHERE id = ${s.id}`), 'buzon');

  // The test message goes out encrypted and authenticated.
  d = await postJSON('/settings/notify/test', { channel_id: String(s.id), to: 'Admin@Empresa.test' });
  assert.deepEqual(d, { http: 200, status: 1, msg: 'Prueba enviada a Admin@Empresa.test por «Correo seguro». Queda en Mensajes enviados.' });
  const m = seguro.mensajes().at(-1);
  assert.deepEqual([m.to, m.tls, m.auth, m.from], [['Admin@Empresa.test'], true, true, 'facturas@empresa.test']);
  const p = partes(m.data);
  assert.equal(p.cabeceras.subject, `=?UTF-8?B?${Buffer.from('Prueba de canal de avisos — Correo seguro').toString('base64')}?=`);
  assert.equal(p.cabeceras.from, `=?UTF-8?B?${Buffer.from('Facturación Ñandú').toString('base64')}?= <facturas@empresa.test>`);
  assert.match(p.texto, /^Este es un mensaje de prueba enviado desde Kovra a nombre de .+\.\r\n\r\nSi lo está leyendo, el canal «Correo seguro» quedó bien configurado/);
  assert.equal(fila("SELECT status || '|' || ref_type || '|' || ref_id || '|' || recipient FROM finance_message ORDER BY id DESC LIMIT 1"), 'enviado|prueba||Admin@Empresa.test');

  // A wrong password, a refused recipient, a server that is down: 502 with
  // the reason, and the log row says "error".
  const malo = await postJSON('/settings/notify/save', correo({ name: 'Clave mala', port: String(seguro.port), security: 'starttls', username: 'buzon', password: 'otra' }));
  d = await postJSON('/settings/notify/test', { channel_id: String(malo.id), to: 'a@b.test' });
  assert.equal(d.http, 502);
  assert.match(d.error, /^La prueba falló: autenticación SMTP rechazada: 535/);
  d = await postJSON('/settings/notify/test', { channel_id: '1', to: 'rechazado@cliente.test' });
  assert.deepEqual(d, { http: 502, error: 'La prueba falló: el servidor rechazó el destinatario rechazado@cliente.test: 550 5.1.1 buzon inexistente' });
  const caido = await postJSON('/settings/notify/save', correo({ name: 'Caído', port: String(puertoCerrado) }));
  d = await postJSON('/settings/notify/test', { channel_id: String(caido.id), to: 'a@b.test' });
  assert.equal(d.http, 502);
  assert.match(d.error, new RegExp(`^La prueba falló: no se pudo conectar con 127\\.0\\.0\\.1:${puertoCerrado}: `));
  assert.equal(fila(`SELECT status FROM finance_message WHERE channel_id = ${caido.id}`), 'error');
  assert.deepEqual(await postJSON('/settings/notify/test', { channel_id: '0', to: 'x' }), { http: 400, error: 'Indique el canal y a dónde mandar la prueba.' });
  assert.deepEqual(await postJSON('/settings/notify/test', { channel_id: '999', to: 'x' }), { http: 400, error: 'el canal 999 no existe' });

  // Deleting keeps the log.
  d = await postJSON(`/settings/notify/delete/${caido.id}`);
  assert.deepEqual(d, { http: 200, status: 1, msg: 'Canal eliminado. Los mensajes ya enviados se conservan en el historial.' });
  assert.equal(fila(`SELECT COUNT(*) FROM finance_message WHERE channel_id = ${caido.id}`), '1');
  assert.deepEqual(await postJSON('/settings/notify/delete/abc'), { http: 400, error: 'Canal inválido.' });
  for (const id of [malo.id, sms.id]) assert.equal((await postJSON(`/settings/notify/delete/${id}`)).status, 1);

  // The log screen, as JSON and as a page.
  const log = await (await c.fetch('/finance/mensajes', { headers: { 'content-type': 'application/json' } })).json();
  assert.equal(log.status, 1);
  assert.equal(log.mensajes[0].channel, 'Caído');
  assert.equal(log.mensajes.at(-1).provider_ref, '');
  assert.ok(!('body' in log.mensajes[0]));
  const html = await (await c.fetch('/finance/mensajes?scope=cxc')).text();
  assert.ok(html.includes('Todavía no se ha enviado ningún mensaje.'));
});

test('webhook test: event, bearer token, signature over the exact body, answer kept', async () => {
  const url = `http://127.0.0.1:${gancho.address().port}/hook`;
  const w = await postJSON('/settings/notify/save', { kind: 'webhook', name: 'Gancho', url, auth_header: 'authorization', auth_token: 'tok-1', sign_secret: 'firma' });
  const d = await postJSON('/settings/notify/test', { channel_id: String(w.id), to: 'sistema' });
  assert.equal(d.status, 1);
  const r = recibidos.at(-1);
  assert.equal(r.headers['x-kovra-event'], 'finance.prueba');
  assert.equal(r.headers['user-agent'], 'Kovra-notify/1');
  assert.equal(r.headers.authorization, 'Bearer tok-1');
  assert.equal(r.headers['x-kovra-signature'], 'sha256=' + createHmac('sha256', 'firma').update(r.body).digest('hex'));
  assert.deepEqual(Object.keys(JSON.parse(r.body)), ['body', 'channel', 'recipient', 'subject', 'test']);
  assert.ok(r.body.includes('\\u00ab') === false && r.body.includes('«'));
  // At most 400 bytes of the answer, trimmed.
  const ref = fila(`SELECT provider_ref FROM finance_message WHERE channel_id = ${w.id}`);
  assert.equal(ref, ('recibido ' + 'x'.repeat(600)).slice(0, 399));
  assert.equal((await postJSON(`/settings/notify/delete/${w.id}`)).status, 1);

  // A receiver that refuses: its status and words, or its status line.
  const base = `http://127.0.0.1:${gancho.address().port}`;
  const f = await postJSON('/settings/notify/save', { kind: 'wapp', name: 'WA', url: `${base}/falla` });
  let e = await postJSON('/settings/notify/test', { channel_id: String(f.id), to: '0414' });
  assert.deepEqual(e, { http: 502, error: 'La prueba falló: el destino respondió 500: 500 Internal Server Error' });
  assert.equal(recibidos.at(-1).headers['x-kovra-event'], 'wapp.message');
  assert.match(JSON.parse(recibidos.at(-1).body).message, /^\*Prueba de canal de avisos — WA\*\n\nEste es un mensaje/);
  await postJSON('/settings/notify/save', { id: String(f.id), kind: 'wapp', name: 'WA', url: `${base}/rechazo` });
  e = await postJSON('/settings/notify/test', { channel_id: String(f.id), to: '0416' });
  assert.deepEqual(e, { http: 502, error: 'La prueba falló: el destino respondió 422: número inválido' });
  // A kind written outside the screen shows as Webhook and is not sent.
  fila(`UPDATE notify_channel SET kind = 'Email' WHERE id = ${f.id}`);
  e = await postJSON('/settings/notify/test', { channel_id: String(f.id), to: 'a@b.test' });
  assert.deepEqual(e, { http: 502, error: 'La prueba falló: el canal no tiene URL de entrega configurada' });
  assert.match(await (await c.fetch('/settings/notify')).text(), /<td>WA<\/td>\s*<td><span class="label label-default">Webhook<\/span>/);
  assert.equal((await postJSON(`/settings/notify/delete/${f.id}`)).status, 1);
});

test('implicit TLS: verified against the configured authority; a plain server is not spoken to in clear', async () => {
  const t = await postJSON('/settings/notify/save', correo({ name: 'Correo TLS', port: String(implicito.port), security: 'tls' }));
  const d = await postJSON('/settings/notify/test', { channel_id: String(t.id), to: 'tls@empresa.test' });
  assert.equal(d.status, 1, JSON.stringify(d));
  // The server speaks only TLS: a delivered message went encrypted.
  assert.deepEqual(implicito.mensajes().at(-1).to, ['tls@empresa.test']);
  await postJSON('/settings/notify/save', correo({ id: String(t.id), name: 'Correo TLS', port: String(plano.port), security: 'tls' }));
  const e = await postJSON('/settings/notify/test', { channel_id: String(t.id), to: 'otro@empresa.test' });
  assert.equal(e.http, 502);
  assert.match(e.error, new RegExp(`^La prueba falló: no se pudo abrir la conexión cifrada con 127\\.0\\.0\\.1:${plano.port}: `));
  assert.equal(plano.mensajes().length, 0);
  assert.equal((await postJSON(`/settings/notify/delete/${t.id}`)).status, 1);
  // STARTTLS to a certificate that does not verify: nothing is sent.
  const a = await postJSON('/settings/notify/save', correo({ name: 'Ajeno', port: String(ajeno.port), security: 'starttls' }));
  const f = await postJSON('/settings/notify/test', { channel_id: String(a.id), to: 'x@empresa.test' });
  assert.equal(f.http, 502);
  assert.match(f.error, /^La prueba falló: STARTTLS rechazado por 127\.0\.0\.1: /);
  assert.equal(ajeno.mensajes().length, 0);
  assert.equal((await postJSON(`/settings/notify/delete/${a.id}`)).status, 1);
});

let nota = 0;
async function facturar() {
  const r = await post('/invoice/save', cincoRenglones({ nota: `n-${++nota}` }));
  const d = await r.json();
  assert.equal(r.status, 200, JSON.stringify(d));
  return d.invoice_id;
}
const estadoDoc = (n) => fila(`SELECT status || '|' || COALESCE(error_message, '') FROM digital_invoice_log WHERE invoice_id = ${n}`);
const mensajeDe = (n) => fila(`SELECT status || '|' || recipient || '|' || COALESCE(error, '') FROM finance_message WHERE ref_type = 'invoice' AND ref_id = '${n}'`);
// The message of invoice n once its attempt has ended.
const terminado = (n) => { const x = mensajeDe(n); return x && !x.startsWith('enviando') && x; };
const correosA = (dir, n) => plano.mensajes().filter((m) => m.to.includes(dir) && partes(m.data).asunto.startsWith(`Factura N° ${n} — `));

test('delivery: settings, the fiscal PDF attached, refused recipient, server down, same-day key', async () => {
  const canal = fila("SELECT id FROM notify_channel WHERE name = 'Correo plano'");
  const seguroID = fila("SELECT id FROM notify_channel WHERE name = 'Correo seguro'");
  const apagado = await postJSON('/settings/notify/save', correo({ name: 'Apagado', is_active: '0' }));
  const sms = await postJSON('/settings/notify/save', { kind: 'sms', name: 'Mensajitos', url: 'https://127.0.0.1:9/sms' });
  const guardar = (form) => postJSON('/settings/digital-invoice/delivery/save', form);
  assert.deepEqual(await guardar({ enabled: '1', channel_id: '0' }), { http: 400, error: 'Elija el canal de correo por el que se entregarán las facturas.' });
  assert.deepEqual(await guardar({ enabled: '1', channel_id: String(sms.id) }), { http: 400, error: 'el canal «Mensajitos» no es de correo: la entrega de facturas sale por correo' });
  assert.deepEqual(await guardar({ enabled: '1', channel_id: String(apagado.id) }), { http: 400, error: 'el canal «Apagado» está apagado' });
  assert.deepEqual(await guardar({ enabled: '1', channel_id: '777' }), { http: 400, error: 'el canal 777 no existe' });
  assert.equal(fila("SELECT COUNT(*) FROM fiscal_setting WHERE key LIKE 'invoice_delivery%'"), '0');
  assert.deepEqual(await guardar({ enabled: '1', channel_id: canal }), { http: 200, status: 1, msg: 'Las facturas emitidas se entregarán a su cliente por «Correo plano».' });
  assert.deepEqual(await guardar({ enabled: 'si', channel_id: seguroID }), { http: 200, status: 1, msg: 'La entrega automática de facturas quedó desactivada.' });
  assert.equal(fila("SELECT value FROM fiscal_setting WHERE key = 'invoice_delivery_channel'"), canal);
  assert.equal((await guardar({ enabled: '1', channel_id: canal })).status, 1);
  const pagina = await (await c.fetch('/settings/digital-invoice')).text();
  assert.match(pagina, new RegExp(`<option value="${canal}" selected>Correo plano</option>`));
  assert.ok(!pagina.includes('>Apagado<') && !pagina.includes('>Mensajitos<'));
  fila("UPDATE notify_channel SET cooldown_days = 0 WHERE name = 'Correo plano'");

  // The printer: CG Imprenta Digital, whose PDF link the archive downloads.
  let r = await post('/settings/digital-invoice/save', { provider_code: 'cgimprenta', base_url: cg.url, user_name: cg.usuario, user_password: cg.clave, numero_serie: 'A' });
  assert.equal(r.status, 200, await r.text());
  r = await post('/settings/digital-invoice/activate', { provider_code: 'cgimprenta' });
  assert.equal(r.status, 200, await r.text());

  // Delivered: the customer's recorded address, the links, the PDF attached.
  fila("UPDATE customer_information SET customer_email = '', email_address = ' ana@cliente.test ', customer_address = 'Av. Principal 1, Caracas', customer_mobile = '0414-1234567' WHERE customer_id = 7");
  const n1 = await facturar();
  const [m] = await esperar(() => { const x = correosA('ana@cliente.test', n1); return x.length && x; }, 'correo entregado');
  const p = partes(m.data);
  assert.equal(m.from, 'facturas@empresa.test');
  assert.match(p.cabeceras['content-type'], /^multipart\/mixed; boundary="/);
  assert.equal(p.adjuntos.length, 1);
  assert.equal(p.adjuntos[0].nombre, `factura-${n1}.pdf`);
  assert.equal(p.adjuntos[0].tipo, 'application/pdf');
  assert.equal(p.adjuntos[0].contenido.toString(), `%PDF-1.7 factura CG ${n1}`);
  assert.match(p.texto, new RegExp(`^Estimado Ana Pérez:\\r\\n\\r\\nSu factura N° ${n1} ya fue emitida por `));
  assert.ok(p.texto.includes(`Documento fiscal (PDF): ${cg.url}/pdf/${n1}.pdf\r\n`));
  assert.ok(p.texto.includes('Total: Bs. 638,00\r\nIVA: Bs. 88,00\r\n'));
  assert.equal(await esperar(() => terminado(n1), 'intento cerrado'), 'enviado|ana@cliente.test|');
  assert.equal(fila(`SELECT created_by FROM finance_message WHERE ref_id = '${n1}'`), '');
  assert.equal(estadoDoc(n1), 'sent|');
  await esperar(() => fila(`SELECT COUNT(*) FROM audit_log WHERE action = 'send' AND table_name = 'invoice' AND record_id = '${n1}'`) === '1', 'entrada de auditoría');

  // A refused recipient and a server that is down: nothing delivered, the
  // fiscal document stays emitted, the message log keeps the reason.
  fila("UPDATE customer_information SET customer_email = 'rechazado@cliente.test' WHERE customer_id = 7");
  const n2 = await facturar();
  await esperar(() => terminado(n2), 'intento rechazado');
  assert.equal(mensajeDe(n2), 'error|rechazado@cliente.test|el servidor rechazó el destinatario rechazado@cliente.test: 550 5.1.1 buzon inexistente');
  assert.equal(estadoDoc(n2), 'sent|');
  fila(`UPDATE notify_channel SET port = ${puertoCerrado} WHERE name = 'Correo plano'`);
  fila("UPDATE customer_information SET customer_email = 'ana@cliente.test' WHERE customer_id = 7");
  const n3 = await facturar();
  await esperar(() => terminado(n3), 'intento sin servidor');
  assert.match(mensajeDe(n3), new RegExp(`^error\\|ana@cliente\\.test\\|no se pudo conectar con 127\\.0\\.0\\.1:${puertoCerrado}: `));
  assert.equal(estadoDoc(n3), 'sent|');
  fila(`UPDATE notify_channel SET port = ${plano.port} WHERE name = 'Correo plano'`);

  // The same invoice delivered again on the same day (the printer confirms
  // it once more): the key stops it, even with no cooldown.
  fila(`UPDATE digital_invoice_log SET status = 'pending', por_conciliar = 1 WHERE invoice_id = ${n1}`);
  const n4 = await facturar();
  await esperar(() => correosA('ana@cliente.test', n4).length, 'factura posterior entregada');
  assert.equal(estadoDoc(n1), 'sent|');
  assert.equal(correosA('ana@cliente.test', n1).length, 1);
  assert.equal(fila(`SELECT COUNT(*) FROM finance_message WHERE ref_type = 'invoice' AND ref_id = '${n1}'`), '1');

  // Switched off: nothing is sent.
  assert.equal((await guardar({ enabled: '0' })).status, 1);
  const n5 = await facturar();
  await esperar(() => estadoDoc(n5)?.startsWith('sent'), 'emitida sin entrega');
  const n6 = await facturar();
  // The runner is done with both once the later one is archived.
  await esperar(() => fila(`SELECT COALESCE(pdf_path, '') FROM digital_invoice_log WHERE invoice_id = ${n6}`), 'la siguiente archivada');
  assert.equal(mensajeDe(n5), '');
});

test('bad input to the channel and delivery routes changes nothing', async () => {
  await probarEntradasMalas(c, srv.dir, {
    ruta: '/settings/notify/save', forma: 'form',
    valido: { kind: 'email', name: 'Nuevo', host: '127.0.0.1', from_address: 'a@b.test' },
    opcionales: { id: '', username: 'u', password: 'p', notes: 'n', url: 'https://x.test/' },
  });
  await probarEntradasMalas(c, srv.dir, {
    ruta: '/settings/notify/test', forma: 'form',
    valido: { channel_id: '99', to: 'a@b.test' }, numericos: ['channel_id'],
  });
  // The delivery switch: any body without "enabled" = "1" is a valid
  // switch-off, so the table is the bad channel values with it on.
  const antes = huellaBD(srv.dir);
  for (const channel_id of ['abc', '1e400', '9999999999999999999999999', '-3', 'x'.repeat(1 << 20)]) {
    const r = await post('/settings/digital-invoice/delivery/save', { enabled: '1', channel_id });
    assert.ok(r.status >= 400 && r.status < 500, `${channel_id.slice(0, 20)}: ${r.status}`);
    const t = await r.text();
    let msg = t;
    try { msg = JSON.parse(t).error; } catch { /* plain text */ }
    assert.match(msg, /[a-záéíóúñ]{3}/);
  }
  assert.equal(huellaBD(srv.dir), antes);
});

test('a stored secret follows its whole destination; outbound addresses are checked at save', async () => {
  const base = `http://127.0.0.1:${gancho.address().port}`;
  // Schemes and addresses no message may go to.
  for (const url of ['file:///etc/passwd', 'gopher://127.0.0.1:70/_x', 'http://169.254.169.254/latest/meta-data/',
    'https://169.254.169.254/', 'https://[fe80::1]/x', 'https://metadata.google.internal/', 'https://2852039166/',
    'http://ganchos.test/x']) {
    const d = await postJSON('/settings/notify/save', { kind: 'webhook', name: 'Malo', url });
    assert.equal(d.http, 400, url);
    assert.match(d.error, /^La URL de entrega no es válida: /, url);
  }
  const smtpMalo = await postJSON('/settings/notify/save', correo({ name: 'Metadatos', host: '169.254.169.254' }));
  assert.equal(smtpMalo.http, 400);
  assert.match(smtpMalo.error, /^El servidor SMTP no es válido: /);
  assert.equal(fila("SELECT COUNT(*) FROM notify_channel WHERE name IN ('Malo', 'Metadatos')"), '0');

  // Webhooks and gateways: a token left blank goes nowhere but the URL it
  // was typed for (path, port and scheme included).
  for (const kind of ['webhook', 'sms']) {
    const nombre = `Atado ${kind}`;
    const url = `${base}/hook`;
    const w = await postJSON('/settings/notify/save', { kind, name: nombre, url, auth_header: 'authorization', auth_token: 'tok-atado', sign_secret: 'firma-atada' });
    assert.equal(w.status, 1);
    const antes = fila(`SELECT auth_token || '|' || sign_secret FROM notify_channel WHERE id = ${w.id}`);
    for (const otra of [`${base}/otro-camino`, `http://127.0.0.1:${puertoCerrado}/hook`, `http://localhost:${gancho.address().port}/hook`]) {
      const d = await postJSON('/settings/notify/save', { id: String(w.id), kind, name: nombre, url: otra, auth_header: 'authorization' });
      assert.equal(d.http, 400, otra);
      assert.match(d.error, /guardada pertenece al destino anterior .*vuelva a escribirla/, otra);
      assert.equal(fila(`SELECT url || '|' || auth_token || '|' || sign_secret FROM notify_channel WHERE id = ${w.id}`), `${url}|${antes}`);
    }
    // The same destination keeps both; typed again, the new one is bound to the new URL.
    assert.equal((await postJSON('/settings/notify/save', { id: String(w.id), kind, name: nombre, url, auth_header: 'authorization' })).status, 1);
    let e = await postJSON('/settings/notify/test', { channel_id: String(w.id), to: '0414' });
    assert.equal(e.status, 1);
    assert.equal(recibidos.at(-1).headers.authorization, 'Bearer tok-atado');
    const nueva = `${base}/otro-camino`;
    assert.equal((await postJSON('/settings/notify/save', { id: String(w.id), kind, name: nombre, url: nueva, auth_header: 'authorization', auth_token: 'tok-nuevo', sign_secret: 'firma-nueva' })).status, 1);
    e = await postJSON('/settings/notify/test', { channel_id: String(w.id), to: '0414' });
    assert.equal(e.status, 1);
    assert.equal(recibidos.at(-1).headers.authorization, 'Bearer tok-nuevo');
    // Two tests within the same second are two sends.
    const [a, b] = await Promise.all([1, 2].map(() => postJSON('/settings/notify/test', { channel_id: String(w.id), to: '0414' })));
    assert.deepEqual([a.http, b.http], [200, 200]);
    assert.equal((await postJSON(`/settings/notify/delete/${w.id}`)).status, 1);
  }

  // E-mail: the password follows the server and its port.
  const s = await postJSON('/settings/notify/save', correo({ name: 'Correo atado', port: String(seguro.port), security: 'starttls', username: 'buzon', password: ' cl@ve con espacios ' }));
  const guardada = fila(`SELECT password FROM notify_channel WHERE id = ${s.id}`);
  for (const cambio of [{ port: String(plano.port) }, { host: 'localhost' }]) {
    const d = await postJSON('/settings/notify/save', correo({ id: String(s.id), name: 'Correo atado', port: String(seguro.port), security: 'starttls', username: '', password: '', ...cambio }));
    assert.equal(d.http, 400, JSON.stringify(cambio));
    assert.match(d.error, /^La clave guardada pertenece al destino anterior/);
  }
  assert.equal(fila(`SELECT password || '|' || port FROM notify_channel WHERE id = ${s.id}`), `${guardada}|${seguro.port}`);
  assert.equal((await postJSON('/settings/notify/test', { channel_id: String(s.id), to: 'a@b.test' })).status, 1);
  assert.equal((await postJSON(`/settings/notify/delete/${s.id}`)).status, 1);
});
