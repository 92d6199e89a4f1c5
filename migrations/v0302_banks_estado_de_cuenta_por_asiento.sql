-- The customer and supplier statements list the movements of their
-- sub-accounts and name each by the document whose voucher it is: the
-- voucher number is looked up in the links of invoices, notes, collections
-- and payments.
CREATE INDEX IF NOT EXISTS `idx_invoice_voucher_vno` ON `invoice_voucher` (`VNo`);
CREATE INDEX IF NOT EXISTS `idx_note_voucher_vno` ON `note_voucher` (`VNo`);
CREATE INDEX IF NOT EXISTS `idx_debt_collection_voucher_no` ON `debt_collection` (`voucher_no`);
