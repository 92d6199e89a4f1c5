// VAT and ISLR withholdings and the VAT books over HTTP against the real
// binary: the saves with their numbers and refusals, the declaration files
// as downloads, the books' data, screens and printable pages, the period
// checks, and the bad-input tables of both saves.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { probarEntradasMalas, huellaBD } from './bad-input.mjs';

let srv, admin;

before(async () => {
  srv = await startServer();
  admin = await entrar(srv.url, 'admin', 'tovik482');
  sqlite(srv.dir, `
    UPDATE company_information SET vat_no = 'J-12345678-9' WHERE status = 1;
    INSERT INTO supplier_information (supplier_id, supplier_name, address2, status, rif, email_address, emailnumber)
      VALUES (501, 'Papelera Sur', '', 1, 'J-30000001-0', 'pagos@papelera.ve', NULL),
             (502, 'Sin Correo', '', 1, 'J400000010', '', NULL);
    INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, total_vat_amnt, purchase_date,
      status, payment_type, control_no, document_kind, due_amount)
      VALUES (7001, 'F-700', 501, 1160, 160, '2026-03-02', 1, 1, '00-700', 'factura', 1160),
             (7002, 'NE-1', 501, 50, 0, '2026-03-03', 1, 1, NULL, 'nota_entrega', 50),
             (7003, 'F-703', 501, 1160, 160, '2026-02-20', 1, 1, '00-703', 'factura', 1160);
    INSERT INTO product_purchase_details (purchase_id, product_id, total_amount, vat_amnt) VALUES (7001, 'P1', 1000, 160),
      (7003, 'P1', 1000, 160);
    INSERT INTO customer_information (customer_id, customer_name, address2, status, rif) VALUES (601, 'Cliente Uno', '', 1, 'J500000017');
    INSERT INTO invoice (invoice_id, customer_id, date, total_amount, invoice, total_vat_amnt, sales_by, invoice_details,
      is_draft, status, payment_type, control_no, igtf_amount, is_anulled)
      VALUES (1, 601, '2026-03-05', 1190, 91001, 160, 'a', '', 'no', 1, 1, '00-91001', 30, 0);`);
});
after(async () => { await srv?.stop(); });

function postar(ruta, campos) {
  return admin.fetch(ruta, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': admin.cookies.get('kovra_csrf'),
      accept: 'application/json' },
    body: new URLSearchParams(campos).toString(),
  });
}

test('VAT voucher: numbered per month, listed, and declared in the TXT file', async () => {
  let r = await postar('/reports/vat-retention/save', { date: '2026-03-10', purchase_id: '7001', base_amount: '1000',
    vat_amount: '160', retention_percent: '75', retention_amount: '', action: 'save' });
  assert.equal(r.status, 200);
  const j = await r.json();
  assert.equal(j.status, 1);
  assert.equal(j.retention_no, '20260300000001');
  assert.equal(j.msg, 'Retención IVA 20260300000001 registrada');
  assert.equal(sqlite(srv.dir, "SELECT supplier_id || '|' || invoice_no || '|' || retention_amount || '|' || alicuota FROM vat_retention"),
    '501|F-700|120|16');

  // A refusal writes nothing and consumes no number (the single writer
  // keeps its own record of each refused command).
  const antes = huellaBD(srv.dir, ['orquestador_fallos']);
  r = await postar('/reports/vat-retention/save', { date: '2026-03-11', supplier_id: '502', invoice_no: 'X',
    base_amount: '100', vat_amount: '16', retention_percent: '75' });
  assert.equal(r.status, 400);
  assert.match((await r.json()).error, /^Indique la compra a la que pertenece esta retención/);
  r = await postar('/reports/vat-retention/save', { date: '2026-03-11', purchase_id: '7003', retention_percent: '75',
    retention_amount: '160.01' });
  assert.deepEqual(await r.json(), { error: 'El monto retenido no puede ser mayor que el IVA del documento.' });
  r = await postar('/reports/vat-retention/save', { date: '2026-03-11', purchase_id: '7001', retention_percent: '75' });
  assert.equal(r.status, 409);
  assert.deepEqual(await r.json(), { error: 'La compra #7001 ya tiene la retención de IVA 20260300000001.' });
  assert.equal(huellaBD(srv.dir, ['orquestador_fallos']), antes);

  r = await admin.fetch('/reports/vat-retention/data?month=3&year=2026');
  const d = await r.json();
  assert.equal(d.data.length, 1);
  assert.equal(d.data[0].supplier, 'Papelera Sur');
  assert.equal(d.total_retention, 120);

  r = await admin.fetch('/reports/vat-retention/txt?periodo=202603', { headers: { 'accept-encoding': 'identity' } });
  assert.equal(r.status, 200);
  assert.equal(r.headers.get('content-type'), 'text/plain; charset=utf-8');
  assert.equal(r.headers.get('content-disposition'), 'attachment; filename="retencion_iva_202603.txt"; filename*=UTF-8\'\'retencion_iva_202603.txt');
  const txt = await r.text();
  assert.equal(txt, 'J123456789\t202603\t2026-03-10\tC\t01\tJ300000010\tF-700\t00-700\t1160.00\t1000.00\t120.00\t0\t' +
    '20260300000001\t0.00\t16.00\t\tpagos@papelera.ve\r\n');
  assert.equal(r.headers.get('content-length'), String(Buffer.byteLength(txt)));

  for (const p of ['20263', '2026031', '202613']) {
    r = await admin.fetch('/reports/vat-retention/txt?periodo=' + p);
    assert.equal(r.status, 400, p);
    assert.equal((await r.text()).trim(), 'Período inválido. Use formato YYYYMM (ej: 202609)');
  }
  r = await admin.fetch('/reports/vat-retention/print?month=3&year=2026');
  assert.equal(r.status, 200);
  assert.match(await r.text(), /LIBRO DE RETENCIONES DE IVA - VENEZUELA[\s\S]*20260300000001/);
  r = await admin.fetch('/reports/vat-retention?month=3&year=2026');
  assert.equal(r.status, 200);
  const pagina = await r.text();
  assert.match(pagina, /Nueva Retención IVA/);
  assert.match(pagina, /Papelera Sur \(J-30000001-0\)/);
});

