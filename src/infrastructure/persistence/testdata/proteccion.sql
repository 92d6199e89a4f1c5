-- Minimal tables that the delete-protection triggers and the delete guard
-- read: a customer with its documents, a till with its branch and shifts,
-- users with their sessions. Products exist without their movement table.
CREATE TABLE `customer_information` (
  `customer_id` int(11) NOT NULL AUTO_INCREMENT,
  `customer_name` varchar(255) NOT NULL DEFAULT '',
  PRIMARY KEY (`customer_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE `invoice` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `customer_id` int(11) NOT NULL,
  PRIMARY KEY (`id`),
  KEY `k_customer` (`customer_id`)
) ENGINE=InnoDB;

CREATE TABLE `debt_collection` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `customer_id` int(11) NOT NULL,
  PRIMARY KEY (`id`)
);

CREATE TABLE `quotation` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `customer_id` int(11) NOT NULL,
  PRIMARY KEY (`id`)
);

CREATE TABLE `acc_subcode` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `subTypeId` int(11) NOT NULL,
  `referenceNo` varchar(50) NOT NULL,
  PRIMARY KEY (`id`)
);

CREATE TABLE `acc_transaction` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `subType` int(11) NOT NULL DEFAULT 1,
  `subCode` int(11) DEFAULT NULL,
  `referenceNo` varchar(50) DEFAULT NULL,
  PRIMARY KEY (`id`)
);

CREATE TABLE `product_information` (
  `product_id` varchar(50) NOT NULL,
  PRIMARY KEY (`product_id`)
);

CREATE TABLE `branches` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `code` varchar(20) NOT NULL,
  PRIMARY KEY (`id`)
);

CREATE TABLE `cash_registers` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `branch_id` int(11) NOT NULL,
  PRIMARY KEY (`id`)
);

CREATE TABLE `pos_turns` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `register_id` int(11) NOT NULL,
  `sales_count` int(11) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`)
);

CREATE TABLE `users` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `user_id` varchar(15) NOT NULL,
  PRIMARY KEY (`id`)
);

CREATE TABLE `web_sessions` (
  `id` varchar(191) NOT NULL,
  `user_id` varchar(64) NOT NULL DEFAULT '',
  `expires_at` varchar(32) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`)
);
