-- Notification channels and the log of every message sent through them.

CREATE TABLE IF NOT EXISTS `notify_channel` (
  `id` bigint(20) NOT NULL AUTO_INCREMENT,
  `kind` varchar(10) NOT NULL DEFAULT 'email',
  `name` varchar(80) NOT NULL,
  `is_active` tinyint(1) NOT NULL DEFAULT 1,
  `ai_allowed` tinyint(1) NOT NULL DEFAULT 0,
  `cooldown_days` int(11) NOT NULL DEFAULT 3,
  `host` varchar(120) DEFAULT NULL,
  `port` int(11) NOT NULL DEFAULT 587,
  `username` varchar(160) DEFAULT NULL,
  `password` varchar(255) DEFAULT NULL,
  `from_address` varchar(200) DEFAULT NULL,
  `from_name` varchar(120) DEFAULT NULL,
  `security` varchar(12) NOT NULL DEFAULT 'starttls',
  `url` varchar(400) DEFAULT NULL,
  `http_method` varchar(8) NOT NULL DEFAULT 'POST',
  `auth_header` varchar(60) DEFAULT NULL,
  `auth_token` varchar(255) DEFAULT NULL,
  `sign_secret` varchar(255) DEFAULT NULL,
  `notes` varchar(255) DEFAULT NULL,
  `created_at` datetime NOT NULL,
  `updated_at` datetime NOT NULL,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_notify_channel_name` (`name`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `finance_message` (
  `id` bigint(20) NOT NULL AUTO_INCREMENT,
  `channel_id` bigint(20) NOT NULL DEFAULT 0,
  `channel` varchar(80) NOT NULL DEFAULT '',
  `channel_kind` varchar(10) NOT NULL DEFAULT '',
  `recipient` varchar(255) NOT NULL DEFAULT '',
  `subject` varchar(255) NOT NULL DEFAULT '',
  `body` text,
  `ref_type` varchar(20) NOT NULL DEFAULT '',
  `ref_id` varchar(60) NOT NULL DEFAULT '',
  `status` varchar(15) NOT NULL DEFAULT 'enviando',
  `error` text,
  `provider_ref` varchar(160) DEFAULT NULL,
  `idem_key` char(64) NOT NULL,
  `created_by` varchar(60) DEFAULT NULL,
  `created_at` datetime NOT NULL,
  `sent_at` datetime DEFAULT NULL,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_finance_message_idem` (`idem_key`),
  KEY `idx_fm_ref` (`ref_type`, `ref_id`),
  KEY `idx_fm_status` (`status`, `created_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Under Configuración (group 21): the message log, open to those who send
-- notices, and the channel settings. Added only where no row has the URL.
INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 276, 21, 'Mensajes enviados', '/finance/mensajes', NULL, 'customer_ledger|supplier_payment', '/finance/mensajes', 66, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/finance/mensajes' OR `id` = 276);

INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 277, 21, 'Canales de aviso', '/settings/notify', NULL, 'setting', '/settings/notify', 35, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/settings/notify' OR `id` = 277);
