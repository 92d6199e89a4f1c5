-- A bank's opening balance reaches the ledger: an opening voucher debits
-- the bank's account against the opening-balance equity account ("Saldos de
-- apertura", a leaf of the equity capital, and its posting role). The bank
-- keeps the voucher's number (opening_voucher); its balance is then its
-- ledger account's, never the opening added to it again. Banks stored
-- before are given their voucher once, at start, dated at their first
-- movement (a bank without a movement: the day it is posted).
INSERT IGNORE INTO `acc_coa` (`HeadCode`, `HeadName`, `PHeadName`, `PHeadCode`, `HeadLevel`, `IsActive`, `IsTransaction`, `IsGL`, `isCashNature`, `isBankNature`, `HeadType`, `IsBudget`, `IsDepreciation`, `DepreciationRate`, `CreateBy`, `CreateDate`, `UpdateBy`, `UpdateDate`)
SELECT 2010103, 'Saldos de apertura', p.`HeadName`, '20101', 4, 1, 1, 1, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00' FROM `acc_coa` p WHERE p.`HeadCode` = 20101;
ALTER TABLE `acc_predefine_account` ADD COLUMN IF NOT EXISTS `opening_balance_code` INT NOT NULL DEFAULT 0;
UPDATE `acc_predefine_account` SET `opening_balance_code` = 2010103 WHERE `opening_balance_code` = 0 AND EXISTS (SELECT 1 FROM `acc_coa` WHERE `HeadCode` = 2010103 AND `HeadName` = 'Saldos de apertura');
ALTER TABLE `bank_information` ADD COLUMN IF NOT EXISTS `opening_voucher` varchar(50) DEFAULT NULL;

-- The seeded bank account 1020501 ("Banco principal"), where the seeded
-- payment methods post, belonged to no bank: its money moved with no bank
-- book. It becomes a bank with its book; no account is renumbered and its
-- vouchers stay on it. What its account already holds is the book's
-- opening balance, already in the ledger (the voucher mark "MAYOR": no
-- opening voucher is posted for it), so book and account agree from here.
INSERT INTO `bank_information` (`bank_id`, `bank_name`, `ac_name`, `ac_number`, `branch`, `swift_code`, `ifsc_code`, `opening_balance`, `status`, `opening_voucher`)
SELECT 'BANCO-PRINCIPAL', a.`HeadName`, NULL, NULL, NULL, NULL, NULL,
  COALESCE((SELECT ROUND(SUM(COALESCE(t.`Debit`, 0) - COALESCE(t.`Credit`, 0)), 2) FROM `acc_transaction` t WHERE t.`COAID` = '1020501'), 0),
  1, 'MAYOR'
FROM `acc_coa` a
WHERE a.`HeadCode` = 1020501 AND COALESCE(a.`bank_id`, '') = ''
  AND NOT EXISTS (SELECT 1 FROM `bank_information` WHERE `bank_id` = 'BANCO-PRINCIPAL');
UPDATE `acc_coa` SET `bank_id` = 'BANCO-PRINCIPAL', `isBankNature` = 1
WHERE `HeadCode` = 1020501 AND COALESCE(`bank_id`, '') = ''
  AND EXISTS (SELECT 1 FROM `bank_information` WHERE `bank_id` = 'BANCO-PRINCIPAL');
