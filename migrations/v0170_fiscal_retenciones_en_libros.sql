-- Withholdings in the books. A VAT or ISLR withholding is made on one
-- purchase: it posts a voucher that debits the supplier and credits what is
-- now owed to the tax office, and it lowers what the purchase still owes.
-- Annulling one keeps its row and its number, marked, with the
-- counter-voucher that took its voucher back.
--   voucher: the withholding's voucher ("JV-12"); '' on rows saved before
--     withholdings were posted (they never reached the books);
--   anulada, anulada_en, anulada_por, anulacion_voucher: the annulment.
-- The amounts of a withholding of a purchase in another currency are in
-- bolívares at the purchase's rate; moneda and tasa say which, and
-- monto_moneda is the withheld amount in the purchase's own currency (what
-- the purchase's due was lowered by).
ALTER TABLE `vat_retention` ADD COLUMN IF NOT EXISTS `voucher` varchar(30) NOT NULL DEFAULT '';
ALTER TABLE `vat_retention` ADD COLUMN IF NOT EXISTS `moneda` varchar(5) NOT NULL DEFAULT 'VES';
ALTER TABLE `vat_retention` ADD COLUMN IF NOT EXISTS `tasa` decimal(18,4) NOT NULL DEFAULT '1.0000';
ALTER TABLE `vat_retention` ADD COLUMN IF NOT EXISTS `monto_moneda` decimal(18,2) NOT NULL DEFAULT '0.00';
ALTER TABLE `vat_retention` ADD COLUMN IF NOT EXISTS `anulada` int(11) NOT NULL DEFAULT 0;
ALTER TABLE `vat_retention` ADD COLUMN IF NOT EXISTS `anulada_en` varchar(32) NOT NULL DEFAULT '';
ALTER TABLE `vat_retention` ADD COLUMN IF NOT EXISTS `anulada_por` varchar(30) NOT NULL DEFAULT '';
ALTER TABLE `vat_retention` ADD COLUMN IF NOT EXISTS `anulacion_voucher` varchar(30) NOT NULL DEFAULT '';

ALTER TABLE `islr_retention` ADD COLUMN IF NOT EXISTS `purchase_id` bigint(20) DEFAULT NULL;
ALTER TABLE `islr_retention` ADD COLUMN IF NOT EXISTS `voucher` varchar(30) NOT NULL DEFAULT '';
ALTER TABLE `islr_retention` ADD COLUMN IF NOT EXISTS `moneda` varchar(5) NOT NULL DEFAULT 'VES';
ALTER TABLE `islr_retention` ADD COLUMN IF NOT EXISTS `tasa` decimal(18,4) NOT NULL DEFAULT '1.0000';
ALTER TABLE `islr_retention` ADD COLUMN IF NOT EXISTS `monto_moneda` decimal(18,2) NOT NULL DEFAULT '0.00';
ALTER TABLE `islr_retention` ADD COLUMN IF NOT EXISTS `anulada` int(11) NOT NULL DEFAULT 0;
ALTER TABLE `islr_retention` ADD COLUMN IF NOT EXISTS `anulada_en` varchar(32) NOT NULL DEFAULT '';
ALTER TABLE `islr_retention` ADD COLUMN IF NOT EXISTS `anulada_por` varchar(30) NOT NULL DEFAULT '';
ALTER TABLE `islr_retention` ADD COLUMN IF NOT EXISTS `anulacion_voucher` varchar(30) NOT NULL DEFAULT '';

CREATE INDEX IF NOT EXISTS `idx_islr_retention_purchase` ON `islr_retention` (`purchase_id`);

-- What the company withheld and owes the tax office until it pays it over:
-- two detail accounts under the default chart's taxes payable, added only
-- where the code is free and the parent is there (a company with a chart of
-- its own creates them; a withholding is refused until it does).
INSERT INTO `acc_coa` (`HeadCode`, `HeadName`, `PHeadName`, `PHeadCode`, `HeadLevel`, `IsActive`, `IsTransaction`, `IsGL`, `isCashNature`, `isBankNature`, `HeadType`, `IsBudget`, `IsDepreciation`, `DepreciationRate`, `CreateBy`, `CreateDate`, `UpdateBy`, `UpdateDate`)
SELECT 5020710, 'IVA retenido por enterar', p.`HeadName`, '50207', 4, 1, 1, 0, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'
FROM `acc_coa` p WHERE p.`HeadCode` = 50207 AND NOT EXISTS (SELECT 1 FROM `acc_coa` WHERE `HeadCode` = 5020710);

INSERT INTO `acc_coa` (`HeadCode`, `HeadName`, `PHeadName`, `PHeadCode`, `HeadLevel`, `IsActive`, `IsTransaction`, `IsGL`, `isCashNature`, `isBankNature`, `HeadType`, `IsBudget`, `IsDepreciation`, `DepreciationRate`, `CreateBy`, `CreateDate`, `UpdateBy`, `UpdateDate`)
SELECT 5020711, 'ISLR retenido por enterar', p.`HeadName`, '50207', 4, 1, 1, 0, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'
FROM `acc_coa` p WHERE p.`HeadCode` = 50207 AND NOT EXISTS (SELECT 1 FROM `acc_coa` WHERE `HeadCode` = 5020711);
