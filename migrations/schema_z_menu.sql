-- The side menu: one row per department (a group, without URL) or link.
-- Rows are drawn only when visible to the user (perm: permission directories
-- separated by "|", any one suffices; empty for every logged-in user) and
-- when their module is switched on. Screens add their own links under these
-- departments in later files, keeping the ids and orders of the seed
-- (steps of 10). The insert leaves rows that already exist untouched, so a
-- menu rearranged with the menu manager survives a re-run.
CREATE TABLE IF NOT EXISTS `menu` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `parent_id` int(11) DEFAULT NULL,
  `label` varchar(128) NOT NULL,
  `url` varchar(255) DEFAULT NULL,
  `icon` varchar(80) DEFAULT NULL,
  `perm` varchar(120) DEFAULT NULL,
  `active_prefix` varchar(120) DEFAULT NULL,
  `sort_order` int(11) NOT NULL DEFAULT 0,
  `status` tinyint(1) NOT NULL DEFAULT 1,
  `module_id` varchar(64) NOT NULL DEFAULT 'core',
  `is_core` tinyint(1) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_menu_parent` (`parent_id`, `sort_order`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`, `is_core`) VALUES
(1, NULL, 'Inicio', '/home', 'ti-dashboard', NULL, NULL, 10, 1, 'core', 1),
(2, NULL, 'Ventas', NULL, 'fa fa-shopping-bag', NULL, NULL, 20, 1, 'core', 1),
(3, NULL, 'Clientes y cobros', NULL, 'fa fa-users', NULL, NULL, 30, 1, 'core', 1),
(6, NULL, 'Compras y proveedores', NULL, 'fa fa-shopping-cart', NULL, NULL, 40, 1, 'core', 1),
(5, NULL, 'Productos', NULL, 'fa fa-cubes', NULL, NULL, 50, 1, 'core', 1),
(5000, NULL, 'Inventario y almacén', NULL, 'fa fa-archive', NULL, NULL, 60, 1, 'core', 1),
(15, NULL, 'Contabilidad', NULL, 'fa fa-calculator', 'coa|vouchers|ledger', NULL, 70, 1, 'core', 1),
(17, NULL, 'Impuestos y libros', NULL, 'fa fa-balance-scale', 'legal_books|kardex', NULL, 80, 1, 'core', 1),
(16, NULL, 'Reportes', NULL, 'fa fa-files-o', 'sales_report|purchase_report|stock_report', NULL, 90, 1, 'core', 1),
(18, NULL, 'CRM', NULL, 'fa fa-briefcase', 'crm', NULL, 100, 1, 'core', 1),
(19, NULL, 'Costos', NULL, 'fa fa-percent', 'cost|cost_timesheet|cost_close', NULL, 110, 1, 'core', 1),
(20, NULL, 'Recursos Humanos', NULL, 'fa fa-users', 'hr_employee|hr_payroll|hr_tax_rates', NULL, 120, 1, 'core', 1),
(22, NULL, 'Asistentes IA', NULL, 'fa fa-magic', 'ai_settings|ai_business_analyst_report', NULL, 130, 1, 'core', 1),
(21, NULL, 'Configuración', NULL, 'fa fa-cog', 'setting|users|roles|backup', NULL, 140, 1, 'core', 1)
ON DUPLICATE KEY UPDATE `label` = VALUES(`label`);
