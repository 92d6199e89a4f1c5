-- CRM: contacts (prospects, and later the customers they became), the
-- stages of the sales funnel, the opportunities that move through it and
-- the activities recorded with each contact. Nothing here has a foreign
-- key: a contact may name a customer id before the customer list is
-- cleaned up, and the pages show such rows with empty names.

CREATE TABLE IF NOT EXISTS `crm_contact` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `full_name` varchar(120) NOT NULL,
  `email` varchar(120) NOT NULL DEFAULT '',
  `phone` varchar(30) NOT NULL DEFAULT '',
  `company_name` varchar(120) NOT NULL DEFAULT '',
  `position_title` varchar(80) NOT NULL DEFAULT '',
  `customer_id` int(11) DEFAULT NULL,
  `supplier_id` int(11) DEFAULT NULL,
  `source` varchar(30) NOT NULL DEFAULT 'otro',
  `owner_id` int(11) NOT NULL DEFAULT 0,
  `status` int(11) NOT NULL DEFAULT 1,
  `notes` text,
  `created_at` varchar(32) NOT NULL DEFAULT '',
  `updated_at` varchar(32) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE INDEX IF NOT EXISTS `idx_crm_contact_customer` ON `crm_contact` (`customer_id`);
CREATE INDEX IF NOT EXISTS `idx_crm_contact_owner` ON `crm_contact` (`owner_id`);

CREATE TABLE IF NOT EXISTS `crm_stage` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `name` varchar(60) NOT NULL,
  `position` int(11) NOT NULL DEFAULT 0,
  `probability` int(11) NOT NULL DEFAULT 0,
  `is_won` int(11) NOT NULL DEFAULT 0,
  `is_lost` int(11) NOT NULL DEFAULT 0,
  `status` int(11) NOT NULL DEFAULT 1,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `crm_opportunity` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `title` varchar(160) NOT NULL,
  `contact_id` int(11) NOT NULL,
  `stage_id` int(11) NOT NULL DEFAULT 0,
  `amount` decimal(16,2) NOT NULL DEFAULT 0.00,
  `expected_close` date DEFAULT NULL,
  `owner_id` int(11) NOT NULL DEFAULT 0,
  `description` text,
  `lost_reason` varchar(255) NOT NULL DEFAULT '',
  `created_at` varchar(32) NOT NULL DEFAULT '',
  `updated_at` varchar(32) NOT NULL DEFAULT '',
  `closed_at` varchar(32) NOT NULL DEFAULT '',
  `status` int(11) NOT NULL DEFAULT 1,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE INDEX IF NOT EXISTS `idx_crm_opp_stage` ON `crm_opportunity` (`stage_id`);
CREATE INDEX IF NOT EXISTS `idx_crm_opp_contact` ON `crm_opportunity` (`contact_id`);

CREATE TABLE IF NOT EXISTS `crm_activity` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `contact_id` int(11) NOT NULL DEFAULT 0,
  `opportunity_id` int(11) NOT NULL DEFAULT 0,
  `activity_type` varchar(30) NOT NULL DEFAULT 'llamada',
  `subject` varchar(160) NOT NULL DEFAULT '',
  `body` text,
  `due_date` date DEFAULT NULL,
  `done` int(11) NOT NULL DEFAULT 0,
  `created_by` int(11) NOT NULL DEFAULT 0,
  `created_at` varchar(32) NOT NULL DEFAULT '',
  `completed_at` varchar(32) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE INDEX IF NOT EXISTS `idx_crm_activity_due` ON `crm_activity` (`done`, `due_date`);
