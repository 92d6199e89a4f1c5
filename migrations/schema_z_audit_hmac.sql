-- Rows written with the master key carry "h2:" and 64 hex digits (67
-- characters), so both hash columns are widened. The block table is
-- declared again now that audit_log surely exists (same definition).

ALTER TABLE `audit_log` MODIFY COLUMN `prev_hash` varchar(128) NOT NULL DEFAULT '';
ALTER TABLE `audit_log` MODIFY COLUMN `record_hash` varchar(128) NOT NULL DEFAULT '';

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
