-- Receivables and payables: one row per amount collected from a customer
-- (applied to at most one invoice), and the payables register of what the
-- company owes its suppliers and has paid on each debt.
CREATE TABLE IF NOT EXISTS `debt_collection` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `customer_id` int(11) NOT NULL,
  `invoice_id` bigint(20) DEFAULT 0,
  `amount` decimal(12,2) NOT NULL DEFAULT '0.00',
  `payment_method_id` int(11) DEFAULT 0,
  `collection_date` date DEFAULT NULL,
  `reference` varchar(255) DEFAULT NULL,
  `notes` text,
  `created_by` varchar(50) DEFAULT NULL,
  `created_at` datetime DEFAULT NULL,
  `amount_usd` decimal(18,2) DEFAULT '0.00',
  `exchange_rate` decimal(18,4) DEFAULT '1.0000',
  `currency_code` varchar(5) DEFAULT 'VES',
  PRIMARY KEY (`id`),
  KEY `idx_customer` (`customer_id`),
  KEY `idx_invoice` (`invoice_id`),
  KEY `idx_date` (`collection_date`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `accounts_payable` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `supplier_id` varchar(20) NOT NULL,
  `purchase_id` varchar(50) DEFAULT NULL,
  `amount` decimal(12,2) NOT NULL DEFAULT '0.00',
  `paid_amount` decimal(12,2) NOT NULL DEFAULT '0.00',
  `due_amount` decimal(12,2) NOT NULL DEFAULT '0.00',
  `payment_method_id` int(11) DEFAULT NULL,
  `payment_date` date DEFAULT NULL,
  `reference` varchar(100) DEFAULT NULL,
  `notes` text,
  `created_by` varchar(50) DEFAULT NULL,
  `created_at` datetime DEFAULT NULL,
  `concept` varchar(200) NOT NULL DEFAULT '',
  `origin` varchar(20) NOT NULL DEFAULT 'compra',
  PRIMARY KEY (`id`),
  KEY `supplier_id` (`supplier_id`),
  KEY `purchase_id` (`purchase_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
