// The AI model gateway against a fake gateway and a fake pair of DNS-over-
// HTTPS resolvers, all on 127.0.0.1: the settings page and its sealed key,
// the DNS guard that refuses before any byte of business data leaves, the
// chat call with tool calls and each of its faults, and one usage row per
// call. The calls go through the test executable's /prueba/ia/chat, which
// meters them as the real callers do.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync, rmSync } from 'node:fs';
import { lookup } from 'node:dns/promises';
import { dirname, join, resolve } from 'node:path';
import { BIN, startServer, sqlite, tempDir } from './harness.mjs';
import { entrarComo, enviar } from './crash.mjs';
import { probarEntradasMalas } from './bad-input.mjs';
import { certificadoLocal, startFakeGateway, startFakeDoH } from './fakes/pasarela_ia.mjs';

const PRUEBA = resolve(dirname(BIN), 'kovra2-prueba');
let srv, c, gw, cf, gg, certs, dirCerts;
const fila = (sql) => sqlite(srv.dir, sql);
// The gateway by its name, so the DNS guard has a name to check.
const entorno = (url) => ({
  KOVRA2_CA_FILE: certs.cert, KOVRA2_AI_URL: url ?? gw.urlPorNombre,
  KOVRA2_DOH_CLOUDFLARE: cf.plantilla, KOVRA2_DOH_GOOGLE: gg.plantilla,
});

async function guardar(api_key) {
  const r = await enviar(c, { path: '/ai/settings/save', form: { api_key } });
  return { http: r.status, ...(await r.json()) };
}
async function chat(cuerpo) {
  const r = await enviar(c, { path: '/prueba/ia/chat', json: cuerpo });
  return { http: r.status, ...(await r.json()) };
}
const usos = () => Number(fila('SELECT COUNT(*) FROM ai_usage'));

before(async () => {
  dirCerts = tempDir('kovra2-ia-');
  certs = certificadoLocal(dirCerts);
  gw = await startFakeGateway(certs);
  cf = await startFakeDoH(certs, 'cloudflare');
  gg = await startFakeDoH(certs, 'google');
  srv = await startServer({ bin: PRUEBA, env: entorno() });
  c = await entrarComo(srv.url);
});
after(async () => {
  await srv?.stop(); await gw?.close(); await cf?.close(); await gg?.close();
  if (dirCerts) rmSync(dirCerts, { recursive: true, force: true });
});

test('settings: no key yet, refusals, and a key that is sealed and never shown', async () => {
  let pagina = await (await c.fetch('/ai/settings')).text();
  assert.match(pagina, /Configuración IA/);
  assert.match(pagina, /todavía no tiene API key/);
  assert.match(pagina, /API Key de Pralune/);
  assert.ok(!pagina.includes(String(gw.port)), 'the gateway address never reaches the page');
  assert.deepEqual(await chat({ messages: [{ role: 'user', content: 'hola' }] }),
    { http: 400, status: 'error', message: 'No hay API key de Pralune configurada. Vaya a Configuración IA y guarde la clave de su plan.' });

  assert.deepEqual(await guardar('   '), { http: 400, status: 'error', message: 'La API key es obligatoria' });
  assert.equal(fila('SELECT COUNT(*) FROM ai_providers'), '0');
  assert.deepEqual(await guardar(' sk-prueba-texto '), { http: 200, status: 'success', msg: 'Clave guardada', redirect: '/ai/settings' });
  assert.equal(fila("SELECT COUNT(*) FROM ai_providers WHERE vendor = 'pralune' AND is_active = 1 AND api_key LIKE 'enc:v1:%'"), '1');

  pagina = await (await c.fetch('/ai/settings')).text();
  assert.match(pagina, /está habilitado/);
  assert.match(pagina, /PRALUNE/);
  assert.ok(!pagina.includes('sk-prueba'), 'the key is never shown');
  await probarEntradasMalas(c, srv.dir, { ruta: '/ai/settings/save', forma: 'form', valido: { api_key: 'sk-prueba-otra' } });
});

