-- Settling a document in another currency, or on a day of another rate,
-- and what a credit note gives back beyond what its invoice still owed.
--
-- 1. Three leaf accounts and their posting roles: the exchange gain and the
--    exchange loss ("Diferencial cambiario"): a collection or payment takes
--    the bank at the rate of its own day and the receivable or payable off
--    at the document's rate, and the difference goes here, in the same
--    voucher; and the customers' balances in favour, a liability: what a
--    credit note credits beyond the due of its invoice is owed to the
--    customer, never a negative receivable. A company whose chart already
--    uses one of these codes for another account keeps it, and the role
--    stays unassigned (0) until someone assigns it.
INSERT IGNORE INTO `acc_coa` (`HeadCode`, `HeadName`, `PHeadName`, `PHeadCode`, `HeadLevel`, `IsActive`, `IsTransaction`, `IsGL`, `isCashNature`, `isBankNature`, `HeadType`, `IsBudget`, `IsDepreciation`, `DepreciationRate`, `CreateBy`, `CreateDate`, `UpdateBy`, `UpdateDate`)
SELECT 30202, 'Diferencial cambiario', p.`HeadName`, '302', 3, 1, 0, 0, 0, 0, 'I', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00' FROM `acc_coa` p WHERE p.`HeadCode` = 302;
INSERT IGNORE INTO `acc_coa` (`HeadCode`, `HeadName`, `PHeadName`, `PHeadCode`, `HeadLevel`, `IsActive`, `IsTransaction`, `IsGL`, `isCashNature`, `isBankNature`, `HeadType`, `IsBudget`, `IsDepreciation`, `DepreciationRate`, `CreateBy`, `CreateDate`, `UpdateBy`, `UpdateDate`)
SELECT 3020201, 'Ganancia por diferencial cambiario', 'Diferencial cambiario', '30202', 4, 1, 1, 1, 0, 0, 'I', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00' FROM `acc_coa` p WHERE p.`HeadCode` = 30202 AND p.`HeadName` = 'Diferencial cambiario';
INSERT IGNORE INTO `acc_coa` (`HeadCode`, `HeadName`, `PHeadName`, `PHeadCode`, `HeadLevel`, `IsActive`, `IsTransaction`, `IsGL`, `isCashNature`, `isBankNature`, `HeadType`, `IsBudget`, `IsDepreciation`, `DepreciationRate`, `CreateBy`, `CreateDate`, `UpdateBy`, `UpdateDate`)
SELECT 40215, 'Diferencial cambiario', p.`HeadName`, '402', 3, 1, 0, 0, 0, 0, 'E', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00' FROM `acc_coa` p WHERE p.`HeadCode` = 402;
INSERT IGNORE INTO `acc_coa` (`HeadCode`, `HeadName`, `PHeadName`, `PHeadCode`, `HeadLevel`, `IsActive`, `IsTransaction`, `IsGL`, `isCashNature`, `isBankNature`, `HeadType`, `IsBudget`, `IsDepreciation`, `DepreciationRate`, `CreateBy`, `CreateDate`, `UpdateBy`, `UpdateDate`)
SELECT 4021501, 'Pérdida por diferencial cambiario', 'Diferencial cambiario', '40215', 4, 1, 1, 1, 0, 0, 'E', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00' FROM `acc_coa` p WHERE p.`HeadCode` = 40215 AND p.`HeadName` = 'Diferencial cambiario';
INSERT IGNORE INTO `acc_coa` (`HeadCode`, `HeadName`, `PHeadName`, `PHeadCode`, `HeadLevel`, `IsActive`, `IsTransaction`, `IsGL`, `isCashNature`, `isBankNature`, `HeadType`, `IsBudget`, `IsDepreciation`, `DepreciationRate`, `CreateBy`, `CreateDate`, `UpdateBy`, `UpdateDate`)
SELECT 50208, 'Anticipos de clientes', p.`HeadName`, '502', 3, 1, 0, 0, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00' FROM `acc_coa` p WHERE p.`HeadCode` = 502;
INSERT IGNORE INTO `acc_coa` (`HeadCode`, `HeadName`, `PHeadName`, `PHeadCode`, `HeadLevel`, `IsActive`, `IsTransaction`, `IsGL`, `isCashNature`, `isBankNature`, `HeadType`, `IsBudget`, `IsDepreciation`, `DepreciationRate`, `CreateBy`, `CreateDate`, `UpdateBy`, `UpdateDate`)
SELECT 5020801, 'Saldos a favor de clientes', 'Anticipos de clientes', '50208', 4, 1, 1, 1, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00' FROM `acc_coa` p WHERE p.`HeadCode` = 50208 AND p.`HeadName` = 'Anticipos de clientes';

