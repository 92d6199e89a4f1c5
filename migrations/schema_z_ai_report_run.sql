-- The log of report runs: which figures a person saw, and (through the
-- hash) whether the template's definition changed since. Rows are never
-- deleted; only exported_at is set later.

CREATE TABLE IF NOT EXISTS `report_run` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `report_id` int(11) NOT NULL DEFAULT 0,
  `definition_hash` text,
  `sql` mediumtext,
  `params` text,
  `rows_count` int(11) NOT NULL DEFAULT 0,
  `run_by` varchar(60) NOT NULL DEFAULT '',
  `agent_id` int(11) NULL DEFAULT NULL,
  `tenant_code` varchar(60) NOT NULL DEFAULT '',
  `created_at` datetime NOT NULL,
  `exported_at` datetime DEFAULT NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE INDEX IF NOT EXISTS idx_report_run_report ON report_run (report_id, created_at);
