-- The purchase screens under "Compras y proveedores" (group 6), before the
-- supplier links. Rows already there are left as they are, so a menu
-- rearranged with the menu manager survives a restart.
INSERT IGNORE INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`) VALUES
(140, 6, 'Nueva Compra', '/purchase/add', NULL, 'add_purchase', '/purchase/add', 10, 1, 'core'),
(141, 6, 'Gestionar Compras', '/purchase/list', NULL, 'manage_purchase', '/purchase/list', 20, 1, 'core');
