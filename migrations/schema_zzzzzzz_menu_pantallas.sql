-- The links of the sales documents (quotations, orders, returns), the
-- products and the delivery orders. Each goes in once: under its own id
-- while that id is free, else under a generated one, and never when a row
-- (shown or hidden) already has its URL. A database whose earlier menu
-- files lost these links to ids already taken gets them here, and no
-- existing row changes its id.

INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 170, 2, 'Nueva Cotización', '/quotation/new', NULL, 'create_quotation', '/quotation/new', 70, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/quotation/new' OR `id` = 170);
INSERT INTO `menu` (`parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 2, 'Nueva Cotización', '/quotation/new', NULL, 'create_quotation', '/quotation/new', 70, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/quotation/new');

INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 171, 2, 'Gestionar Cotizaciones', '/quotation/list', NULL, 'manage_quotation', '/quotation/list', 80, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/quotation/list' OR `id` = 171);
INSERT INTO `menu` (`parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 2, 'Gestionar Cotizaciones', '/quotation/list', NULL, 'manage_quotation', '/quotation/list', 80, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/quotation/list');

INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 172, 2, 'Pedidos', '/order/list', NULL, 'create_quotation|manage_quotation', '/order', 90, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/order/list' OR `id` = 172);
INSERT INTO `menu` (`parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 2, 'Pedidos', '/order/list', NULL, 'create_quotation|manage_quotation', '/order', 90, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/order/list');

INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 9, 2, 'Devoluciones', '/return/list', NULL, 'manage_return', '/return', 100, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/return/list' OR `id` = 9);
INSERT INTO `menu` (`parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 2, 'Devoluciones', '/return/list', NULL, 'manage_return', '/return', 100, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/return/list');

INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 133, 5, 'Gestionar Productos', '/product/list', NULL, 'manage_product|create_product', '/product/list', 10, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/product/list' OR `id` = 133);
INSERT INTO `menu` (`parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 5, 'Gestionar Productos', '/product/list', NULL, 'manage_product|create_product', '/product/list', 10, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/product/list');

INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 132, 5, 'Añadir Producto', '/product/add', NULL, 'create_product', '/product/add', 20, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/product/add' OR `id` = 132);
INSERT INTO `menu` (`parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 5, 'Añadir Producto', '/product/add', NULL, 'create_product', '/product/add', 20, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/product/add');

INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 5101, 5000, 'Nueva Orden', '/delivery_order/add', NULL, NULL, NULL, 70, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/delivery_order/add' OR `id` = 5101);
INSERT INTO `menu` (`parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 5000, 'Nueva Orden', '/delivery_order/add', NULL, NULL, NULL, 70, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/delivery_order/add');

INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 5102, 5000, 'Gestionar Órdenes', '/delivery_order/list', NULL, NULL, '/delivery_order', 80, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/delivery_order/list' OR `id` = 5102);
INSERT INTO `menu` (`parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 5000, 'Gestionar Órdenes', '/delivery_order/list', NULL, NULL, '/delivery_order', 80, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/delivery_order/list');
