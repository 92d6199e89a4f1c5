-- Internal consumption: supplies taken out of a consumption warehouse for
-- the company's own use, one header and its lines. The posting roles it
-- needs (supplies inventory and supplies expense), their accounts and the
-- warehouse WH-CONSUMO come with the chart and the inventory tables.

CREATE TABLE IF NOT EXISTS `internal_consumption` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `consumption_no` varchar(50) NOT NULL,
  `date` date NOT NULL,
  `warehouse_id` varchar(30) NOT NULL,
  `coa_id` int(11) NOT NULL,
  `concept` varchar(255) NOT NULL DEFAULT '',
  `total` decimal(18,2) NOT NULL DEFAULT 0.00,
  `created_by` varchar(50) DEFAULT NULL,
  `created_at` datetime NOT NULL,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_consumption_no` (`consumption_no`),
  KEY `idx_consumption_date` (`date`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `internal_consumption_details` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `consumption_no` varchar(50) NOT NULL,
  `product_id` varchar(30) NOT NULL,
  `quantity` decimal(18,2) NOT NULL,
  `unit_cost` decimal(18,6) NOT NULL DEFAULT 0.000000,
  `total` decimal(18,2) NOT NULL DEFAULT 0.00,
  PRIMARY KEY (`id`),
  KEY `idx_cons_detail_no` (`consumption_no`),
  KEY `idx_cons_detail_product` (`product_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

INSERT INTO `warehouse` (`code`, `name`, `address`, `is_default`, `is_active`, `created_at`, `kind`)
SELECT 'WH-CONSUMO', 'Consumo interno', '', 0, 1, NOW(), 'consumo' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `warehouse` WHERE `code` = 'WH-CONSUMO');

-- The permission directory the inventory screens check inside their
-- handlers ("inventory"), under the stock module (6).
INSERT IGNORE INTO `sub_module` (`id`, `mid`, `name`, `directory`, `status`) VALUES
(6160, 6, 'inventory', 'inventory', 1);

INSERT IGNORE INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`) VALUES
(5114, 5000, 'Consumo interno', '/consumption/list', NULL, 'adjustment|inventory', '/consumption', 30, 1, 'core');
