-- Suppliers: one row per supplier, with its normalised RIF, taxpayer kind,
-- default ISLR concept and currency. The payable account and sub-code of
-- each supplier live in the chart (acc_coa by supplier_id, acc_subcode with
-- sub-type 4).
CREATE TABLE IF NOT EXISTS `supplier_information` (
  `supplier_id` bigint(20) NOT NULL AUTO_INCREMENT,
  `supplier_name` varchar(255) NOT NULL,
  `address` varchar(255) DEFAULT NULL,
  `address2` text NOT NULL,
  `mobile` varchar(100) DEFAULT NULL,
  `emailnumber` varchar(200) DEFAULT NULL,
  `email_address` varchar(200) DEFAULT NULL,
  `contact` varchar(100) DEFAULT NULL,
  `phone` varchar(50) DEFAULT NULL,
  `fax` varchar(100) DEFAULT NULL,
  `city` text,
  `state` text,
  `zip` varchar(50) DEFAULT NULL,
  `country` varchar(250) DEFAULT NULL,
  `details` varchar(255) DEFAULT NULL,
  `status` int(2) NOT NULL,
  PRIMARY KEY (`supplier_id`),
  KEY `supplier_id` (`supplier_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

ALTER TABLE `supplier_information`
  ADD COLUMN `rif` varchar(12) DEFAULT NULL,
  ADD KEY `idx_supplier_rif` (`rif`);
ALTER TABLE `supplier_information` ADD COLUMN `supplier_type` tinyint(1) NOT NULL DEFAULT 1;
ALTER TABLE `supplier_information` ADD COLUMN `islr_concept_default` varchar(10) DEFAULT NULL;
ALTER TABLE `supplier_information` ADD COLUMN `currency_code` varchar(5) DEFAULT 'VES';

-- The supplier links under "Compras y proveedores" (group 6).
INSERT IGNORE INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`) VALUES
(120, 6, 'Añadir Proveedor', '/supplier/add', NULL, 'add_supplier', '/supplier/add', 30, 1, 'core'),
(121, 6, 'Listado de Proveedores', '/supplier/list', NULL, 'manage_supplier', '/supplier/list', 40, 1, 'core'),
(122, 6, 'Libro de proveedores', '/supplier/ledger', NULL, 'supplier_ledger', '/supplier/ledger', 50, 1, 'core');
