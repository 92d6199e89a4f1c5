// The purchase inbox and the OCR of supplier invoices, against the real
// binary: received documents are stored once per content with a random name
// under the company's folder, read (XML by its element names, photos by the
// OCR program when it is switched on), listed, served, discarded, offered as
// the prefill of a purchase and linked to the purchase saved from them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { launchBrowser, paginaConCookies } from './browser.mjs';
import { sembrarCompras, subir, imagenDeFactura, FACTURA, PNG_ROTO, PDF } from './purchase-support.mjs';

const XML = `<?xml version="1.0" encoding="UTF-8"?>
<Factura>
  <TipoDocumento>Factura</TipoDocumento>
  <Emisor><RIF>J-30123456-7</RIF><RazonSocial>Distribuidora Andina C.A.</RazonSocial></Emisor>
  <NumeroControl>00-000777</NumeroControl>
  <NumeroFactura>A-1001</NumeroFactura>
  <FechaEmision>15/03/2026</FechaEmision>
  <Detalles>
    <Item><Descripcion>Harina de maíz</Descripcion><Cantidad>10</Cantidad><PrecioUnitario>8,50</PrecioUnitario></Item>
    <Item><Descripcion>Café molido</Descripcion><Cantidad>2</Cantidad><PrecioUnitario>15</PrecioUnitario><Total>30</Total></Item>
  </Detalles>
  <MontoIVA>18,40</MontoIVA>
  <TotalAPagar>133,40</TotalAPagar>
</Factura>`;

const MB = 1 << 20;
const ocrEnv = { ENABLE_OCR: '1', TESSERACT_BIN: 'tesseract', OCR_LANG: 'spa' };

let srv, admin, browser, png;
before(async () => {
  browser = await launchBrowser();
  png = await imagenDeFactura(browser);
  srv = await startServer({ env: ocrEnv });
  sembrarCompras(srv.dir);
  admin = await entrar(srv.url, 'admin', 'tovik482');
});
after(async () => { await browser?.close(); await srv?.stop(); });

const filas = (sql) => sqlite(srv.dir, sql);

test('un XML se lee, se guarda con nombre aleatorio una sola vez y se sirve', async () => {
  const r = await subir(admin, '/purchase/inbox', { nombre: 'factura.XML', tipo: 'text/xml', datos: XML });
  assert.equal(r.status, 200, r.texto);
  const d = r.json;
  assert.equal(d.status, 'ok');
  assert.deepEqual([d.formato, d.extraccion, d.doc_kind, d.rif, d.proveedor, d.numero, d.control, d.fecha, d.total, d.lineas],
    ['xml', 'xml', 'factura', 'J-30123456-7', 'Distribuidora Andina C.A.', 'A-1001', '00-000777', '2026-03-15', 133.4, 2]);
  assert.equal(d.faltan, null);
  assert.equal(d.ir, `/purchase/add?inbox_id=${d.inbox_id}`);
  const [nombre, orig] = filas(`SELECT filename || '|' || orig_name FROM purchase_inbox WHERE id = ${d.inbox_id}`).split('|');
  // The client's name is kept as text only; the file's name is random, under the company folder.
  assert.match(nombre, /^EMP[0-9A-F]{16}\/documentos\/recibidos\/[0-9a-f]{32}\.xml$/);
  assert.equal(orig, 'factura.XML');
  assert.equal(readFileSync(join(srv.dir, 'uploads', nombre), 'utf8'), XML);
  assert.equal((statSync(join(srv.dir, 'uploads', nombre)).mode & 0o777), 0o644);

  // The same bytes under another name: the first document, nothing stored.
  const otra = await subir(admin, '/purchase/inbox', { nombre: 'copia.xml', datos: XML });
  assert.deepEqual(otra.json, { status: 'duplicate', inbox_id: d.inbox_id, msg: 'Ese archivo ya se recibió: está en la bandeja.', ir: d.ir });
  assert.equal(readdirSync(join(srv.dir, 'uploads', nombre, '..')).length, 1);

  const f = await admin.fetch(`/purchase/inbox/file/${d.inbox_id}`);
  assert.equal(f.status, 200);
  assert.equal(f.headers.get('content-type'), 'application/octet-stream');
  assert.equal(f.headers.get('x-content-type-options'), 'nosniff');
  assert.equal(await f.text(), XML);
  for (const malo of ['abc', '999', '0']) {
    const n = await admin.fetch(`/purchase/inbox/file/${malo}`);
    assert.equal(n.status, 404);
    assert.equal((await n.text()).trim(), 'Documento no encontrado');
  }

  // The new-purchase form proposes the document: numbers, date, supplier by RIF, lines.
  const html = await (await admin.fetch(d.ir)).text();
  assert.match(html, /id="chalan_no" value="A-1001"/);
  assert.match(html, /id="control_no" value="00-000777"/);
  assert.match(html, /value="2026-03-15"/);
  assert.match(html, /data-inicial="5"/);
  assert.match(html, /name="inbox_id" id="inbox_id" value="\d+"/);
  assert.match(html, /Harina de maíz/);
});

