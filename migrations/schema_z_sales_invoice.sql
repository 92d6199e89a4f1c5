-- Sales invoices: the header (one row per invoice, numbered from the
-- "invoice" counter and carrying its FACT control number), its lines and the
-- amounts paid with each payment method. Lines, payment rows and stock
-- movements refer to the header's row id (`invoice`.`id`); replies, vouchers
-- and printed documents carry the invoice number (`invoice`.`invoice`).
CREATE TABLE IF NOT EXISTS `invoice` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `invoice_id` bigint(20) NOT NULL,
  `customer_id` bigint(20) NOT NULL,
  `date` varchar(50) DEFAULT NULL,
  `emission_time` varchar(8) DEFAULT NULL,
  `cash_amount` decimal(10,2) DEFAULT 0.00,
  `card_amount` decimal(10,2) DEFAULT 0.00,
  `total_amount` decimal(18,2) NOT NULL DEFAULT 0.00,
  `paid_amount` decimal(10,2) NOT NULL DEFAULT 0.00,
  `due_amount` decimal(10,2) NOT NULL DEFAULT 0.00,
  `prevous_due` decimal(20,2) NOT NULL DEFAULT 0.00,
  `shipping_cost` decimal(10,2) NOT NULL DEFAULT 0.00,
  `invoice` bigint(20) NOT NULL,
  `offline_invoice_no` bigint(20) DEFAULT NULL,
  `ret_adjust_amnt` decimal(10,2) DEFAULT NULL,
  `returnable_amount` decimal(10,2) DEFAULT NULL,
  `delivery_note` text,
  `bank_id` varchar(30) DEFAULT NULL,
  `is_online` int(11) NOT NULL DEFAULT 1,
  `currency` varchar(5) DEFAULT 'VES',
  `invoice_discount` decimal(10,2) DEFAULT 0.00,
  `total_discount` decimal(10,2) DEFAULT 0.00,
  `total_vat_amnt` decimal(10,2) NOT NULL DEFAULT 0.00,
  `total_tax` decimal(10,2) DEFAULT 0.00,
  `sales_by` varchar(50) NOT NULL,
  `invoice_details` text NOT NULL,
  `is_credit` tinyint(4) DEFAULT NULL,
  `is_fixed` int(11) NOT NULL DEFAULT 0,
  `is_draft` varchar(50) DEFAULT 'no',
  `is_dynamic` int(11) NOT NULL DEFAULT 0,
  `status` int(2) NOT NULL,
  `payment_type` int(11) NOT NULL,
  `control_no` varchar(20) DEFAULT NULL,
  `customer_rif` varchar(12) DEFAULT NULL,
  `series` varchar(10) DEFAULT 'FACT',
  `igtf_amount` decimal(18,2) DEFAULT 0.00,
  `igtf_rate` decimal(5,2) DEFAULT 3.00,
  `is_anulled` tinyint(1) DEFAULT 0,
  `anulled_reason` varchar(255) DEFAULT NULL,
  `anulled_at` datetime DEFAULT NULL,
  `cash_session_id` int(11) DEFAULT NULL,
  `warehouse_id` varchar(30) DEFAULT 'WH-MAIN',
  `currency_code` varchar(5) DEFAULT 'VES',
  `exchange_rate` decimal(18,4) DEFAULT NULL,
  `total_amount_usd` decimal(18,2) DEFAULT 0.00,
  `exchange_rate_source` varchar(20) DEFAULT 'BCV',
  PRIMARY KEY (`id`),
  UNIQUE KEY `invoice` (`invoice`),
  UNIQUE KEY `uq_invoice_series_control` (`series`, `control_no`),
  KEY `invoice_id` (`invoice_id`),
  KEY `customer_id` (`customer_id`),
  KEY `control_no` (`control_no`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `invoice_details` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `invoice_details_id` varchar(100) NOT NULL,
  `invoice_id` varchar(100) NOT NULL,
  `product_id` varchar(30) NOT NULL,
  `serial_no` varchar(30) DEFAULT NULL,
  `description` varchar(250) DEFAULT NULL,
  `quantity` decimal(10,2) DEFAULT NULL,
  `rate` decimal(10,2) DEFAULT NULL,
  `total_price` decimal(12,2) DEFAULT NULL,
  `discount` decimal(10,2) DEFAULT NULL,
  `discount_per` varchar(15) DEFAULT NULL,
  `price_list_id` int(11) DEFAULT 1,
  `discount_pct` decimal(5,2) DEFAULT 0.00,
  `discount_amount` decimal(10,2) DEFAULT 0.00,
  `base_price` decimal(12,2) DEFAULT NULL,
  `vat_amnt` decimal(10,2) DEFAULT NULL,
  `vat_amnt_per` varchar(15) DEFAULT NULL,
  `tax` decimal(10,2) DEFAULT NULL,
  `paid_amount` decimal(12,0) DEFAULT NULL,
  `due_amount` decimal(10,2) DEFAULT NULL,
  `ret_invoice_id` varchar(100) DEFAULT NULL,
  `batch_id` varchar(30) DEFAULT NULL,
  `supplier_rate` decimal(10,2) DEFAULT NULL,
  `status` int(2) NOT NULL,
  PRIMARY KEY (`id`),
  KEY `invoice_id` (`invoice_id`),
  KEY `product_id` (`product_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `invoice_payment_summary` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `invoice_id` bigint(20) NOT NULL,
  `cash_session_id` int(11) DEFAULT NULL,
  `method_id` int(11) NOT NULL,
  `amount` decimal(18,2) NOT NULL DEFAULT 0.00,
  `currency_code` varchar(5) NOT NULL DEFAULT 'VES',
  `amount_usd` decimal(18,2) NOT NULL DEFAULT 0.00,
  `exchange_rate` decimal(18,4) NOT NULL DEFAULT 1.0000,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_invoice_method` (`invoice_id`, `method_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The vouchers each invoice posted. Voucher references are document numbers
-- as text, and an invoice number can equal a purchase number; approval and
-- the deletion of a draft go through this list so that they touch only the
-- invoice's own vouchers.
CREATE TABLE IF NOT EXISTS `invoice_voucher` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `invoice_row_id` int(11) NOT NULL,
  `VNo` varchar(50) NOT NULL,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_invoice_voucher` (`invoice_row_id`, `VNo`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
