-- The links of the ledger screens under Contabilidad (group 15). Rows
-- already there are left as they are, so a menu rearranged with the menu
-- manager survives a restart.
INSERT IGNORE INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`) VALUES
(200, 15, 'Plan de Cuentas', '/account/coa', NULL, 'coa', '/account/coa', 10, 1, 'core'),
(202, 15, 'Comprobantes', '/account/vouchers', NULL, 'vouchers', '/account/vouchers', 30, 1, 'core'),
(203, 15, 'Nuevo Multi-Línea', '/account/voucher/new-multi', NULL, 'vouchers', '/account/voucher', 40, 1, 'core');
