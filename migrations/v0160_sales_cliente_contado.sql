-- The walk-in customer is read by clerks under its Spanish name, "Cliente
-- Contado" (the invoice screen's look-up finds it by either name). Its
-- receivable account and sub-code carry the same name. Only the rows the
-- first start seeded are renamed: a customer someone named otherwise, or
-- an account renamed by hand, is left as it is.
UPDATE `customer_information` SET `customer_name` = 'Cliente Contado'
WHERE `customer_name` = 'Walking Customer';
UPDATE `acc_coa` SET `HeadName` = `customer_id` || '-Cliente Contado'
WHERE `HeadName` = `customer_id` || '-Walking Customer';
UPDATE `acc_subcode` SET `name` = 'Cliente Contado'
WHERE `subTypeId` = 3 AND `name` = 'Walking Customer';
