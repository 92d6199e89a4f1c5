// Remarketing campaigns against a real SMTP server (Debian's aiosmtpd on
// 127.0.0.1) and a WhatsApp gateway written here: a segment of 1,000
// contacts (a launch reaches the first 500 by name), two launches at once
// send once, a server killed mid-dispatch and started again finishes the
// same run — only the one message in flight at the kill may go out twice —
// and the campaign's log of recipients matches what the sink received. Then
// the gateway's payload, a deactivated channel, and the bad-input table of
// the three saves.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startServer, sqlite, freePort } from './harness.mjs';
import { entrarComo, enviar } from './crash.mjs';
import { startSMTPSink, esperar, partes } from './fakes/smtp.mjs';
import { probarEntradasMalas } from './bad-input.mjs';

let srv, c, sumidero, pasarela, canalCorreo;
const recibidosPasarela = [];
const fila = (sql) => sqlite(srv.dir, sql);
async function post(path, form = {}) {
  const r = await enviar(c, { path, form });
  return { http: r.status, ...(await r.json()) };
}

before(async () => {
  sumidero = await startSMTPSink();
  const puerto = await freePort();
  pasarela = http.createServer((req, res) => {
    let cuerpo = '';
    req.on('data', (d) => (cuerpo += d));
    req.on('end', () => {
      recibidosPasarela.push({ evento: req.headers['x-kovra-event'], cuerpo: JSON.parse(cuerpo) });
      res.writeHead(200, { 'content-type': 'text/plain' });
      res.end(`  ref-${recibidosPasarela.length}  `);
    });
  }).listen(puerto, '127.0.0.1');
  pasarela.puerto = puerto;
  srv = await startServer();
  c = await entrarComo(srv.url);
  const canal = await post('/settings/notify/save', { kind: 'email', name: 'Correo campañas', host: '127.0.0.1', port: String(sumidero.port), security: 'none', from_address: 'ventas@empresa.test', is_active: '1', cooldown_days: '0' });
  assert.equal(canal.http, 200, JSON.stringify(canal));
  canalCorreo = fila("SELECT id FROM notify_channel WHERE name = 'Correo campañas'");
  // 1,000 contacts, c0000 … c0999, each with its own address.
  const valores = Array.from({ length: 1000 }, (_, i) => {
    const n = String(i).padStart(4, '0');
    return `('Contacto ${n}', 'c${n}@clientes.test', '0414${n}', 'Empresa ${n}', 1, '2026-01-01 00:00:00')`;
  }).join(',');
  fila(`INSERT INTO crm_contact (full_name, email, phone, company_name, status, created_at) VALUES ${valores}`);
});
after(async () => {
  await srv?.stop();
  sumidero?.close();
  pasarela?.close();
});

async function campana(nombre, canal = canalCorreo) {
  const t = await post('/crm/remarketing/template/save', { name: `Plantilla ${nombre}`, subject: `${nombre}: hola %nombre%`, body: 'Estimado %nombre% de %empresa%, tenemos novedades.' });
  const s = await post('/crm/remarketing/segment/save', { name: `Todos ${nombre}`, rule_type: 'contact_all', rule_days: '0' });
  const camp = await post('/crm/remarketing/campaign/save', { name: nombre, segment_id: String(s.id), template_id: String(t.id), channel_id: String(canal) });
  assert.deepEqual([camp.http, camp.msg, camp.redirect], [200, 'Campaña guardada', '/crm/remarketing/campaigns']);
  return camp.id;
}
const lanzar = (id) => post(`/crm/remarketing/campaign/launch/${id}`);
// What the sink received for one campaign: recipient → number of messages.
function recibidos(prefijo) {
  const cuenta = new Map();
  for (const m of sumidero.mensajes()) {
    const p = partes(m.data);
    if (!p.asunto.startsWith(prefijo + ':')) continue;
    for (const to of m.to) cuenta.set(to, (cuenta.get(to) || 0) + 1);
  }
  return cuenta;
}
const esperados = Array.from({ length: 500 }, (_, i) => `c${String(i).padStart(4, '0')}@clientes.test`);

