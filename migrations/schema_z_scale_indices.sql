-- Indexes for the reports that read a slice of a long history, so each one
-- costs what its answer holds rather than every row ever written:
--   a customer's statement and open invoices: invoice by customer, newest or
--     oldest first (the customer-only index is its prefix, so it goes);
--   the sales book of a period: invoice by date;
--   the receivables page's open invoices, oldest first: only the invoices
--     still owing, by date, so paid history is never walked;
--   a product's kardex up to a date: stock_movement by product and date.
CREATE INDEX IF NOT EXISTS `idx_invoice_cliente_fecha` ON `invoice` (`customer_id`, `date`);
DROP INDEX IF EXISTS `idx_invoice_customer_id`;
CREATE INDEX IF NOT EXISTS `idx_invoice_fecha` ON `invoice` (`date`);
CREATE INDEX IF NOT EXISTS `idx_invoice_por_cobrar` ON `invoice` (`date`) WHERE `due_amount` > 0;
CREATE INDEX IF NOT EXISTS `idx_stock_movement_producto_fecha` ON `stock_movement` (`product_id`, `date`);
