// Shared by the stock and kardex tests: products made through the product
// screen and posted movements written straight into the stock book.
import assert from 'node:assert/strict';
import { sqlite } from './harness.mjs';

// The internal id of product `codigo`.
export const idDeProducto = (dir, codigo) =>
  sqlite(dir, `SELECT id FROM product_information WHERE product_id = '${codigo}'`);

// Saves a product for sale through the product screen, as its page posts it
// (asking for JSON), and gives its internal id.
export async function crearProducto(cliente, dir, codigo, nombre) {
  const r = await cliente.postForm('/product/save', { product_id: codigo, product_name: nombre, item_type: 'venta' },
    { accept: 'application/json' });
  assert.equal(r.status, 200);
  return idDeProducto(dir, codigo);
}

// One posted movement of product `codigo` in WH-MAIN, dated, posted and
// created on `fecha`.
export function movimiento(dir, codigo, tipo, qty, cost, fecha, ref = 'x', refId = 0, refType = 'prueba') {
  return sqlite(dir, `INSERT INTO stock_movement (movement_type,
  product_id, warehouse_id, quantity, unit_cost, reference_type, reference_id, reference_no, date, is_posted, posted_at, created_at)
  VALUES ('${tipo}', ${idDeProducto(dir, codigo)}, 'WH-MAIN', ${qty}, ${cost}, '${refType}', ${refId}, '${ref}', '${fecha}', 1, '${fecha}', '${fecha}')`);
}
