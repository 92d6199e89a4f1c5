-- A payroll run names the account that paid its net: blank is cash (the
-- runs published before keep their vouchers as they are), else the bank
-- account's code (bank_information.bank_id) whose head the pay voucher
-- credits and whose book lists the payment.
ALTER TABLE `hr_payroll_run` ADD COLUMN IF NOT EXISTS `pay_bank_id` varchar(30) NOT NULL DEFAULT '';
