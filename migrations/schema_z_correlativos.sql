-- Named counters: one row per counter name; `value` is the last number
-- handed out. Numbers are reserved by raising the row inside the posting
-- transaction, never by reading a maximum. The invoice counter starts below
-- the first invoice number (1000); an existing row is left as it is.
CREATE TABLE IF NOT EXISTS `pos_counters` (
  `name` varchar(64) NOT NULL,
  `value` bigint(20) NOT NULL DEFAULT 0,
  `updated_at` datetime DEFAULT NULL,
  PRIMARY KEY (`name`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

INSERT IGNORE INTO `pos_counters` (`name`, `value`, `updated_at`) VALUES ('invoice', 999, NULL);
