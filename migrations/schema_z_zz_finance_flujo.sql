-- The operating flow: its two parameters, one stored row per month and the
-- month's per-product detail. A month closed in costing keeps its stored
-- row as its fixed figure; an open month is rewritten at every computation.
-- The file sorts after the menu's, whose table it fills.

CREATE TABLE IF NOT EXISTS `cost_flow_setting` (
  `key` varchar(40) NOT NULL,
  `value` decimal(18,4) NOT NULL DEFAULT 0,
  `description` varchar(255) NOT NULL DEFAULT '',
  PRIMARY KEY (`key`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Seeded only when missing: a value an administrator corrected stays.
INSERT INTO `cost_flow_setting` (`key`, `value`, `description`)
SELECT 'opportunity_rate_month', 5, 'Tasa de oportunidad mensual del capital inmovilizado, en porcentaje' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `cost_flow_setting` WHERE `key` = 'opportunity_rate_month');
INSERT INTO `cost_flow_setting` (`key`, `value`, `description`)
SELECT 'capital_max_pct', 30, 'Capital inmovilizado máximo como porcentaje de las ventas del período' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `cost_flow_setting` WHERE `key` = 'capital_max_pct');

CREATE TABLE IF NOT EXISTS `cost_flow_period` (
  `id` bigint(20) NOT NULL AUTO_INCREMENT,
  `period` varchar(7) NOT NULL,
  `status` varchar(20) NOT NULL DEFAULT 'abierto',
  `sales` decimal(18,2) NOT NULL DEFAULT 0,
  `cost_of_sales` decimal(18,2) NOT NULL DEFAULT 0,
  `gross_margin` decimal(18,2) NOT NULL DEFAULT 0,
  `gross_margin_pct` decimal(8,2) NOT NULL DEFAULT 0,
  `labor` decimal(18,2) NOT NULL DEFAULT 0,
  `operating_profit` decimal(18,2) NOT NULL DEFAULT 0,
  `operating_profit_pct` decimal(8,2) NOT NULL DEFAULT 0,
  `inventory_value` decimal(18,2) NOT NULL DEFAULT 0,
  `receivables` decimal(18,2) NOT NULL DEFAULT 0,
  `payables` decimal(18,2) NOT NULL DEFAULT 0,
  `capital_immobilized` decimal(18,2) NOT NULL DEFAULT 0,
  `hours` decimal(12,2) NOT NULL DEFAULT 0,
  `base_hourly_cost` decimal(16,4) NOT NULL DEFAULT 0,
  `effort_cost` decimal(18,2) NOT NULL DEFAULT 0,
  `real_gain_index` decimal(10,4) NOT NULL DEFAULT 0,
  `invoices` int(11) NOT NULL DEFAULT 0,
  `products_sold` int(11) NOT NULL DEFAULT 0,
  `lines_sold` int(11) NOT NULL DEFAULT 0,
  `lines_without_cost` int(11) NOT NULL DEFAULT 0,
  `amount_without_cost` decimal(18,2) NOT NULL DEFAULT 0,
  `expenses_recorded` decimal(18,2) NOT NULL DEFAULT 0 COMMENT 'gasto registrado en la tabla expense: informativo, no entra en la utilidad',
  `prev_gross_margin_pct` decimal(8,2) NOT NULL DEFAULT 0,
  `calculated_at` varchar(32) NOT NULL DEFAULT '',
  `calculated_by` varchar(60) NOT NULL DEFAULT '',
  `operating_expense` decimal(18,2) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_cost_flow_period` (`period`),
  KEY `idx_flow_periodo_status` (`status`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `cost_flow_product` (
  `id` bigint(20) NOT NULL AUTO_INCREMENT,
  `period` varchar(7) NOT NULL,
  `product_id` varchar(100) NOT NULL,
  `product_name` varchar(255) NOT NULL DEFAULT '',
  `quantity` decimal(18,2) NOT NULL DEFAULT 0,
  `sales` decimal(18,2) NOT NULL DEFAULT 0,
  `cost_of_sales` decimal(18,2) NOT NULL DEFAULT 0,
  `margin` decimal(18,2) NOT NULL DEFAULT 0,
  `margin_pct` decimal(8,2) NOT NULL DEFAULT 0,
  `cost_source` varchar(20) NOT NULL DEFAULT '',
  `sin_costo` tinyint(1) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_flow_product_periodo` (`period`, `margin`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The screen's permission directory and its menu link under Costos. A
-- hand-made link with the same URL is moved into place, never doubled.
INSERT INTO sub_module (id, mid, name, directory, status)
SELECT 290, 1, 'cost_flow', 'cost_flow', 1 FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM sub_module WHERE id = 290 OR directory = 'cost_flow');

INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`, `is_core`)
SELECT 244, 19, 'Flujo operativo', '/cost/flujo', NULL, 'cost_flow', '/cost/flujo', 50, 1, 'core', 0 FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/cost/flujo') AND NOT EXISTS (SELECT 1 FROM `menu` WHERE `id` = 244);
INSERT INTO `menu` (`parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`, `is_core`)
SELECT 19, 'Flujo operativo', '/cost/flujo', NULL, 'cost_flow', '/cost/flujo', 50, 1, 'core', 0 FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/cost/flujo');
UPDATE `menu` SET `parent_id` = 19, `label` = 'Flujo operativo', `perm` = 'cost_flow', `active_prefix` = '/cost/flujo',
  `sort_order` = 50, `status` = 1 WHERE `url` = '/cost/flujo';
