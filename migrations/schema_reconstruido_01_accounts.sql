-- The general ledger's tables: the chart of accounts' later columns and its
-- default content, the journal voucher rows, the ledger transactions and the
-- monthly balances, the state of each closed month, the posting roles and
-- the sub-ledger kinds. Amounts are decimal(18,2): cents, as the vouchers
-- are written.

ALTER TABLE `acc_coa` ADD COLUMN IF NOT EXISTS `isCashNature` int(11) NOT NULL DEFAULT 0;
ALTER TABLE `acc_coa` ADD COLUMN IF NOT EXISTS `isBankNature` int(11) NOT NULL DEFAULT 0;
ALTER TABLE `acc_coa` ADD COLUMN IF NOT EXISTS `bank_id` varchar(100) DEFAULT NULL;
ALTER TABLE `acc_coa` ADD COLUMN IF NOT EXISTS `service_id` varchar(50) DEFAULT NULL;
ALTER TABLE `acc_coa` ADD COLUMN IF NOT EXISTS `isStock` int(11) NOT NULL DEFAULT 0;
ALTER TABLE `acc_coa` ADD COLUMN IF NOT EXISTS `isFixedAssetSch` int(11) NOT NULL DEFAULT 0;
ALTER TABLE `acc_coa` ADD COLUMN IF NOT EXISTS `noteNo` varchar(20) DEFAULT NULL;
ALTER TABLE `acc_coa` ADD COLUMN IF NOT EXISTS `assetCode` varchar(20) DEFAULT NULL;
ALTER TABLE `acc_coa` ADD COLUMN IF NOT EXISTS `depCode` varchar(20) DEFAULT NULL;
CREATE INDEX IF NOT EXISTS `idx_acc_coa_service_id` ON `acc_coa` (`service_id`);
CREATE INDEX IF NOT EXISTS `idx_acc_coa_IsTransaction` ON `acc_coa` (`IsTransaction`);
CREATE INDEX IF NOT EXISTS `idx_acc_coa_IsGL` ON `acc_coa` (`IsGL`);
CREATE INDEX IF NOT EXISTS `idx_acc_coa_IsBudget` ON `acc_coa` (`IsBudget`);
CREATE INDEX IF NOT EXISTS `idx_acc_coa_IsDepreciation` ON `acc_coa` (`IsDepreciation`);
CREATE INDEX IF NOT EXISTS `idx_acc_coa_isCashNature` ON `acc_coa` (`isCashNature`);
CREATE INDEX IF NOT EXISTS `idx_acc_coa_isBankNature` ON `acc_coa` (`isBankNature`);
-- The parent link is read by every tree and leaf query.
CREATE INDEX IF NOT EXISTS `idx_acc_coa_PHeadCode` ON `acc_coa` (`PHeadCode`);

