-- The links of the catalogue and inventory screens: categories, units,
-- prices and discounts under Productos (group 5; the product list and form
-- come in schema_zzzzzzz_menu_pantallas.sql); warehouses and adjustments
-- under Inventario y almacén (group 5000); the kardex under Impuestos y
-- libros (group 17). Rows already there are left as they are, so a menu
-- rearranged with the menu manager survives.
INSERT IGNORE INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`) VALUES
(5103, 5, 'Categorías', '/product/category', NULL, 'category', '/product/category', 30, 1, 'core'),
(5104, 5, 'Unidades', '/product/unit', NULL, 'unit', '/product/unit', 40, 1, 'core'),
(5105, 5, 'Listas de precio', '/price_list/list', NULL, 'manage_product', '/price_list', 50, 1, 'core'),
(5106, 5, 'Precios de productos', '/product_price/list', NULL, 'manage_product', '/product_price/list', 60, 1, 'core'),
(5107, 5, 'Descuentos', '/product_price/discount/list', NULL, 'manage_product', '/product_price/discount', 70, 1, 'core'),
(5110, 5000, 'Almacenes', '/warehouse/list', NULL, 'stock_report|adjustment', '/warehouse', 10, 1, 'core'),
(5111, 5000, 'Ajustes de inventario', '/adjustment/list', NULL, 'adjustment', '/adjustment', 20, 1, 'core'),
(5112, 17, 'Kárdex (libro de inventario)', '/reports/kardex', NULL, 'kardex', '/reports/kardex', 50, 1, 'core'),
(5113, 17, 'Control de inventario', '/reports/inventory-control', NULL, 'legal_books|kardex', '/reports/inventory-control', 60, 1, 'core');
