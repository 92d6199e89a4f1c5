-- Withholdings the company makes as a tax agent: VAT withholding vouchers
-- (numbered per month from the counter "comprobante:RET-IVA:<period>") and
-- ISLR withholdings (numbered by the user), the ISLR concept codes of the
-- declaration file, and their screens with the VAT books in the menu.
-- Rows are never updated or deleted by the system; the supplier's e-mail is
-- kept as it was when the withholding was saved.
CREATE TABLE IF NOT EXISTS `vat_retention` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `retention_no` varchar(14) NOT NULL,
  `period` varchar(6) NOT NULL,
  `date` date NOT NULL,
  `purchase_id` bigint(20) DEFAULT NULL,
  `supplier_id` bigint(20) DEFAULT NULL,
  `invoice_no` varchar(50) DEFAULT NULL,
  `control_no` varchar(50) DEFAULT NULL,
  `doc_type` varchar(2) NOT NULL DEFAULT '01',
  `total_amount` decimal(18,2) NOT NULL DEFAULT '0.00',
  `base_amount` decimal(18,2) NOT NULL DEFAULT '0.00',
  `vat_amount` decimal(18,2) NOT NULL DEFAULT '0.00',
  `retention_percent` decimal(5,2) NOT NULL DEFAULT '100.00',
  `retention_amount` decimal(18,2) NOT NULL DEFAULT '0.00',
  `affected_doc` varchar(50) DEFAULT '0',
  `exempt_amount` decimal(18,2) NOT NULL DEFAULT '0.00',
  `alicuota` decimal(5,2) NOT NULL DEFAULT '16.00',
  `expediente` varchar(20) DEFAULT '0',
  `created_by` varchar(30) NOT NULL,
  `created_at` datetime NOT NULL,
  `supplier_email` varchar(255) DEFAULT '',
  PRIMARY KEY (`id`),
  KEY `idx_vat_retention_date` (`date`),
  KEY `idx_vat_retention_no` (`retention_no`),
  KEY `idx_vat_retention_purchase` (`purchase_id`),
  KEY `idx_vat_retention_doc` (`supplier_id`, `invoice_no`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `islr_retention` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `retention_no` varchar(30) NOT NULL,
  `date` date NOT NULL,
  `supplier_id` bigint(20) DEFAULT NULL,
  `concept` varchar(255) DEFAULT NULL,
  `base_amount` decimal(18,2) NOT NULL DEFAULT '0.00',
  `retention_percent` decimal(5,2) NOT NULL DEFAULT '0.00',
  `retention_amount` decimal(18,2) NOT NULL DEFAULT '0.00',
  `created_by` varchar(30) NOT NULL,
  `created_at` datetime NOT NULL,
  `supplier_email` varchar(255) DEFAULT '',
  PRIMARY KEY (`id`),
  KEY `idx_islr_retention_date` (`date`),
  KEY `idx_islr_retention_no` (`retention_no`),
  KEY `idx_islr_retention_supplier` (`supplier_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `islr_concept` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `code` varchar(10) NOT NULL,
  `description` varchar(255) NOT NULL,
  `default_percent` decimal(5,2) NOT NULL DEFAULT '5.00',
  `status` int(11) NOT NULL DEFAULT 1,
  PRIMARY KEY (`id`),
  UNIQUE KEY `code` (`code`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

INSERT IGNORE INTO `islr_concept` (`code`, `description`, `default_percent`) VALUES
('001', 'Honorarios Profesionales', 5.00),
('002', 'Comisiones', 5.00),
('003', 'Intereses', 5.00),
('004', 'Arrendamiento Bienes Muebles', 5.00),
('005', 'Arrendamiento Bienes Inmuebles', 5.00),
('006', 'Publicidad y Propaganda', 5.00),
('007', 'Servicios Técnicos', 5.00),
('008', 'Seguros y Reaseguros', 5.00),
('009', 'Servicios de Mantenimiento', 5.00),
('010', 'Servicios de Vigilancia', 5.00),
('011', 'Servicios de Limpieza', 5.00),
('012', 'Honorarios de Directores', 5.00),
('013', 'Arrendamiento de Vehículos', 5.00),
('014', 'Servicios de Computación', 5.00),
('015', 'Servicios de Publicidad', 5.00);
