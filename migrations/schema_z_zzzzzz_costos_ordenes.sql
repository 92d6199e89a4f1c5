-- Production orders (a recipe planned for a quantity, its real consumption
-- and its close), projects with their tasks for billable hours, and the
-- side-menu links of the cost screens.

CREATE TABLE IF NOT EXISTS `production_order` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `code` varchar(40) NOT NULL,
  `product_id` varchar(100) NOT NULL,
  `quantity` decimal(14,4) NOT NULL DEFAULT 0,
  `period` varchar(7) NOT NULL,
  `route_id` int(11) DEFAULT NULL,
  `status` varchar(20) NOT NULL DEFAULT 'abierta',
  `started_at` varchar(32) NOT NULL DEFAULT '',
  `closed_at` varchar(32) NOT NULL DEFAULT '',
  `created_by` varchar(60) NOT NULL DEFAULT '',
  `created_at` varchar(32) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_production_order_code` (`code`),
  KEY `idx_production_order_producto` (`product_id`),
  KEY `idx_production_order_periodo` (`period`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `production_order_line` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `order_id` int(11) NOT NULL,
  `component_id` varchar(100) NOT NULL,
  `planned_qty` decimal(14,4) NOT NULL DEFAULT 0,
  `actual_qty` decimal(14,4) NOT NULL DEFAULT 0,
  `unit_cost` decimal(18,4) NOT NULL DEFAULT 0,
  `labor_grade` varchar(30) NOT NULL DEFAULT '',
  `hours` decimal(12,2) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_production_line_orden` (`order_id`),
  KEY `idx_production_line_componente` (`component_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `cost_project` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `code` varchar(20) NOT NULL,
  `name` varchar(120) NOT NULL,
  `customer_id` bigint(20) DEFAULT NULL,
  `billing_type` varchar(20) NOT NULL DEFAULT 'horas',
  `hourly_rate` decimal(16,4) NOT NULL DEFAULT 0,
  `budget_hours` decimal(12,2) NOT NULL DEFAULT 0,
  `status` varchar(20) NOT NULL DEFAULT 'activo',
  `starts_on` date DEFAULT NULL,
  `ends_on` date DEFAULT NULL,
  `notes` varchar(255) NOT NULL DEFAULT '',
  `created_by` varchar(60) NOT NULL DEFAULT '',
  `created_at` varchar(32) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_cost_project_code` (`code`),
  KEY `idx_proj_customer` (`customer_id`),
  KEY `idx_proj_status` (`status`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `cost_task` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `project_id` int(11) NOT NULL,
  `code` varchar(20) NOT NULL,
  `name` varchar(120) NOT NULL,
  `billable_default` tinyint(1) NOT NULL DEFAULT 1,
  `active` tinyint(1) NOT NULL DEFAULT 1,
  `notes` varchar(255) NOT NULL DEFAULT '',
  `created_at` varchar(32) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_cost_task_code` (`project_id`, `code`),
  KEY `idx_task_project` (`project_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

INSERT IGNORE INTO `sub_module` (`id`, `mid`, `name`, `directory`, `status`) VALUES
(213, 1, 'cost_production', 'cost_production', 1);

-- The links under "Costos" (section 19). A menu check reads the directory
-- of the URL's first segment ("cost"), so every link asks for it; the
-- timesheet and the month close also open to their own directories. Each
-- link goes in once: never when a row (shown or hidden) already has its URL,
-- so a menu rearranged with the menu manager survives a restart.
INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 1931, 19, 'Inicio de costos', '/cost', NULL, 'cost', '/cost/product', 10, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/cost' OR `id` = 1931);
INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 1932, 19, 'Órdenes de producción', '/cost/production', NULL, 'cost|cost_production', '/cost/production', 20, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/cost/production' OR `id` = 1932);
INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 1933, 19, 'Hoja de horas', '/cost/timesheet', NULL, 'cost|cost_timesheet', '/cost/timesheet', 30, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/cost/timesheet' OR `id` = 1933);
INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 1934, 19, 'Horas facturables', '/cost/proyectos', NULL, 'cost|cost_timesheet', '/cost/proyectos', 40, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/cost/proyectos' OR `id` = 1934);
INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 1935, 19, 'Cierre de costos', '/cost/period', NULL, 'cost|cost_close', '/cost/period', 50, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/cost/period' OR `id` = 1935);
INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 1936, 19, 'Grados de mano de obra', '/cost/grades', NULL, 'cost', '/cost/grades', 60, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/cost/grades' OR `id` = 1936);
INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 1937, 19, 'Centros de costo', '/cost/centers', NULL, 'cost', '/cost/centers', 70, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/cost/centers' OR `id` = 1937);
INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 1938, 19, 'Activos fijos y depreciación', '/cost/assets', NULL, 'cost', '/cost/assets', 80, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/cost/assets' OR `id` = 1938);
INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 1939, 19, 'Rutas de proceso', '/cost/routes', NULL, 'cost', '/cost/routes', 90, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/cost/routes' OR `id` = 1939);
INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 1940, 19, 'Unidades de medida', '/cost/uom', NULL, 'cost', '/cost/uom', 100, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/cost/uom' OR `id` = 1940);
