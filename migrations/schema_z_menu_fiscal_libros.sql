-- The VAT books and the withholding screens under "Impuestos y libros"
-- (group 17). Rows already there are left as they are.
INSERT IGNORE INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`) VALUES
(5121, 17, 'Libro de Compras (IVA)', '/reports/book-purchases', NULL, 'legal_books', '/reports/book-purchases', 10, 1, 'core'),
(5122, 17, 'Libro de Ventas (IVA)', '/reports/book-sales', NULL, 'legal_books', '/reports/book-sales', 20, 1, 'core'),
(5123, 17, 'Retenciones de IVA', '/reports/vat-retention', NULL, 'legal_books', '/reports/vat-retention', 30, 1, 'core'),
(5124, 17, 'Retenciones de ISLR', '/reports/islr-retention', NULL, 'legal_books', '/reports/islr-retention', 40, 1, 'core');
