-- The audit log, an append-only chain in which every row stores the hash of
-- the row before it and its own, and the monthly blocks that seal each
-- closed month's rows so one month can be checked without walking the whole
-- history. Rows and blocks are never updated or deleted by the system.

CREATE TABLE IF NOT EXISTS `audit_log` (
  `id` bigint NOT NULL AUTO_INCREMENT,
  `user_id` varchar(30) NOT NULL,
  `action` varchar(20) NOT NULL COMMENT 'create, update, delete, print, anulate',
  `module` varchar(50) NOT NULL,
  `table_name` varchar(50) DEFAULT NULL,
  `record_id` varchar(50) DEFAULT NULL,
  `old_value` text,
  `new_value` text,
  `ip_address` varchar(45) DEFAULT NULL,
  `created_at` datetime NOT NULL,
  `prev_hash` varchar(64) NOT NULL DEFAULT '',
  `record_hash` varchar(64) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`),
  KEY `module` (`module`),
  KEY `record_id` (`record_id`),
  KEY `idx_audit_created` (`created_at`),
  KEY `idx_audit_user` (`user_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `audit_chain_blocks` (
  `period` varchar(7) NOT NULL,
  `prev_block_hash` varchar(64) NOT NULL DEFAULT '',
  `start_hash` varchar(128) NOT NULL DEFAULT '',
  `end_hash` varchar(128) NOT NULL DEFAULT '',
  `first_id` bigint DEFAULT NULL,
  `last_id` bigint DEFAULT NULL,
  `record_count` int NOT NULL DEFAULT 0,
  `block_hash` varchar(64) NOT NULL DEFAULT '',
  `sealed_at` datetime DEFAULT NULL,
  PRIMARY KEY (`period`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
