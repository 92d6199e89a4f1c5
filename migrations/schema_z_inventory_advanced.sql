-- Lots and expiry, cycle counts and reorder policies of the inventory.

CREATE TABLE IF NOT EXISTS `product_lot` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `product_id` int(11) NOT NULL,
  `lot_code` varchar(64) NOT NULL DEFAULT '',
  `entry_date` date NOT NULL,
  `expiry_date` date DEFAULT NULL,
  `quantity_received` double NOT NULL DEFAULT 0,
  `quantity_available` double NOT NULL DEFAULT 0,
  `unit_cost` double NOT NULL DEFAULT 0,
  `supplier_id` int(11) DEFAULT NULL,
  `purchase_id` int(11) DEFAULT NULL,
  `status` varchar(20) NOT NULL DEFAULT 'active' COMMENT 'active, expired, depleted, quarantined',
  `created_at` varchar(32) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_lot_product_code` (`product_id`, `lot_code`),
  KEY `idx_lot_product` (`product_id`),
  KEY `idx_lot_expiry` (`expiry_date`),
  KEY `idx_lot_code` (`product_id`, `lot_code`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `expiry_alert_log` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `lot_id` int(11) NOT NULL,
  `product_id` int(11) NOT NULL,
  `days_left` int(11) NOT NULL DEFAULT 0,
  `severity` varchar(20) NOT NULL DEFAULT 'info' COMMENT 'info, warning, critical',
  `acknowledged_by` varchar(64) NOT NULL DEFAULT '',
  `acknowledged_at` varchar(32) NOT NULL DEFAULT '',
  `note` varchar(255) NOT NULL DEFAULT '',
  `created_at` varchar(32) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`),
  KEY `idx_alert_lot` (`lot_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `cycle_count` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `code` varchar(32) NOT NULL DEFAULT '',
  `warehouse_id` int(11) DEFAULT NULL,
  `scope` varchar(20) NOT NULL DEFAULT 'category' COMMENT 'full, category, supplier, abc, location',
  `scope_value` varchar(191) NOT NULL DEFAULT '',
  `status` varchar(20) NOT NULL DEFAULT 'open' COMMENT 'open, counting, reviewed, closed, cancelled',
  `started_by` varchar(64) NOT NULL DEFAULT '',
  `started_at` varchar(32) NOT NULL DEFAULT '',
  `closed_by` varchar(64) NOT NULL DEFAULT '',
  `closed_at` varchar(32) NOT NULL DEFAULT '',
  `note` varchar(500) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_cycle_code` (`code`),
  KEY `idx_cycle_status` (`status`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `cycle_count_line` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `cycle_id` int(11) NOT NULL,
  `product_id` int(11) NOT NULL,
  `lot_id` int(11) DEFAULT NULL,
  `expected_quantity` double NOT NULL DEFAULT 0,
  `counted_quantity` double DEFAULT NULL,
  `variance` double DEFAULT NULL,
  `unit_cost` double NOT NULL DEFAULT 0,
  `variance_value` double NOT NULL DEFAULT 0,
  `counted_by` varchar(64) NOT NULL DEFAULT '',
  `counted_at` varchar(32) NOT NULL DEFAULT '',
  `adjusted` int(11) NOT NULL DEFAULT 0,
  `note` varchar(500) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_cycle_line` (`cycle_id`, `product_id`, `lot_id`),
  KEY `idx_line_cycle` (`cycle_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `cycle_count_adjustment` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `cycle_line_id` int(11) NOT NULL,
  `voucher_id` varchar(64) NOT NULL DEFAULT '',
  `quantity_delta` double NOT NULL DEFAULT 0,
  `value_delta` double NOT NULL DEFAULT 0,
  `reason` varchar(191) NOT NULL DEFAULT '',
  `created_at` varchar(32) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`),
  KEY `idx_adjust_line` (`cycle_line_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `reorder_policy` (
  `product_id` int(11) NOT NULL,
  `lead_time_days` int(11) NOT NULL DEFAULT 7,
  `safety_days` int(11) NOT NULL DEFAULT 2,
  `min_order_qty` double NOT NULL DEFAULT 0,
  `pack_size` double NOT NULL DEFAULT 1,
  `avg_daily_demand` double NOT NULL DEFAULT 0,
  `computed_on` varchar(32) NOT NULL DEFAULT '',
  `active` int(11) NOT NULL DEFAULT 1,
  `note` varchar(500) NOT NULL DEFAULT '',
  `updated_at` varchar(32) NOT NULL DEFAULT '',
  PRIMARY KEY (`product_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `reorder_suggestion` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `product_id` int(11) NOT NULL,
  `suggested_date` date NOT NULL,
  `on_hand` double NOT NULL DEFAULT 0,
  `reorder_point` double NOT NULL DEFAULT 0,
  `suggested_qty` double NOT NULL DEFAULT 0,
  `pack_size` double NOT NULL DEFAULT 1,
  `estimated_cost` double NOT NULL DEFAULT 0,
  `status` varchar(20) NOT NULL DEFAULT 'pending' COMMENT 'pending, ordered, dismissed',
  `dismiss_reason` varchar(255) NOT NULL DEFAULT '',
  `created_at` varchar(32) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`),
  KEY `idx_suggestion_product` (`product_id`, `suggested_date`),
  KEY `idx_suggestion_status` (`status`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `product_daily_demand` (
  `product_id` int(11) NOT NULL,
  `demand_date` date NOT NULL,
  `quantity` double NOT NULL DEFAULT 0,
  `source` varchar(20) NOT NULL DEFAULT 'auto' COMMENT 'auto, manual',
  `note` varchar(255) NOT NULL DEFAULT '',
  PRIMARY KEY (`product_id`, `demand_date`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
