-- Products, categories, units, warehouses, stock movements, price lists and
-- inventory adjustments. Stock is the signed sum of the rows of
-- stock_movement, kept as a running figure per product and warehouse at the
-- end of this file (see the inventory module).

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

-- The quantity on hand of each product in each warehouse, kept by the
-- triggers below in the same transaction as every write of stock_movement
-- (whatever path writes it), so a stock check reads one row instead of
-- summing the product's whole history. `sin_almacen` marks movement rows
-- without a warehouse, which count only in the all-warehouse figure. The
-- sum is compensated (`quantity` + `compensation`, Neumaier's method) so
-- that years of additions and subtractions do not drift from the exact sum
-- of the rows. The triggers never let an insert conflict, so the conflict
-- clause of the statement that fires them cannot replace a running figure.
CREATE TABLE IF NOT EXISTS `stock_on_hand` (
  `product_id` int(11) NOT NULL,
  `warehouse_id` varchar(30) NOT NULL,
  `sin_almacen` tinyint(1) NOT NULL DEFAULT 0,
  `quantity` double NOT NULL DEFAULT 0,
  `compensation` double NOT NULL DEFAULT 0,
  PRIMARY KEY (`product_id`, `warehouse_id`, `sin_almacen`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

DROP TRIGGER IF EXISTS trg_stock_on_hand_alta;
CREATE TRIGGER trg_stock_on_hand_alta AFTER INSERT ON stock_movement WHEN NEW.is_posted = 1 OR NEW.is_posted IS NULL BEGIN INSERT INTO stock_on_hand (product_id, warehouse_id, sin_almacen, quantity, compensation) SELECT NEW.product_id, COALESCE(NEW.warehouse_id, ''), NEW.warehouse_id IS NULL, 0, 0 WHERE NOT EXISTS (SELECT 1 FROM stock_on_hand WHERE product_id = NEW.product_id AND warehouse_id = COALESCE(NEW.warehouse_id, '') AND sin_almacen = (NEW.warehouse_id IS NULL)); UPDATE stock_on_hand SET quantity = quantity + (CASE NEW.movement_type WHEN 'purchase' THEN NEW.quantity WHEN 'adjustment_add' THEN NEW.quantity WHEN 'return_customer' THEN NEW.quantity WHEN 'transfer_in' THEN NEW.quantity WHEN 'sale' THEN -NEW.quantity WHEN 'delivery' THEN -NEW.quantity WHEN 'adjustment_remove' THEN -NEW.quantity WHEN 'return_supplier' THEN -NEW.quantity WHEN 'consumo' THEN -NEW.quantity WHEN 'transfer_out' THEN -NEW.quantity ELSE 0 END), compensation = compensation + CASE WHEN abs(quantity) >= abs(CASE NEW.movement_type WHEN 'purchase' THEN NEW.quantity WHEN 'adjustment_add' THEN NEW.quantity WHEN 'return_customer' THEN NEW.quantity WHEN 'transfer_in' THEN NEW.quantity WHEN 'sale' THEN -NEW.quantity WHEN 'delivery' THEN -NEW.quantity WHEN 'adjustment_remove' THEN -NEW.quantity WHEN 'return_supplier' THEN -NEW.quantity WHEN 'consumo' THEN -NEW.quantity WHEN 'transfer_out' THEN -NEW.quantity ELSE 0 END) THEN (quantity - (quantity + (CASE NEW.movement_type WHEN 'purchase' THEN NEW.quantity WHEN 'adjustment_add' THEN NEW.quantity WHEN 'return_customer' THEN NEW.quantity WHEN 'transfer_in' THEN NEW.quantity WHEN 'sale' THEN -NEW.quantity WHEN 'delivery' THEN -NEW.quantity WHEN 'adjustment_remove' THEN -NEW.quantity WHEN 'return_supplier' THEN -NEW.quantity WHEN 'consumo' THEN -NEW.quantity WHEN 'transfer_out' THEN -NEW.quantity ELSE 0 END))) + (CASE NEW.movement_type WHEN 'purchase' THEN NEW.quantity WHEN 'adjustment_add' THEN NEW.quantity WHEN 'return_customer' THEN NEW.quantity WHEN 'transfer_in' THEN NEW.quantity WHEN 'sale' THEN -NEW.quantity WHEN 'delivery' THEN -NEW.quantity WHEN 'adjustment_remove' THEN -NEW.quantity WHEN 'return_supplier' THEN -NEW.quantity WHEN 'consumo' THEN -NEW.quantity WHEN 'transfer_out' THEN -NEW.quantity ELSE 0 END) ELSE ((CASE NEW.movement_type WHEN 'purchase' THEN NEW.quantity WHEN 'adjustment_add' THEN NEW.quantity WHEN 'return_customer' THEN NEW.quantity WHEN 'transfer_in' THEN NEW.quantity WHEN 'sale' THEN -NEW.quantity WHEN 'delivery' THEN -NEW.quantity WHEN 'adjustment_remove' THEN -NEW.quantity WHEN 'return_supplier' THEN -NEW.quantity WHEN 'consumo' THEN -NEW.quantity WHEN 'transfer_out' THEN -NEW.quantity ELSE 0 END) - (quantity + (CASE NEW.movement_type WHEN 'purchase' THEN NEW.quantity WHEN 'adjustment_add' THEN NEW.quantity WHEN 'return_customer' THEN NEW.quantity WHEN 'transfer_in' THEN NEW.quantity WHEN 'sale' THEN -NEW.quantity WHEN 'delivery' THEN -NEW.quantity WHEN 'adjustment_remove' THEN -NEW.quantity WHEN 'return_supplier' THEN -NEW.quantity WHEN 'consumo' THEN -NEW.quantity WHEN 'transfer_out' THEN -NEW.quantity ELSE 0 END))) + quantity END WHERE product_id = NEW.product_id AND warehouse_id = COALESCE(NEW.warehouse_id, '') AND sin_almacen = (NEW.warehouse_id IS NULL); END;

DROP TRIGGER IF EXISTS trg_stock_on_hand_baja;
CREATE TRIGGER trg_stock_on_hand_baja AFTER DELETE ON stock_movement WHEN OLD.is_posted = 1 OR OLD.is_posted IS NULL BEGIN UPDATE stock_on_hand SET quantity = quantity + (CASE OLD.movement_type WHEN 'purchase' THEN -OLD.quantity WHEN 'adjustment_add' THEN -OLD.quantity WHEN 'return_customer' THEN -OLD.quantity WHEN 'transfer_in' THEN -OLD.quantity WHEN 'sale' THEN OLD.quantity WHEN 'delivery' THEN OLD.quantity WHEN 'adjustment_remove' THEN OLD.quantity WHEN 'return_supplier' THEN OLD.quantity WHEN 'consumo' THEN OLD.quantity WHEN 'transfer_out' THEN OLD.quantity ELSE 0 END), compensation = compensation + CASE WHEN abs(quantity) >= abs(CASE OLD.movement_type WHEN 'purchase' THEN -OLD.quantity WHEN 'adjustment_add' THEN -OLD.quantity WHEN 'return_customer' THEN -OLD.quantity WHEN 'transfer_in' THEN -OLD.quantity WHEN 'sale' THEN OLD.quantity WHEN 'delivery' THEN OLD.quantity WHEN 'adjustment_remove' THEN OLD.quantity WHEN 'return_supplier' THEN OLD.quantity WHEN 'consumo' THEN OLD.quantity WHEN 'transfer_out' THEN OLD.quantity ELSE 0 END) THEN (quantity - (quantity + (CASE OLD.movement_type WHEN 'purchase' THEN -OLD.quantity WHEN 'adjustment_add' THEN -OLD.quantity WHEN 'return_customer' THEN -OLD.quantity WHEN 'transfer_in' THEN -OLD.quantity WHEN 'sale' THEN OLD.quantity WHEN 'delivery' THEN OLD.quantity WHEN 'adjustment_remove' THEN OLD.quantity WHEN 'return_supplier' THEN OLD.quantity WHEN 'consumo' THEN OLD.quantity WHEN 'transfer_out' THEN OLD.quantity ELSE 0 END))) + (CASE OLD.movement_type WHEN 'purchase' THEN -OLD.quantity WHEN 'adjustment_add' THEN -OLD.quantity WHEN 'return_customer' THEN -OLD.quantity WHEN 'transfer_in' THEN -OLD.quantity WHEN 'sale' THEN OLD.quantity WHEN 'delivery' THEN OLD.quantity WHEN 'adjustment_remove' THEN OLD.quantity WHEN 'return_supplier' THEN OLD.quantity WHEN 'consumo' THEN OLD.quantity WHEN 'transfer_out' THEN OLD.quantity ELSE 0 END) ELSE ((CASE OLD.movement_type WHEN 'purchase' THEN -OLD.quantity WHEN 'adjustment_add' THEN -OLD.quantity WHEN 'return_customer' THEN -OLD.quantity WHEN 'transfer_in' THEN -OLD.quantity WHEN 'sale' THEN OLD.quantity WHEN 'delivery' THEN OLD.quantity WHEN 'adjustment_remove' THEN OLD.quantity WHEN 'return_supplier' THEN OLD.quantity WHEN 'consumo' THEN OLD.quantity WHEN 'transfer_out' THEN OLD.quantity ELSE 0 END) - (quantity + (CASE OLD.movement_type WHEN 'purchase' THEN -OLD.quantity WHEN 'adjustment_add' THEN -OLD.quantity WHEN 'return_customer' THEN -OLD.quantity WHEN 'transfer_in' THEN -OLD.quantity WHEN 'sale' THEN OLD.quantity WHEN 'delivery' THEN OLD.quantity WHEN 'adjustment_remove' THEN OLD.quantity WHEN 'return_supplier' THEN OLD.quantity WHEN 'consumo' THEN OLD.quantity WHEN 'transfer_out' THEN OLD.quantity ELSE 0 END))) + quantity END WHERE product_id = OLD.product_id AND warehouse_id = COALESCE(OLD.warehouse_id, '') AND sin_almacen = (OLD.warehouse_id IS NULL); END;

DROP TRIGGER IF EXISTS trg_stock_on_hand_cambio_antes;
CREATE TRIGGER trg_stock_on_hand_cambio_antes AFTER UPDATE OF movement_type, product_id, warehouse_id, quantity, is_posted ON stock_movement WHEN OLD.is_posted = 1 OR OLD.is_posted IS NULL BEGIN UPDATE stock_on_hand SET quantity = quantity + (CASE OLD.movement_type WHEN 'purchase' THEN -OLD.quantity WHEN 'adjustment_add' THEN -OLD.quantity WHEN 'return_customer' THEN -OLD.quantity WHEN 'transfer_in' THEN -OLD.quantity WHEN 'sale' THEN OLD.quantity WHEN 'delivery' THEN OLD.quantity WHEN 'adjustment_remove' THEN OLD.quantity WHEN 'return_supplier' THEN OLD.quantity WHEN 'consumo' THEN OLD.quantity WHEN 'transfer_out' THEN OLD.quantity ELSE 0 END), compensation = compensation + CASE WHEN abs(quantity) >= abs(CASE OLD.movement_type WHEN 'purchase' THEN -OLD.quantity WHEN 'adjustment_add' THEN -OLD.quantity WHEN 'return_customer' THEN -OLD.quantity WHEN 'transfer_in' THEN -OLD.quantity WHEN 'sale' THEN OLD.quantity WHEN 'delivery' THEN OLD.quantity WHEN 'adjustment_remove' THEN OLD.quantity WHEN 'return_supplier' THEN OLD.quantity WHEN 'consumo' THEN OLD.quantity WHEN 'transfer_out' THEN OLD.quantity ELSE 0 END) THEN (quantity - (quantity + (CASE OLD.movement_type WHEN 'purchase' THEN -OLD.quantity WHEN 'adjustment_add' THEN -OLD.quantity WHEN 'return_customer' THEN -OLD.quantity WHEN 'transfer_in' THEN -OLD.quantity WHEN 'sale' THEN OLD.quantity WHEN 'delivery' THEN OLD.quantity WHEN 'adjustment_remove' THEN OLD.quantity WHEN 'return_supplier' THEN OLD.quantity WHEN 'consumo' THEN OLD.quantity WHEN 'transfer_out' THEN OLD.quantity ELSE 0 END))) + (CASE OLD.movement_type WHEN 'purchase' THEN -OLD.quantity WHEN 'adjustment_add' THEN -OLD.quantity WHEN 'return_customer' THEN -OLD.quantity WHEN 'transfer_in' THEN -OLD.quantity WHEN 'sale' THEN OLD.quantity WHEN 'delivery' THEN OLD.quantity WHEN 'adjustment_remove' THEN OLD.quantity WHEN 'return_supplier' THEN OLD.quantity WHEN 'consumo' THEN OLD.quantity WHEN 'transfer_out' THEN OLD.quantity ELSE 0 END) ELSE ((CASE OLD.movement_type WHEN 'purchase' THEN -OLD.quantity WHEN 'adjustment_add' THEN -OLD.quantity WHEN 'return_customer' THEN -OLD.quantity WHEN 'transfer_in' THEN -OLD.quantity WHEN 'sale' THEN OLD.quantity WHEN 'delivery' THEN OLD.quantity WHEN 'adjustment_remove' THEN OLD.quantity WHEN 'return_supplier' THEN OLD.quantity WHEN 'consumo' THEN OLD.quantity WHEN 'transfer_out' THEN OLD.quantity ELSE 0 END) - (quantity + (CASE OLD.movement_type WHEN 'purchase' THEN -OLD.quantity WHEN 'adjustment_add' THEN -OLD.quantity WHEN 'return_customer' THEN -OLD.quantity WHEN 'transfer_in' THEN -OLD.quantity WHEN 'sale' THEN OLD.quantity WHEN 'delivery' THEN OLD.quantity WHEN 'adjustment_remove' THEN OLD.quantity WHEN 'return_supplier' THEN OLD.quantity WHEN 'consumo' THEN OLD.quantity WHEN 'transfer_out' THEN OLD.quantity ELSE 0 END))) + quantity END WHERE product_id = OLD.product_id AND warehouse_id = COALESCE(OLD.warehouse_id, '') AND sin_almacen = (OLD.warehouse_id IS NULL); END;

DROP TRIGGER IF EXISTS trg_stock_on_hand_cambio_despues;
CREATE TRIGGER trg_stock_on_hand_cambio_despues AFTER UPDATE OF movement_type, product_id, warehouse_id, quantity, is_posted ON stock_movement WHEN NEW.is_posted = 1 OR NEW.is_posted IS NULL BEGIN INSERT INTO stock_on_hand (product_id, warehouse_id, sin_almacen, quantity, compensation) SELECT NEW.product_id, COALESCE(NEW.warehouse_id, ''), NEW.warehouse_id IS NULL, 0, 0 WHERE NOT EXISTS (SELECT 1 FROM stock_on_hand WHERE product_id = NEW.product_id AND warehouse_id = COALESCE(NEW.warehouse_id, '') AND sin_almacen = (NEW.warehouse_id IS NULL)); UPDATE stock_on_hand SET quantity = quantity + (CASE NEW.movement_type WHEN 'purchase' THEN NEW.quantity WHEN 'adjustment_add' THEN NEW.quantity WHEN 'return_customer' THEN NEW.quantity WHEN 'transfer_in' THEN NEW.quantity WHEN 'sale' THEN -NEW.quantity WHEN 'delivery' THEN -NEW.quantity WHEN 'adjustment_remove' THEN -NEW.quantity WHEN 'return_supplier' THEN -NEW.quantity WHEN 'consumo' THEN -NEW.quantity WHEN 'transfer_out' THEN -NEW.quantity ELSE 0 END), compensation = compensation + CASE WHEN abs(quantity) >= abs(CASE NEW.movement_type WHEN 'purchase' THEN NEW.quantity WHEN 'adjustment_add' THEN NEW.quantity WHEN 'return_customer' THEN NEW.quantity WHEN 'transfer_in' THEN NEW.quantity WHEN 'sale' THEN -NEW.quantity WHEN 'delivery' THEN -NEW.quantity WHEN 'adjustment_remove' THEN -NEW.quantity WHEN 'return_supplier' THEN -NEW.quantity WHEN 'consumo' THEN -NEW.quantity WHEN 'transfer_out' THEN -NEW.quantity ELSE 0 END) THEN (quantity - (quantity + (CASE NEW.movement_type WHEN 'purchase' THEN NEW.quantity WHEN 'adjustment_add' THEN NEW.quantity WHEN 'return_customer' THEN NEW.quantity WHEN 'transfer_in' THEN NEW.quantity WHEN 'sale' THEN -NEW.quantity WHEN 'delivery' THEN -NEW.quantity WHEN 'adjustment_remove' THEN -NEW.quantity WHEN 'return_supplier' THEN -NEW.quantity WHEN 'consumo' THEN -NEW.quantity WHEN 'transfer_out' THEN -NEW.quantity ELSE 0 END))) + (CASE NEW.movement_type WHEN 'purchase' THEN NEW.quantity WHEN 'adjustment_add' THEN NEW.quantity WHEN 'return_customer' THEN NEW.quantity WHEN 'transfer_in' THEN NEW.quantity WHEN 'sale' THEN -NEW.quantity WHEN 'delivery' THEN -NEW.quantity WHEN 'adjustment_remove' THEN -NEW.quantity WHEN 'return_supplier' THEN -NEW.quantity WHEN 'consumo' THEN -NEW.quantity WHEN 'transfer_out' THEN -NEW.quantity ELSE 0 END) ELSE ((CASE NEW.movement_type WHEN 'purchase' THEN NEW.quantity WHEN 'adjustment_add' THEN NEW.quantity WHEN 'return_customer' THEN NEW.quantity WHEN 'transfer_in' THEN NEW.quantity WHEN 'sale' THEN -NEW.quantity WHEN 'delivery' THEN -NEW.quantity WHEN 'adjustment_remove' THEN -NEW.quantity WHEN 'return_supplier' THEN -NEW.quantity WHEN 'consumo' THEN -NEW.quantity WHEN 'transfer_out' THEN -NEW.quantity ELSE 0 END) - (quantity + (CASE NEW.movement_type WHEN 'purchase' THEN NEW.quantity WHEN 'adjustment_add' THEN NEW.quantity WHEN 'return_customer' THEN NEW.quantity WHEN 'transfer_in' THEN NEW.quantity WHEN 'sale' THEN -NEW.quantity WHEN 'delivery' THEN -NEW.quantity WHEN 'adjustment_remove' THEN -NEW.quantity WHEN 'return_supplier' THEN -NEW.quantity WHEN 'consumo' THEN -NEW.quantity WHEN 'transfer_out' THEN -NEW.quantity ELSE 0 END))) + quantity END WHERE product_id = NEW.product_id AND warehouse_id = COALESCE(NEW.warehouse_id, '') AND sin_almacen = (NEW.warehouse_id IS NULL); END;

-- The running figures are rebuilt from the movements whenever this file is
-- applied: a database that had movements before the triggers existed starts
-- from the exact sums.
DELETE FROM `stock_on_hand`;
INSERT INTO `stock_on_hand` (`product_id`, `warehouse_id`, `sin_almacen`, `quantity`, `compensation`) SELECT `product_id`, COALESCE(`warehouse_id`, ''), `warehouse_id` IS NULL, COALESCE(SUM(CASE WHEN `movement_type` IN ('purchase','adjustment_add','return_customer','transfer_in') THEN `quantity` WHEN `movement_type` IN ('sale','delivery','adjustment_remove','return_supplier','consumo','transfer_out') THEN -`quantity` ELSE 0 END), 0), 0 FROM `stock_movement` WHERE `is_posted` = 1 OR `is_posted` IS NULL GROUP BY `product_id`, COALESCE(`warehouse_id`, ''), `warehouse_id` IS NULL;
