-- Point of sale master data: the company's branches, the cash registers of
-- each branch with their fiscal-printer settings, the API keys with which a
-- till identifies itself, and the monitoring tables of terminal sessions,
-- turns and the offline queue.
--
-- A till API key is never stored in the clear: `api_key` holds the SHA-256
-- of the key (hexadecimal), `key_hint` its first characters for the lists.
-- `terminal_id` binds the key to one till (unique across keys); a key issued
-- without a terminal is bound by the first till login that uses it.
CREATE TABLE IF NOT EXISTS `branches` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `company_id` int(11) NOT NULL DEFAULT 1,
  `code` varchar(20) NOT NULL,
  `name` varchar(100) NOT NULL,
  `address` text,
  `phone` varchar(20) DEFAULT NULL,
  `email` varchar(100) DEFAULT NULL,
  `is_active` tinyint(1) DEFAULT 1,
  `created_at` timestamp NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` timestamp NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_branches_code` (`code`),
  KEY `idx_branches_company` (`company_id`),
  KEY `idx_branches_active` (`is_active`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `cash_registers` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `branch_id` int(11) NOT NULL,
  `code` varchar(30) NOT NULL,
  `name` varchar(50) NOT NULL,
  `description` text,
  `printer_port` varchar(20) DEFAULT 'COM1',
  `printer_brand` varchar(30) DEFAULT 'epson',
  `printer_model` varchar(50) DEFAULT 'TM-2000',
  `serial_port` varchar(20) DEFAULT 'COM1',
  `baud_rate` int(11) DEFAULT 9600,
  `fiscal_enabled` tinyint(1) DEFAULT 1,
  `status` enum('active','inactive','maintenance') DEFAULT 'active',
  `created_at` timestamp NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` timestamp NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_register_branch_code` (`branch_id`, `code`),
  KEY `idx_registers_branch` (`branch_id`),
  KEY `idx_registers_status` (`status`),
  CONSTRAINT `fk_registers_branch` FOREIGN KEY (`branch_id`) REFERENCES `branches` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `api_keys` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `branch_id` int(11) NOT NULL,
  `api_key` varchar(64) NOT NULL,
  `key_hint` varchar(20) NOT NULL DEFAULT '',
  `terminal_id` varchar(50) DEFAULT NULL,
  `name` varchar(100) NOT NULL,
  `description` text,
  `is_active` tinyint(1) DEFAULT 1,
  `last_used_at` timestamp NULL DEFAULT NULL,
  `created_by` int(11) DEFAULT NULL,
  `created_at` timestamp NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` timestamp NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_api_keys_key` (`api_key`),
  UNIQUE KEY `uq_api_keys_terminal` (`terminal_id`),
  KEY `idx_api_keys_branch` (`branch_id`),
  KEY `idx_api_keys_active` (`is_active`),
  CONSTRAINT `fk_api_keys_branch` FOREIGN KEY (`branch_id`) REFERENCES `branches` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `pos_terminal_sessions` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `branch_id` int(11) NOT NULL,
  `register_id` int(11) NOT NULL,
  `api_key_id` int(11) NOT NULL,
  `terminal_id` varchar(50) DEFAULT NULL,
  `user_id` int(11) DEFAULT NULL,
  `user_name` varchar(100) DEFAULT NULL,
  `ip_address` varchar(45) DEFAULT NULL,
  `started_at` timestamp NULL DEFAULT CURRENT_TIMESTAMP,
  `last_activity` timestamp NULL DEFAULT CURRENT_TIMESTAMP,
  `closed_at` timestamp NULL DEFAULT NULL,
  `status` enum('active','closed','timeout') DEFAULT 'active',
  PRIMARY KEY (`id`),
  CONSTRAINT `fk_pts_branch` FOREIGN KEY (`branch_id`) REFERENCES `branches` (`id`),
  CONSTRAINT `fk_pts_register` FOREIGN KEY (`register_id`) REFERENCES `cash_registers` (`id`),
  CONSTRAINT `fk_pts_key` FOREIGN KEY (`api_key_id`) REFERENCES `api_keys` (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `pos_turns` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `branch_id` int(11) NOT NULL,
  `register_id` int(11) NOT NULL,
  `terminal_id` varchar(50) DEFAULT NULL,
  `user_id` int(11) DEFAULT NULL,
  `user_name` varchar(100) DEFAULT NULL,
  `opened_at` timestamp NULL DEFAULT CURRENT_TIMESTAMP,
  `closed_at` timestamp NULL DEFAULT NULL,
  `initial_fund` decimal(12,2) DEFAULT 0.00,
  `declared_cash` decimal(12,2) DEFAULT 0.00,
  `declared_card` decimal(12,2) DEFAULT 0.00,
  `system_cash` decimal(12,2) DEFAULT 0.00,
  `system_card` decimal(12,2) DEFAULT 0.00,
  `difference` decimal(12,2) DEFAULT 0.00,
  `total_sales` decimal(12,2) DEFAULT 0.00,
  `total_refunds` decimal(12,2) DEFAULT 0.00,
  `sales_count` int(11) DEFAULT 0,
  `status` enum('open','closed','paused') DEFAULT 'open',
  `notes` text,
  PRIMARY KEY (`id`),
  CONSTRAINT `fk_turns_branch` FOREIGN KEY (`branch_id`) REFERENCES `branches` (`id`),
  CONSTRAINT `fk_turns_register` FOREIGN KEY (`register_id`) REFERENCES `cash_registers` (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `pos_offline_queue` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `branch_id` int(11) NOT NULL,
  `register_id` int(11) NOT NULL,
  `terminal_id` varchar(50) DEFAULT NULL,
  `sale_data` text,
  `status` enum('pending','synced','error') DEFAULT 'pending',
  `error_message` text,
  `retry_count` int(11) DEFAULT 0,
  `created_at` timestamp NULL DEFAULT CURRENT_TIMESTAMP,
  `synced_at` timestamp NULL DEFAULT NULL,
  PRIMARY KEY (`id`),
  CONSTRAINT `fk_offq_branch` FOREIGN KEY (`branch_id`) REFERENCES `branches` (`id`),
  CONSTRAINT `fk_offq_register` FOREIGN KEY (`register_id`) REFERENCES `cash_registers` (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
