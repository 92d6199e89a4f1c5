-- The invoice screens under "Ventas" (group 2). Rows already there are left
-- as they are, so a menu rearranged with the menu manager survives a restart.
INSERT IGNORE INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`) VALUES
(100, 2, 'Nueva Factura', '/invoice/new', NULL, 'new_invoice', '/invoice/new', 10, 1, 'core'),
(101, 2, 'Gestionar Facturas', '/invoice/list', NULL, 'manage_invoice', '/invoice/list', 20, 1, 'core');
