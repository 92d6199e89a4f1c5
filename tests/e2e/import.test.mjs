// Catalogue import over HTTP and in the browser: the page, the templates,
// an XLSX written by a real spreadsheet library (openpyxl) validated into a
// preview with its errors, the one-time apply, the confirmation and the
// kind checks, and the whole walk in headless Chromium: download the
// template, fill it, upload, see the errors, fix, apply.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, sqlite, tempDir } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { launchBrowser, paginaConCookies } from './browser.mjs';

// Debian's own interpreter, where python3-openpyxl is installed.
const PY = '/usr/bin/python3';
let srv, admin, browser;
const carpetas = [];
const carpeta = () => { const d = tempDir('kovra2-import-'); carpetas.push(d); return d; };
const q = (sql) => sqlite(srv.dir, sql);

before(async () => {
  srv = await startServer();
  admin = await entrar(srv.url, 'admin', 'tovik482');
});
after(async () => {
  await browser?.close();
  await srv?.stop();
  for (const d of carpetas) rmSync(d, { recursive: true, force: true });
});

// Writes an XLSX with openpyxl: `filas` are the rows of the first sheet.
function xlsx(filas, base) {
  const dir = carpeta();
  const out = join(dir, 'libro.xlsx');
  const script = `
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[2] else openpyxl.Workbook()
ws = wb.worksheets[0]
for fila in json.loads(sys.argv[3]):
    ws.append(fila)
wb.save(sys.argv[1])
`;
  execFileSync(PY, ['-c', script, out, base ?? '', JSON.stringify(filas)]);
  return out;
}

function subir(c, base, archivo, nombre, modo = '') {
  const fd = new FormData();
  fd.append('modo', modo);
  if (archivo) fd.append('archivo', new Blob([readFileSync(archivo)]), nombre);
  return c.fetch(`${base}/import/previsualizar`, {
    method: 'POST', headers: { 'x-csrf-token': c.cookies.get('kovra_csrf') }, body: fd,
  });
}
function aplicar(c, base, id, confirmar = '1') {
  const campos = { preview_id: id };
  if (confirmar !== null) campos.confirmar = confirmar;
  return c.fetch(`${base}/import/aplicar`, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': c.cookies.get('kovra_csrf') },
    body: new URLSearchParams(campos).toString(),
  });
}
const alerta = (html, clase) => (html.match(new RegExp(`alert-${clase}[^>]*>([^<]*)`)) || [])[1]?.trim();
const previewID = (html) => (html.match(/name="preview_id" value="([0-9a-f]{32})"/) || [])[1];

test('la página, las plantillas y sus formatos', async () => {
  const pag = await (await admin.fetch('/customer/import')).text();
  assert.match(pag, /Clientes — importación masiva/);
  assert.match(pag, /RIF \/ Cédula/);
  const csv = await admin.fetch('/product/import/plantilla');
  assert.equal(csv.status, 200);
  assert.equal(csv.headers.get('content-disposition'), 'attachment; filename="plantilla_producto.csv"');
  assert.equal(Buffer.from(await csv.arrayBuffer()).toString('utf8'), '\ufeffCódigo;Nombre;Categoría;Unidad;Precio;Precio USD;Costo;Moneda;IVA %;Código de barras;Modelo;Serial;Detalles;Tipo de ítem;Almacén\n');
  const x = await admin.fetch('/product/import/plantilla?formato=XLSX');
  assert.equal(x.headers.get('content-disposition'), 'attachment; filename="plantilla_producto.xlsx"');
  const dir = carpeta();
  writeFileSync(join(dir, 'p.xlsx'), Buffer.from(await x.arrayBuffer()));
  const hojas = execFileSync(PY, ['-c', 'import openpyxl,sys; wb=openpyxl.load_workbook(sys.argv[1]); print(wb.sheetnames, [c.value for c in wb.worksheets[0][1]][:2])', join(dir, 'p.xlsx')], { encoding: 'utf8' }).trim();
  assert.equal(hojas, "['Productos'] ['Código', 'Nombre']");
  const pdf = await admin.fetch('/supplier/import/plantilla?formato=pdf');
  assert.equal(pdf.status, 400);
  assert.equal((await pdf.text()).trim(), 'formato desconocido: use csv o xlsx');
});

