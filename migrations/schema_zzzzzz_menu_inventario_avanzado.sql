-- The links of lots and expiry, cycle counts and reorder suggestions under
-- Inventario y almacén (group 5000). Rows already there are left as they are.
INSERT IGNORE INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`) VALUES
(5115, 5000, 'Punto de pedido', '/inventory/reorder', NULL, 'stock_report|inventory', '/inventory/reorder', 40, 1, 'core'),
(5116, 5000, 'Inventario cíclico', '/inventory/cycle-count', NULL, 'adjustment|inventory', '/inventory/cycle-count', 50, 1, 'core'),
(5117, 5000, 'Caducidades', '/inventory/expiry', NULL, 'stock_report|inventory', '/inventory/expiry', 60, 1, 'core');
