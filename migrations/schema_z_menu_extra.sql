-- Side-menu links of screens that answered without one: the fixed
-- reports, the report engine and the saved report templates under
-- Reportes; the catalogue imports beside the lists they fill; the AI
-- screens under Asistentes IA. Each goes in once: under its own id while
-- that id is free, else under a generated one, and never when a row (shown
-- or hidden) already has its URL.
--
-- A row shows only to those the route guard lets in: the report paths to a
-- role holding any screen of the reports module, an import to a role that
-- creates what it imports, and the AI screens (guarded for the super
-- administrator) to the super administrator alone.

INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 5301, 16, 'Panel de reportes', '/reports', NULL, 'sales_report|purchase_report|legal_books|kardex', NULL, 10, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/reports' OR `id` = 5301);
INSERT INTO `menu` (`parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 16, 'Panel de reportes', '/reports', NULL, 'sales_report|purchase_report|legal_books|kardex', NULL, 10, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/reports');

INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 5302, 16, 'Reporte de Ventas', '/reports/sales', NULL, 'sales_report|purchase_report|legal_books|kardex', '/reports/sales', 20, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/reports/sales' OR `id` = 5302);
INSERT INTO `menu` (`parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 16, 'Reporte de Ventas', '/reports/sales', NULL, 'sales_report|purchase_report|legal_books|kardex', '/reports/sales', 20, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/reports/sales');

INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 5303, 16, 'Reporte de Compras', '/reports/purchases', NULL, 'sales_report|purchase_report|legal_books|kardex', '/reports/purchases', 30, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/reports/purchases' OR `id` = 5303);
INSERT INTO `menu` (`parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 16, 'Reporte de Compras', '/reports/purchases', NULL, 'sales_report|purchase_report|legal_books|kardex', '/reports/purchases', 30, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/reports/purchases');

INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 5304, 16, 'Inventario', '/reports/stock', NULL, 'sales_report|purchase_report|legal_books|kardex', '/reports/stock', 40, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/reports/stock' OR `id` = 5304);
INSERT INTO `menu` (`parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 16, 'Inventario', '/reports/stock', NULL, 'sales_report|purchase_report|legal_books|kardex', '/reports/stock', 40, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/reports/stock');

INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 5305, 16, 'Impuestos', '/reports/tax', NULL, 'sales_report|purchase_report|legal_books|kardex', '/reports/tax', 50, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/reports/tax' OR `id` = 5305);
INSERT INTO `menu` (`parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 16, 'Impuestos', '/reports/tax', NULL, 'sales_report|purchase_report|legal_books|kardex', '/reports/tax', 50, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/reports/tax');

INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 5306, 16, 'Cierre Diario', '/reports/daily-closing', NULL, 'sales_report|purchase_report|legal_books|kardex', '/reports/daily-closing', 60, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/reports/daily-closing' OR `id` = 5306);
INSERT INTO `menu` (`parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 16, 'Cierre Diario', '/reports/daily-closing', NULL, 'sales_report|purchase_report|legal_books|kardex', '/reports/daily-closing', 60, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/reports/daily-closing');

INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 5307, 16, 'Motor de reportes', '/reports/engine', NULL, 'sales_report|purchase_report|legal_books|kardex', '/reports/engine', 70, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/reports/engine' OR `id` = 5307);
INSERT INTO `menu` (`parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 16, 'Motor de reportes', '/reports/engine', NULL, 'sales_report|purchase_report|legal_books|kardex', '/reports/engine', 70, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/reports/engine');

INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 5308, 16, 'Reportes guardados', '/reports/custom', NULL, 'sales_report|purchase_report|legal_books|kardex', '/reports/custom', 80, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/reports/custom' OR `id` = 5308);
INSERT INTO `menu` (`parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 16, 'Reportes guardados', '/reports/custom', NULL, 'sales_report|purchase_report|legal_books|kardex', '/reports/custom', 80, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/reports/custom');

INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 5309, 5, 'Importar productos', '/product/import', NULL, 'create_product', '/product/import', 80, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/product/import' OR `id` = 5309);
INSERT INTO `menu` (`parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 5, 'Importar productos', '/product/import', NULL, 'create_product', '/product/import', 80, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/product/import');

INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 5310, 3, 'Importar clientes', '/customer/import', NULL, 'add_customer', '/customer/import', 70, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/customer/import' OR `id` = 5310);
INSERT INTO `menu` (`parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 3, 'Importar clientes', '/customer/import', NULL, 'add_customer', '/customer/import', 70, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/customer/import');

INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 5311, 6, 'Importar proveedores', '/supplier/import', NULL, 'add_supplier', '/supplier/import', 70, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/supplier/import' OR `id` = 5311);
INSERT INTO `menu` (`parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 6, 'Importar proveedores', '/supplier/import', NULL, 'add_supplier', '/supplier/import', 70, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/supplier/import');

INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 5312, 22, 'Ajustes de IA', '/ai/settings', NULL, '__master', '/ai/settings', 10, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/ai/settings' OR `id` = 5312);
INSERT INTO `menu` (`parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 22, 'Ajustes de IA', '/ai/settings', NULL, '__master', '/ai/settings', 10, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/ai/settings');

INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 5313, 22, 'Agentes', '/ai/agents', NULL, '__master', '/ai/agents', 20, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/ai/agents' OR `id` = 5313);
INSERT INTO `menu` (`parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 22, 'Agentes', '/ai/agents', NULL, '__master', '/ai/agents', 20, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/ai/agents');

INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 5314, 22, 'Analista de negocio', '/ai/chat', NULL, '__master', '/ai/chat', 30, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/ai/chat' OR `id` = 5314);
INSERT INTO `menu` (`parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 22, 'Analista de negocio', '/ai/chat', NULL, '__master', '/ai/chat', 30, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/ai/chat');

INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 5315, 22, 'Costos de IA', '/ai/costs', NULL, '__master', '/ai/costs', 40, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/ai/costs' OR `id` = 5315);
INSERT INTO `menu` (`parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 22, 'Costos de IA', '/ai/costs', NULL, '__master', '/ai/costs', 40, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/ai/costs');