test('the DNS guard refuses a redirected or unverifiable gateway name before sending anything', async () => {
  await guardar('sk-prueba-texto');
  const antes = usos();
  // The guard names the addresses this machine gives "localhost" (127.0.0.1
  // alone, or with ::1 as Debian's hosts file has it), sorted as one set.
  const local = [...new Set((await lookup('localhost', { all: true })).map((a) => a.address))].sort().join(', ');
  const casos = [
    ['desacuerdo', 'desacuerdo', `validación de seguridad fallida para "localhost": la resolución local (IP ${local}) no aparece en las respuestas de Cloudflare ni de Google (IP 10.9.9.9). Posible interceptación de DNS o proxy de inspección en la red. Se corta la conexión con el proveedor de IA para no exponer los datos del negocio. Si estás en una red corporativa con proxy, configura KOVRA_AI_DNS_GUARD=off y avisa al administrador.`],
    ['falla', 'acuerdo', 'validación de DNS no disponible para "localhost": no se pudo resolver "localhost" por DNS-over-HTTPS: cloudflare: HTTP 500'],
    ['acuerdo', 'nxdomain', 'validación de DNS no disponible para "localhost": no se pudo resolver "localhost" por DNS-over-HTTPS: google: DNS status 3'],
  ];
  for (const [a, b, mensaje] of casos) {
    cf.modo = a; gg.modo = b;
    const r = await chat({ messages: [{ role: 'user', content: 'Ventas de ACME: 1.234,56' }] });
    assert.deepEqual(r, { http: 502, status: 'error', message: mensaje }, `${a}/${b}`);
  }
  assert.equal(gw.pedidos.length, 0, 'the gateway received nothing');
  assert.equal(usos() - antes, 3, 'every refused call is metered');
  assert.equal(fila('SELECT COUNT(*) FROM ai_usage WHERE ok = 0 AND requests = 1 AND source = \'agente\''), String(usos()));

  // Both resolvers agree with this machine: the call goes out, on A records.
  cf.modo = 'acuerdo'; gg.modo = 'acuerdo';
  cf.consultas.length = 0;
  const r = await chat({ messages: [{ role: 'user', content: 'hola' }] });
  assert.equal(r.text, 'Ventas al día.');
  assert.equal(gw.pedidos.length, 1);
  assert.deepEqual(cf.consultas, [{ name: 'localhost', type: 'A', accept: 'application/dns-json' }]);
  // A verified name is not asked again for ten minutes, even if the network changes.
  cf.modo = 'desacuerdo';
  assert.equal((await chat({ messages: [{ role: 'user', content: 'otra' }] })).text, 'Ventas al día.');
  assert.equal(cf.consultas.length, 1);
  cf.modo = 'acuerdo';
});

test('chat calls: tool calls round-trip, the budget grows for a thinking model, every fault gives its message', async () => {
  const herramientas = JSON.stringify([{ type: 'function', function: { name: 'sales.summary', parameters: { type: 'object' } } }]);
  await guardar('sk-prueba-herramientas');
  gw.pedidos.length = 0;
  const antes = usos();
  const primera = await chat({ messages: [{ role: 'system', content: 'reglas' }, { role: 'user', content: 'resumen' }], tools: herramientas });
  assert.deepEqual(primera, { http: 200, text: '', tool_calls: [{ id: 'call_1', name: 'sales.summary', arguments: '{"desde":"2026-01-01"}' }], prompt: 20, completion: 4, model: 'PRALUNE' });
  const pet = gw.pedidos[0];
  assert.equal(pet.headers.authorization, 'Bearer sk-prueba-herramientas');
  assert.equal(pet.path, '/v1/chat/completions');
  assert.deepEqual(Object.keys(pet.body), ['model', 'messages', 'temperature', 'max_tokens', 'tools']);
  assert.equal(pet.body.max_tokens, 8000);
  assert.equal(pet.body.temperature, 0.7);
  assert.equal(pet.body.tools[0].function.name, 'sales.summary');
  const segunda = await chat({ messages: [{ role: 'user', content: 'resumen' }, { role: 'tool', content: '{"total":10}' }], tools: '[]' });
  assert.equal(segunda.text, 'Listo: {"total":10}');
  assert.ok(!('tools' in gw.pedidos[1].body), 'an empty tool list sends no "tools"');

  // A model cut while thinking: 8000, then 64000 tokens; the counts of both attempts add up.
  await guardar('sk-prueba-pensador');
  gw.pedidos.length = 0;
  const pensado = await chat({ messages: [{ role: 'user', content: 'piensa' }] });
  assert.deepEqual([pensado.text, pensado.prompt, pensado.completion], ['Pensado.', 20, 8100]);
  assert.deepEqual(gw.pedidos.map((p) => p.body.max_tokens), [8000, 64000]);

  const fallos = [
    ['cortado', 'el proveedor "Pralune" (modelo PRALUNE) se cortó por presupuesto (finish_reason length) incluso con 131072 tokens de respuesta. si el modelo piensa antes de responder, suba Max Tokens de este proveedor en Configuración IA'],
    ['rechazo', 'el proveedor "Pralune" rechazó la petición (modelo PRALUNE): No puedo ayudar con eso.'],
    ['mudo', 'el proveedor "Pralune" (modelo PRALUNE) respondió OK pero sin texto y sin llamadas a herramientas (el modelo escribió razonamiento pero no texto final)'],
    ['401', 'el proveedor "Pralune" devolvió un error (HTTP 401): clave de API inválida'],
    ['429', 'el proveedor "Pralune" devolvió un error (HTTP 429): demasiadas peticiones'],
    ['500', 'el proveedor "Pralune" devolvió un error (HTTP 500): (sin detalle)'],
    ['nojson', 'el proveedor "Pralune" devolvió una respuesta vacía'],
    ['enorme', 'el proveedor "Pralune" devolvió una respuesta vacía'],
  ];
  for (const [caso, mensaje] of fallos) {
    await guardar(`sk-prueba-${caso}`);
    gw.pedidos.length = 0;
    const r = await chat({ messages: [{ role: 'user', content: 'x' }] });
    assert.deepEqual(r, { http: 502, status: 'error', message: mensaje }, caso);
  }
  assert.equal(gw.pedidos.length, 1, 'a fault is not retried');

  await guardar('sk-prueba-lenta');
  assert.equal((await chat({ messages: [{ role: 'user', content: 'x' }] })).text, 'Tarde pero llega.');
  // The plain call: one prompt under the provider's system prompt.
  await guardar('sk-prueba-texto');
  gw.pedidos.length = 0;
  assert.equal((await chat({ simple: true, prompt: 'ventas' })).text, 'Ventas al día.');
  assert.deepEqual(gw.pedidos[0].body, { model: 'PRALUNE', messages: [{ role: 'system', content: 'You are a business analyst.' }, { role: 'user', content: 'ventas' }], temperature: 0.7, max_tokens: 400 });
  await guardar('sk-prueba-401');
  assert.equal((await chat({ simple: true, prompt: 'ventas' })).message, 'El proveedor "Pralune" devolvió un error (HTTP 401): clave de API inválida');

  // One row per call, failed ones included, with the tokens the call returned.
  assert.equal(usos() - antes, 6 + fallos.length);
  assert.equal(fila(`SELECT COUNT(*) FROM ai_usage WHERE id > (SELECT MAX(id) - ${fallos.length + 4} FROM ai_usage) AND ok = 0`), String(fallos.length + 1));
  assert.equal(fila("SELECT SUM(completion_tokens) FROM ai_usage WHERE completion_tokens = 8100"), '8100');
  assert.equal(fila('SELECT COUNT(*) FROM ai_usage WHERE requests <> 1 OR vendor <> \'pralune\' OR estimated_cost_usd <> 0'), '0');
});

