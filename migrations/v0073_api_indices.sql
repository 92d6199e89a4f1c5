-- The JSON API lists active products, customers and suppliers by name and
-- pages through them after the last name and id a page ended on: with these
-- a page reads its own rows in order, wherever it lies in the list, instead
-- of sorting the whole table.
CREATE INDEX IF NOT EXISTS `idx_api_productos_nombre` ON `product_information` (`product_name`) WHERE `status` = 1;
CREATE INDEX IF NOT EXISTS `idx_api_clientes_nombre` ON `customer_information` (`customer_name`) WHERE `status` = 1;
CREATE INDEX IF NOT EXISTS `idx_api_proveedores_nombre` ON `supplier_information` (`supplier_name`) WHERE `status` = 1;