test('guardar la compra desde el documento lo vincula; vinculado ya no se descarta', async () => {
  const r = await subir(admin, '/purchase/inbox', { nombre: 'otra.xml', datos: XML.replace('A-1001', 'A-1002') });
  const id = r.json.inbox_id;
  const form = new URLSearchParams([['supplier_id', '5'], ['chalan_no', 'A-1002'], ['control_no', '00-000778'],
    ['purchase_date', '2026-03-15'], ['inbox_id', String(id)], ['grand_total_price', '85.00'], ['due_amount', '85.00'],
    ['product_id', 'P1'], ['line_concept', ''], ['line_item_type', 'venta'], ['line_warehouse', ''], ['line_coa', ''],
    ['product_quantity', '10'], ['product_rate', '8.50'], ['total_price', '85.00']]);
  const s = await admin.fetch('/purchase/save', { method: 'POST', headers: { 'x-csrf-token': admin.cookies.get('kovra_csrf'),
    'content-type': 'application/x-www-form-urlencoded' }, body: form.toString() });
  const d = await s.json();
  assert.equal(d.status, 1, JSON.stringify(d));
  assert.equal(filas(`SELECT estado || '|' || linked_purchase_id FROM purchase_inbox WHERE id = ${id}`), `cargado|${d.purchase_id}`);
  assert.match(filas(`SELECT linked_at FROM purchase_inbox WHERE id = ${id}`), /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
  const x = await admin.fetch(`/purchase/inbox/${id}/discard`, { method: 'POST', headers: { 'x-csrf-token': admin.cookies.get('kovra_csrf') } });
  assert.equal(x.status, 409);
  assert.deepEqual(await x.json(), { error: `Ya está cargado en la compra #${d.purchase_id}: no se puede descartar.` });
  assert.equal(filas(`SELECT COUNT(*) FROM audit_log WHERE table_name = 'purchase_inbox' AND action = 'link' AND record_id = '${id}'`), '1');
});

test('descartar: una vez, con su traza; después 409; otro número 404', async () => {
  const r = await subir(admin, '/purchase/inbox', { nombre: 'descartar.xml', datos: XML.replace('A-1001', 'A-2001') });
  const id = r.json.inbox_id;
  const post = (n) => admin.fetch(`/purchase/inbox/${n}/discard`, { method: 'POST', headers: { 'x-csrf-token': admin.cookies.get('kovra_csrf') } });
  let x = await post(id);
  assert.deepEqual([x.status, await x.json()], [200, { status: 1, msg: 'Documento descartado' }]);
  x = await post(id);
  assert.deepEqual([x.status, await x.json()], [409, { error: 'Ese documento ya estaba descartado.' }]);
  for (const n of ['abc', '99999']) {
    x = await post(n);
    assert.deepEqual([x.status, await x.json()], [404, { error: 'Ese documento no existe en esta empresa.' }]);
  }
  assert.equal(filas(`SELECT estado FROM purchase_inbox WHERE id = ${id}`), 'descartado');
  assert.equal(filas(`SELECT COUNT(*) FROM audit_log WHERE table_name = 'purchase_inbox' AND action = 'discard' AND record_id = '${id}'`), '1');
  // A discarded document opens the ordinary empty form.
  const html = await (await admin.fetch(`/purchase/add?inbox_id=${id}`)).text();
  assert.doesNotMatch(html, /id="inbox_id"/);
  // The views: an unknown one shows the pending documents; "todos" every state.
  const pend = await (await admin.fetch('/purchase/inbox?estado=foo')).text();
  assert.match(pend, /<li class="active"><a href="\/purchase\/inbox\?estado=leido">/);
  assert.doesNotMatch(pend, new RegExp(`data-id="${id}"`));
  const todos = await (await admin.fetch('/purchase/inbox?estado=todos')).text();
  assert.match(todos, /<li class="active"><a href="\/purchase\/inbox\?estado=todos">/);
  assert.match(todos, new RegExp(`data-id="${id}"`));
});

test('lo que se refuse no deja archivo ni fila', async () => {
  const antes = filas('SELECT COUNT(*) FROM purchase_inbox');
  const casos = [
    [{ nombre: 'datos.txt', tipo: 'text/plain', datos: 'hola' }, 'Solo se reciben archivos XML, PDF o imágenes (JPG, PNG, WEBP).'],
    [{ nombre: 'vacia.pdf', datos: '' }, 'El archivo vino vacío.'],
    [{ nombre: 'grande.pdf', datos: Buffer.alloc(10 * MB + 1, 0x25) }, 'El archivo pesa más de 10 MB.'],
    [{ nombre: 'foto.png', tipo: 'image/png', datos: Buffer.alloc(11 * MB, 0x89) }, 'El archivo pesa más de 10 MB.'],
    [{ nombre: 'factura.png', tipo: 'image/png', datos: PDF }, 'Solo se reciben archivos XML, PDF o imágenes (JPG, PNG, WEBP).'],
    [{ nombre: 'x.pdf', datos: PDF, campo: 'otro' }, 'Adjunte un archivo: XML, PDF o imagen de la factura.'],
  ];
  for (const [caso, msg] of casos) {
    const r = await subir(admin, '/purchase/inbox', caso);
    assert.deepEqual([r.status, r.json], [400, { error: msg }], caso.nombre);
  }
  const noMulti = await admin.fetch('/purchase/inbox', { method: 'POST', headers: { 'x-csrf-token': admin.cookies.get('kovra_csrf'),
    'content-type': 'application/x-www-form-urlencoded' }, body: 'documento=x' });
  assert.equal(noMulti.status, 400);
  assert.match((await noMulti.json()).error, /^No se pudo leer la carga: /);
  assert.equal(filas('SELECT COUNT(*) FROM purchase_inbox'), antes);
  // Exactly 10 MB is accepted.
  const justo = await subir(admin, '/purchase/inbox', { nombre: 'justo.pdf', datos: Buffer.concat([PDF, Buffer.alloc(10 * MB - PDF.length, 0x20)]) });
  assert.equal(justo.json.status, 'ok', justo.texto);
  assert.equal(justo.json.extraccion, 'pendiente_ocr');
});

test('XML dañado o en otra codificación: se guarda con la nota "Archivo incompleto ("', async () => {
  for (const [nombre, datos] of [['cortado.xml', XML.slice(0, 200)],
    ['latin.xml', XML.replace('UTF-8', 'ISO-8859-1').replace('A-1001', 'L-1')]]) {
    const r = await subir(admin, '/purchase/inbox', { nombre, datos });
    assert.equal(r.json.status, 'ok', r.texto);
    assert.match(r.json.notas, /^Archivo incompleto \(/);
  }
});

test('la foto de una factura: el OCR propone proveedor, número y total', async () => {
  const r = await subir(admin, '/purchase/inbox', { nombre: 'foto-factura.png', tipo: 'image/png', datos: png });
  assert.equal(r.status, 200, r.texto);
  const d = r.json;
  assert.equal(d.extraccion, 'ocr');
  assert.equal(d.proveedor, FACTURA.proveedor);
  assert.equal(d.rif, FACTURA.rif);
  assert.equal(d.numero, FACTURA.numero);
  assert.equal(d.control, FACTURA.control);
  assert.equal(d.fecha, '2026-03-15');
  assert.equal(d.total, FACTURA.total);
  const html = await (await admin.fetch(d.ir)).text();
  assert.match(html, new RegExp(`id="chalan_no" value="${FACTURA.numero}"`));
  assert.match(html, /data-inicial="5"/); // the supplier with that RIF

  // A corrupt picture is kept, with the program's refusal in its notes.
  const roto = await subir(admin, '/purchase/inbox', { nombre: 'roto.png', tipo: 'image/png', datos: PNG_ROTO });
  assert.equal(roto.json.status, 'ok');
  assert.equal(roto.json.extraccion, 'pendiente_ocr');
  assert.match(roto.json.notas, /^Archivo incompleto \(Tesseract terminó con error: /);
});

test('en la página: se suelta la foto, se ve la propuesta y abre la compra prefijada', async () => {
  const otra = await imagenDeFactura(browser, { ...FACTURA, numero: '000912' });
  const dir = join(srv.dir, 'subida');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'factura-912.png'), otra);
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, admin);
  await page.goto(srv.url + '/purchase/inbox');
  await page.setInputFiles('#documento', join(dir, 'factura-912.png'));
  const panel = page.locator('#panelPropuesta');
  await panel.waitFor({ timeout: 20000 });
  const texto = await panel.textContent();
  assert.match(texto, /Documento recibido · Distribuidora Andina C\.A\. · RIF J-30123456-7 · factura N° 000912 · control 00-001234 · 15\/03\/2026/);
  assert.match(texto, /Falta confirmar: renglones de productos/);
  // The table is redrawn in place with the new document.
  await page.locator('#inboxCuerpo tr', { hasText: 'factura-912.png' }).waitFor();
  await Promise.all([page.waitForURL('**/purchase/add?inbox_id=*'), page.click('#btnRevisar')]);
  await page.waitForFunction(() => document.getElementById('supplier_id').value === '5');
  assert.equal(await page.inputValue('#chalan_no'), '000912');
  assert.equal(await page.inputValue('#control_no'), '00-001234');
  assert.equal(await page.inputValue('#purchase_date'), '2026-03-15');
  assert.deepEqual(errores, []);
  await ctx.close();
});