test('dos lanzamientos a la vez envían una sola vez a los primeros 500 contactos', async () => {
  const id = await campana('Doble');
  const [a, b] = await Promise.all([lanzar(id), lanzar(id)]);
  const [ok, rechazo] = a.http === 200 ? [a, b] : [b, a];
  assert.equal(ok.http, 200, JSON.stringify(a) + JSON.stringify(b));
  assert.equal(ok.redirect, `/crm/remarketing/campaign/view/${id}`);
  assert.deepEqual(rechazo, { http: 409, error: 'No se pudo lanzar la campaña: la campaña ya se está enviando' });
  const llegados = recibidos('Doble');
  assert.deepEqual([...llegados.keys()].sort(), esperados);
  assert.deepEqual([...new Set(llegados.values())], [1], 'cada mensaje una sola vez');
  assert.equal(fila(`SELECT status || '|' || total_recipients || '|' || sent_count || '|' || error_count FROM crm_remarketing_campaign WHERE id = ${id}`), '2|500|500|0');
  // The log is what the sink got.
  const log = fila(`SELECT GROUP_CONCAT(recipient, ',') FROM (SELECT recipient FROM crm_remarketing_recipient WHERE campaign_id = ${id} AND status = 'enviado' ORDER BY recipient)`);
  assert.equal(log, esperados.join(','));
  const una = sumidero.mensajes().map((m) => partes(m.data)).find((p) => p.asunto === 'Doble: hola Contacto 0007');
  assert.match(una.texto, /Estimado Contacto 0007 de Empresa 0007, tenemos novedades\./);
});

test('un servidor que cae a mitad del envío termina la misma corrida al relanzarla', async () => {
  const id = await campana('Caida');
  const enCurso = lanzar(id).catch(() => null);
  await esperar(() => Number(fila(`SELECT COUNT(*) FROM crm_remarketing_recipient WHERE campaign_id = ${id} AND status = 'enviado'`)) >= 100, 'cien enviados');
  await srv.stop('SIGKILL', { keepDir: true });
  await enCurso;
  const enVuelo = fila(`SELECT GROUP_CONCAT(recipient, ',') FROM crm_remarketing_recipient WHERE campaign_id = ${id} AND status = 'enviando'`).split(',').filter(Boolean);
  assert.ok(enVuelo.length <= 1, `a lo sumo uno en vuelo: ${enVuelo}`);
  const antes = Number(fila(`SELECT COUNT(*) FROM crm_remarketing_recipient WHERE campaign_id = ${id} AND status = 'enviado'`));
  assert.ok(antes < 500, 'cayó antes de terminar');
  srv = await startServer({ dir: srv.dir });
  c = await entrarComo(srv.url);
  // The campaign shows as interrupted, and the launch resumes it.
  assert.match(await (await c.fetch('/crm/remarketing/campaigns')).text(), /interrumpida/);
  const r = await lanzar(id);
  assert.equal(r.http, 200, JSON.stringify(r));
  const llegados = recibidos('Caida');
  assert.deepEqual([...llegados.keys()].sort(), esperados, 'todos recibieron');
  const dobles = [...llegados].filter(([, n]) => n > 1).map(([to]) => to);
  assert.ok(dobles.every((d) => enVuelo.includes(d)), `solo el mensaje en vuelo puede repetirse: ${dobles}`);
  assert.equal(fila(`SELECT status || '|' || total_recipients || '|' || sent_count || '|' || error_count || '|' || launch_run FROM crm_remarketing_campaign WHERE id = ${id}`), '2|500|500|0|1');
  assert.equal(fila(`SELECT COUNT(*) || '/' || COUNT(DISTINCT contact_id) FROM crm_remarketing_recipient WHERE campaign_id = ${id}`), '500/500');
  const log = fila(`SELECT GROUP_CONCAT(recipient, ',') FROM (SELECT recipient FROM crm_remarketing_recipient WHERE campaign_id = ${id} AND status = 'enviado' ORDER BY recipient)`);
  assert.equal(log, [...llegados.keys()].sort().join(','));
});

