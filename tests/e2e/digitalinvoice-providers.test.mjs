// The Factory HKA and CG Imprenta Digital end to end against scripted
// printers: emission with the control number stored, refusals with their
// messages, a token refused (401) then a fresh login and success, an expired
// token, and CG refusing a document in dollars.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { startServer, sqlite, tempDir } from './harness.mjs';
import { entrarComo as entrar } from './crash.mjs';
import { cincoRenglones, sembrar } from './invoice-support.mjs';
import { certificado, startFakeTHKA, startFakeCG } from './fakes/imprentas.mjs';

let srv, c, thka, cg;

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
  const out = fila(`SELECT status || '|' || intentos || '|' || COALESCE(nro_control, '') || '|' || COALESCE(nro_control_texto, '') || '|' || COALESCE(error_message, '')
    FROM digital_invoice_log WHERE invoice_id = ${n}`);
  if (!out) return null;
  const [status, intentos, control, texto, ...err] = out.split('|');
  return { status, intentos: Number(intentos), control, texto, error: err.join('|') };
};
async function esperar(cond, que, ms = 15000) {
  const fin = Date.now() + ms;
  for (;;) {
    const v = cond();
    if (v) return v;
    if (Date.now() > fin) throw new Error(`no se cumplió a tiempo: ${que}: ${fila('SELECT * FROM digital_invoice_log ORDER BY id DESC LIMIT 1')}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
let nota = 0;
async function facturar(extra = {}) {
  const f = cincoRenglones({ nota: `p-${++nota}` });
  for (const [k, v] of Object.entries(extra)) f.set(k, v);
  const r = await post('/invoice/save', f);
  const d = await r.json();
  assert.equal(r.status, 200, JSON.stringify(d));
  return d.invoice_id;
}
const enviada = (n, que) => esperar(() => { const x = logDe(n); return x && x.status === 'sent' && x; }, que);
const fallida = (n, que) => esperar(() => { const x = logDe(n); return x && x.intentos >= 1 && x; }, que);

async function activar(form) {
  let r = await post('/settings/digital-invoice/save', form);
  assert.equal(r.status, 200, await r.text());
  r = await post('/settings/digital-invoice/activate', { provider_code: form.provider_code });
  const d = await r.json();
  assert.equal(r.status, 200, JSON.stringify(d));
  return d;
}

before(async () => {
  const certs = certificado(tempDir('kovra2-di-prov-'), 'imprentas');
  thka = await startFakeTHKA(certs);
  cg = await startFakeCG(certs);
  srv = await startServer({ env: { KOVRA2_CA_FILE: certs.cert, KOVRA2_DI_CICLO_MS: '200', KOVRA2_DI_ESPERA_S: '0', KOVRA2_DI_LIMITE_MS: '3000' } });
  sembrar(srv.dir);
  c = await entrar(srv.url);
});
after(async () => { await srv?.stop(); await thka?.close(); await cg?.close(); });

test('The Factory HKA: mapping refusal, emission with its control number, refusal, 401 with a fresh login', async () => {
  // Wrong key: the test is refused and nothing is activated.
  await post('/settings/digital-invoice/save', { provider_code: 'thka', base_url: thka.url, user_name: thka.usuario, user_password: 'mala', numero_serie: 'A' });
  let r = await post('/settings/digital-invoice/activate', { provider_code: 'thka' });
  assert.equal(r.status, 400);
  assert.equal((await r.json()).error, 'No se activó: la prueba de conexión con The Factory HKA falló: The Factory HKA (código 401): Usuario o clave inválidos');
  await activar({ provider_code: 'thka', base_url: thka.url, user_name: thka.usuario, user_password: thka.clave, numero_serie: 'A' });

  // The customer has no address: refused before anything is sent.
  const n1 = await facturar();
  const f1 = await fallida(n1, 'sin dirección');
  assert.equal(f1.error, 'el cliente «Ana Pérez» no tiene dirección fiscal en su ficha: The Factory HKA la exige');
  assert.equal(thka.emisionesDe(n1), 0);
  fila("UPDATE customer_information SET customer_address = 'Av. Principal 1, Caracas' WHERE customer_id = 7");
  const ok1 = await enviada(n1, 'emitida');
  assert.equal(ok1.texto, thka.emitidos.get(n1));
  assert.equal(Number(ok1.control), Number(thka.emitidos.get(n1).split('-')[1]));
  assert.equal(thka.emisionesDe(n1), 1);
  const doc = thka.emisiones.at(-1).Documentoelectronico;
  assert.equal(doc.Encabezado.IdentificacionDocumento.Serie, 'A');
  assert.equal(doc.Encabezado.Comprador.NumeroIdentificacion, '12345678');
  assert.equal(doc.Encabezado.Totales.TotalAPagar, '638.00');
  assert.equal(doc.DetallesItems.length, 5);
  // The PDF came back from the download: archived under its final name,
  // no temporary file left, served by the invoice's fiscal route.
  const ruta = await esperar(() => fila(`SELECT COALESCE(pdf_path, '') FROM digital_invoice_log WHERE invoice_id = ${n1}`), 'archivada');
  assert.match(ruta, new RegExp(`/documentos/fiscales/factura-${n1}-\\d{4}-\\d{2}-\\d{2}\\.pdf$`));
  assert.ok(existsSync(join(srv.dir, 'uploads', ruta)));
  assert.deepEqual(readdirSync(dirname(join(srv.dir, 'uploads', ruta))).filter((x) => x.includes('.tmp')), []);
  const pdf = await c.fetch(`/invoice/fiscal/${n1}`);
  assert.equal(pdf.status, 200);
  assert.equal(pdf.headers.get('content-type'), 'application/pdf');
  assert.equal(await pdf.text(), `%PDF-1.4 documento ${n1}`);
  assert.equal((await c.fetch('/invoice/fiscal/abc')).status, 400);
  assert.equal((await c.fetch('/invoice/fiscal/999999')).status, 404);

  thka.modo = 'rechazo';
  const n2 = await facturar();
  const f2 = await fallida(n2, 'rechazo');
  assert.equal(f2.status, 'pending');
  assert.equal(f2.error, 'The Factory HKA (código 203): Error de validación — El RIF no es válido');
  thka.modo = 'ok';
  await enviada(n2, 'tras el rechazo');

  // The printer expires the token: one 401, a fresh login, the same request again.
  const logins = thka.logins;
  thka.expirar();
  const n3 = await facturar();
  await enviada(n3, 'tras volver a entrar');
  assert.equal(thka.logins, logins + 1);
  assert.equal(thka.emisionesDe(n3), 1);

  // A second 401 is not retried again: the refusal is stored.
  thka.modo = '401';
  const n4 = await facturar();
  const f4 = await fallida(n4, 'dos 401');
  assert.equal(f4.error, 'The Factory HKA (código 401): Token vencido');
  thka.modo = 'ok';
  await enviada(n4, 'tras los 401');
  assert.equal(thka.emisionesDe(n4), 1);
});

test('CG Imprenta Digital: bolívares only, emission with its control number, subscription refused, expired token', async () => {
  const d = await activar({ provider_code: 'cgimprenta', base_url: cg.url, user_name: cg.usuario, user_password: cg.clave, numero_serie: 'A' });
  assert.deepEqual(d.deactivated, ['The Factory HKA (TFHKA)']);
  fila("UPDATE customer_information SET customer_email = 'ana@ejemplo.test', customer_mobile = '0414-1234567' WHERE customer_id = 7");

  // A dollar invoice needs the day's rate to be issued at all.
  fila("INSERT INTO exchange_rate_daily (rate_date, currency, source, buy_rate, official_rate, is_parallel) VALUES (date('now', 'localtime'), 'USD', 'BCV', 40, 40, 0)");
  const usd = await facturar({ currency_code: 'USD' });
  const fu = await fallida(usd, 'en dólares');
  assert.equal(fu.error, 'CG Imprenta Digital emite únicamente en bolívares (VES) y la factura está en USD: no se puede emitir por esta imprenta');
  assert.equal(cg.emisionesDe(usd), 0);

  const n1 = await facturar();
  const ok = await enviada(n1, 'emitida por CG');
  assert.equal(ok.texto, cg.emitidos.get(n1));
  // A-00000001 numbers like the first THKA document (00-00000001): the
  // numeric column is unique, so this one keeps its control number as text.
  assert.equal(ok.control, '');
  assert.equal(cg.emisionesDe(n1), 1);
  // Archived from the printer's link, then the fiscal route serves the copy.
  await esperar(() => fila(`SELECT COALESCE(pdf_path, '') FROM digital_invoice_log WHERE invoice_id = ${n1}`), 'archivada desde el enlace');
  assert.equal(await (await c.fetch(`/invoice/fiscal/${n1}`)).text(), `%PDF-1.7 factura CG ${n1}`);
  const f = cg.emisiones.at(-1).facturas[0];
  assert.equal(f.documentoIdentidadCliente, 'V12345678');
  assert.equal(f.productos.length, 5);
  assert.equal(f.productos[0].precioProducto, '10.00');
  assert.match(f.tasa_del_dia, /^\d+\.\d{4}$/);

  cg.modo = 'suscripcion';
  const n2 = await facturar();
  const f2 = await fallida(n2, 'suscripción');
  assert.equal(f2.error, 'CG Imprenta Digital (SUSCRIPCION): Su suscripción venció');
  cg.modo = 'ok';
  const logins = cg.logins;
  cg.expirar();
  await enviada(n2, 'tras la suscripción y con el token vencido');
  assert.equal(cg.logins, logins + 1);
  assert.equal(cg.emisionesDe(n2), 2);  // refused once, accepted once
  assert.equal(cg.emitidos.has(n2), true);
});

test('the contingency list: the offline tills\' invoices with their transmission state, page and CSV', async () => {
  fila(`INSERT INTO invoice (invoice_id, customer_id, date, total_amount, total_vat_amnt, invoice, sales_by, invoice_details, status, payment_type, customer_rif, series, control_no)
    VALUES (9001, 0, '2026-03-01', 116, 16, 9001, '1', '', 1, 1, 'V1', 'CONT', 'C-1'),
           (9002, 0, '2026-03-02', 58, 8, 9002, '1', '', 1, 1, 'V2', 'CONT', 'C-2; caja 3'),
           (9003, 0, '2026-03-05', 10, 0, 9003, '1', '', 1, 1, 'V3', 'CONT', 'C-3')`);
  fila(`INSERT INTO digital_invoice_log (invoice_id, company_id, addon_code, nro_documento, tipo_documento, serie, status, nro_control_texto, error_message, intentos)
    VALUES (9001, 'default', 'x', 9001, 'FA', '', 'sent', '00-00000777', NULL, 0),
           (9002, 'default', 'x', 9002, 'FA', '', 'failed', NULL, 'RIF inválido; revise', 8)`);
  const r = await c.fetch('/settings/digital-invoice/contingencia.csv?hasta=2026-03-04');
  assert.equal(r.status, 200);
  assert.equal(r.headers.get('content-type'), 'text/csv; charset=utf-8');
  assert.equal(r.headers.get('content-disposition'), 'attachment; filename="relacion-contingencia-_2026-03-04.csv"; filename*=UTF-8\'\'relacion-contingencia-_2026-03-04.csv');
  // Dates that are not dates never reach the file's name nor the query.
  for (const q of ['desde=2026-02-30', 'hasta=x%22%3B%20filename%3Dx.html', 'desde=2026-3-4', 'hasta=2026-03-04%0d%0aX:%201']) {
    const malo = await c.fetch(`/settings/digital-invoice/contingencia.csv?${q}`);
    assert.equal(malo.status, 400, q);
    assert.equal((await malo.json()).error, 'Fecha no válida: use el formato AAAA-MM-DD.');
  }
  const csv = Buffer.from(await r.arrayBuffer());
  assert.deepEqual([...csv.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  assert.equal(csv.subarray(3).toString(), [
    'Factura;Fecha;Referencia de contingencia;RIF;Base imponible;IVA;Total;Estado facturacion digital;Nro. de control fiscal;Observacion',
    '9001;2026-03-01;C-1;V1;100.00;16.00;116.00;Transmitida;00-00000777;',
    '9002;2026-03-02;"C-2; caja 3";V2;50.00;8.00;58.00;Rechazada (requiere revision);;"RIF inválido; revise"',
    ''].join('\n'));
  const todo = await (await c.fetch('/settings/digital-invoice/contingencia.csv')).text();
  assert.match(todo, /9003;2026-03-05;C-3;V3;10\.00;0\.00;10\.00;Sin encolar;;/);
  const pagina = await (await c.fetch('/settings/digital-invoice')).text();
  assert.match(pagina, /Pendientes: <strong>1<\/strong> · Rechazadas: <strong>1<\/strong>/);
});
