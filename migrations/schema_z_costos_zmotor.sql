-- Costing engine: recipes and cutting yields, the timesheet, fixed assets
-- with the record of each month's depreciation, and the per-unit share of
-- each traced cost line that the month close freezes.

CREATE TABLE IF NOT EXISTS `product_recipe` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `product_id` varchar(100) NOT NULL,
  `component_id` varchar(100) NOT NULL,
  `quantity` decimal(14,4) NOT NULL DEFAULT 0,
  `unit` varchar(20) NOT NULL DEFAULT '',
  `uom` varchar(10) NOT NULL DEFAULT '',
  `version` int(11) NOT NULL DEFAULT 1,
  `active` tinyint(1) NOT NULL DEFAULT 1,
  `batch_reference` varchar(40) NOT NULL DEFAULT '',
  `yield_pct` decimal(6,4) NOT NULL DEFAULT 0,
  `loss_factor` decimal(6,4) NOT NULL DEFAULT 0,
  `step_order` int(11) NOT NULL DEFAULT 0,
  `is_substitute` tinyint(1) NOT NULL DEFAULT 0,
  `labor_grade` varchar(30) NOT NULL DEFAULT '',
  `hours` decimal(12,2) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_recipe` (`product_id`, `component_id`, `step_order`),
  KEY `idx_recipe_producto` (`product_id`),
  KEY `idx_recipe_version_activa` (`product_id`, `active`, `version`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The percentage of the input that reaches sale as each output (72 = 72 %).
CREATE TABLE IF NOT EXISTS `product_yield` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `input_product_id` varchar(100) NOT NULL,
  `output_product_id` varchar(100) NOT NULL,
  `expected_pct` decimal(6,4) NOT NULL DEFAULT 0,
  `is_byproduct` tinyint(1) NOT NULL DEFAULT 0,
  `notes` varchar(255) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_yield` (`input_product_id`, `output_product_id`),
  KEY `idx_yield_entrada` (`input_product_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The only source of worked hours: payroll keeps amounts, not hours.
CREATE TABLE IF NOT EXISTS `cost_timesheet` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `employee_id` int(11) NOT NULL,
  `work_date` date NOT NULL,
  `hours` decimal(10,2) NOT NULL DEFAULT 0,
  `billable` tinyint(1) NOT NULL DEFAULT 1,
  `change_order_amount` decimal(16,2) NOT NULL DEFAULT 0.00,
  `task_id` int(11) DEFAULT NULL,
  `nonbillable_reason` varchar(60) NOT NULL DEFAULT '',
  `project_id` int(11) DEFAULT NULL,
  `product_id` varchar(100) DEFAULT NULL,
  `grade` varchar(30) NOT NULL DEFAULT '',
  `notes` varchar(255) NOT NULL DEFAULT '',
  `created_by` varchar(60) NOT NULL DEFAULT '',
  `created_at` varchar(32) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`),
  KEY `idx_ts_empleado_fecha` (`employee_id`, `work_date`),
  KEY `idx_ts_proyecto` (`project_id`),
  KEY `idx_ts_fecha` (`work_date`),
  KEY `idx_ts_proyecto_tarea` (`project_id`, `task_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
ALTER TABLE `cost_timesheet` ADD COLUMN IF NOT EXISTS `change_order_amount` decimal(16,2) NOT NULL DEFAULT 0.00;
ALTER TABLE `cost_timesheet` ADD COLUMN IF NOT EXISTS `task_id` int(11) DEFAULT NULL;
ALTER TABLE `cost_timesheet` ADD COLUMN IF NOT EXISTS `nonbillable_reason` varchar(60) NOT NULL DEFAULT '';

-- Depreciation is never stored on the asset: it is worked out from price,
-- residual, life and purchase date whenever it is needed.
CREATE TABLE IF NOT EXISTS `fixed_asset` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `code` varchar(40) NOT NULL,
  `name` varchar(150) NOT NULL,
  `type` varchar(40) NOT NULL DEFAULT 'equipo',
  `is_global` tinyint(1) NOT NULL DEFAULT 0,
  `product_id` varchar(100) DEFAULT NULL,
  `cost_center_id` int(11) DEFAULT NULL,
  `purchase_price` decimal(18,4) NOT NULL DEFAULT 0,
  `residual_value` decimal(18,4) NOT NULL DEFAULT 0,
  `purchase_date` date NOT NULL,
  `useful_life_months` int(11) NOT NULL DEFAULT 0,
  `active` tinyint(1) NOT NULL DEFAULT 1,
  `created_by` varchar(60) NOT NULL DEFAULT '',
  `created_at` varchar(32) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_fixed_asset_code` (`code`),
  KEY `idx_fixed_asset_producto` (`product_id`),
  KEY `idx_fixed_asset_centro` (`cost_center_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
ALTER TABLE `fixed_asset` ADD COLUMN IF NOT EXISTS `product_id` varchar(100) DEFAULT NULL;
ALTER TABLE `fixed_asset` ADD COLUMN IF NOT EXISTS `cost_center_id` int(11) DEFAULT NULL;

CREATE TABLE IF NOT EXISTS `fixed_asset_depreciation_movement` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `asset_id` int(11) NOT NULL,
  `period` varchar(7) NOT NULL,
  `month_amount` decimal(18,4) NOT NULL DEFAULT 0,
  `accumulated` decimal(18,4) NOT NULL DEFAULT 0,
  `book_value` decimal(18,4) NOT NULL DEFAULT 0,
  `status` varchar(20) NOT NULL DEFAULT 'calculado',
  `created_at` varchar(32) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_fixed_asset_mov` (`asset_id`, `period`),
  KEY `idx_fixed_asset_mov_asset` (`asset_id`),
  KEY `idx_fixed_asset_mov_period` (`period`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `fixed_asset_depreciation` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `asset_id` int(11) NOT NULL,
  `period` varchar(7) NOT NULL,
  `month_amount` decimal(18,4) NOT NULL DEFAULT 0,
  `accumulated` decimal(18,4) NOT NULL DEFAULT 0,
  `book_value` decimal(18,4) NOT NULL DEFAULT 0,
  `status` varchar(20) NOT NULL DEFAULT 'calculado',
  `created_at` varchar(32) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_fixed_asset_dep` (`asset_id`, `period`),
  KEY `idx_fixed_asset_dep_asset` (`asset_id`),
  KEY `idx_fixed_asset_dep_period` (`period`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- A traced line's amount is sometimes for the whole quantity costed (an
-- acquisition total, hours × rate) and sometimes per unit; the close must
-- freeze per-unit figures, so each line also keeps its share of one unit.
-- Lines of sub-products (level above 0) explain a component whose cost is
-- already in the parent's material line: their share is 0.
ALTER TABLE `cost_component` ADD COLUMN IF NOT EXISTS `level` int(11) NOT NULL DEFAULT 0;
ALTER TABLE `cost_component` ADD COLUMN IF NOT EXISTS `unit_amount` decimal(18,6) NOT NULL DEFAULT 0;

INSERT IGNORE INTO `sub_module` (`id`, `mid`, `name`, `directory`, `status`) VALUES
(210, 1, 'cost_assets', 'cost_assets', 1);
