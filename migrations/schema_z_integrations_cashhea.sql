-- Buy-now-pay-later (Cashea): one session per financed sale and one row per
-- instalment of it. The sale writes them; the status poller only moves
-- `status` and `updated_at` forward. Times are local date-time text.
CREATE TABLE IF NOT EXISTS `cashhea_session` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `session_id` varchar(64) NOT NULL,
  `pos_session_id` int(11) NOT NULL,
  `client_phone` varchar(30) NOT NULL,
  `client_rif` varchar(12) DEFAULT NULL,
  `sale_amount` decimal(18,2) NOT NULL DEFAULT 0.00,
  `down_payment` decimal(18,2) NOT NULL DEFAULT 0.00,
  `installments` int(11) NOT NULL DEFAULT 1,
  `installment_amount` decimal(18,2) NOT NULL DEFAULT 0.00,
  `total_fees` decimal(18,2) NOT NULL DEFAULT 0.00,
  `status` varchar(20) NOT NULL DEFAULT 'pending',
  `created_at` datetime NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` datetime NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  `closed_at` datetime DEFAULT NULL,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_cashhea_session_id` (`session_id`),
  KEY `idx_cs_pos_session` (`pos_session_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `cashhea_installment` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `cashhea_session_id` int(11) NOT NULL,
  `installment_number` int(11) NOT NULL DEFAULT 1,
  `amount` decimal(18,2) NOT NULL DEFAULT 0.00,
  `due_date` date NOT NULL,
  `paid_at` datetime DEFAULT NULL,
  `payment_method` varchar(20) DEFAULT NULL,
  `status` varchar(20) NOT NULL DEFAULT 'pending',
  `created_at` datetime NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` datetime NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  KEY `idx_chi_session` (`cashhea_session_id`),
  KEY `idx_chi_number` (`installment_number`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
