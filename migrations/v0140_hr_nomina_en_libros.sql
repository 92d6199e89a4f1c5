-- What the payroll needs to reach the books as the law owes it:
--   1. each statutory rate may cap its base in minimum wages (the social
--      security takes at most five, the employment regime ten); the year's
--      seeded rows not yet validated take those caps, validated rows stay
--      as the accountant vouched for them (a new dated row corrects them);
--   2. the employer's charges get an expense of their own beside the
--      salaries, and every withholding and charge a liability per
--      institution it is owed to: IVSS, BANAVIH (FAOV), INCES and the rest
--      (the tax office keeps its ISLR account 5020703). Each is a detail
--      account of the default chart, added only where its code is free and
--      its parent is there;
--   3. the HR menu reaches the departments, the positions and the ISLR
--      brackets.
-- 1.
ALTER TABLE `tax_rate_table` ADD COLUMN IF NOT EXISTS `base_cap_sm` decimal(8,2) NOT NULL DEFAULT 0;
UPDATE `tax_rate_table` SET `base_cap_sm` = 5 WHERE `concept_code` IN ('IVSS_WORKER', 'IVSS_EMPLOYER') AND `verified` = 0 AND `base_cap_sm` = 0;
UPDATE `tax_rate_table` SET `base_cap_sm` = 10 WHERE `concept_code` = 'RPE_WORKER' AND `verified` = 0 AND `base_cap_sm` = 0;

-- 2.
INSERT INTO `acc_coa` (`HeadCode`, `HeadName`, `PHeadName`, `PHeadCode`, `HeadLevel`, `IsActive`, `IsTransaction`, `IsGL`, `isCashNature`, `isBankNature`, `HeadType`, `IsBudget`, `IsDepreciation`, `DepreciationRate`, `CreateBy`, `CreateDate`, `UpdateBy`, `UpdateDate`)
SELECT 4020504, 'Aportes patronales de nómina (IVSS, BANAVIH, INCES)', p.`HeadName`, '40205', 4, 1, 1, 0, 0, 0, 'E', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'
FROM `acc_coa` p WHERE p.`HeadCode` = 40205 AND NOT EXISTS (SELECT 1 FROM `acc_coa` WHERE `HeadCode` = 4020504);

INSERT INTO `acc_coa` (`HeadCode`, `HeadName`, `PHeadName`, `PHeadCode`, `HeadLevel`, `IsActive`, `IsTransaction`, `IsGL`, `isCashNature`, `isBankNature`, `HeadType`, `IsBudget`, `IsDepreciation`, `DepreciationRate`, `CreateBy`, `CreateDate`, `UpdateBy`, `UpdateDate`)
SELECT 5020705, 'IVSS por pagar (seguro social y régimen de empleo)', p.`HeadName`, '50207', 4, 1, 1, 0, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'
FROM `acc_coa` p WHERE p.`HeadCode` = 50207 AND NOT EXISTS (SELECT 1 FROM `acc_coa` WHERE `HeadCode` = 5020705);

INSERT INTO `acc_coa` (`HeadCode`, `HeadName`, `PHeadName`, `PHeadCode`, `HeadLevel`, `IsActive`, `IsTransaction`, `IsGL`, `isCashNature`, `isBankNature`, `HeadType`, `IsBudget`, `IsDepreciation`, `DepreciationRate`, `CreateBy`, `CreateDate`, `UpdateBy`, `UpdateDate`)
SELECT 5020706, 'BANAVIH por pagar (FAOV)', p.`HeadName`, '50207', 4, 1, 1, 0, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'
FROM `acc_coa` p WHERE p.`HeadCode` = 50207 AND NOT EXISTS (SELECT 1 FROM `acc_coa` WHERE `HeadCode` = 5020706);

INSERT INTO `acc_coa` (`HeadCode`, `HeadName`, `PHeadName`, `PHeadCode`, `HeadLevel`, `IsActive`, `IsTransaction`, `IsGL`, `isCashNature`, `isBankNature`, `HeadType`, `IsBudget`, `IsDepreciation`, `DepreciationRate`, `CreateBy`, `CreateDate`, `UpdateBy`, `UpdateDate`)
SELECT 5020707, 'INCES por pagar', p.`HeadName`, '50207', 4, 1, 1, 0, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'
FROM `acc_coa` p WHERE p.`HeadCode` = 50207 AND NOT EXISTS (SELECT 1 FROM `acc_coa` WHERE `HeadCode` = 5020707);

INSERT INTO `acc_coa` (`HeadCode`, `HeadName`, `PHeadName`, `PHeadCode`, `HeadLevel`, `IsActive`, `IsTransaction`, `IsGL`, `isCashNature`, `isBankNature`, `HeadType`, `IsBudget`, `IsDepreciation`, `DepreciationRate`, `CreateBy`, `CreateDate`, `UpdateBy`, `UpdateDate`)
SELECT 5020708, 'Otros aportes de nómina por pagar', p.`HeadName`, '50207', 4, 1, 1, 0, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'
FROM `acc_coa` p WHERE p.`HeadCode` = 50207 AND NOT EXISTS (SELECT 1 FROM `acc_coa` WHERE `HeadCode` = 5020708);

-- 3. Rows already there are left as they are, so a menu rearranged with the
-- menu manager survives.
INSERT IGNORE INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`) VALUES
(1506, 20, 'Departamentos', '/hr/department', NULL, 'hr_employee', '/hr/department', 22, 1, 'core'),
(1507, 20, 'Cargos', '/hr/position', NULL, 'hr_employee', '/hr/position', 24, 1, 'core'),
(1508, 20, 'Tramos de ISLR', '/hr/islr', NULL, 'hr_tax_rates', '/hr/islr', 32, 1, 'core');
