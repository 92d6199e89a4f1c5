-- The purchase inbox: one row per supplier document received (XML, PDF or
-- photo), with what was read from it and its state: "leido" (waiting),
-- "cargado" (linked to the purchase it became) or "descartado". The unique
-- key on the content's digest keeps one company from receiving the same
-- file twice, whatever it is called. Rows are never deleted.
CREATE TABLE IF NOT EXISTS `purchase_inbox` (
  `id` bigint(20) NOT NULL AUTO_INCREMENT,
  `tenant_id` varchar(64) NOT NULL,
  `user_id` varchar(64) NOT NULL DEFAULT '',
  `filename` varchar(255) NOT NULL,
  `orig_name` varchar(255) NOT NULL,
  `mime` varchar(120) NOT NULL DEFAULT '',
  `bytes` bigint(20) NOT NULL DEFAULT 0,
  `formato` varchar(16) NOT NULL DEFAULT '',
  `extraccion` varchar(24) NOT NULL DEFAULT 'pendiente_ocr',
  `doc_kind` varchar(20) NOT NULL DEFAULT 'factura',
  `rif` varchar(40) NOT NULL DEFAULT '',
  `proveedor` varchar(200) NOT NULL DEFAULT '',
  `numero` varchar(40) NOT NULL DEFAULT '',
  `control` varchar(40) NOT NULL DEFAULT '',
  `fecha` varchar(32) NOT NULL DEFAULT '',
  `moneda` varchar(12) NOT NULL DEFAULT '',
  `total` decimal(18,4) NOT NULL DEFAULT 0,
  `iva` decimal(18,4) NOT NULL DEFAULT 0,
  `lineas` longtext NULL,
  `leidos` varchar(600) NOT NULL DEFAULT '',
  `notas` varchar(500) NOT NULL DEFAULT '',
  `estado` varchar(20) NOT NULL DEFAULT 'leido',
  `linked_purchase_id` bigint(20) NULL,
  `linked_at` datetime NULL,
  `created_at` datetime NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `sha256` char(64) NOT NULL,
  PRIMARY KEY (`id`),
  KEY `idx_inbox_tenant` (`tenant_id`, `created_at`),
  KEY `idx_inbox_estado` (`tenant_id`, `estado`),
  KEY `idx_inbox_link` (`linked_purchase_id`),
  UNIQUE KEY `uq_inbox_hash` (`tenant_id`, `sha256`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
