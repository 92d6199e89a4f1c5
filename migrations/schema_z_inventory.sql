-- Products, categories, units, warehouses, stock movements, price lists and
-- inventory adjustments. Stock is never stored: it is the signed sum of the
-- rows of stock_movement (see the inventory module).

CREATE TABLE IF NOT EXISTS `product_information` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `product_id` varchar(100) NOT NULL,
  `category_id` varchar(255) DEFAULT NULL,
  `product_name` varchar(255) NOT NULL,
  `price` varchar(100) DEFAULT NULL,
  `unit` varchar(50) DEFAULT NULL,
  `tax` float DEFAULT NULL,
  `serial_no` varchar(200) DEFAULT NULL,
  `product_vat` float DEFAULT NULL,
  `product_model` varchar(100) DEFAULT NULL,
  `product_details` varchar(255) DEFAULT NULL,
  `image` varchar(255) DEFAULT NULL,
  `status` int(2) DEFAULT NULL,
  `tax0` text,
  `tax1` text,
  `barcode` varchar(64) DEFAULT NULL,
  `cost` decimal(18,4) NOT NULL DEFAULT 0,
  `currency_code` varchar(5) DEFAULT 'VES',
  `price_usd` decimal(18,4) DEFAULT NULL,
  `item_type` varchar(20) NOT NULL DEFAULT 'venta',
  `default_warehouse_id` varchar(30) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`),
  KEY `category_id` (`category_id`),
  KEY `product_id` (`product_id`),
  UNIQUE KEY `idx_product_barcode` (`barcode`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `product_category` (
  `category_id` int(11) NOT NULL AUTO_INCREMENT,
  `category_name` varchar(255) DEFAULT NULL,
  `status` int(2) NOT NULL,
  `parent_id` int(11) DEFAULT NULL,
  `path` varchar(500) DEFAULT NULL,
  `level` smallint(6) NOT NULL DEFAULT 0,
  `sort_order` int(11) NOT NULL DEFAULT 0,
  PRIMARY KEY (`category_id`),
  KEY `idx_cat_parent` (`parent_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `units` (
  `unit_id` int(11) NOT NULL AUTO_INCREMENT,
  `unit_name` varchar(255) NOT NULL,
  `status` int(2) NOT NULL,
  PRIMARY KEY (`unit_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `warehouse` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `code` varchar(30) NOT NULL,
  `name` varchar(100) NOT NULL,
  `address` varchar(255) DEFAULT NULL,
  `is_default` tinyint(1) NOT NULL DEFAULT 0,
  `is_active` tinyint(1) NOT NULL DEFAULT 1,
  `created_at` datetime NOT NULL,
  `kind` varchar(20) NOT NULL DEFAULT 'venta',
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_wh_code` (`code`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `stock_movement` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `tenant_id` varchar(30) NOT NULL DEFAULT 'default',
  `movement_type` varchar(30) NOT NULL,
  `product_id` int(11) NOT NULL,
  `warehouse_id` varchar(30) DEFAULT 'WH-MAIN',
  `quantity` decimal(18,2) NOT NULL,
  `unit_cost` decimal(18,4) DEFAULT NULL,
  `reference_type` varchar(30) NOT NULL,
  `reference_id` int(11) NOT NULL,
  `reference_no` varchar(50) DEFAULT NULL,
  `date` date NOT NULL,
  `is_posted` tinyint(1) NOT NULL DEFAULT 1,
  `posted_at` datetime NOT NULL,
  `created_at` datetime NOT NULL,
  PRIMARY KEY (`id`),
  KEY `idx_sm_tenant_product_date` (`tenant_id`, `product_id`, `date`),
  KEY `idx_sm_reference` (`reference_type`, `reference_id`),
  KEY `idx_sm_type` (`movement_type`),
  KEY `idx_sm_wh` (`warehouse_id`, `product_id`, `date`),
  KEY `idx_sm_type_date` (`movement_type`, `date`),
  KEY `idx_sm_product` (`product_id`, `warehouse_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `inventory_flow_config` (
  `tenant_id` varchar(30) NOT NULL,
  `deduction_mode` varchar(20) NOT NULL DEFAULT 'invoice',
  `enable_reservation` tinyint(1) NOT NULL DEFAULT 0,
  `updated_at` datetime NOT NULL,
  PRIMARY KEY (`tenant_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `stock_reservation` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `product_id` varchar(30) NOT NULL,
  `warehouse_id` varchar(30) DEFAULT 'WH-MAIN',
  `quantity` decimal(18,2) NOT NULL,
  `reference_type` varchar(30) DEFAULT NULL,
  `reference_id` int(11) DEFAULT NULL,
  `status` varchar(20) DEFAULT 'pending',
  `created_at` datetime DEFAULT NULL,
  PRIMARY KEY (`id`),
  KEY `idx_sr_product` (`product_id`, `status`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `price_list` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `code` varchar(30) NOT NULL,
  `name` varchar(100) NOT NULL,
  `sort_order` int(11) NOT NULL DEFAULT 0,
  `is_default` tinyint(1) NOT NULL DEFAULT 0,
  `active` tinyint(1) NOT NULL DEFAULT 1,
  `currency_code` varchar(5) DEFAULT 'VES',
  `status` varchar(20) DEFAULT 'active',
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_price_list_code` (`code`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `product_price_list` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `product_id` varchar(100) NOT NULL,
  `price_list_id` int(11) NOT NULL,
  `price` decimal(16,4) NOT NULL DEFAULT 0,
  `margin_pct` decimal(8,4) NOT NULL DEFAULT 0,
  `updated_at` varchar(32) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_producto_lista` (`product_id`, `price_list_id`),
  KEY `idx_ppl_lista` (`price_list_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `product_price_discount` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `product_id` varchar(100) NOT NULL,
  `customer_id` bigint(20) DEFAULT NULL,
  `customer_class` varchar(50) DEFAULT NULL,
  `price_list_id` int(11) DEFAULT NULL,
  `discount_pct` decimal(5,2) NOT NULL DEFAULT 0,
  `min_qty` decimal(12,3) NOT NULL DEFAULT 0,
  `valid_from` varchar(10) DEFAULT NULL,
  `valid_until` varchar(10) DEFAULT NULL,
  `reason` varchar(255) DEFAULT NULL,
  `status` varchar(20) NOT NULL DEFAULT 'active',
  `created_at` datetime DEFAULT NULL,
  PRIMARY KEY (`id`),
  KEY `idx_ppd_product` (`product_id`),
  KEY `idx_ppd_customer` (`customer_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `store_adjustment` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `adjustment_no` varchar(30) NOT NULL,
  `date` date NOT NULL,
  `warehouse_id` varchar(30) DEFAULT NULL,
  `reference` varchar(100) DEFAULT NULL,
  `note` text,
  `created_by` varchar(30) NOT NULL,
  `created_at` datetime NOT NULL,
  `status` int(11) NOT NULL DEFAULT 1,
  PRIMARY KEY (`id`),
  KEY `idx_sa_no` (`adjustment_no`),
  KEY `idx_sa_reference` (`reference`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `store_adjustment_details` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `adjustment_no` varchar(30) NOT NULL,
  `product_id` varchar(30) NOT NULL,
  `batch_id` varchar(30) DEFAULT NULL,
  `expiry_date` date DEFAULT NULL,
  `quantity` decimal(10,2) NOT NULL,
  `type` varchar(10) NOT NULL,
  PRIMARY KEY (`id`),
  KEY `idx_sad_no` (`adjustment_no`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Built-in warehouses: the default sales warehouse and the internal
-- consumption one. The codes are what documents fall back to.
INSERT INTO `warehouse` (`code`, `name`, `address`, `is_default`, `is_active`, `created_at`, `kind`)
SELECT 'WH-MAIN', 'Almacén Principal', '', 1, 1, NOW(), 'venta' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `warehouse` WHERE `code` = 'WH-MAIN');

INSERT INTO `warehouse` (`code`, `name`, `address`, `is_default`, `is_active`, `created_at`, `kind`)
SELECT 'WH-CONSUMO', 'Consumo interno', '', 0, 1, NOW(), 'consumo' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `warehouse` WHERE `code` = 'WH-CONSUMO');

INSERT INTO `inventory_flow_config` (`tenant_id`, `deduction_mode`, `enable_reservation`, `updated_at`)
SELECT 'default', 'invoice', 0, NOW() FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `inventory_flow_config` WHERE `tenant_id` = 'default');

INSERT INTO `price_list` (`code`, `name`, `sort_order`, `is_default`)
SELECT 'detalle', 'Venta a detalle', 1, 1 FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `price_list` WHERE `code` = 'detalle');

INSERT INTO `price_list` (`code`, `name`, `sort_order`, `is_default`)
SELECT 'mayor', 'Venta al mayor', 2, 0 FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `price_list` WHERE `code` = 'mayor');

-- Movement rows carry the product's internal id, not its code: a product
-- that has movements cannot be deleted, whatever its code looks like.
CREATE TRIGGER IF NOT EXISTS trg_producto_tiene_movimientos BEFORE DELETE ON product_information WHEN EXISTS (SELECT 1 FROM stock_movement WHERE product_id = OLD.id) BEGIN SELECT RAISE(ABORT, 'No se puede eliminar el producto: tiene movimientos de inventario (kardex).'); END;
