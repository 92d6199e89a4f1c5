-- Every purchase save looks for the same document among the supplier's
-- newest purchases (at most 300, highest number first). By supplier and
-- number that search walks just those rows, newest first, instead of
-- sorting all the supplier's purchases on each save. The supplier-only index
-- is its prefix, so it goes.
CREATE INDEX IF NOT EXISTS `idx_product_purchase_proveedor_numero` ON `product_purchase` (`supplier_id`, `purchase_id`);
DROP INDEX IF EXISTS `idx_product_purchase_supplier_id`;
