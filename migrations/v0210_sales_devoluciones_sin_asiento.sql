-- Returns to a supplier registered before a return posted its voucher:
-- their goods left the kardex while the ledger's inventory kept them, and
-- the supplier's account was never debited. They are listed here, once,
-- for an adjusting entry (nothing is posted for them): the return, its
-- purchase, product and quantity, and the value the kardex took the goods
-- out at (`valor_bs`, NULL for a movement stored before movements carried
-- their value in bolívares: the kardex shows it at the average of its day).
CREATE TABLE IF NOT EXISTS `devolucion_proveedor_sin_asiento` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `return_id` int(11) NOT NULL,
  `numero` varchar(30) NOT NULL,
  `purchase_id` varchar(30) NOT NULL,
  `product_id` int(11) NOT NULL,
  `quantity` decimal(18,2) NOT NULL DEFAULT 0,
  `valor_bs` decimal(18,2) DEFAULT NULL,
  `fecha` datetime DEFAULT NULL,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_dpsa_return` (`return_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The return's own movement is the one of the same source movement and
-- product at the same position: a return and its movement are written
-- together, in order.
INSERT IGNORE INTO `devolucion_proveedor_sin_asiento` (`return_id`, `numero`, `purchase_id`, `product_id`, `quantity`, `valor_bs`, `fecha`)
SELECT r.`id`, CONCAT('RET-', r.`id`), r.`reference_id`, r.`product_id`, r.`quantity`,
       (SELECT ROUND(m.`quantity` * m.`costo_bs`, 2) FROM `stock_movement` m
         WHERE m.`movement_type` = 'return_supplier' AND m.`reference_type` = 'return'
           AND m.`reference_id` = r.`source_movement_id` AND m.`product_id` = r.`product_id`
           AND (SELECT COUNT(*) FROM `stock_movement` m2 WHERE m2.`movement_type` = 'return_supplier'
                  AND m2.`reference_type` = 'return' AND m2.`reference_id` = m.`reference_id`
                  AND m2.`product_id` = m.`product_id` AND m2.`id` <= m.`id`)
             = (SELECT COUNT(*) FROM `stock_return` r2 WHERE r2.`return_type` = 'supplier'
                  AND r2.`source_movement_id` = r.`source_movement_id` AND r2.`product_id` = r.`product_id`
                  AND r2.`id` <= r.`id`)
         ORDER BY m.`id` LIMIT 1),
       r.`created_at`
FROM `stock_return` r
WHERE r.`return_type` = 'supplier';