test('WhatsApp por la pasarela, un canal desactivado y la cancelación', async () => {
  const canal = await post('/settings/notify/save', { kind: 'wapp', name: 'WhatsApp', url: `http://127.0.0.1:${pasarela.puerto}/wapp`, is_active: '1', cooldown_days: '0' });
  assert.equal(canal.http, 200, JSON.stringify(canal));
  const wapp = fila("SELECT id FROM notify_channel WHERE name = 'WhatsApp'");
  // A small segment: the contacts of one company.
  fila("UPDATE crm_contact SET status = 0 WHERE full_name <> 'Contacto 0042'");
  const id = await campana('Wapp', wapp);
  const r = await lanzar(id);
  assert.equal(r.http, 200, JSON.stringify(r));
  assert.deepEqual(recibidosPasarela, [{ evento: 'wapp.message', cuerpo: { message: '*Wapp: hola Contacto 0042*\n\nEstimado Contacto 0042 de Empresa 0042, tenemos novedades.', subject: 'Wapp: hola Contacto 0042', to: '04140042' } }]);
  assert.equal(fila(`SELECT provider_ref FROM crm_remarketing_recipient WHERE campaign_id = ${id}`), 'ref-1');

  fila(`UPDATE notify_channel SET is_active = 0 WHERE id = ${wapp}`);
  const otra = await campana('Apagado', wapp);
  assert.deepEqual(await lanzar(otra), { http: 400, error: `No se pudo lanzar la campaña: el canal ${wapp} está desactivado` });
  assert.equal(fila(`SELECT status FROM crm_remarketing_campaign WHERE id = ${otra}`), '0');
  assert.equal(recibidosPasarela.length, 1);
  assert.deepEqual(await post(`/crm/remarketing/campaign/cancel/${otra}`), { http: 200, status: 1, msg: 'Campaña cancelada' });
  assert.equal(fila(`SELECT status FROM crm_remarketing_campaign WHERE id = ${otra}`), '3');
  for (const p of ['/crm/remarketing', '/crm/remarketing/campaigns', '/crm/remarketing/segments', '/crm/remarketing/templates',
    '/crm/remarketing/campaign/add', `/crm/remarketing/campaign/edit/${otra}`, `/crm/remarketing/campaign/view/${id}`, '/crm/remarketing/template/add']) {
    assert.equal((await c.fetch(p)).status, 200, p);
  }
  const nf = await c.fetch('/crm/remarketing/campaign/edit/abc');
  assert.deepEqual([nf.status, (await nf.text()).trim()], [404, 'Campaña no encontrada']);
  fila("UPDATE crm_contact SET status = 1");
});

test('entradas malas de los guardados del remarketing', async () => {
  await probarEntradasMalas(c, srv.dir, {
    ruta: '/crm/remarketing/segment/save', forma: 'form', valido: { name: 'Seg' },
    opcionales: { id: '', description: '', rule_type: 'contact_all', rule_days: '30' },
  });
  await probarEntradasMalas(c, srv.dir, {
    ruta: '/crm/remarketing/template/save', forma: 'form', valido: { name: 'Tpl', body: 'Hola' },
    opcionales: { id: '', subject: '' },
  });
  await probarEntradasMalas(c, srv.dir, {
    ruta: '/crm/remarketing/campaign/save', forma: 'form', valido: { name: 'Camp', segment_id: '1', template_id: '1', channel_id: canalCorreo },
    opcionales: { id: '' }, numericos: ['segment_id', 'template_id', 'channel_id'],
  });
});
