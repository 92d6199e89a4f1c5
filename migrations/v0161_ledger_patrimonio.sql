-- The chart's equity accounts (Capital social 20101, Resultados acumulados
-- 20102) name 201 as their parent, and 201 was no account: the chart's tree
-- showed them at its root beside Activo and Pasivo. 201 becomes the group
-- "Patrimonio" they hang from. It takes no postings (a group account), so
-- no figure of the books moves. A company whose chart already has a 201, or
-- whose accounts never name it, is left as it is.
INSERT INTO `acc_coa` (`HeadCode`, `HeadName`, `PHeadName`, `PHeadCode`, `HeadLevel`, `IsActive`, `IsTransaction`,
  `IsGL`, `isCashNature`, `isBankNature`, `HeadType`, `IsBudget`, `IsDepreciation`, `DepreciationRate`, `CreateBy`,
  `CreateDate`, `UpdateBy`, `UpdateDate`)
SELECT 201, 'Patrimonio', 'COA', '0', 2, 1, 0, 0, 0, 0, 'L', 0, 0, 0, '1', '2020-01-01 00:00:00', '1', '2020-01-01 00:00:00'
FROM DUAL
WHERE EXISTS (SELECT 1 FROM `acc_coa` WHERE `PHeadCode` = '201')
  AND NOT EXISTS (SELECT 1 FROM `acc_coa` WHERE `HeadCode` = 201);