test('POST /ocr/process: la lectura y cada rechazo con su mensaje', async () => {
  const ok = await subir(admin, '/ocr/process', { nombre: 'f.png', tipo: 'image/png', datos: png, campo: 'imagen' });
  assert.equal(ok.status, 200, ok.texto);
  assert.equal(ok.json.success, true);
  const res = ok.json.result;
  assert.deepEqual([res.rif_found, res.total_found, res.date_found, res.supplier_name, res.status, res.raw_format],
    [FACTURA.rif, '1.740,00', FACTURA.fecha, FACTURA.proveedor, 'ok', 'image']);
  assert.match(ok.json.message, /^OCR completado: estado=ok, confianza=\d+\.\d%$/);
  assert.match(res.engine, /tesseract$/);

  const roto = await subir(admin, '/ocr/process', { nombre: 'r.png', datos: PNG_ROTO, campo: 'imagen' });
  assert.equal(roto.json.success, false);
  assert.equal(roto.json.result.status, 'error');
  assert.match(roto.json.result.text, /^Tesseract terminó con error: /);

  const soloImagenes = 'El OCR solo procesa imágenes (jpg/jpeg/png/webp/tif/tiff/bmp/gif). Los PDF/XML cargan en digital_invoice; este motor no los lee.';
  for (const [nombre, raw] of [['factura.png', 'image'], ['factura.PDF', 'unsupported']]) {
    const pdf = await subir(admin, '/ocr/process', { nombre, datos: PDF, campo: 'imagen' });
    assert.equal(pdf.json.success, false);
    assert.deepEqual([pdf.json.result.status, pdf.json.result.text, pdf.json.result.raw_format], ['error', soloImagenes, raw]);
  }
  const grande = await subir(admin, '/ocr/process', { nombre: 'g.png', datos: Buffer.alloc(11 * MB, 0x89), campo: 'imagen' });
  assert.deepEqual([grande.status, grande.json], [400, { error: 'El archivo pesa más de 10 MB.' }]);
  const sinArchivo = await admin.fetch('/ocr/process', { method: 'POST', headers: { 'x-csrf-token': admin.cookies.get('kovra_csrf'),
    'content-type': 'application/x-www-form-urlencoded' }, body: 'a=1' });
  assert.deepEqual([sinArchivo.status, await sinArchivo.json()], [400, { error: 'Formulario inválido: se espera multipart con la imagen de la factura' }]);
  const fd = new FormData(); fd.append('nota', 'sin archivo');
  const vacio = await admin.fetch('/ocr/process', { method: 'POST', headers: { 'x-csrf-token': admin.cookies.get('kovra_csrf') }, body: fd });
  assert.deepEqual([vacio.status, await vacio.json()], [400, { error: 'No se recibió archivo de factura' }]);

  const st = await (await admin.fetch('/ocr/status')).json();
  assert.equal(st.enabled, true);
  assert.equal(st.engine_available, true);
  assert.deepEqual([st.binary, st.lang], ['tesseract', 'spa']);
  const prueba = await (await admin.fetch('/ocr/test')).json();
  assert.equal(prueba.success, true);
  assert.deepEqual([prueba.result.rif_found, prueba.result.total_found, prueba.result.date_found, prueba.result.supplier_name, prueba.result.engine],
    ['J-12345678-9', '150,00', '15/01/2025', 'Empresa X C.A.', 'simulado']);
});

