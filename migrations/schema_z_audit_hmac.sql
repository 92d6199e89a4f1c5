-- Rows written with the master key carry "h2:" and 64 hex digits (67
-- characters), so both hash columns are widened.

ALTER TABLE `audit_log` MODIFY COLUMN `prev_hash` varchar(128) NOT NULL DEFAULT '';
ALTER TABLE `audit_log` MODIFY COLUMN `record_hash` varchar(128) NOT NULL DEFAULT '';
