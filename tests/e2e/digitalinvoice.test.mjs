// Digital invoicing end to end against a scripted Unidigital printer over
// HTTPS on 127.0.0.1: settings with sealed credentials, activation, an
// invoice emitted exactly once, each fault of the printer leading to its
// state and message, a reply lost after the printer accepted reconciled
// without a second emission, and the eighth failure with the retry.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite, tempDir } from './harness.mjs';
import { entrarComo as entrar } from './crash.mjs';
import { cincoRenglones, sembrar } from './invoice-support.mjs';
import { certificado, startFakeUnidigital } from './fakes/unidigital.mjs';
import { probarEntradasMalas } from './bad-input.mjs';

let srv, c, fake;


function post(path, form = {}) {
  const body = form instanceof URLSearchParams ? form : new URLSearchParams(form);
  return c.fetch(path, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': c.cookies.get('kovra_csrf'), accept: 'application/json' },
    body: body.toString(),
  });
}

const fila = (sql) => sqlite(srv.dir, sql);
const logDe = (n) => {
  const out = fila(`SELECT status || '|' || intentos || '|' || por_conciliar || '|' || COALESCE(strong_id, '') || '|' || COALESCE(error_message, '')
    FROM digital_invoice_log WHERE invoice_id = ${n}`);
  if (!out) return null;
  const [status, intentos, conciliar, strong, ...err] = out.split('|');
  return { status, intentos: Number(intentos), conciliar: Number(conciliar), strong, error: err.join('|') };
};

