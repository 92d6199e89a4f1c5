-- Each collection row remembers the voucher that posted it and the ledger
-- account the money went into, so deleting it can post the exact
-- counter-entry and give the bank's book its money back.
ALTER TABLE `debt_collection` ADD COLUMN IF NOT EXISTS `voucher_no` varchar(50) DEFAULT NULL;
ALTER TABLE `debt_collection` ADD COLUMN IF NOT EXISTS `money_coa` bigint(20) DEFAULT NULL;
