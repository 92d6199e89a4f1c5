-- Fiscal series (document and control numbers that advance together), the
-- fiscal parameters as key/value rows, and the payment methods. Seed rows are
-- inserted only when missing, so what a company edited survives a re-run.
CREATE TABLE IF NOT EXISTS `fiscal_series` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `code` varchar(10) NOT NULL,
  `name` varchar(100) NOT NULL,
  `prefix` varchar(6) NOT NULL DEFAULT '',
  `next_no` bigint(20) NOT NULL DEFAULT 1,
  `control_prefix` varchar(10) NOT NULL DEFAULT '00',
  `control_next` bigint(20) NOT NULL DEFAULT 1,
  `is_active` tinyint(1) NOT NULL DEFAULT 1,
  `created_at` datetime NOT NULL,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_series_code` (`code`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `fiscal_setting` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `key` varchar(50) NOT NULL,
  `value` varchar(255) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_fs_key` (`key`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

INSERT IGNORE INTO `fiscal_setting` (`key`, `value`) VALUES
('igtf_enabled', '1'),
('igtf_rate', '3.00'),
('walkin_rif_required', '0'),
('fiscal_footnote', 'Documento fiscal conforme a Ley de IVA y Providencia SNAT/2024/000102'),
('cashhea_enabled', '0'),
('leyenda_providencia_00093', '');

CREATE TABLE IF NOT EXISTS `payment_method` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `code` varchar(20) NOT NULL,
  `name` varchar(50) NOT NULL,
  `is_foreign` tinyint(1) NOT NULL DEFAULT 0,
  `coa_id` bigint(20) DEFAULT NULL,
  `is_active` tinyint(1) NOT NULL DEFAULT 1,
  `sort_order` int(11) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_pm_code` (`code`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Zelle and crypto-assets are payments in foreign currency, subject to IGTF.
INSERT IGNORE INTO `payment_method` (`code`, `name`, `is_foreign`, `is_active`, `sort_order`) VALUES
('cash', 'Efectivo', 0, 1, 1),
('punto', 'Punto de Venta', 0, 1, 2),
('pago_movil', 'Pago Móvil', 0, 1, 3),
('transferencia', 'Transferencia', 0, 1, 4),
('zelle', 'Zelle', 1, 1, 5),
('cripto', 'Criptoactivo', 1, 1, 6),
('credito', 'Crédito', 0, 1, 7),
('cashhea', 'Cashea', 0, 1, 8);