test('ISLR withholding: saved, listed and exported as XML', async () => {
  let r = await postar('/reports/islr-retention/save', { retention_no: 'A&B<1>', date: '2026-03-05', purchase_id: '7003',
    concept: 'Comisiones', base_amount: '1000', retention_percent: '5' });
  assert.equal(r.status, 200);
  assert.equal((await r.json()).msg, 'Retención ISLR guardada');
  r = await admin.fetch('/reports/islr-retention/data?month=3&year=2026');
  const d = await r.json();
  assert.equal(d.data.length, 1);
  assert.equal(d.total_retention, 50);

  // Without compression, so Content-Length is the document's own length.
  r = await admin.fetch('/reports/islr-retention/txt?periodo=202603', { headers: { 'accept-encoding': 'identity' } });
  assert.equal(r.status, 200);
  assert.equal(r.headers.get('content-type'), 'application/xml; charset=utf-8');
  assert.equal(r.headers.get('content-disposition'), 'attachment; filename="retencion_islr_202603.xml"; filename*=UTF-8\'\'retencion_islr_202603.xml');
  const xml = await r.text();
  assert.ok(xml.startsWith('<?xml version="1.0" encoding="UTF-8"?>\r\n<RelacionRetencionesISLR AgenteRetencion="J123456789" Periodo="202603">\r\n'));
  assert.match(xml, /\r\n {4}<NumeroFactura>A&amp;B&lt;1&gt;<\/NumeroFactura>\r\n {4}<NumeroControl><\/NumeroControl>\r\n/);
  assert.match(xml, /<CodigoConcepto>002<\/CodigoConcepto>/);
  assert.equal(r.headers.get('content-length'), String(Buffer.byteLength(xml)));

  // A bad period answers the error page, not an error status.
  r = await admin.fetch('/reports/islr-retention/txt?periodo=2026-3');
  assert.equal(r.status, 200);
  assert.match(await r.text(), /Período inválido\. Use formato YYYYMM \(ej: 202609\)/);
});

test('VAT books: data, screens and printable pages', async () => {
  let r = await admin.fetch('/reports/book-purchases/data?month=3&year=2026');
  assert.equal(r.status, 200);
  let d = await r.json();
  assert.equal(d.data.length, 1);
  assert.equal(d.data[0].invoice_no, 'F-700');
  assert.equal(d.data[0].base_amount, 1000);
  assert.equal(d.data[0].retention_no, '20260300000001');
  assert.equal(d.excluidas_no_fiscales, 1);
  r = await admin.fetch('/reports/book-sales/data?month=3&year=2026');
  d = await r.json();
  assert.equal(d.data.length, 1);
  assert.equal(d.data[0].base_amount, 1000);
  assert.deepEqual(d.credit_notes, []);
  for (const q of ['month=13&year=2026', 'month=3&year=202', 'month=tres&year=2026']) {
    r = await admin.fetch('/reports/book-sales/data?' + q);
    assert.equal(r.status, 400, q);
    assert.deepEqual(await r.json(), { error: 'Período inválido: el mes debe estar entre 1 y 12 y el año tener cuatro cifras.' });
  }
  for (const [ruta, titulo] of [['/reports/book-purchases', 'Libro de Compras (IVA)'], ['/reports/book-sales', 'Libro de Ventas (IVA)'],
    ['/reports/islr-retention', 'Retenciones de ISLR']]) {
    r = await admin.fetch(ruta);
    assert.equal(r.status, 200, ruta);
    assert.ok((await r.text()).includes(titulo), ruta);
  }
  r = await admin.fetch('/reports/book-purchases/print?month=3&year=2026');
  assert.equal(r.status, 200);
  assert.match(await r.text(), /LIBRO DE COMPRAS \(IVA\) - VENEZUELA[\s\S]*Período: 3\/2026[\s\S]*F-700[\s\S]*TOTALES/);
  r = await admin.fetch('/reports/book-sales/print?month=3&year=2026');
  assert.match(await r.text(), /LIBRO DE VENTAS \(IVA\) - VENEZUELA[\s\S]*91001/);
});

test('bad input to the withholding saves', async (t) => {
  await t.test('/reports/vat-retention/save', () => probarEntradasMalas(admin, srv.dir, {
    ruta: '/reports/vat-retention/save',
    forma: 'form',
    ignorar: ['orquestador_fallos'],
    valido: { date: '2026-04-10', purchase_id: '7003', retention_percent: '75' },
    opcionales: { supplier_id: '', invoice_no: '', control_no: '', base_amount: '', vat_amount: '', retention_amount: '' },
    numericos: ['supplier_id', 'purchase_id', 'retention_percent', 'base_amount', 'vat_amount', 'retention_amount'],
  }));
  await t.test('/reports/islr-retention/save', () => probarEntradasMalas(admin, srv.dir, {
    ruta: '/reports/islr-retention/save',
    forma: 'form',
    ignorar: ['orquestador_fallos'],
    valido: { date: '2026-04-10', purchase_id: '7003', retention_percent: '5' },
    opcionales: { supplier_id: '', retention_no: '', concept: '', base_amount: '', retention_amount: '' },
    numericos: ['supplier_id', 'purchase_id', 'base_amount', 'retention_percent', 'retention_amount'],
  }));
});