CREATE TABLE IF NOT EXISTS `acc_vaucher` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `fyear` int(11) NOT NULL,
  `VNo` varchar(50) NOT NULL,
  `Vtype` varchar(50) NOT NULL,
  `referenceNo` varchar(50) DEFAULT NULL,
  `VDate` date NOT NULL,
  `COAID` bigint(20) NOT NULL,
  `Narration` varchar(255) DEFAULT NULL,
  `chequeno` varchar(30) DEFAULT NULL,
  `chequeDate` date DEFAULT NULL,
  `isHonour` int(11) NOT NULL DEFAULT 0,
  `ledgerComment` varchar(255) DEFAULT NULL,
  `Debit` decimal(18,2) NOT NULL DEFAULT 0.00,
  `Credit` decimal(18,2) NOT NULL DEFAULT 0.00,
  `RevCodde` bigint(20) NOT NULL,
  `subType` int(11) NOT NULL DEFAULT 1,
  `subCode` int(11) DEFAULT NULL,
  `isApproved` int(11) NOT NULL DEFAULT 0,
  `CreateBy` int(11) NOT NULL,
  `CreateDate` datetime NOT NULL,
  `UpdateBy` int(11) DEFAULT NULL,
  `UpdateDate` datetime DEFAULT NULL,
  `approvedBy` int(11) DEFAULT NULL,
  `approvedDate` datetime DEFAULT NULL,
  `isyearClosed` tinyint(4) NOT NULL DEFAULT 0,
  `status` int(11) NOT NULL DEFAULT 0,
  `currency_code` varchar(5) DEFAULT 'VES',
  `exchange_rate` decimal(18,4) DEFAULT 1.0000,
  PRIMARY KEY (`id`),
  KEY `VNo` (`VNo`),
  KEY `fyear` (`fyear`),
  KEY `VDate` (`VDate`),
  KEY `COAID` (`COAID`),
  KEY `RevCodde` (`RevCodde`),
  KEY `subType` (`subType`),
  KEY `subCode` (`subCode`),
  KEY `referenceNo` (`referenceNo`),
  KEY `Vtype` (`Vtype`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Besides approval, opening balances and till sales write here directly;
-- the voucher link, year and contra account default to 0 for them.
CREATE TABLE IF NOT EXISTS `acc_transaction` (
  `ID` int(11) NOT NULL AUTO_INCREMENT,
  `vid` int(11) NOT NULL DEFAULT 0,
  `fyear` int(11) NOT NULL DEFAULT 0,
  `VNo` varchar(50) DEFAULT NULL,
  `Vtype` varchar(50) DEFAULT NULL,
  `referenceNo` varchar(20) DEFAULT NULL,
  `VDate` date DEFAULT NULL,
  `COAID` varchar(50) NOT NULL,
  `Narration` text,
  `chequeNo` varchar(30) DEFAULT NULL,
  `chequeDate` date DEFAULT NULL,
  `isHonour` int(11) DEFAULT NULL,
  `ledgerComment` varchar(100) NOT NULL DEFAULT '0',
  `Debit` decimal(18,2) DEFAULT NULL,
  `Credit` decimal(18,2) DEFAULT NULL,
  `StoreID` int(11) NOT NULL DEFAULT 0,
  `IsPosted` varchar(10) DEFAULT NULL,
  `is_opening` int(11) NOT NULL DEFAULT 0,
  `CreateBy` varchar(50) DEFAULT NULL,
  `CreateDate` datetime DEFAULT NULL,
  `UpdateBy` varchar(50) DEFAULT NULL,
  `UpdateDate` datetime DEFAULT NULL,
  `IsAppove` varchar(10) DEFAULT NULL,
  `RevCodde` bigint(20) NOT NULL DEFAULT 0,
  `subType` int(11) NOT NULL DEFAULT 1,
  `subCode` int(11) DEFAULT NULL,
  `currency_code` varchar(5) DEFAULT 'VES',
  `exchange_rate` decimal(18,4) DEFAULT 1.0000,
  PRIMARY KEY (`ID`),
  KEY `COAID` (`COAID`),
  KEY `VNo` (`VNo`),
  KEY `RevCodde` (`RevCodde`),
  KEY `subType` (`subType`),
  KEY `subCode` (`subCode`),
  KEY `referenceNo` (`referenceNo`),
  KEY `vid` (`vid`),
  KEY `cuenta_fecha` (`COAID`, `VDate`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `acc_monthly_balance` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `fyear` int(11) NOT NULL,
  `COAID` bigint(20) NOT NULL,
  `balance1` decimal(18,2) NOT NULL DEFAULT 0.00,
  `balance2` decimal(18,2) NOT NULL DEFAULT 0.00,
  `balance3` decimal(18,2) NOT NULL DEFAULT 0.00,
  `balance4` decimal(18,2) NOT NULL DEFAULT 0.00,
  `balance5` decimal(18,2) NOT NULL DEFAULT 0.00,
  `balance6` decimal(18,2) NOT NULL DEFAULT 0.00,
  `balance7` decimal(18,2) NOT NULL DEFAULT 0.00,
  `balance8` decimal(18,2) NOT NULL DEFAULT 0.00,
  `balance9` decimal(18,2) NOT NULL DEFAULT 0.00,
  `balance10` decimal(18,2) NOT NULL DEFAULT 0.00,
  `balance11` decimal(18,2) NOT NULL DEFAULT 0.00,
  `balance12` decimal(18,2) NOT NULL DEFAULT 0.00,
  `totalBalance` decimal(18,2) NOT NULL DEFAULT 0.00,
  `updatedDate` datetime NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_acc_monthly_balance_cuenta_ejercicio` (`COAID`, `fyear`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `acc_period_close` (
  `period` varchar(6) NOT NULL,
  `status` varchar(20) NOT NULL DEFAULT 'open',
  `closed_at` VARCHAR(32) NOT NULL DEFAULT '',
  `closed_by` varchar(60) NOT NULL DEFAULT '',
  `reopened_at` VARCHAR(32) NOT NULL DEFAULT '',
  `reopened_by` varchar(60) NOT NULL DEFAULT '',
  `reopen_reason` VARCHAR(500) NOT NULL DEFAULT '',
  PRIMARY KEY (`period`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE INDEX IF NOT EXISTS `idx_acc_period_status` ON `acc_period_close` (`status`, `period`);

CREATE TABLE IF NOT EXISTS `acc_subtype` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `subtypeName` varchar(100) NOT NULL,
  `status` int(11) NOT NULL DEFAULT 1,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
INSERT IGNORE INTO `acc_subtype` (`id`, `subtypeName`, `status`) VALUES
(1, 'None', 1), (2, 'Employee', 1), (3, 'Customer', 1), (4, 'Supplier', 1), (6, 'Agent', 1);

CREATE TABLE IF NOT EXISTS `acc_predefine_account` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `cashCode` int(11) NOT NULL,
  `bankCode` int(11) NOT NULL,
  `advance` int(11) NOT NULL,
  `fixedAsset` int(11) NOT NULL,
  `purchaseCode` int(11) NOT NULL,
  `salesCode` int(11) NOT NULL,
  `serviceCode` int(11) NOT NULL,
  `customerCode` int(11) NOT NULL,
  `supplierCode` int(11) NOT NULL,
  `costs_of_good_solds` int(11) NOT NULL,
  `vat` int(11) NOT NULL,
  `tax` int(11) NOT NULL,
  `inventoryCode` int(11) NOT NULL,
  `CPLCode` int(11) NOT NULL,
  `LPLCode` int(11) NOT NULL,
  `salary_code` int(11) DEFAULT NULL,
  `emp_npf_contribution` int(11) DEFAULT NULL,
  `empr_npf_contribution` int(11) DEFAULT NULL,
  `emp_icf_contribution` int(11) DEFAULT NULL,
  `empr_icf_contribution` int(11) DEFAULT NULL,
  `prov_state_tax` int(11) NOT NULL,
  `state_tax` int(11) NOT NULL,
  `prov_npfcode` int(11) DEFAULT NULL,
  `igtf_code` INT NOT NULL DEFAULT 0,
  `supplies_inventory_code` INT NOT NULL DEFAULT 0,
  `supplies_expense_code` INT NOT NULL DEFAULT 0,
  `service_expense_code` INT NOT NULL DEFAULT 0,
  `purchase_vat_code` INT NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `COAID` (`cashCode`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The default chart: five trees; the parent of an account is its code cut
-- by two digits unless PHeadCode says otherwise. Equity hangs from 201,
-- which is not itself an account.
INSERT IGNORE INTO `acc_coa` (`HeadCode`, `HeadName`, `PHeadName`, `PHeadCode`, `HeadLevel`, `IsActive`, `IsTransaction`, `IsGL`, `isCashNature`, `isBankNature`, `HeadType`, `IsBudget`, `IsDepreciation`, `DepreciationRate`, `CreateBy`, `CreateDate`, `UpdateBy`, `UpdateDate`) VALUES
(1, 'Assets', 'COA', '0', 1, 1, 0, 0, 0, 0, 'A', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(101, 'Fixed Assets', 'Assets', '1', 2, 1, 0, 0, 0, 0, 'A', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(10101, 'Property & Equipment', 'Fixed Assets', '101', 3, 1, 0, 0, 0, 0, 'A', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(10102, 'Goodwills', 'Fixed Assets', '101', 3, 1, 0, 0, 0, 0, 'A', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(1010201, 'Goodwill', 'Goodwills', '10102', 4, 1, 0, 0, 0, 0, 'A', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(102, 'Current Asset', 'Assets', '1', 2, 1, 0, 0, 0, 0, 'A', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(10201, 'Cash', 'Current Asset', '102', 3, 1, 0, 0, 0, 0, 'A', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(1020101, 'Cash In Hand', 'Cash', '10201', 4, 1, 1, 1, 1, 0, 'A', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(1020102, 'Petty Cash', 'Cash', '10201', 4, 1, 0, 0, 1, 0, 'A', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(10203, 'Prepaid Expenses', 'Current Asset', '102', 3, 1, 0, 0, 0, 0, 'A', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(10204, 'Inventory', 'Current Asset', '102', 3, 1, 0, 0, 0, 0, 'A', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(1020401, 'Inventory account', 'Inventory', '10204', 4, 1, 0, 0, 0, 0, 'A', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(1020403, 'Inventario de suministros y consumibles', 'Inventory', '10204', 4, 1, 1, 0, 0, 0, 'A', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(10205, 'Cash at Bank', 'Current Asset', '102', 3, 1, 0, 0, 0, 0, 'A', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(1020501, 'fdsfsd', 'Cash at Bank', '10205', 4, 1, 0, 0, 0, 1, 'A', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(1020502, 'test', 'Cash at Bank', '10205', 4, 1, 0, 0, 0, 1, 'A', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(10206, 'Advance', 'Current Asset', '102', 3, 1, 0, 0, 0, 0, 'A', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(1020601, 'Advance against Employee', 'Advance', '10206', 4, 1, 0, 0, 0, 0, 'A', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(1020602, 'Advance Against Customer', 'Advance', '10206', 4, 1, 0, 0, 0, 0, 'A', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(10208, 'Accounts Receivable', 'Current Asset', '102', 3, 1, 0, 0, 0, 0, 'A', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(1020801, 'Customer Receivable', 'Accounts Receivable', '10208', 4, 1, 0, 0, 0, 0, 'A', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(1020802, 'Employee Receivable', 'Accounts Receivable', '10208', 4, 1, 0, 0, 0, 0, 'A', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(1020901, 'IVA crédito fiscal (compras)', 'Current Asset', '102', 4, 1, 1, 0, 0, 0, 'A', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(20101, 'Equity Capital', 'Equity', '201', 3, 1, 0, 0, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(2010101, 'Capital Fund', 'Equity Capital', '20101', 4, 1, 0, 0, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(20102, 'Retained Earnings', 'Equity', '201', 3, 1, 0, 0, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(2010201, 'Current year Profit & Loss', 'Retained Earnings', '20102', 4, 1, 0, 0, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(2010202, 'Last year Profit & Loss', 'Retained Earnings', '20102', 4, 1, 0, 0, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(3, 'Income', 'COA', '0', 1, 1, 0, 0, 0, 0, 'I', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(301, 'Direct Income', 'Income', '3', 2, 1, 1, 1, 0, 0, 'I', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(30101, 'Construction Income', 'Direct Income', '301', 3, 1, 0, 0, 0, 0, 'I', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(30102, 'Reimbursement Income', 'Direct Income', '301', 3, 1, 0, 0, 0, 0, 'I', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(30103, 'Sales Accounts', 'Direct Income', '301', 3, 1, 0, 0, 0, 0, 'I', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(3010301, 'Sales Account', 'Sales Accounts', '30103', 4, 1, 0, 0, 0, 0, 'I', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(30104, 'Service Accounts', 'Direct Income', '301', 3, 1, 0, 0, 0, 0, 'I', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(3010401, 'Service Account', 'Service Accounts', '30104', 4, 1, 0, 0, 0, 0, 'I', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(302, 'Indirect Income', 'Income', '3', 2, 1, 1, 1, 0, 0, 'I', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(4, 'Expenses', 'COA', '0', 1, 1, 0, 0, 0, 0, 'E', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(401, 'Cost of Goods Solds', 'Expenses', '4', 2, 1, 1, 1, 0, 0, 'E', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(40101, 'Cost of Goods Sold', 'Cost of Goods Solds', '401', 3, 1, 0, 0, 0, 0, 'E', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(4010101, 'Cost of Goods Sold Account', 'Cost of Goods Sold', '40101', 4, 1, 0, 0, 0, 0, 'E', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(40102, 'Job Expenses', 'Cost of Goods Solds', '401', 3, 1, 0, 0, 0, 0, 'E', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(402, 'Over Head Cost', 'Expenses', '4', 2, 1, 1, 1, 0, 0, 'E', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(40201, 'Automobile', 'Over Head Cost', '402', 3, 1, 0, 0, 0, 0, 'E', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(40202, 'Bank Service Charges', 'Over Head Cost', '402', 3, 1, 0, 0, 0, 0, 'E', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(40203, 'Insurance', 'Over Head Cost', '402', 3, 1, 0, 0, 0, 0, 'E', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(40204, 'Interest Expenses', 'Over Head Cost', '402', 3, 1, 0, 0, 0, 0, 'E', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(40205, 'Payroll Expenses', 'Over Head Cost', '402', 3, 1, 0, 0, 0, 0, 'E', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(4020501, 'Salary Expense', 'Payroll Expenses', '40205', 4, 1, 0, 0, 0, 0, 'E', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(4020502, 'Employee 5 % NPF Expenses', 'Payroll Expenses', '40205', 4, 1, 0, 0, 0, 0, 'E', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(4020503, 'Employee 10 % NPF Expenses', 'Payroll Expenses', '40205', 4, 1, 0, 0, 0, 0, 'E', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(40206, 'Postage', 'Over Head Cost', '402', 3, 1, 0, 0, 0, 0, 'E', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(40207, 'Professional Fees', 'Over Head Cost', '402', 3, 1, 0, 0, 0, 0, 'E', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(40208, 'Repairs', 'Over Head Cost', '402', 3, 1, 0, 0, 0, 0, 'E', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(40209, 'Tools and Macchnery', 'Over Head Cost', '402', 3, 1, 0, 0, 0, 0, 'E', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(40210, 'Utilities', 'Over Head Cost', '402', 3, 1, 0, 0, 0, 0, 'E', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(4021001, 'Electic Bill', 'Utilities', '40210', 4, 1, 0, 0, 0, 0, 'E', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(4021002, 'House Rent', 'Utilities', '40210', 4, 1, 0, 0, 0, 0, 'E', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(40211, 'State Income Tax', 'Over Head Cost', '402', 3, 1, 0, 0, 0, 0, 'E', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(4021101, 'State Income Tax', 'State Income Tax', '40211', 4, 1, 0, 0, 0, 0, 'E', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(40212, 'Employeer ICF Expense', 'Over Head Cost', '402', 3, 1, 0, 0, 0, 0, 'E', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(4021201, 'Employeer 1% ICF Expense', 'Employeer ICF Expense', '40212', 4, 1, 0, 0, 0, 0, 'E', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(4021401, 'Gastos de servicios (luz, agua, internet)', 'Over Head Cost', '402', 4, 1, 1, 0, 0, 0, 'E', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(4021402, 'Gastos de suministros y limpieza', 'Over Head Cost', '402', 4, 1, 1, 0, 0, 0, 'E', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(40301, 'Purchase Account', 'Over Head Cost', '402', 3, 1, 0, 0, 0, 0, 'E', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(4030102, 'Purchase', 'Automobile', '40201', 4, 1, 0, 0, 0, 0, 'E', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(5, 'Liabilities', 'COA', '0', 1, 1, 0, 0, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(501, 'Long Term Liabilities', 'Liabilities', '5', 2, 1, 0, 0, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(50101, 'Long-Term Debt', 'Long Term Liabilities', '501', 3, 1, 0, 0, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(5010101, 'Debts', 'Long-Term Debt', '50101', 4, 1, 0, 0, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(50102, 'Other Long-Term  Liabilities', 'Long Term Liabilities', '501', 3, 1, 0, 0, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(5010201, 'Other Long-Term  Liabilities', 'Other Long-Term  Liabilities', '50102', 4, 1, 0, 0, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(502, 'Current Liabilities', 'Liabilities', '5', 2, 1, 0, 0, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(50201, 'Provisions', 'Current Liabilities', '502', 3, 1, 0, 0, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(5020101, 'Provision for State Income Tax', 'Provisions', '50201', 4, 1, 0, 0, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(5020102, 'Provision for npf contribution', 'Provisions', '50201', 4, 1, 0, 0, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(5020104, 'Depreciation of Goodwill', 'Depreciations', '50205', 4, 1, 0, 0, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(50202, 'Accounts Payable', 'Current Liabilities', '502', 3, 1, 0, 1, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(5020201, 'Supplier Payable', 'Accounts Payable', '50202', 4, 1, 0, 1, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(50203, 'Accrued Expenses', 'Current Liabilities', '502', 3, 1, 0, 0, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(50204, 'Unearned Revenue', 'Current Liabilities', '502', 3, 1, 0, 0, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(5020401, 'property sales', 'Unearned Revenue', '50204', 4, 1, 0, 0, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(50205, 'Depreciations', 'Current Liabilities', '502', 3, 1, 0, 0, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(50206, 'Aoounts pay by name supplier', 'Current Liabilities', '502', 3, 1, 0, 0, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(50207, 'Impuestos por Pagar', 'Current Liabilities', '502', 3, 1, 0, 0, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(5020701, 'IVA Débito Fiscal por Pagar', 'Impuestos por Pagar', '50207', 4, 1, 0, 1, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'),
(5020702, 'IGTF por Pagar', 'Impuestos por Pagar', '50207', 4, 1, 0, 1, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00');

-- The posting roles. Cash and bank point at detail accounts (Cash In Hand
-- and the first bank account), not at the groups "Cash" and "Cash at Bank":
-- the statements add up leaf accounts only, so a posting to a group would
-- be left out of them and a fresh company's balance sheet would not square.
INSERT IGNORE INTO `acc_predefine_account` (`id`, `cashCode`, `bankCode`, `advance`, `fixedAsset`, `purchaseCode`, `salesCode`, `serviceCode`, `customerCode`, `supplierCode`, `costs_of_good_solds`, `vat`, `tax`, `inventoryCode`, `CPLCode`, `LPLCode`, `salary_code`, `emp_npf_contribution`, `empr_npf_contribution`, `emp_icf_contribution`, `empr_icf_contribution`, `prov_state_tax`, `state_tax`, `prov_npfcode`) VALUES
(2, 1020101, 1020501, 10206, 101, 1020401, 3010301, 3010401, 1020801, 5020201, 4010101, 0, 4021101, 1020401, 2010201, 2010202, 4020501, 4020502, 4020503, 4021201, 0, 5020101, 4021101, 5020102);
UPDATE `acc_predefine_account` SET `vat` = 5020701 WHERE `vat` = 0 OR `vat` IS NULL;
UPDATE `acc_predefine_account` SET `igtf_code` = 5020702 WHERE `igtf_code` = 0 OR `igtf_code` IS NULL;
UPDATE `acc_predefine_account` SET `supplies_inventory_code` = 1020403 WHERE (`supplies_inventory_code` = 0 OR `supplies_inventory_code` IS NULL) AND EXISTS (SELECT 1 FROM `acc_coa` WHERE `HeadCode` = 1020403 AND `IsActive` = 1 AND `IsTransaction` = 1 AND `HeadType` = 'A');
UPDATE `acc_predefine_account` SET `supplies_expense_code` = 4021402 WHERE (`supplies_expense_code` = 0 OR `supplies_expense_code` IS NULL) AND EXISTS (SELECT 1 FROM `acc_coa` WHERE `HeadCode` = 4021402 AND `IsActive` = 1 AND `IsTransaction` = 1 AND `HeadType` = 'E');
UPDATE `acc_predefine_account` SET `service_expense_code` = 4021401 WHERE (`service_expense_code` = 0 OR `service_expense_code` IS NULL) AND EXISTS (SELECT 1 FROM `acc_coa` WHERE `HeadCode` = 4021401 AND `IsActive` = 1 AND `IsTransaction` = 1 AND `HeadType` = 'E');
UPDATE `acc_predefine_account` SET `purchase_vat_code` = 1020901 WHERE (`purchase_vat_code` = 0 OR `purchase_vat_code` IS NULL) AND EXISTS (SELECT 1 FROM `acc_coa` WHERE `HeadCode` = 1020901 AND `IsActive` = 1 AND `IsTransaction` = 1 AND `HeadType` = 'A');

-- The approved movement of each account in each calendar month (debits less
-- credits, by the year and month texts of VDate), kept by the triggers below
-- in the same transaction as every write of acc_transaction — approval,
-- reversal, opening balances, till sales — so the monthly balances of an
-- account are refreshed from a few rows instead of its whole history. The
-- sum is compensated (`neto` + `compensacion`, Neumaier's method). The
-- triggers never let an insert conflict, so the conflict clause of the
-- statement that fires them cannot replace a running figure.
CREATE TABLE IF NOT EXISTS `acc_transaction_month` (
  `COAID` varchar(50) NOT NULL,
  `anio` varchar(4) NOT NULL,
  `mes` int(11) NOT NULL,
  `neto` double NOT NULL DEFAULT 0,
  `compensacion` double NOT NULL DEFAULT 0,
  PRIMARY KEY (`COAID`, `anio`, `mes`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

DROP TRIGGER IF EXISTS trg_acc_transaction_month_alta;
CREATE TRIGGER trg_acc_transaction_month_alta AFTER INSERT ON acc_transaction WHEN CASE NEW.IsAppove WHEN '1' THEN 1 WHEN 'yes' THEN 1 WHEN 'Yes' THEN 1 WHEN 'Approved' THEN 1 WHEN 'approved' THEN 1 ELSE 0 END = 1 AND NEW.VDate IS NOT NULL BEGIN INSERT INTO acc_transaction_month (COAID, anio, mes, neto, compensacion) SELECT NEW.COAID, SUBSTR(NEW.VDate, 1, 4), CAST(SUBSTR(NEW.VDate, 6, 2) AS INTEGER), 0, 0 WHERE NOT EXISTS (SELECT 1 FROM acc_transaction_month WHERE COAID = NEW.COAID AND anio = SUBSTR(NEW.VDate, 1, 4) AND mes = CAST(SUBSTR(NEW.VDate, 6, 2) AS INTEGER)); UPDATE acc_transaction_month SET neto = neto + ((COALESCE(NEW.Debit, 0) - COALESCE(NEW.Credit, 0))), compensacion = compensacion + CASE WHEN abs(neto) >= abs((COALESCE(NEW.Debit, 0) - COALESCE(NEW.Credit, 0))) THEN (neto - (neto + ((COALESCE(NEW.Debit, 0) - COALESCE(NEW.Credit, 0))))) + ((COALESCE(NEW.Debit, 0) - COALESCE(NEW.Credit, 0))) ELSE (((COALESCE(NEW.Debit, 0) - COALESCE(NEW.Credit, 0))) - (neto + ((COALESCE(NEW.Debit, 0) - COALESCE(NEW.Credit, 0))))) + neto END WHERE COAID = NEW.COAID AND anio = SUBSTR(NEW.VDate, 1, 4) AND mes = CAST(SUBSTR(NEW.VDate, 6, 2) AS INTEGER); END;

DROP TRIGGER IF EXISTS trg_acc_transaction_month_baja;
CREATE TRIGGER trg_acc_transaction_month_baja AFTER DELETE ON acc_transaction WHEN CASE OLD.IsAppove WHEN '1' THEN 1 WHEN 'yes' THEN 1 WHEN 'Yes' THEN 1 WHEN 'Approved' THEN 1 WHEN 'approved' THEN 1 ELSE 0 END = 1 AND OLD.VDate IS NOT NULL BEGIN UPDATE acc_transaction_month SET neto = neto + (-(COALESCE(OLD.Debit, 0) - COALESCE(OLD.Credit, 0))), compensacion = compensacion + CASE WHEN abs(neto) >= abs(-(COALESCE(OLD.Debit, 0) - COALESCE(OLD.Credit, 0))) THEN (neto - (neto + (-(COALESCE(OLD.Debit, 0) - COALESCE(OLD.Credit, 0))))) + (-(COALESCE(OLD.Debit, 0) - COALESCE(OLD.Credit, 0))) ELSE ((-(COALESCE(OLD.Debit, 0) - COALESCE(OLD.Credit, 0))) - (neto + (-(COALESCE(OLD.Debit, 0) - COALESCE(OLD.Credit, 0))))) + neto END WHERE COAID = OLD.COAID AND anio = SUBSTR(OLD.VDate, 1, 4) AND mes = CAST(SUBSTR(OLD.VDate, 6, 2) AS INTEGER); END;

DROP TRIGGER IF EXISTS trg_acc_transaction_month_cambio_antes;
CREATE TRIGGER trg_acc_transaction_month_cambio_antes AFTER UPDATE OF COAID, VDate, Debit, Credit, IsAppove ON acc_transaction WHEN CASE OLD.IsAppove WHEN '1' THEN 1 WHEN 'yes' THEN 1 WHEN 'Yes' THEN 1 WHEN 'Approved' THEN 1 WHEN 'approved' THEN 1 ELSE 0 END = 1 AND OLD.VDate IS NOT NULL BEGIN UPDATE acc_transaction_month SET neto = neto + (-(COALESCE(OLD.Debit, 0) - COALESCE(OLD.Credit, 0))), compensacion = compensacion + CASE WHEN abs(neto) >= abs(-(COALESCE(OLD.Debit, 0) - COALESCE(OLD.Credit, 0))) THEN (neto - (neto + (-(COALESCE(OLD.Debit, 0) - COALESCE(OLD.Credit, 0))))) + (-(COALESCE(OLD.Debit, 0) - COALESCE(OLD.Credit, 0))) ELSE ((-(COALESCE(OLD.Debit, 0) - COALESCE(OLD.Credit, 0))) - (neto + (-(COALESCE(OLD.Debit, 0) - COALESCE(OLD.Credit, 0))))) + neto END WHERE COAID = OLD.COAID AND anio = SUBSTR(OLD.VDate, 1, 4) AND mes = CAST(SUBSTR(OLD.VDate, 6, 2) AS INTEGER); END;

DROP TRIGGER IF EXISTS trg_acc_transaction_month_cambio_despues;
CREATE TRIGGER trg_acc_transaction_month_cambio_despues AFTER UPDATE OF COAID, VDate, Debit, Credit, IsAppove ON acc_transaction WHEN CASE NEW.IsAppove WHEN '1' THEN 1 WHEN 'yes' THEN 1 WHEN 'Yes' THEN 1 WHEN 'Approved' THEN 1 WHEN 'approved' THEN 1 ELSE 0 END = 1 AND NEW.VDate IS NOT NULL BEGIN INSERT INTO acc_transaction_month (COAID, anio, mes, neto, compensacion) SELECT NEW.COAID, SUBSTR(NEW.VDate, 1, 4), CAST(SUBSTR(NEW.VDate, 6, 2) AS INTEGER), 0, 0 WHERE NOT EXISTS (SELECT 1 FROM acc_transaction_month WHERE COAID = NEW.COAID AND anio = SUBSTR(NEW.VDate, 1, 4) AND mes = CAST(SUBSTR(NEW.VDate, 6, 2) AS INTEGER)); UPDATE acc_transaction_month SET neto = neto + ((COALESCE(NEW.Debit, 0) - COALESCE(NEW.Credit, 0))), compensacion = compensacion + CASE WHEN abs(neto) >= abs((COALESCE(NEW.Debit, 0) - COALESCE(NEW.Credit, 0))) THEN (neto - (neto + ((COALESCE(NEW.Debit, 0) - COALESCE(NEW.Credit, 0))))) + ((COALESCE(NEW.Debit, 0) - COALESCE(NEW.Credit, 0))) ELSE (((COALESCE(NEW.Debit, 0) - COALESCE(NEW.Credit, 0))) - (neto + ((COALESCE(NEW.Debit, 0) - COALESCE(NEW.Credit, 0))))) + neto END WHERE COAID = NEW.COAID AND anio = SUBSTR(NEW.VDate, 1, 4) AND mes = CAST(SUBSTR(NEW.VDate, 6, 2) AS INTEGER); END;

-- Rebuilt from the transactions whenever this file is applied: a database
-- that had approved transactions before the triggers existed starts from the
-- exact sums.
DELETE FROM `acc_transaction_month`;
INSERT INTO `acc_transaction_month` (`COAID`, `anio`, `mes`, `neto`, `compensacion`) SELECT `COAID`, SUBSTR(`VDate`, 1, 4), CAST(SUBSTR(`VDate`, 6, 2) AS INTEGER), COALESCE(SUM(`Debit`), 0) - COALESCE(SUM(`Credit`), 0), 0 FROM `acc_transaction` WHERE `IsAppove` IN ('1','yes','Yes','Approved','approved') AND `VDate` IS NOT NULL GROUP BY `COAID`, SUBSTR(`VDate`, 1, 4), CAST(SUBSTR(`VDate`, 6, 2) AS INTEGER);