test('la vista previa muestra cada valor que escribirá y nombra las columnas que no importa', async () => {
  const libro = xlsx([['Nombre', 'Precio', 'stock', 'IVA %', 'Color'], ['Café molido 500 g', '12,50', 40, 16, 'marrón']]);
  const html = await (await subir(admin, '/product', libro, 'cafe.xlsx')).text();
  const fila = html.match(/<td class="importar-datos">([\s\S]*?)<\/td>/)?.[1].replace(/<[^>]+>/g, '').replace(/\s+/g, ' ').trim();
  // The VAT it will set, the currency and item type it defaults to, and the
  // default warehouse, beside what the file says.
  assert.match(fila, /^Nombre: Café molido 500 g · Precio: 12\.5 · Moneda: VES · IVA %: 16 · .*Tipo de ítem: venta · Almacén: \S+/);
  assert.equal(alerta(html, 'info'), 'Estas columnas del archivo no se importan: «stock», «Color».');
});

test('un XLSX real: vista previa con errores, confirmación, una sola aplicación y el tipo de catálogo', async () => {
  const filas = [['Código', 'Nombre', 'Precio', 'Categoría', 'IVA %']];
  for (let i = 1; i <= 150; i++) filas.push([`IMP-${i}`, `Producto ${i}`, i === 7 ? 'doce' : `${i},50`, 'Importados', 16]);
  const libro = xlsx(filas);

  // Without a file, and a file of only the header row.
  assert.equal(alerta(await (await subir(admin, '/product', null)).text(), 'danger'), 'seleccione un archivo CSV o XLSX');
  const soloCabecera = xlsx([['Nombre']]);
  assert.equal(alerta(await (await subir(admin, '/product', soloCabecera, 'x.xlsx')).text(), 'danger'), 'el archivo no tiene filas de datos');

  const res = await subir(admin, '/product', libro, 'catálogo.xlsx');
  assert.equal(res.status, 200);
  const html = await res.text();
  assert.match(html, /Previsualización de «catálogo.xlsx»/);
  assert.match(html, /Crear: 149/);
  assert.match(html, /Con error: 1/);
  assert.match(html, /Se muestran las primeras 100 filas de 150\./);
  assert.match(html, /El precio «doce» no es un número/);
  assert.equal(alerta(html, 'info'), 'Se crearán 1 categoría(s) nueva(s) que aún no existen.');
  assert.equal((html.match(/<tr class="(danger|success|warning|default)">/g) || []).length, 100);
  let id = previewID(html);
  assert.ok(id);
  assert.equal(q('SELECT COUNT(*) FROM product_information WHERE product_id LIKE \'IMP-%\''), '0', 'la vista previa no escribe');

  // Another catalogue's apply refuses it and leaves it in the store.
  assert.equal(alerta(await (await aplicar(admin, '/supplier', id)).text(), 'danger'), 'el archivo previsualizado es de otro tipo de catálogo');
  // Without the confirmation the preview is dropped.
  assert.equal(alerta(await (await aplicar(admin, '/product', id, null)).text(), 'danger'), 'confirme la importación para aplicarla');
  assert.equal(alerta(await (await aplicar(admin, '/product', id)).text(), 'danger'), 'la previsualización venció o no existe: suba el archivo otra vez');

  // Upload again; two confirmations at once: one applies, the other finds nothing.
  id = previewID(await (await subir(admin, '/product', libro, 'catálogo.xlsx')).text());
  const [a, b] = await Promise.all([aplicar(admin, '/product', id), aplicar(admin, '/product', id)]);
  const [ta, tb] = [await a.text(), await b.text()];
  const textos = [alerta(ta, 'success') ?? alerta(ta, 'danger'), alerta(tb, 'success') ?? alerta(tb, 'danger')];
  assert.deepEqual(textos.sort(), ['Se crearon 149 y se actualizaron 0 registros.',
    'la previsualización venció o no existe: suba el archivo otra vez']);
  assert.equal(q("SELECT COUNT(*) FROM product_information WHERE product_id LIKE 'IMP-%'"), '149');
  assert.equal(q("SELECT price FROM product_information WHERE product_id = 'IMP-12'"), '12.5');
  assert.equal(q("SELECT COUNT(*) FROM product_category WHERE category_name = 'Importados'"), '1');
  assert.equal(q("SELECT tipo || '|' || archivo || '|' || filas_total || '|' || creadas || '|' || con_error FROM import_jobs"),
    'producto|catálogo.xlsx|150|149|1');
  assert.equal(q("SELECT COUNT(*) FROM audit_log WHERE action = 'import' AND module = 'catalogos' AND table_name = 'import_jobs'"), '1');

  // The same file again in "solo crear": every known code is skipped.
  const html2 = await (await subir(admin, '/product', libro, 'catálogo.xlsx', ' CREAR ')).text();
  assert.match(html2, /Omitidas: 149/);
  assert.match(html2, /el código IMP-1 ya existe y el modo es solo crear/);
});