test('/ai/usage sums the window and clamps its days', async () => {
  const leer = async (q) => (await c.fetch(`/ai/usage${q}`)).json();
  const u = await leer('?days=7');
  assert.equal(u.status, 'success');
  assert.equal(u.requests, usos());
  assert.equal(u.total, Number(fila('SELECT SUM(total_tokens) FROM ai_usage')));
  assert.equal(u.by_day.length, 1);
  assert.deepEqual(u.by_provider.map((p) => [p.vendor, p.label, p.requests]), [['pralune', 'Pralune', usos()]]);
  for (const [q, dias] of [['?days=letras', 30], ['', 30], ['?days=-4', 30], ['?days=1000', 365], ['?days=365', 365], ['?days=99999999999999999999', 365]])
    assert.equal((await leer(q)).days, dias, q);
  // Rows older than the window are left out; an empty window gives nulls.
  fila("UPDATE ai_usage SET created_day = '2000-01-01'");
  const vacio = await leer('?days=1');
  assert.deepEqual([vacio.requests, vacio.cost_usd, vacio.by_day, vacio.by_provider], [0, 0, null, null]);
});

test('the key is bound to the gateway address: another address needs it typed again', async () => {
  await guardar('sk-prueba-texto');
  const log = join(srv.dir, 'logs', 'kovra2.log');
  if (existsSync(log)) assert.ok(!readFileSync(log, 'utf8').includes('sk-prueba'), 'the key is never logged');
  assert.equal(fila("SELECT COUNT(*) FROM audit_log WHERE COALESCE(old_value, '') || COALESCE(new_value, '') LIKE '%sk-prueba%'"), '0');
  await srv.stop('SIGTERM', { keepDir: true });
  srv = await startServer({ dir: srv.dir, bin: PRUEBA, env: entorno(`https://127.0.0.1:${gw.port}/v1`) });
  c = await entrarComo(srv.url);
  assert.match(await (await c.fetch('/ai/settings')).text(), /todavía no tiene API key/);
  assert.equal((await chat({ messages: [{ role: 'user', content: 'x' }] })).message,
    'El proveedor Pralune no tiene API key configurada. Configúrela en Configuración IA.');

  // An address literal is dialled as it is: no resolver is asked, so their
  // disagreement does not matter.
  await guardar('sk-prueba-texto');
  cf.modo = 'desacuerdo'; gg.modo = 'desacuerdo';
  cf.consultas.length = 0; gg.consultas.length = 0;
  assert.equal((await chat({ messages: [{ role: 'user', content: 'x' }] })).text, 'Ventas al día.');
  assert.equal(cf.consultas.length + gg.consultas.length, 0);

  // The guard switched off by the environment ("OFF" with blanks): a name is
  // no longer checked.
  await srv.stop('SIGTERM', { keepDir: true });
  srv = await startServer({ dir: srv.dir, bin: PRUEBA, env: { ...entorno(), KOVRA_AI_DNS_GUARD: ' OFF ' } });
  c = await entrarComo(srv.url);
  await guardar('sk-prueba-texto');
  assert.equal((await chat({ messages: [{ role: 'user', content: 'x' }] })).text, 'Ventas al día.');
  assert.equal(cf.consultas.length + gg.consultas.length, 0);
  cf.modo = 'acuerdo'; gg.modo = 'acuerdo';
});
