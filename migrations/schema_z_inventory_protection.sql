-- One rule keeps a product with stock movements from being deleted: the
-- shared delete-protection trigger installed at every start, which compares
-- the movements' product_id with the product's internal id. The inventory
-- tables' own copy of that rule goes.
DROP TRIGGER IF EXISTS trg_producto_tiene_movimientos;
