-- Finance alerts: what the scans of receivables and payables (and the
-- operating flow) found, one row per condition. The fingerprint under the
-- unique key makes a condition found again refresh its row instead of
-- adding one, however often or however many scans run.

CREATE TABLE IF NOT EXISTS `finance_alert` (
  `id` bigint(20) NOT NULL AUTO_INCREMENT,
  `scope` varchar(10) NOT NULL DEFAULT 'cxc',
  `kind` varchar(40) NOT NULL DEFAULT '',
  `severity` varchar(10) NOT NULL DEFAULT 'aviso',
  `party_type` varchar(10) NOT NULL DEFAULT 'customer',
  `party_id` bigint(20) NOT NULL DEFAULT 0,
  `party_name` varchar(255) NOT NULL DEFAULT '',
  `ref_type` varchar(20) NOT NULL DEFAULT '',
  `ref_id` varchar(60) NOT NULL DEFAULT '',
  `amount` decimal(18,2) NOT NULL DEFAULT 0.00,
  `days` int(11) NOT NULL DEFAULT 0,
  `metric_json` text,
  `fingerprint` char(64) NOT NULL,
  `status` varchar(15) NOT NULL DEFAULT 'abierta',
  `notified_at` datetime DEFAULT NULL,
  `notify_count` int(11) NOT NULL DEFAULT 0,
  `created_at` datetime NOT NULL,
  `updated_at` datetime NOT NULL,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_finance_alert` (`fingerprint`),
  KEY `idx_fa_scope_status` (`scope`, `status`),
  KEY `idx_fa_party` (`party_type`, `party_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- When each scope was last scanned in full (the panels rescan at most every
-- 300 seconds).
CREATE TABLE IF NOT EXISTS `finance_scan_state` (
  `scope` varchar(10) NOT NULL,
  `last_run` datetime NOT NULL,
  `last_result` varchar(255) DEFAULT NULL,
  PRIMARY KEY (`scope`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
