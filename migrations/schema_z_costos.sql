-- Product costing: each product's costing method and parameters, the traced
-- cost lines of a month, the frozen costs and close state of a month, the
-- expenses of import purchases, labour grades, cost centres and process
-- routes. Costing figures are kept with four decimals and never rounded to
-- cents; nothing here posts to the ledger or the kardex.

CREATE TABLE IF NOT EXISTS `product_cost_config` (
  `product_id` varchar(100) NOT NULL,
  `costing_method` varchar(10) NOT NULL DEFAULT 'PP',
  `loss_factor` decimal(6,4) NOT NULL DEFAULT 0.0000,
  `perishable` tinyint(1) NOT NULL DEFAULT 0,
  `shelf_life_days` int(11) NOT NULL DEFAULT 0,
  `is_assembled` tinyint(1) NOT NULL DEFAULT 0,
  `track_lots` tinyint(1) NOT NULL DEFAULT 0,
  `track_serial` tinyint(1) NOT NULL DEFAULT 0,
  `imported` tinyint(1) NOT NULL DEFAULT 0,
  `cost_center_id` int(11) DEFAULT NULL,
  `updated_at` varchar(32) NOT NULL DEFAULT '',
  PRIMARY KEY (`product_id`),
  KEY `idx_pcc_metodo` (`costing_method`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- One row per traced line, so a recipe with two materials keeps two
-- "material" lines in the same month.
CREATE TABLE IF NOT EXISTS `cost_component` (
  `id` bigint(20) NOT NULL AUTO_INCREMENT,
  `period` varchar(7) NOT NULL,
  `product_id` varchar(100) NOT NULL,
  `component` varchar(20) NOT NULL,
  `line_no` int(11) NOT NULL DEFAULT 1,
  `amount` decimal(18,4) NOT NULL DEFAULT 0,
  `quantity` decimal(14,4) NOT NULL DEFAULT 0,
  `unit_cost` decimal(18,4) NOT NULL DEFAULT 0,
  `grade` varchar(30) NOT NULL DEFAULT '',
  `hours` decimal(12,2) NOT NULL DEFAULT 0,
  `rate_used` decimal(18,6) NOT NULL DEFAULT 0,
  `source_ref` varchar(60) NOT NULL DEFAULT '',
  `created_at` varchar(32) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_cost_component_linea` (`period`, `product_id`, `component`, `line_no`),
  KEY `idx_cc_periodo` (`period`),
  KEY `idx_cc_producto` (`product_id`, `period`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `cost_snapshot` (
  `id` bigint(20) NOT NULL AUTO_INCREMENT,
  `period` varchar(7) NOT NULL,
  `product_id` varchar(100) NOT NULL,
  `costing_method` varchar(10) NOT NULL DEFAULT 'PP',
  `final_cost` decimal(18,4) NOT NULL DEFAULT 0,
  `material` decimal(18,4) NOT NULL DEFAULT 0,
  `labor` decimal(18,4) NOT NULL DEFAULT 0,
  `depreciation` decimal(18,4) NOT NULL DEFAULT 0,
  `overhead` decimal(18,4) NOT NULL DEFAULT 0,
  `customs` decimal(18,4) NOT NULL DEFAULT 0,
  `loss_factor` decimal(6,4) NOT NULL DEFAULT 0,
  `calc_method` varchar(255) NOT NULL DEFAULT '',
  `closed_by` varchar(60) NOT NULL DEFAULT '',
  `closed_at` varchar(32) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_cost_snapshot` (`period`, `product_id`),
  KEY `idx_snapshot_periodo` (`period`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- No row for a month means the month is open.
CREATE TABLE IF NOT EXISTS `cost_period_close` (
  `period` varchar(7) NOT NULL,
  `status` varchar(20) NOT NULL DEFAULT 'abierto',
  `products_closed` int(11) NOT NULL DEFAULT 0,
  `reopened_reason` varchar(255) NOT NULL DEFAULT '',
  `closed_by` varchar(60) NOT NULL DEFAULT '',
  `closed_at` varchar(32) NOT NULL DEFAULT '',
  `reopened_by` varchar(60) NOT NULL DEFAULT '',
  `reopened_at` varchar(32) NOT NULL DEFAULT '',
  PRIMARY KEY (`period`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Expenses are spread over the units the purchase really received, so a
-- unit's cost does not depend on how many were ordered.
CREATE TABLE IF NOT EXISTS `import_cost` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `purchase_id` bigint(20) NOT NULL,
  `freight` decimal(16,2) NOT NULL DEFAULT 0,
  `customs` decimal(16,2) NOT NULL DEFAULT 0,
  `insurance` decimal(16,2) NOT NULL DEFAULT 0,
  `other` decimal(16,2) NOT NULL DEFAULT 0,
  `received_qty` decimal(14,4) NOT NULL DEFAULT 0,
  `currency` varchar(5) NOT NULL DEFAULT 'USD',
  `exchange_rate` decimal(18,4) NOT NULL DEFAULT 1,
  `notes` varchar(255) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_import_purchase` (`purchase_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The hourly rate of a grade is never stored: it is worked out from the
-- grade's current row each time, and each cost line keeps the rate it used.
CREATE TABLE IF NOT EXISTS `labor_grade` (
  `code` varchar(30) NOT NULL,
  `name` varchar(100) NOT NULL,
  `base_salary_annual` decimal(16,2) NOT NULL DEFAULT 0,
  `overhead_pct` decimal(6,2) NOT NULL DEFAULT 0,
  `hours_per_year` int(11) NOT NULL DEFAULT 2080,
  `productivity_factor` decimal(6,4) NOT NULL DEFAULT 1.0000,
  `active` tinyint(1) NOT NULL DEFAULT 1,
  PRIMARY KEY (`code`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `cost_center` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `code` varchar(20) NOT NULL,
  `name` varchar(100) NOT NULL,
  `type` varchar(20) NOT NULL DEFAULT 'production',
  `overhead_rate_hour` decimal(16,4) NOT NULL DEFAULT 0,
  `overhead_rate_unit` decimal(16,4) NOT NULL DEFAULT 0,
  `active` tinyint(1) NOT NULL DEFAULT 1,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_cost_center_code` (`code`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Stations of a product's route; several may share a sequence number.
CREATE TABLE IF NOT EXISTS `process_route` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `product_id` varchar(100) NOT NULL,
  `sequence` int(11) NOT NULL DEFAULT 0,
  `work_center_id` int(11) NOT NULL,
  `setup_time_min` decimal(10,2) NOT NULL DEFAULT 0,
  `run_time_sec` decimal(10,4) NOT NULL DEFAULT 0,
  `machine_time_sec` decimal(10,4) NOT NULL DEFAULT 0,
  `labor_grade` varchar(30) NOT NULL DEFAULT '',
  `active` tinyint(1) NOT NULL DEFAULT 1,
  PRIMARY KEY (`id`),
  KEY `idx_route_producto` (`product_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Seeded only when missing: an administrator's later changes stay. Their
-- rate is 0 until a salary is entered.
INSERT INTO `labor_grade` (`code`, `name`, `base_salary_annual`, `overhead_pct`, `hours_per_year`, `productivity_factor`, `active`)
SELECT 'maestro', 'Maestro / especialista', 0, 34.00, 2080, 1.0000, 1 FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `labor_grade` WHERE `code` = 'maestro');
INSERT INTO `labor_grade` (`code`, `name`, `base_salary_annual`, `overhead_pct`, `hours_per_year`, `productivity_factor`, `active`)
SELECT 'ayudante', 'Ayudante / junior', 0, 34.00, 2080, 1.0000, 1 FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `labor_grade` WHERE `code` = 'ayudante');
INSERT INTO `labor_grade` (`code`, `name`, `base_salary_annual`, `overhead_pct`, `hours_per_year`, `productivity_factor`, `active`)
SELECT 'supervisor', 'Supervisor', 0, 34.00, 2080, 1.0000, 1 FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `labor_grade` WHERE `code` = 'supervisor');

-- Permission directories of the cost screens: the directory is the first
-- path segment of the screen ("cost" for /cost), because the menu shows a
-- section only when the user's permissions include it.
INSERT IGNORE INTO `sub_module` (`id`, `mid`, `name`, `directory`, `status`) VALUES
(200, 1, 'cost', 'cost', 1),
(201, 1, 'cost_timesheet', 'cost_timesheet', 1),
(202, 1, 'cost_close', 'cost_close', 1),
(211, 1, 'cost_routes', 'cost_routes', 1);
