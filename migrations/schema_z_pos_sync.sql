-- Offline tills: the fiscal-number blocks reserved by each till and every
-- number taken from them, and the ledger of synchronised sales (one row per
-- terminal and till sale id: what makes a repeated upload register once).
-- Reservation and expiry times are local date-time text of the server's
-- clock.
CREATE TABLE IF NOT EXISTS `pos_fiscal_blocks` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `terminal_id` varchar(64) NOT NULL,
  `branch_id` int(11) NOT NULL DEFAULT 0,
  `series` varchar(10) NOT NULL DEFAULT 'FACT',
  `block_start` bigint(20) NOT NULL,
  `block_end` bigint(20) NOT NULL,
  `block_size` int(11) NOT NULL,
  `used_count` int(11) NOT NULL DEFAULT 0,
  `last_used` bigint(20) NOT NULL DEFAULT 0,
  `status` enum('active','exhausted','revoked') NOT NULL DEFAULT 'active',
  `reserved_at` datetime NOT NULL,
  `expires_at` datetime DEFAULT NULL,
  `created_at` datetime NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_terminal_series` (`terminal_id`, `series`, `block_start`),
  KEY `idx_terminal_status` (`terminal_id`, `series`, `status`),
  KEY `idx_expires` (`expires_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `pos_fiscal_block_usage` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `block_id` int(11) NOT NULL,
  `terminal_id` varchar(64) NOT NULL,
  `fiscal_number` bigint(20) NOT NULL,
  `invoice_id` bigint(20) DEFAULT NULL,
  `sale_local_id` int(11) DEFAULT NULL,
  `used_at` datetime NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `synced` tinyint(1) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_fiscal_number` (`fiscal_number`),
  KEY `idx_block` (`block_id`),
  KEY `idx_terminal` (`terminal_id`),
  CONSTRAINT `fk_block` FOREIGN KEY (`block_id`) REFERENCES `pos_fiscal_blocks` (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `pos_sale_sync` (
  `id` bigint(20) NOT NULL AUTO_INCREMENT,
  `terminal_id` varchar(64) NOT NULL,
  `sale_local_id` varchar(64) NOT NULL,
  `invoice_id` int(11) DEFAULT NULL,
  `invoice_no` bigint(20) DEFAULT NULL,
  `control_no` varchar(32) DEFAULT NULL,
  `fiscal_number` varchar(64) DEFAULT NULL,
  `status` varchar(20) NOT NULL DEFAULT 'synced',
  `created_at` datetime NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_pos_sale_sync` (`terminal_id`, `sale_local_id`),
  KEY `idx_pos_sale_sync_invoice` (`invoice_id`),
  KEY `idx_pos_sale_sync_control` (`control_no`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Shifts of the offline tills as each till recorded them, one row per
-- terminal and till shift number, and the book that makes each opening and
-- each closing count once.
CREATE TABLE IF NOT EXISTS `pos_shifts` (
  `id` bigint(20) NOT NULL AUTO_INCREMENT,
  `terminal_id` varchar(64) NOT NULL,
  `local_turn_id` bigint(20) NOT NULL,
  `branch_id` int(11) NOT NULL DEFAULT 0,
  `user_id` varchar(64) DEFAULT NULL,
  `user_name` varchar(128) DEFAULT NULL,
  `supervisor_id` varchar(64) DEFAULT NULL,
  `supervisor_name` varchar(128) DEFAULT NULL,
  `opened_at` datetime DEFAULT NULL,
  `closed_at` datetime DEFAULT NULL,
  `opening_ves` decimal(18,2) NOT NULL DEFAULT 0.00,
  `opening_usd` decimal(18,2) NOT NULL DEFAULT 0.00,
  `declared_ves` decimal(18,2) NOT NULL DEFAULT 0.00,
  `declared_usd` decimal(18,2) NOT NULL DEFAULT 0.00,
  `system_ves` decimal(18,2) NOT NULL DEFAULT 0.00,
  `system_usd` decimal(18,2) NOT NULL DEFAULT 0.00,
  `difference_ves` decimal(18,2) NOT NULL DEFAULT 0.00,
  `difference_usd` decimal(18,2) NOT NULL DEFAULT 0.00,
  `total_sales` decimal(18,2) NOT NULL DEFAULT 0.00,
  `total_refunds` decimal(18,2) NOT NULL DEFAULT 0.00,
  `sales_count` int(11) NOT NULL DEFAULT 0,
  `status` varchar(20) NOT NULL DEFAULT 'open',
  `closure_type` varchar(10) DEFAULT NULL,
  `till_purpose` varchar(20) DEFAULT NULL,
  `notes` text,
  `remote_session_id` int(11) DEFAULT NULL,
  `synced_at` datetime DEFAULT NULL,
  `created_at` datetime NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` datetime NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_pos_shifts_turn` (`terminal_id`, `local_turn_id`),
  KEY `idx_pos_shifts_status` (`terminal_id`, `status`),
  KEY `idx_pos_shifts_opened` (`opened_at`),
  KEY `idx_pos_shifts_user` (`user_id`),
  KEY `idx_pos_shifts_session` (`remote_session_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `pos_shift_sync` (
  `id` bigint(20) NOT NULL AUTO_INCREMENT,
  `terminal_id` varchar(64) NOT NULL,
  `local_turn_id` bigint(20) NOT NULL,
  `kind` varchar(16) NOT NULL,
  `remote_id` varchar(64) DEFAULT NULL,
  `status` varchar(20) NOT NULL DEFAULT 'ok',
  `message` varchar(255) DEFAULT NULL,
  `created_at` datetime NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_pos_shift_sync` (`terminal_id`, `local_turn_id`, `kind`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