ALTER TABLE `acc_predefine_account` ADD COLUMN IF NOT EXISTS `exchange_gain_code` INT NOT NULL DEFAULT 0;
ALTER TABLE `acc_predefine_account` ADD COLUMN IF NOT EXISTS `exchange_loss_code` INT NOT NULL DEFAULT 0;
ALTER TABLE `acc_predefine_account` ADD COLUMN IF NOT EXISTS `customer_favor_code` INT NOT NULL DEFAULT 0;
UPDATE `acc_predefine_account` SET `exchange_gain_code` = 3020201 WHERE `exchange_gain_code` = 0 AND EXISTS (SELECT 1 FROM `acc_coa` WHERE `HeadCode` = 3020201 AND `HeadName` = 'Ganancia por diferencial cambiario');
UPDATE `acc_predefine_account` SET `exchange_loss_code` = 4021501 WHERE `exchange_loss_code` = 0 AND EXISTS (SELECT 1 FROM `acc_coa` WHERE `HeadCode` = 4021501 AND `HeadName` = 'Pérdida por diferencial cambiario');
UPDATE `acc_predefine_account` SET `customer_favor_code` = 5020801 WHERE `customer_favor_code` = 0 AND EXISTS (SELECT 1 FROM `acc_coa` WHERE `HeadCode` = 5020801 AND `HeadName` = 'Saldos a favor de clientes');

-- 2. What each collection row took where. `amount` stays what came in, in
--    `currency_code`; `applied_amount` is what it took off the invoice's
--    due, in the invoice's currency (`applied_currency`); `bank_bs` the
--    bolívares it brought in at the rate of its day, `receivable_bs` the
--    bolívares it took off the receivable at the invoice's rate, and
--    `exchange_diff` the difference between the two (gain above zero, loss
--    below); `igtf_amount` (in `currency_code`) and `igtf_bs` the IGTF
--    charged on top of it; `from_favor` 1 when it was paid from the
--    customer's balance in favour. Rows written before these columns leave
--    them NULL or 0: their invoice's currency is their own and their voucher
--    posted `amount` at the invoice's rate.
ALTER TABLE `debt_collection` ADD COLUMN IF NOT EXISTS `applied_amount` decimal(18,2) DEFAULT NULL;
ALTER TABLE `debt_collection` ADD COLUMN IF NOT EXISTS `applied_currency` varchar(5) DEFAULT NULL;
ALTER TABLE `debt_collection` ADD COLUMN IF NOT EXISTS `bank_bs` decimal(18,2) DEFAULT NULL;
ALTER TABLE `debt_collection` ADD COLUMN IF NOT EXISTS `receivable_bs` decimal(18,2) DEFAULT NULL;
ALTER TABLE `debt_collection` ADD COLUMN IF NOT EXISTS `exchange_diff` decimal(18,2) NOT NULL DEFAULT 0;
ALTER TABLE `debt_collection` ADD COLUMN IF NOT EXISTS `igtf_amount` decimal(18,2) NOT NULL DEFAULT 0;
ALTER TABLE `debt_collection` ADD COLUMN IF NOT EXISTS `igtf_bs` decimal(18,2) NOT NULL DEFAULT 0;
ALTER TABLE `debt_collection` ADD COLUMN IF NOT EXISTS `from_favor` tinyint(1) NOT NULL DEFAULT 0;

-- The same for a payment of a purchase (its register row of origin
-- pago_compra): what it took off the purchase's due in the purchase's
-- currency, the bolívares that left the bank at the rate of its day, the
-- bolívares it took off the payable at the purchase's rate and their
-- difference (gain above zero: the payable fell by more than the bank paid).
ALTER TABLE `accounts_payable` ADD COLUMN IF NOT EXISTS `currency_code` varchar(5) DEFAULT NULL;
ALTER TABLE `accounts_payable` ADD COLUMN IF NOT EXISTS `exchange_rate` decimal(18,4) DEFAULT NULL;
ALTER TABLE `accounts_payable` ADD COLUMN IF NOT EXISTS `applied_amount` decimal(18,2) DEFAULT NULL;
ALTER TABLE `accounts_payable` ADD COLUMN IF NOT EXISTS `bank_bs` decimal(18,2) DEFAULT NULL;
ALTER TABLE `accounts_payable` ADD COLUMN IF NOT EXISTS `payable_bs` decimal(18,2) DEFAULT NULL;
ALTER TABLE `accounts_payable` ADD COLUMN IF NOT EXISTS `exchange_diff` decimal(18,2) NOT NULL DEFAULT 0;
ALTER TABLE `accounts_payable` ADD COLUMN IF NOT EXISTS `voucher_no` varchar(50) DEFAULT NULL;

