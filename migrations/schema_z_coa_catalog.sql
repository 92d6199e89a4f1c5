-- The company's choice of chart catalogue: at most one row; no row means
-- the company keeps its own coding.
CREATE TABLE IF NOT EXISTS `coa_catalog` (
  `id` INT NOT NULL AUTO_INCREMENT,
  `catalog` varchar(20) NOT NULL DEFAULT 'propio',
  `source` varchar(40) NOT NULL DEFAULT '',
  `applied_at` varchar(20) NOT NULL DEFAULT '',
  `notes` text,
  `created_by` varchar(50) NOT NULL DEFAULT '',
  `created_at` varchar(20) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`),
  UNIQUE KEY `idx_coa_catalog_single` (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
