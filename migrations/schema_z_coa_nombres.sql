-- The two bank accounts of the default chart came with placeholder names;
-- they get proper ones. Only a row that still holds the placeholder is
-- renamed: a name the company gave the account stays, and no code changes.
UPDATE `acc_coa` SET `HeadName` = 'Banco principal' WHERE `HeadCode` = 1020501 AND `HeadName` = 'fdsfsd';
UPDATE `acc_coa` SET `HeadName` = 'Banco secundario' WHERE `HeadCode` = 1020502 AND `HeadName` = 'test';