-- 3. The customers' balances in favour, one row per movement in bolívares
--    (what the liability account holds for them): a credit note's excess
--    over its invoice's due adds, a collection paid from it takes away.
CREATE TABLE IF NOT EXISTS `saldo_favor_cliente` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `customer_id` int(11) NOT NULL,
  `fecha` varchar(20) NOT NULL,
  `monto_bs` decimal(18,2) NOT NULL,
  `origen` varchar(20) NOT NULL,
  `documento` varchar(50) DEFAULT NULL,
  `VNo` varchar(50) DEFAULT NULL,
  `created_at` varchar(20) DEFAULT NULL,
  PRIMARY KEY (`id`),
  KEY `idx_saldo_favor_cliente` (`customer_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The open invoices, which every receivables figure in bolívares sums.
CREATE INDEX IF NOT EXISTS `idx_invoice_due_amount` ON `invoice` (`due_amount`);

-- 4. Notes stored before a note moved its invoice's due: their vouchers
--    already moved the receivable, the invoices' dues did not. Each invoice
--    with notes is listed here with its due before and after and what the
--    credit notes gave beyond it (a balance in favour still booked on the
--    receivable, for an adjusting entry), and then its due is brought in
--    line from this list: debit notes add, credit notes take off, never
--    below zero. Filled once, when this file is applied.
CREATE TABLE IF NOT EXISTS `ajuste_deuda_por_notas` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `invoice_row_id` int(11) NOT NULL,
  `invoice` bigint(20) DEFAULT NULL,
  `moneda` varchar(5) DEFAULT NULL,
  `debitos` decimal(18,2) NOT NULL DEFAULT 0,
  `creditos` decimal(18,2) NOT NULL DEFAULT 0,
  `due_antes` decimal(18,2) NOT NULL DEFAULT 0,
  `due_despues` decimal(18,2) NOT NULL DEFAULT 0,
  `excedente` decimal(18,2) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

INSERT INTO `ajuste_deuda_por_notas` (`invoice_row_id`, `invoice`, `moneda`, `debitos`, `creditos`, `due_antes`, `due_despues`, `excedente`)
SELECT i.`id`, i.`invoice`, COALESCE(i.`currency_code`, 'VES'), n.`debitos`, n.`creditos`, COALESCE(i.`due_amount`, 0),
       CASE WHEN ROUND(COALESCE(i.`due_amount`, 0) + n.`debitos` - n.`creditos`, 2) > 0 THEN ROUND(COALESCE(i.`due_amount`, 0) + n.`debitos` - n.`creditos`, 2) ELSE 0 END,
       CASE WHEN ROUND(n.`creditos` - COALESCE(i.`due_amount`, 0) - n.`debitos`, 2) > 0 THEN ROUND(n.`creditos` - COALESCE(i.`due_amount`, 0) - n.`debitos`, 2) ELSE 0 END
FROM `invoice` i JOIN (
  SELECT `invoice_id`, SUM(`debitos`) AS `debitos`, SUM(`creditos`) AS `creditos` FROM (
    SELECT `invoice_id`, 0 AS `debitos`, COALESCE(`total_amount`, 0) AS `creditos` FROM `credit_note` WHERE `invoice_id` > 0
    UNION ALL
    SELECT `invoice_id`, COALESCE(`total_amount`, 0) AS `debitos`, 0 AS `creditos` FROM `debit_note` WHERE `invoice_id` > 0
  ) x GROUP BY `invoice_id`
) n ON n.`invoice_id` = i.`id`
WHERE NOT EXISTS (SELECT 1 FROM `ajuste_deuda_por_notas`);

UPDATE `invoice` SET `due_amount` = (SELECT a.`due_despues` FROM `ajuste_deuda_por_notas` a WHERE a.`invoice_row_id` = `invoice`.`id`)
WHERE `id` IN (SELECT `invoice_row_id` FROM `ajuste_deuda_por_notas` WHERE `due_despues` <> `due_antes`);
