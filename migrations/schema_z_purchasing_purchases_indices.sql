-- Every purchase save looks for the same document among the supplier's
-- newest purchases (at most 300, highest number first), by its control or
-- invoice number written any way (outer blanks, letter case, blanks, "-" and
-- "." aside). Two indexes on that normalised number find a match directly,
-- instead of reading and normalising those 300 rows on every save; the
-- search then checks the match is among the 300. The expression is the one
-- the search writes (normalizaDocSQL in purchase_fingerprint.cpp): SQLite
-- uses an index on an expression only for a query that writes it the same.
CREATE INDEX IF NOT EXISTS `idx_product_purchase_control_normal` ON `product_purchase` (UPPER(REPLACE(REPLACE(REPLACE(TRIM(`control_no`, char(32, 9, 13, 10, 11, 12)), ' ', ''), '-', ''), '.', '')), `supplier_id`);
CREATE INDEX IF NOT EXISTS `idx_product_purchase_factura_normal` ON `product_purchase` (UPPER(REPLACE(REPLACE(REPLACE(TRIM(`chalan_no`, char(32, 9, 13, 10, 11, 12)), ' ', ''), '-', ''), '.', '')), `supplier_id`);
-- Which 300 are the newest is read by supplier and number, newest first,
-- without sorting all the supplier's purchases. The supplier-only index is
-- its prefix, so it goes.
CREATE INDEX IF NOT EXISTS `idx_product_purchase_proveedor_numero` ON `product_purchase` (`supplier_id`, `purchase_id`);
DROP INDEX IF EXISTS `idx_product_purchase_supplier_id`;
