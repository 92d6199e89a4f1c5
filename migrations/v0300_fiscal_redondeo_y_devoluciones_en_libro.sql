-- Each rate's bolívar base of a foreign-currency document is that rate's
-- base converted at the document's rate, so its VAT is its base × the rate
-- to the cent; the cents between the converted total and the sum of its
-- converted parts are a rounding, stated apart in the books and, for the
-- documents issued from now on, booked apart: a leaf account for them and
-- its posting role. A company whose chart already uses the code for another
-- account keeps it, and the role stays unassigned (0): the cents then stay
-- in sales as before.
INSERT IGNORE INTO `acc_coa` (`HeadCode`, `HeadName`, `PHeadName`, `PHeadCode`, `HeadLevel`, `IsActive`, `IsTransaction`, `IsGL`, `isCashNature`, `isBankNature`, `HeadType`, `IsBudget`, `IsDepreciation`, `DepreciationRate`, `CreateBy`, `CreateDate`, `UpdateBy`, `UpdateDate`)
SELECT 30203, 'Redondeo', p.`HeadName`, '302', 3, 1, 0, 0, 0, 0, 'I', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00' FROM `acc_coa` p WHERE p.`HeadCode` = 302;
INSERT IGNORE INTO `acc_coa` (`HeadCode`, `HeadName`, `PHeadName`, `PHeadCode`, `HeadLevel`, `IsActive`, `IsTransaction`, `IsGL`, `isCashNature`, `isBankNature`, `HeadType`, `IsBudget`, `IsDepreciation`, `DepreciationRate`, `CreateBy`, `CreateDate`, `UpdateBy`, `UpdateDate`)
SELECT 3020301, 'Redondeo por conversión de moneda', 'Redondeo', '30203', 4, 1, 1, 1, 0, 0, 'I', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00' FROM `acc_coa` p WHERE p.`HeadCode` = 30203 AND p.`HeadName` = 'Redondeo';
ALTER TABLE `acc_predefine_account` ADD COLUMN IF NOT EXISTS `rounding_code` INT NOT NULL DEFAULT 0;
UPDATE `acc_predefine_account` SET `rounding_code` = 3020301 WHERE `rounding_code` = 0 AND EXISTS (SELECT 1 FROM `acc_coa` WHERE `HeadCode` = 3020301 AND `HeadName` = 'Redondeo por conversión de moneda');

-- A return to the supplier takes its part of the purchase's base and input
-- VAT off in bolívares, each in the rate of the goods' lines: kept with its
-- voucher so the purchase book lists it as a negative row and, net of its
-- returns, carries what the input VAT account holds. Returns posted before
-- this table are not in it: their vouchers stand, and the month's book
-- differs from the ledger by them until an adjusting entry.
CREATE TABLE IF NOT EXISTS `devolucion_compra_iva` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `return_no` varchar(40) NOT NULL,
  `purchase_id` bigint(20) NOT NULL,
  `fecha` varchar(10) NOT NULL,
  `voucher_no` varchar(40) NOT NULL DEFAULT '',
  `total_bs` decimal(18,2) NOT NULL DEFAULT 0.00,
  `exempt_bs` decimal(18,2) NOT NULL DEFAULT 0.00,
  `base_16_bs` decimal(18,2) NOT NULL DEFAULT 0.00,
  `base_8_bs` decimal(18,2) NOT NULL DEFAULT 0.00,
  `vat_8_bs` decimal(18,2) NOT NULL DEFAULT 0.00,
  `base_additional_bs` decimal(18,2) NOT NULL DEFAULT 0.00,
  `vat_additional_bs` decimal(18,2) NOT NULL DEFAULT 0.00,
  `vat_bs` decimal(18,2) NOT NULL DEFAULT 0.00,
  PRIMARY KEY (`id`),
  KEY `idx_devolucion_compra_iva_fecha` (`fecha`),
  KEY `idx_devolucion_compra_iva_compra` (`purchase_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
