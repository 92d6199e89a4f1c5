// The purchase form both purchase benches post: supplier document
// `${prefijo}-${i}`; line k buys k units of Pk at 10·k with 16 % VAT, on
// credit (three lines: totals 10, 40, 90 = 140, VAT 22.40, grand total
// 162.40).
export function formularioCompra(prefijo, i, renglones = 3) {
  const f = new URLSearchParams();
  f.set('supplier_id', '5');
  f.set('document_kind', 'factura');
  f.set('chalan_no', `${prefijo}-${i}`);
  f.set('purchase_date', '2026-03-10');
  let base = 0, iva = 0;
  for (let k = 1; k <= renglones; k++) {
    f.append('product_id', `P${k}`);
    f.append('line_concept', '');
    f.append('line_item_type', 'venta');
    f.append('line_warehouse', 'WH-MAIN');
    f.append('line_coa', '');
    f.append('product_quantity', String(k));
    f.append('product_rate', (10 * k).toFixed(2));
    f.append('total_price', (10 * k * k).toFixed(2));
    f.append('vatpercent', '16');
    f.append('vatvalue', (1.6 * k * k).toFixed(2));
    base += 10 * k * k;
    iva += 1.6 * k * k;
  }
  f.set('total_vat_amnt', iva.toFixed(2));
  f.set('grand_total_price', (base + iva).toFixed(2));
  f.set('paid_amount', '0.00');
  f.set('due_amount', (base + iva).toFixed(2));
  return f;
}
