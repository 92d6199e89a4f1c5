// Shared by the purchase tests: a supplier and products, a multipart upload,
// and a supplier invoice drawn as a PNG picture by the headless browser (text
// rendered to pixels, as a scanner would give it).
import { sqlite } from './harness.mjs';

// Supplier 5 (RIF J-30123456-7) and three products for sale: P1 sells at 10
// and was last bought at 8 (purchase line of purchase 900), P2 and P3.
export function sembrarCompras(dir) {
  sqlite(dir, `
    INSERT INTO supplier_information (supplier_id, supplier_name, address2, status, rif)
      VALUES (5, 'Distribuidora Andina C.A.', '', 1, 'J301234567');
    INSERT INTO product_information (id, product_id, product_name, product_model, unit, price, status, item_type, barcode)
      VALUES (1, 'P1', 'Harina de maíz', '1kg', 'und', '10', 1, 'venta', '7591001'),
             (2, 'P2', 'Arroz blanco', '', 'und', '12', 1, 'venta', NULL),
             (3, 'P3', 'Café molido', '500g', 'und', '20', 1, 'venta', NULL);
  `);
}

export async function subir(cliente, ruta, { nombre, tipo = '', datos, campo = 'documento' }) {
  const fd = new FormData();
  fd.append(campo, new Blob([datos], { type: tipo }), nombre);
  const r = await cliente.fetch(ruta, { method: 'POST', headers: { 'x-csrf-token': cliente.cookies.get('kovra_csrf') }, body: fd });
  const texto = await r.text();
  let json = null;
  try { json = JSON.parse(texto); } catch { /* not JSON */ }
  return { status: r.status, json, texto };
}

// The invoice the OCR tests read: supplier, RIF, numbers, date, a subtotal
// before the total (the total is what is proposed).
export const FACTURA = {
  proveedor: 'Distribuidora Andina C.A.', rif: 'J-30123456-7', numero: '000457', control: '00-001234',
  fecha: '15/03/2026', total: 1740,
};

export async function imagenDeFactura(browser, f = FACTURA) {
  const ctx = await browser.newContext({ viewport: { width: 900, height: 640 }, deviceScaleFactor: 1 });
  const page = await ctx.newPage();
  await page.setContent(`<html><body style="margin:40px;background:#fff;color:#000;font:26px 'DejaVu Sans',sans-serif;line-height:1.6">
    <div>FACTURA</div>
    <div>PROVEEDOR: ${f.proveedor}</div>
    <div>RIF: ${f.rif}</div>
    <div>FACTURA Nro: ${f.numero}</div>
    <div>Control: ${f.control}</div>
    <div>Fecha: ${f.fecha}</div>
    <div>SUBTOTAL Bs. 1.500,00</div>
    <div>IVA 16% Bs. 240,00</div>
    <div>TOTAL A PAGAR Bs. 1.740,00</div>
  </body></html>`);
  const png = await page.screenshot({ type: 'png' });
  await ctx.close();
  return png;
}

// A PNG signature followed by bytes that are no picture.
export const PNG_ROTO = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), Buffer.from('esto no es una imagen '.repeat(40))]);
// A PDF document under a picture's name.
export const PDF = Buffer.from('%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n');

// A supplier invoice in bolívares on credit through the purchase form's own
// save: one line of `base` at 16 % of product `producto`, so it has its
// voucher and owes its total, as a withholding needs. Answers its id.
export async function compraACredito(cliente, { supplier, factura, control, fecha, base, producto = 'P1' }) {
  const iva = (base * 0.16).toFixed(2), total = (base * 1.16).toFixed(2);
  const r = await cliente.fetch('/purchase/save', {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': cliente.cookies.get('kovra_csrf'), accept: 'application/json' },
    body: new URLSearchParams({
      supplier_id: String(supplier), chalan_no: factura, control_no: control, document_kind: 'factura', purchase_date: fecha,
      grand_total_price: total, total_vat_amnt: iva, paid_amount: '0.00', due_amount: total,
      product_id: producto, product_quantity: '1', product_rate: base.toFixed(2), total_price: base.toFixed(2), vatpercent: '16', vatvalue: iva,
    }).toString(),
  });
  const d = await r.json();
  if (r.status !== 200 || d.status !== 1) throw new Error(`la compra ${factura} no se guardó: ${JSON.stringify(d)}`);
  return d.purchase_id;
}