test('sin el interruptor el OCR no corre y las fotos quedan por leer', async () => {
  const apagado = await startServer();
  try {
    const c = await entrar(apagado.url, 'admin', 'tovik482');
    const desactivado = { error: 'OCR desactivado: el superusuario debe fijar ENABLE_OCR=1' };
    const p = await subir(c, '/ocr/process', { nombre: 'f.png', datos: png, campo: 'imagen' });
    assert.deepEqual([p.status, p.json], [403, desactivado]);
    const t = await c.fetch('/ocr/test');
    assert.deepEqual([t.status, await t.json()], [403, desactivado]);
    assert.deepEqual(await (await c.fetch('/ocr/status')).json(),
      { enabled: false, engine_available: false, engine_path: '', binary: '', lang: '' });
    const r = await subir(c, '/purchase/inbox', { nombre: 'foto.png', tipo: 'image/png', datos: png });
    assert.equal(r.json.extraccion, 'pendiente_ocr');
    assert.equal(r.json.notas, 'lectura automática (OCR) — todavía no implementada: cargue los datos a mano');
  } finally {
    await apagado.stop();
  }
  // Switched on without the program: the photo waits the same way.
  const sinPrograma = await startServer({ env: { ...ocrEnv, TESSERACT_BIN: 'no-existe-este-ocr' } });
  try {
    const c = await entrar(sinPrograma.url, 'admin', 'tovik482');
    const r = await subir(c, '/purchase/inbox', { nombre: 'foto.png', tipo: 'image/png', datos: png });
    assert.equal(r.json.extraccion, 'pendiente_ocr');
    assert.equal(r.json.notas, 'lectura automática (OCR) — todavía no implementada: cargue los datos a mano');
    const p = await subir(c, '/ocr/process', { nombre: 'f.png', datos: png, campo: 'imagen' });
    assert.equal(p.json.result.status, 'unavailable');
    assert.match(p.json.result.text, /binario "no-existe-este-ocr" no encontrado/);
  } finally {
    await sinPrograma.stop();
  }
});
