-- Catalogue imports: one row per applied import file. The imported rows
-- themselves live only in their catalogue tables and in the audit chain.
CREATE TABLE IF NOT EXISTS `import_jobs` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `tipo` varchar(20) NOT NULL,
  `archivo` varchar(255) NOT NULL,
  `sha256` varchar(64) NOT NULL,
  `modo` varchar(20) NOT NULL DEFAULT 'actualizar',
  `filas_total` int(11) NOT NULL DEFAULT 0,
  `creadas` int(11) NOT NULL DEFAULT 0,
  `actualizadas` int(11) NOT NULL DEFAULT 0,
  `omitidas` int(11) NOT NULL DEFAULT 0,
  `con_error` int(11) NOT NULL DEFAULT 0,
  `creada_por` varchar(30) NOT NULL DEFAULT '',
  `created_at` timestamp NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `status` varchar(10) NOT NULL DEFAULT 'ok',
  PRIMARY KEY (`id`),
  KEY `idx_import_jobs_sha` (`sha256`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