test('en el navegador: plantilla, llenado, errores, corrección y aplicación', async () => {
  browser = await launchBrowser();
  const { page, ctx, errores } = await paginaConCookies(browser, srv.url, admin);
  await page.goto(srv.url + '/supplier/import');
  const [descarga] = await Promise.all([page.waitForEvent('download'), page.click('text=Descargar plantilla Excel')]);
  assert.equal(descarga.suggestedFilename(), 'plantilla_proveedor.xlsx');
  const dir = carpeta();
  const plantilla = join(dir, 'plantilla.xlsx');
  await descarga.saveAs(plantilla);

  // Filled in with a bad RIF check digit.
  const malo = xlsx([['Proveedora Uno', 'J-12345678-9', '0212'], ['Proveedora Dos', 'J-00000001-8', '']], plantilla);
  await page.setInputFiles('#archivo', malo);
  // The upload shows its progress: every state of the bar and its line is
  // recorded as the page shows it, until the answer replaces the page.
  const vistos = [];
  await page.exposeFunction('registrarProgreso', (v) => { vistos.push(v); });
  await page.evaluate(() => new MutationObserver(() => {
    const b = document.querySelector('#importarSubir .progress-bar[role=progressbar]');
    const l = document.querySelector('#importarSubir .subida-progreso [role=status]');
    if (b) window.registrarProgreso(`${b.getAttribute('aria-valuenow')}|${l ? l.textContent : ''}`);
  }).observe(document.getElementById('importarSubir'), { subtree: true, childList: true, attributes: true, characterData: true }));
  await page.click('button:has-text("Previsualizar")');
  await page.waitForSelector('#importarResumen');
  assert.ok(vistos.includes('100|Archivo recibido: el servidor está revisando sus filas…'), vistos.join('\n'));
  assert.match(await page.textContent('#importarResumen'), /Con error: 1/);
  assert.match(await page.textContent('#importarVista tr.danger'), /RIF inválido/);

  // Fixed and uploaded again, then confirmed and applied.
  await page.goto(srv.url + '/supplier/import');
  const bueno = xlsx([['Proveedora Uno', 'J-12345678-4', '0212'], ['Proveedora Dos', 'J-00000001-8', '']], plantilla);
  await page.setInputFiles('#archivo', bueno);
  await page.click('button:has-text("Previsualizar")');
  await page.waitForSelector('#importarResumen');
  assert.match(await page.textContent('#importarResumen'), /Crear: 2/);
  await page.check('input[name="confirmar"]');
  // The page asks in its own dialog; its main button applies.
  let nativos = 0;
  page.on('dialog', (d) => { nativos++; d.dismiss(); });
  await page.click('#importarAplicar button[type="submit"]');
  const pregunta = page.locator('dialog.kovra-pregunta[open]');
  await pregunta.waitFor();
  assert.equal(await pregunta.locator('.kovra-pregunta-texto').textContent(), '¿Aplicar la importación? Esta operación queda en la auditoría.');
  await Promise.all([page.waitForNavigation(), pregunta.locator('button', { hasText: 'Aceptar' }).click()]);
  assert.equal(nativos, 0, 'ningún cuadro del navegador');
  assert.match(await page.textContent('#importarExito'), /Se crearon 2 y se actualizaron 0 registros\./);
  assert.equal(q("SELECT COUNT(*) FROM supplier_information WHERE rif IN ('J123456784', 'J000000018')"), '2');
  assert.equal(q("SELECT COUNT(*) FROM acc_coa WHERE PHeadName = 'Proveedores' AND HeadName LIKE '%Proveedora%'"), '2');
  assert.deepEqual(errores, []);
  await ctx.close();
});
