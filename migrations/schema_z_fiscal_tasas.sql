-- Exchange rates: one value per day, currency and source (official "BCV" or
-- "paralelo"); the legacy table of official rates, still written with every
-- official rate and consulted first; and the audit of the rate each invoice
-- applied.
CREATE TABLE IF NOT EXISTS `exchange_rate_daily` (
  `rate_date` date NOT NULL,
  `currency` varchar(8) NOT NULL DEFAULT 'USD',
  `source` varchar(20) NOT NULL DEFAULT 'BCV',
  `buy_rate` double NOT NULL DEFAULT 0,
  `sell_rate` double NOT NULL DEFAULT 0,
  `official_rate` double NOT NULL DEFAULT 0,
  `is_parallel` int(11) NOT NULL DEFAULT 0,
  `entered_by` varchar(64) NOT NULL DEFAULT '',
  `created_at` varchar(32) NOT NULL DEFAULT '',
  PRIMARY KEY (`rate_date`, `currency`, `source`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `exchange_rate` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `date` date NOT NULL,
  `currency` varchar(5) NOT NULL DEFAULT 'USD',
  `rate_bcv` decimal(18,4) NOT NULL,
  `source` varchar(20) NOT NULL DEFAULT 'manual',
  `created_at` datetime NOT NULL,
  PRIMARY KEY (`id`),
  UNIQUE KEY `date_currency` (`date`, `currency`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `exchange_rate_audit` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `rate_date` date NOT NULL,
  `currency` varchar(5) NOT NULL,
  `rate` decimal(18,4) NOT NULL,
  `source` varchar(20) NOT NULL,
  `applied_by` varchar(50) NOT NULL,
  `applied_at` datetime NOT NULL,
  `invoice_id` int(11) DEFAULT NULL,
  PRIMARY KEY (`id`),
  KEY `idx_audit_date` (`rate_date`, `currency`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
