-- Digital invoicing: each company's printer settings (one row per company
-- and printer; `enabled` marks the one active printer) and the emission
-- queue (one row per queued invoice; rows are never deleted).
--
-- `por_conciliar` is 1 from the moment a document is handed to the printer
-- until its outcome is known: a row that carries it after a time-out, a lost
-- reply or a crash is never sent again before the printer is asked whether
-- it already holds the document, so an invoice never gets two fiscal
-- numbers. Credentials in `config_json` are sealed with the master key.
CREATE TABLE IF NOT EXISTS `digital_invoice_config` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `company_id` varchar(30) NOT NULL DEFAULT '1',
  `addon_code` varchar(64) NOT NULL,
  `config_json` text NOT NULL,
  `enabled` tinyint(1) NOT NULL DEFAULT 0,
  `created_at` timestamp NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` timestamp NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_company_addon` (`company_id`, `addon_code`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `digital_invoice_log` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `invoice_id` bigint(20) NOT NULL,
  `company_id` varchar(30) NOT NULL DEFAULT '1',
  `addon_code` varchar(64) NOT NULL,
  `strong_id` varchar(191) DEFAULT NULL,
  `nro_control` bigint(20) DEFAULT NULL,
  `nro_control_texto` varchar(32) DEFAULT NULL,
  `nro_documento` bigint(20) NOT NULL,
  `tipo_documento` varchar(8) NOT NULL,
  `serie` varchar(8) DEFAULT '0',
  `status` varchar(32) NOT NULL DEFAULT 'pending',
  `pdf_url` varchar(512) DEFAULT NULL,
  `xml_url` varchar(512) DEFAULT NULL,
  `request_json` text DEFAULT NULL,
  `response_json` text DEFAULT NULL,
  `error_message` text DEFAULT NULL,
  `intentos` int(11) NOT NULL DEFAULT 0,
  `ultimo_intento` timestamp NULL DEFAULT NULL,
  `por_conciliar` tinyint(1) NOT NULL DEFAULT 0,
  `pdf_path` text DEFAULT NULL,
  `created_at` timestamp NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` timestamp NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_strong_id` (`strong_id`),
  UNIQUE KEY `uk_nro_control` (`nro_control`),
  KEY `idx_invoice` (`invoice_id`),
  KEY `idx_status` (`status`),
  KEY `idx_addon` (`addon_code`),
  KEY `idx_digital_control_texto` (`nro_control_texto`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
