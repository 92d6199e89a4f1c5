-- The side menu shows a link where its page opens and nowhere else, by the
-- rule the request meets. Where a seeded row's rule named fewer screens
-- than the page's own (both invoice directories open the invoice, credit
-- and debit note lists; both supplier directories open the supplier
-- screens), or a department's rule hid links its screens open (the bank
-- screens under Contabilidad, publishing payroll under Recursos Humanos,
-- the rates and the notices sent under Configuración), the rule now names
-- them. A row
-- whose rule someone changed in the menu manager is left as it is.
UPDATE `menu` SET `perm` = 'new_invoice|manage_invoice' WHERE `id` = 100 AND `perm` = 'new_invoice';
UPDATE `menu` SET `perm` = 'manage_invoice|new_invoice' WHERE `id` IN (101, 128, 129) AND `perm` = 'manage_invoice';
UPDATE `menu` SET `perm` = 'add_supplier|manage_supplier' WHERE `id` = 120 AND `perm` = 'add_supplier';
UPDATE `menu` SET `perm` = 'manage_supplier|add_supplier' WHERE `id` = 121 AND `perm` = 'manage_supplier';
UPDATE `menu` SET `perm` = 'coa|vouchers|ledger|bank|bank_ledger' WHERE `id` = 15 AND `perm` = 'coa|vouchers|ledger';
UPDATE `menu` SET `perm` = 'hr_employee|hr_payroll|hr_tax_rates|hr_payroll_post'
WHERE `id` = 20 AND `perm` = 'hr_employee|hr_payroll|hr_tax_rates';
UPDATE `menu` SET `perm` = 'setting|users|roles|backup|exchange_rate|customer_ledger|supplier_payment'
WHERE `id` = 21 AND `perm` = 'setting|users|roles|backup';
