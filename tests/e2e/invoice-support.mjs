// Shared by the invoice tests: a valid five-line form and the rows it needs.
import { sqlite } from './harness.mjs';

// Five lines with VAT 16 %: line i sells i units of Pi at 10·i (line 1:
// `cantidad1` units). With one unit on line 1: totals 550, VAT 88, grand
// total 638.
export function cincoRenglones({ customer = '7', saleType = 'cash', nota = '', cantidad1 = 1 } = {}) {
  const f = new URLSearchParams();
  f.set('customer_id', customer);
  f.set('sale_type', saleType);
  let sub = 0, iva = 0;
  for (let i = 1; i <= 5; i++) {
    const q = i === 1 ? cantidad1 : i;
    const total = q * 10 * i, v = Math.round(total * 16) / 100;
    f.append('product_id', `P${i}`);
    f.append('product_quantity', String(q));
    f.append('product_rate', (10 * i).toFixed(2));
    f.append('discount', '0');
    f.append('discountvalue', '0.00');
    f.append('vatpercent', '16');
    f.append('vatvalue', v.toFixed(2));
    f.append('total_price', total.toFixed(2));
    f.append('desc', i === 1 ? nota : '');
    sub += total; iva += v;
  }
  f.set('total_vat_amnt', iva.toFixed(2));
  f.set('grand_total_price', (sub + iva).toFixed(2));
  return f;
}

// A customer, five products with 100 units each in WH-MAIN, a service.
export function sembrar(dir, unidades = 100) {
  sqlite(dir, `
    INSERT INTO customer_information (customer_id, customer_name, address2, status, rif, documento_tipo)
      VALUES (7, 'Ana Pérez', '', 1, 'V12345678', 'cedula');
    INSERT INTO acc_subcode (subTypeId, name, referenceNo, status) VALUES (3, 'Ana Pérez', 7, 1);
    INSERT INTO product_information (id, product_id, product_name, price, cost, status, item_type)
      VALUES (9, 'S1', 'Servicio', '0', 0, 1, 'servicio');
    ${[1, 2, 3, 4, 5].map((i) => `
    INSERT INTO product_information (id, product_id, product_name, product_model, unit, price, cost, status, item_type)
      VALUES (${i}, 'P${i}', 'Producto ${i}', 'M${i}', 'und', '${10 * i}', ${2.5 * i}, 1, 'venta');
    INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, unit_cost, reference_type, reference_id,
      reference_no, date, is_posted, posted_at, created_at)
      VALUES ('purchase', ${i}, 'WH-MAIN', ${unidades}, 2, 'purchase', 1, 'PUR-1', '2026-01-02', 1, '2026-01-02 00:00:00', '2026-01-02 00:00:00');`).join('')}
  `);
}


// Counts take the products whose codes are numbers: one such product with
// `unidades` units in WH-MAIN (the seed's products are coded P1…P5).
export function productoNumerico(dir, unidades) {
  sqlite(dir, `
    INSERT INTO product_information (id, product_id, product_name, unit, price, cost, status, item_type)
      VALUES (20, '2001', 'Contado', 'und', '5', 2, 1, 'venta');
    INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, unit_cost, reference_type, reference_id,
      reference_no, date, is_posted, posted_at, created_at)
      VALUES ('purchase', 20, 'WH-MAIN', ${unidades}, 2, 'purchase', 1, 'PUR-1', '2026-01-02', 1, '2026-01-02 00:00:00', '2026-01-02 00:00:00');`);
}
