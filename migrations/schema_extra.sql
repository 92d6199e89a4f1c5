-- The company's bank accounts and their bank book. Each account has its own
-- ledger head under "Cash at Bank" (acc_coa.bank_id links them); the book
-- lists the deposits, withdrawals and transfers recorded on the bank
-- screens and the payments and collections that moved the bank's money.
CREATE TABLE IF NOT EXISTS `bank_information` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `bank_id` varchar(30) NOT NULL,
  `bank_name` varchar(255) NOT NULL,
  `ac_name` varchar(250) DEFAULT NULL,
  `ac_number` varchar(250) DEFAULT NULL,
  `branch` varchar(250) DEFAULT NULL,
  `swift_code` varchar(50) DEFAULT NULL,
  `ifsc_code` varchar(50) DEFAULT NULL,
  `opening_balance` decimal(18,2) NOT NULL DEFAULT '0.00',
  `status` int(11) NOT NULL DEFAULT 1,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_bank_information_bank_id` (`bank_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `bank_transaction` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `bank_id` varchar(30) NOT NULL,
  `date` date NOT NULL,
  `transaction_type` varchar(20) NOT NULL,
  `amount` decimal(18,2) NOT NULL,
  `reference` varchar(100) DEFAULT NULL,
  `description` text,
  `created_by` varchar(30) NOT NULL,
  `created_at` datetime NOT NULL,
  PRIMARY KEY (`id`),
  KEY `idx_bank_transaction_bank_date` (`bank_id`, `date`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
