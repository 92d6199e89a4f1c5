-- The customer's fiscal identity: the document number (RIF, identity card
-- or passport, stored normalised), the taxpayer kind, whether it withholds
-- VAT, and the kind of document it holds. Rows that existed before the
-- document kind get one from their number: ten characters are a RIF, any
-- other number an identity card, none at all "ninguno".
ALTER TABLE `customer_information`
  ADD COLUMN `rif` varchar(12) DEFAULT NULL,
  ADD KEY `idx_customer_rif` (`rif`);
ALTER TABLE `customer_information` ADD COLUMN `customer_type` tinyint(1) NOT NULL DEFAULT 1;
ALTER TABLE `customer_information` ADD COLUMN `vat_withholding_agent` tinyint(1) NOT NULL DEFAULT 0;
ALTER TABLE `customer_information` ADD COLUMN `documento_tipo` varchar(10) NOT NULL DEFAULT 'rif';

UPDATE `customer_information` SET `documento_tipo` = CASE
  WHEN LENGTH(UPPER(REPLACE(REPLACE(REPLACE(COALESCE(`rif`, ''), '-', ''), '.', ''), ' ', ''))) = 10 THEN 'rif'
  WHEN LENGTH(UPPER(REPLACE(REPLACE(REPLACE(COALESCE(`rif`, ''), '-', ''), '.', ''), ' ', ''))) = 0 THEN 'ninguno'
  ELSE 'cedula' END;

-- Customer classifications: a label with a description, a sort order and a
-- status ("active" or "inactive").
CREATE TABLE IF NOT EXISTS `customer_class` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `label` varchar(100) NOT NULL,
  `description` text NOT NULL,
  `sort_order` int(11) NOT NULL DEFAULT 0,
  `status` varchar(20) NOT NULL DEFAULT 'active',
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The customer links under "Clientes y cobros" (group 3). Rows already there
-- are left as they are, so a menu rearranged with the menu manager survives
-- a restart.
INSERT IGNORE INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`) VALUES
(110, 3, 'Añadir Cliente', '/customer/add', NULL, 'add_customer', '/customer/add', 10, 1, 'core'),
(111, 3, 'Listado de Clientes', '/customer/list', NULL, 'manage_customer', '/customer/list', 20, 1, 'core'),
(112, 3, 'Clientes Crédito', '/customer/credit', NULL, 'credit_customer', '/customer/credit', 30, 1, 'core'),
(113, 3, 'Clientes Pagados', '/customer/paid', NULL, 'paid_customer', '/customer/paid', 40, 1, 'core'),
(114, 3, 'Libro de clientes', '/customer/ledger', NULL, 'customer_ledger', '/customer/ledger', 50, 1, 'core');