async function esperar(cond, ms = 15000, que = 'condición') {
  const fin = Date.now() + ms;
  for (;;) {
    const v = cond();
    if (v) return v;
    if (Date.now() > fin) throw new Error(`no se cumplió a tiempo: ${que}: ${fila('SELECT * FROM digital_invoice_log ORDER BY id DESC LIMIT 2')}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

let nota = 0;
async function facturar() {
  const r = await post('/invoice/save', cincoRenglones({ nota: `di-${++nota}` }));
  const d = await r.json();
  assert.equal(r.status, 200, JSON.stringify(d));
  return d.invoice_id;
}

const UNI = 'Unidigital (Corporación Unidigital 1220 C.A.)';
const ajustes = (extra = {}) => ({ provider_code: 'unidigital', base_url: fake.url, bearer_token: fake.token, serie_id: 'SER-1', sucursal_id: '', ...extra });

before(async () => {
  const certs = certificado(tempDir('kovra2-di-'), 'imprenta');
  fake = await startFakeUnidigital(certs);
  srv = await startServer({
    env: { KOVRA2_CA_FILE: certs.cert, KOVRA2_DI_CICLO_MS: '200', KOVRA2_DI_ESPERA_S: '0', KOVRA2_DI_LIMITE_MS: '1500' },
  });
  sembrar(srv.dir);
  c = await entrar(srv.url);
});
after(async () => { await srv?.stop(); await fake?.close(); });

test('settings: validation, sealed credentials bound to their address, test and activation', async () => {
  // Without an active printer an issued invoice is not queued.
  const sinImprenta = await facturar();
  assert.equal(logDe(sinImprenta), null);

  const casos = [
    [{ bearer_token: '', serie_id: '' }, `a ${UNI} le faltan datos: Bearer Token, Serie Strong ID`],
    [{ base_url: 'ftp://x.test' }, /^la URL base de Unidigital .* no es válida/],
    [{ base_url: 'http://api.example.test' }, /^la URL base de Unidigital .* no es válida/],
    [{ base_url: 'https://' }, /^la URL base de Unidigital .* no es válida/],
    [{ provider_code: 'THKA' }, 'La imprenta «THKA» no está en el catálogo'],
    [{ provider_code: '' }, 'Falta la imprenta (provider_code)'],
  ];
  for (const [cambio, msg] of casos) {
    const r = await post('/settings/digital-invoice/save', ajustes(cambio));
    const d = await r.json();
    assert.equal(r.status, 400, JSON.stringify(cambio));
    if (msg instanceof RegExp) assert.match(d.error, msg); else assert.equal(d.error, msg);
  }
  assert.equal(fila('SELECT COUNT(*) FROM digital_invoice_config'), '0');

  let d = await (await post('/settings/digital-invoice/save', ajustes())).json();
  assert.deepEqual(d, { msg: `Configuración de ${UNI} guardada.`, status: 1 });
  // Sealed at rest; never in an answer.
  const guardado = fila("SELECT config_json FROM digital_invoice_config WHERE addon_code = 'unidigital'");
  assert.ok(!guardado.includes(fake.token));
  assert.match(JSON.parse(guardado).bearer_token, /^enc:v1:/);
  const datos = await (await c.fetch('/settings/digital-invoice/data')).text();
  assert.ok(!datos.includes(fake.token) && !datos.includes('enc:v1'));
  const pagina = await (await c.fetch('/settings/digital-invoice')).text();
  assert.ok(!pagina.includes(fake.token) && !pagina.includes('enc:v1'));
  assert.ok(pagina.includes('Guardado — deje vacío para conservarlo'));

  // A blank secret keeps the stored one for the same address...
  d = await (await post('/settings/digital-invoice/save', ajustes({ bearer_token: '' }))).json();
  assert.equal(d.status, 1);
  // ...but never follows the printer to another address.
  const otra = await post('/settings/digital-invoice/ping', ajustes({ bearer_token: '', base_url: 'https://127.0.0.1:1' }));
  assert.equal(otra.status, 400);
  assert.match((await otra.json()).error, /^Cambió la URL base de .*: escriba de nuevo Bearer Token\./);
  const antes = fake.auth.length;

  d = await (await post('/settings/digital-invoice/ping', ajustes({ bearer_token: '' }))).json();
  assert.deepEqual(d, { ok: true, provider: 'Unidigital' });
  assert.equal(fake.auth.at(-1), `Bearer ${fake.token}`);
  assert.equal(fake.auth.length, antes + 1);

  d = await (await post('/settings/digital-invoice/activate', { provider_code: 'unidigital' })).json();
  assert.deepEqual(d, { deactivated: [], msg: `Imprenta activa: ${UNI}. Las facturas nuevas se emitirán por ella.`, status: 1 });
  d = await (await c.fetch('/settings/digital-invoice/data')).json();
  assert.equal(d.provider, UNI);
  assert.equal(d.mode, UNI);
  assert.equal(d.configs[0].enabled, true);
  assert.equal(d.configs[0].serie, 'SER-1');
});

test('an issued invoice is emitted once and keeps the printer identifier', async () => {
  fake.modo = 'ok';
  const n = await facturar();
  const l = await esperar(() => { const x = logDe(n); return x && x.status === 'sent' && x; }, 15000, 'emitida');
  assert.equal(l.strong, fake.emitidos.get(n));
  assert.equal(l.intentos, 0);
  assert.equal(l.conciliar, 0);
  assert.equal(l.error, '');
  const doc = fake.recibidos.find((x) => x.Number === n);
  assert.equal(doc.DocumentType, 'FA');
  assert.equal(doc.SerieStrongId, 'SER-1');
  assert.equal(doc.FiscalRegistry, 'V12345678');
  assert.equal(doc.FiscalRegistryCode, 'V');
  assert.equal(doc.Details.length, 5);
  assert.equal(doc.Total, 638);
  assert.equal(doc.TaxAmount, 88);
  assert.equal(doc.SystemReference, String(n));
  // More cycles never send it again.
  await new Promise((r) => setTimeout(r, 800));
  assert.equal(fake.recibidosDe(n), 1);
});

test('each fault of the printer leads to its state and message, and never to a second emission', async () => {
  const casos = [
    // mode, message, reconciliation mark (unknown outcome)
    ['rechazo', /^error de Unidigital: RIF del comprador inválido$/, 0],
    ['401', /^Unidigital rechazó las credenciales \(HTTP 401\)/, 0],
    ['vacio', /^Unidigital respondió sin el identificador del documento emitido/, 1],
    ['enorme', /^error emitiendo documento: error en request: la respuesta supera el límite de \d+ bytes/, 1],
    ['lento', /^error emitiendo documento: error en request: tiempo de espera agotado/, 1],
  ];
  for (const [modo, msg, conciliar] of casos) {
    fake.modo = modo;
    const n = await facturar();
    // Between two attempts the row carries the mark of the send in flight,
    // so the row is read once a failed attempt has settled it.
    const l = await esperar(() => { const x = logDe(n); return x && x.intentos >= 1 && x.conciliar === conciliar && x; },
      15000, `fallo ${modo}`);
    assert.equal(l.status, 'pending', modo);
    assert.match(l.error, msg, modo);
    assert.equal(l.conciliar, conciliar, modo);
    fake.modo = 'ok';
    const ok = await esperar(() => { const x = logDe(n); return x && x.status === 'sent' && x; }, 15000, `recuperada ${modo}`);
    assert.equal(ok.strong, fake.emitidos.get(n), modo);
    assert.equal(ok.error, '', modo);
    // The late acceptance was found by asking, not by sending again.
    if (modo === 'lento') assert.equal(fake.recibidosDe(n), 1, 'lento: una sola emisión');
  }
  assert.ok(fake.consultas >= 3);
});

test('the eighth counted failure marks the document failed; the retry starts counting again', async () => {
  fake.modo = 'rechazo';
  const n = await facturar();
  const l = await esperar(() => { const x = logDe(n); return x && x.status === 'failed' && x; }, 20000, 'fallida');
  assert.equal(l.intentos, 8);
  await new Promise((r) => setTimeout(r, 600));
  assert.equal(logDe(n).intentos, 8, 'a failed row is not tried again');
  fake.modo = 'ok';
  const r = await (await post('/settings/digital-invoice/retry')).json();
  assert.deepEqual(r, { count: 1, msg: '1 documento(s) volvieron a la cola de emisión; el sistema los reintentará en el próximo ciclo.', status: 1 });
  const ok = await esperar(() => { const x = logDe(n); return x && x.status === 'sent' && x; }, 15000, 'enviada tras reintentar');
  assert.equal(ok.intentos, 0);
  const nada = await (await post('/settings/digital-invoice/retry')).json();
  assert.deepEqual(nada, { count: 0, msg: 'No había documentos rechazados que reintentar.', status: 1 });
});

test('deactivation and the fiscal-printer mode', async () => {
  let d = await (await post('/settings/digital-invoice/deactivate', { provider_code: 'unidigital' })).json();
  assert.deepEqual(d, {
    mode: 'Facturación por impresora fiscal',
    msg: `${UNI} desactivada. Su configuración queda guardada. La empresa queda facturando por impresora fiscal hasta que active una imprenta digital.`,
    status: 1,
  });
  const n = await facturar();
  assert.equal(logDe(n), null);
  d = await (await post('/settings/digital-invoice/activate', { provider_code: 'unidigital' })).json();
  assert.equal(d.status, 1);
  d = await (await post('/settings/digital-invoice/fiscal')).json();
  assert.equal(d.mode, 'Facturación por impresora fiscal');
  assert.equal(fila('SELECT COUNT(*) FROM digital_invoice_config WHERE enabled = 1'), '0');
  d = await (await post('/settings/digital-invoice/activate', { provider_code: 'cgimprenta' })).json();
  assert.equal(d.error, 'La configuración de CG Imprenta Digital no está guardada todavía: guárdela y vuelva a activar.');
});

test('bad input to the settings save and test changes nothing', async () => {
  // A printer with nothing stored, so every required field is required.
  for (const ruta of ['/settings/digital-invoice/save', '/settings/digital-invoice/ping']) {
    await probarEntradasMalas(c, srv.dir, {
      ruta,
      forma: 'form',
      valido: { provider_code: 'cgimprenta', base_url: 'https://127.0.0.1:9/api', user_name: 'u', user_password: 'p', numero_serie: 'A' },
      opcionales: { sucursal_id: 'S' },
    });
  }
});
