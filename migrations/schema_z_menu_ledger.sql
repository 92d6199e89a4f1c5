-- The links of the ledger screens under Contabilidad (group 15). Rows
-- already there are left as they are, so a menu rearranged with the menu
-- manager survives a restart.
INSERT IGNORE INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`) VALUES
(200, 15, 'Plan de Cuentas', '/account/coa', NULL, 'coa', '/account/coa', 10, 1, 'core'),
(202, 15, 'Comprobantes', '/account/vouchers', NULL, 'vouchers', '/account/vouchers', 30, 1, 'core'),
(203, 15, 'Nuevo Multi-Línea', '/account/voucher/new-multi', NULL, 'vouchers', '/account/voucher', 40, 1, 'core');
INSERT IGNORE INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`) VALUES
(204, 15, 'Libro Mayor', '/account/ledger', NULL, 'ledger', '/account/ledger', 50, 1, 'core'),
(205, 15, 'Balance Comprobación', '/account/trial-balance', NULL, 'ledger', '/account/trial-balance', 60, 1, 'core'),
(206, 15, 'Estado Resultados', '/account/profit-loss', NULL, 'ledger', '/account/profit-loss', 70, 1, 'core'),
(207, 15, 'Balance General', '/account/balance-sheet', NULL, 'ledger', '/account/balance-sheet', 80, 1, 'core');
INSERT IGNORE INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`) VALUES
(208, 15, 'Cierre de períodos', '/accounting/periods', NULL, 'ledger', '/accounting/periods', 90, 1, 'core');
INSERT IGNORE INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`) VALUES
(201, 15, 'Catálogo del plan', '/account/coa/catalog', NULL, 'coa', '/account/coa/catalog', 20, 1, 'core');
