-- An administrator's release of a fiscal series held back by documents
-- dated after the day it was made (a clock that ran ahead, then came back),
-- or by a clock far past the newest document when that clock is right. The
-- documents stay as they are: those of the series numbered up to `hasta_no`
-- and dated after `dia` no longer hold the series' date order back, and
-- `dia` counts as a day the company was seen living. Rows are only added.
CREATE TABLE IF NOT EXISTS `fiscal_series_release` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `series` varchar(10) NOT NULL,
  `dia` varchar(10) NOT NULL,
  `hasta_no` bigint(20) NOT NULL,
  `documentos` int(11) NOT NULL DEFAULT 0,
  `fecha_hasta` varchar(10) NOT NULL DEFAULT '',
  `motivo` varchar(500) NOT NULL,
  `user_id` varchar(64) NOT NULL,
  `created_at` datetime NOT NULL,
  PRIMARY KEY (`id`),
  KEY `idx_fiscal_series_release_series` (`series`, `hasta_no`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
