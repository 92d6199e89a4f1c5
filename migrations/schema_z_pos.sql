-- Online tills: till sessions (one row per till login; `token` holds the
-- SHA-256 of the till token, never the token), supervisor authorisations,
-- the till event log, till shifts and the idempotency claims of online
-- checkouts. Dates the server writes are local date-time text from its own
-- clock, so that expiries compare on one clock.
CREATE TABLE IF NOT EXISTS `pos_sessions` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `token` varchar(100) NOT NULL,
  `user_id` int(11) NOT NULL,
  `terminal_id` varchar(50) DEFAULT NULL,
  `branch_id` int(11) DEFAULT NULL,
  `api_key_id` int(11) DEFAULT NULL,
  `expires_at` datetime NOT NULL,
  `created_at` datetime NOT NULL,
  `login_time` datetime DEFAULT NULL,
  `logout_time` datetime DEFAULT NULL,
  `is_active` tinyint(1) NOT NULL DEFAULT 1,
  `revoked` tinyint(1) DEFAULT 0,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_pos_sessions_token` (`token`),
  KEY `idx_pos_sessions_terminal` (`terminal_id`),
  KEY `idx_pos_sessions_branch` (`branch_id`),
  KEY `idx_pos_sessions_expires` (`expires_at`),
  KEY `idx_pos_sessions_user` (`user_id`),
  KEY `idx_pos_sessions_active` (`is_active`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `pos_supervisor_auth` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `session_id` int(11) NOT NULL,
  `supervisor_id` varchar(50) NOT NULL,
  `auth_type` varchar(30) NOT NULL,
  `auth_time` datetime NOT NULL,
  `reason` text,
  `barcode` varchar(100) DEFAULT NULL,
  PRIMARY KEY (`id`),
  KEY `idx_psa_session` (`session_id`),
  KEY `idx_psa_supervisor` (`supervisor_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `pos_turn_events` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `terminal_id` varchar(50) NOT NULL,
  `branch_id` int(11) DEFAULT NULL,
  `user_id` varchar(50) NOT NULL,
  `event_type` varchar(20) NOT NULL,
  `event_time` datetime NOT NULL,
  `details` text,
  `supervisor_id` varchar(50) DEFAULT NULL,
  `created_at` datetime NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  KEY `idx_pte_terminal` (`terminal_id`),
  KEY `idx_pte_user` (`user_id`),
  KEY `idx_pte_type` (`event_type`),
  KEY `idx_pte_time` (`event_time`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `cash_session` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `cashier` varchar(30) NOT NULL,
  `warehouse_id` varchar(30) DEFAULT NULL,
  `opening_amount` decimal(18,2) NOT NULL DEFAULT 0.00,
  `opening_amount_usd` decimal(18,2) DEFAULT 0.00,
  `closing_amount` decimal(18,2) DEFAULT NULL,
  `closing_amount_usd` decimal(18,2) DEFAULT NULL,
  `expected_cash` decimal(18,2) DEFAULT NULL,
  `expected_cash_usd` decimal(18,2) DEFAULT NULL,
  `difference` decimal(18,2) DEFAULT NULL,
  `difference_usd` decimal(18,2) DEFAULT NULL,
  `status` tinyint(1) NOT NULL DEFAULT 1,
  `currency_` varchar(5) DEFAULT 'VES',
  `opened_at` datetime NOT NULL,
  `closed_at` datetime DEFAULT NULL,
  `open_note` varchar(255) DEFAULT NULL,
  `close_note` varchar(255) DEFAULT NULL,
  `closure_type` varchar(10) DEFAULT NULL,
  `supervisor_id` int(11) DEFAULT NULL,
  `approved_at` datetime DEFAULT NULL,
  `integrity_hash` text,
  PRIMARY KEY (`id`),
  KEY `idx_cash_session_cashier_status` (`cashier`, `status`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `pos_sale_idempotency` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `terminal_id` varchar(64) NOT NULL DEFAULT '',
  `offline_id` varchar(64) NOT NULL DEFAULT '',
  `invoice_no` bigint(20) NOT NULL DEFAULT 0,
  `control_no` varchar(32) NOT NULL DEFAULT '',
  `created_at` datetime DEFAULT NULL,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_pos_sale_idem` (`terminal_id`, `offline_id`),
  KEY `idx_pos_sale_idem_invoice` (`invoice_no`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- A supervisor authorises till operations with a badge: its employee code
-- or its badge code.
ALTER TABLE `users` ADD COLUMN `employee_code` varchar(50) DEFAULT NULL;
ALTER TABLE `users` ADD COLUMN `barcode` varchar(100) DEFAULT NULL;
