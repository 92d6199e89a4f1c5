-- What a return to the supplier credits beyond what its purchase still owes
-- is the supplier's balance in favour of the company: an asset, never a
-- debit on the supplier's payable account. A leaf account and its posting
-- role (a company whose chart already uses the code for another account
-- keeps it, and the role stays unassigned until someone assigns it), and
-- the movements of each supplier's balance in bolívares: a return's excess
-- in (positive), a payment made from it out (negative).
INSERT IGNORE INTO `acc_coa` (`HeadCode`, `HeadName`, `PHeadName`, `PHeadCode`, `HeadLevel`, `IsActive`, `IsTransaction`, `IsGL`, `isCashNature`, `isBankNature`, `HeadType`, `IsBudget`, `IsDepreciation`, `DepreciationRate`, `CreateBy`, `CreateDate`, `UpdateBy`, `UpdateDate`)
SELECT 1020603, 'Saldos a favor con proveedores', p.`HeadName`, '10206', 4, 1, 1, 1, 0, 0, 'A', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00' FROM `acc_coa` p WHERE p.`HeadCode` = 10206;
ALTER TABLE `acc_predefine_account` ADD COLUMN IF NOT EXISTS `supplier_favor_code` INT NOT NULL DEFAULT 0;
UPDATE `acc_predefine_account` SET `supplier_favor_code` = 1020603 WHERE `supplier_favor_code` = 0 AND EXISTS (SELECT 1 FROM `acc_coa` WHERE `HeadCode` = 1020603 AND `HeadName` = 'Saldos a favor con proveedores');

CREATE TABLE IF NOT EXISTS `saldo_favor_proveedor` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `supplier_id` int(11) NOT NULL,
  `fecha` varchar(20) NOT NULL,
  `monto_bs` decimal(18,2) NOT NULL,
  `origen` varchar(20) NOT NULL,
  `documento` varchar(50) DEFAULT NULL,
  `VNo` varchar(50) DEFAULT NULL,
  `created_at` varchar(20) DEFAULT NULL,
  PRIMARY KEY (`id`),
  KEY `idx_saldo_favor_proveedor` (`supplier_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
