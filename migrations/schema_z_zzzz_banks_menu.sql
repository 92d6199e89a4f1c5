-- The permission directory of the payables screens (supplier payments,
-- module 4) and the links of the bank, receivables and payables screens.
-- Rows already there are left as they are, so a menu rearranged with the
-- menu manager survives a restart.
INSERT IGNORE INTO `sub_module` (`id`, `mid`, `name`, `directory`, `status`) VALUES
(9101, 4, 'supplier_payment', 'supplier_payment', 1);

INSERT IGNORE INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`) VALUES
(9101, 3, 'Cuentas por Cobrar', '/cartera/list', NULL, 'customer_ledger', '/cartera', 60, 1, 'core'),
(9102, 6, 'Cuentas por Pagar', '/pagar/list', NULL, 'supplier_payment', '/pagar', 60, 1, 'core'),
(9103, 15, 'Cuentas Bancarias', '/bank/list', NULL, 'bank', '/bank/list', 200, 1, 'core'),
(9104, 15, 'Libro Bancario', '/bank/ledger', NULL, 'bank_ledger', '/bank/ledger', 210, 1, 'core'),
(9105, 15, 'Transacción Bancaria', '/bank/transaction', NULL, 'bank', '/bank/transaction', 220, 1, 'core');
