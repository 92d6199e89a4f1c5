-- The receivables page sums every customer's invoices (count, invoiced,
-- collected, owing): this index holds exactly those figures by customer, so
-- the sums walk it in customer order instead of reading every invoice row
-- and sorting them.
CREATE INDEX IF NOT EXISTS `idx_invoice_cliente_saldos` ON `invoice` (`customer_id`, `total_amount`, `paid_amount`, `due_amount`);
