-- The accounts the payroll posts to, in the default chart. A run's pay
-- voucher debits the gross to salaries and credits cash with the net and
-- what was withheld to the liabilities it is owed on; the employer voucher
-- credits the employer's charges to the payable account 413. Each account
-- is a detail account under the default chart's current liabilities, added
-- only where its code is free and its parent is there (a company with a
-- chart of its own creates them itself; the payroll refuses to post until
-- it does).
INSERT INTO `acc_coa` (`HeadCode`, `HeadName`, `PHeadName`, `PHeadCode`, `HeadLevel`, `IsActive`, `IsTransaction`, `IsGL`, `isCashNature`, `isBankNature`, `HeadType`, `IsBudget`, `IsDepreciation`, `DepreciationRate`, `CreateBy`, `CreateDate`, `UpdateBy`, `UpdateDate`)
SELECT 413, 'Aportes patronales por pagar', p.`HeadName`, '502', 3, 1, 1, 0, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'
FROM `acc_coa` p WHERE p.`HeadCode` = 502 AND NOT EXISTS (SELECT 1 FROM `acc_coa` WHERE `HeadCode` = 413);

INSERT INTO `acc_coa` (`HeadCode`, `HeadName`, `PHeadName`, `PHeadCode`, `HeadLevel`, `IsActive`, `IsTransaction`, `IsGL`, `isCashNature`, `isBankNature`, `HeadType`, `IsBudget`, `IsDepreciation`, `DepreciationRate`, `CreateBy`, `CreateDate`, `UpdateBy`, `UpdateDate`)
SELECT 5020703, 'Retenciones de ISLR de nómina por pagar', p.`HeadName`, '50207', 4, 1, 1, 0, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'
FROM `acc_coa` p WHERE p.`HeadCode` = 50207 AND NOT EXISTS (SELECT 1 FROM `acc_coa` WHERE `HeadCode` = 5020703);

INSERT INTO `acc_coa` (`HeadCode`, `HeadName`, `PHeadName`, `PHeadCode`, `HeadLevel`, `IsActive`, `IsTransaction`, `IsGL`, `isCashNature`, `isBankNature`, `HeadType`, `IsBudget`, `IsDepreciation`, `DepreciationRate`, `CreateBy`, `CreateDate`, `UpdateBy`, `UpdateDate`)
SELECT 5020704, 'Aportes retenidos a trabajadores por pagar (IVSS, FAOV, RPE)', p.`HeadName`, '50207', 4, 1, 1, 0, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'
FROM `acc_coa` p WHERE p.`HeadCode` = 50207 AND NOT EXISTS (SELECT 1 FROM `acc_coa` WHERE `HeadCode` = 5020704);

-- The default chart's salary expense is a detail account (nothing hangs
-- from it) that was seeded as a group, so the posting-role check refused
-- it; it takes postings like its siblings.
UPDATE `acc_coa` SET `IsTransaction` = 1 WHERE `HeadCode` = 4020501 AND `IsTransaction` = 0
  AND NOT EXISTS (SELECT 1 FROM (SELECT `PHeadCode` FROM `acc_coa`) h WHERE h.`PHeadCode` = '4020501');
