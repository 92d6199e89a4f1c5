-- Credit and debit notes: one header per note, numbered from the fiscal
-- series "NC" or "ND" with its control number, its lines, and the vouchers
-- each note posted (so approval finds them by note, not by a reference text
-- that other documents may share). A note is final once written: nothing
-- edits or deletes it.
CREATE TABLE IF NOT EXISTS `credit_note` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `note_no` bigint(20) NOT NULL,
  `control_no` varchar(20) NOT NULL,
  `series` varchar(10) NOT NULL DEFAULT 'NC',
  `invoice_id` bigint(20) NOT NULL,
  `customer_id` bigint(20) NOT NULL,
  `customer_rif` varchar(12) DEFAULT NULL,
  `date` date NOT NULL,
  `emission_time` varchar(8) DEFAULT NULL,
  `total_amount` decimal(18,2) NOT NULL DEFAULT 0.00,
  `vat_amount` decimal(18,2) NOT NULL DEFAULT 0.00,
  `reason` varchar(255) NOT NULL,
  `doc_type` varchar(2) NOT NULL DEFAULT '03',
  `created_by` varchar(30) NOT NULL,
  `created_at` datetime NOT NULL,
  `currency_code` varchar(5) DEFAULT 'VES',
  `exchange_rate` decimal(18,4) DEFAULT 1.0000,
  `total_amount_usd` decimal(18,2) DEFAULT 0.00,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_note_no` (`series`, `note_no`),
  KEY `idx_cn_invoice` (`invoice_id`),
  KEY `idx_cn_date` (`date`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `credit_note_details` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `credit_note_id` int(11) NOT NULL,
  `product_id` varchar(30) DEFAULT NULL,
  `description` varchar(250) DEFAULT NULL,
  `quantity` decimal(18,2) NOT NULL DEFAULT 0.00,
  `rate` decimal(18,4) NOT NULL DEFAULT 0.0000,
  `vat_percent` decimal(5,2) NOT NULL DEFAULT 0.00,
  `vat_amount` decimal(18,2) NOT NULL DEFAULT 0.00,
  `total_price` decimal(18,2) NOT NULL DEFAULT 0.00,
  PRIMARY KEY (`id`),
  KEY `idx_cnd_note` (`credit_note_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `debit_note` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `note_no` bigint(20) NOT NULL,
  `control_no` varchar(20) NOT NULL,
  `series` varchar(10) NOT NULL DEFAULT 'ND',
  `invoice_id` bigint(20) NOT NULL DEFAULT 0,
  `customer_id` bigint(20) NOT NULL,
  `customer_rif` varchar(12) DEFAULT NULL,
  `date` date NOT NULL,
  `emission_time` varchar(8) DEFAULT NULL,
  `total_amount` decimal(18,2) NOT NULL DEFAULT 0.00,
  `vat_amount` decimal(18,2) NOT NULL DEFAULT 0.00,
  `reason` varchar(255) NOT NULL,
  `doc_type` varchar(2) NOT NULL DEFAULT '02',
  `created_by` varchar(30) NOT NULL,
  `created_at` datetime NOT NULL,
  `currency_code` varchar(5) DEFAULT 'VES',
  `exchange_rate` decimal(18,4) DEFAULT 1.0000,
  `total_amount_usd` decimal(18,2) DEFAULT 0.00,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_dn_note_no` (`series`, `note_no`),
  KEY `idx_dn_customer` (`customer_id`),
  KEY `idx_dn_date` (`date`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `debit_note_details` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `debit_note_id` int(11) NOT NULL,
  `description` varchar(250) DEFAULT NULL,
  `quantity` decimal(18,2) NOT NULL DEFAULT 0.00,
  `rate` decimal(18,4) NOT NULL DEFAULT 0.0000,
  `vat_percent` decimal(5,2) NOT NULL DEFAULT 0.00,
  `vat_amount` decimal(18,2) NOT NULL DEFAULT 0.00,
  `total_price` decimal(18,2) NOT NULL DEFAULT 0.00,
  PRIMARY KEY (`id`),
  KEY `idx_dnd_note` (`debit_note_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The vouchers a note posted: `kind` is 'NC' or 'ND', `note_id` the note's id.
CREATE TABLE IF NOT EXISTS `note_voucher` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `kind` varchar(2) NOT NULL,
  `note_id` int(11) NOT NULL,
  `VNo` varchar(50) NOT NULL,
  PRIMARY KEY (`id`),
  KEY `idx_nv_note` (`kind`, `note_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

INSERT IGNORE INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`) VALUES
(128, 2, 'Notas de Crédito', '/creditnote/list', NULL, 'manage_invoice', '/creditnote', 30, 1, 'core'),
(129, 2, 'Notas de Débito', '/debitnote/list', NULL, 'manage_invoice', '/debitnote', 40, 1, 'core');
