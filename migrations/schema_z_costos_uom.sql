-- Units of measure and, per product, the factors between its units: a
-- recipe written in grams over a cost per kilogram is brought to the
-- component's base unit before it is priced.

CREATE TABLE IF NOT EXISTS `unit_of_measure` (
  `code` varchar(10) NOT NULL,
  `name` varchar(60) NOT NULL,
  `allows_decimal` tinyint(1) NOT NULL DEFAULT 1,
  PRIMARY KEY (`code`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- quantity in to_uom = quantity in from_uom × factor (1 g = 0.001 kg); one
-- direction per row, no inverse is implied.
CREATE TABLE IF NOT EXISTS `product_uom_conversion` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `product_id` varchar(100) NOT NULL,
  `from_uom` varchar(10) NOT NULL,
  `to_uom` varchar(10) NOT NULL,
  `factor` decimal(18,6) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_uom_conversion` (`product_id`, `from_uom`, `to_uom`),
  KEY `idx_uom_producto` (`product_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

INSERT INTO `unit_of_measure` (`code`, `name`, `allows_decimal`) SELECT 'kg', 'Kilogramo', 1 FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `unit_of_measure` WHERE `code` = 'kg');
INSERT INTO `unit_of_measure` (`code`, `name`, `allows_decimal`) SELECT 'g', 'Gramo', 1 FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `unit_of_measure` WHERE `code` = 'g');
INSERT INTO `unit_of_measure` (`code`, `name`, `allows_decimal`) SELECT 'un', 'Unidad', 0 FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `unit_of_measure` WHERE `code` = 'un');
INSERT INTO `unit_of_measure` (`code`, `name`, `allows_decimal`) SELECT 'lt', 'Litro', 1 FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `unit_of_measure` WHERE `code` = 'lt');
INSERT INTO `unit_of_measure` (`code`, `name`, `allows_decimal`) SELECT 'ml', 'Mililitro', 1 FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `unit_of_measure` WHERE `code` = 'ml');

INSERT IGNORE INTO `sub_module` (`id`, `mid`, `name`, `directory`, `status`) VALUES
(212, 1, 'cost_uom', 'cost_uom', 1);
