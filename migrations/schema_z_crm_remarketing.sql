-- Remarketing: rule-based segments of CRM contacts, message templates with
-- placeholders, campaigns, and one row per contact reached by a campaign's
-- run. A run is one launch: `launch_run` numbers them per campaign and
-- `launch_owner` marks the process sending it, so a launch left half-way by
-- a process that is gone is resumed instead of started again, and a run
-- never lists a contact twice.

CREATE TABLE IF NOT EXISTS `crm_remarketing_segment` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `name` varchar(120) NOT NULL,
  `description` varchar(255) NOT NULL DEFAULT '',
  `rule_type` varchar(40) NOT NULL DEFAULT 'no_purchase_60d',
  `rule_days` int(11) NOT NULL DEFAULT 0,
  `status` int(11) NOT NULL DEFAULT 1,
  `created_at` varchar(32) NOT NULL DEFAULT '',
  `updated_at` varchar(32) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE INDEX IF NOT EXISTS `idx_crm_remarketing_seg_status` ON `crm_remarketing_segment` (`status`);

CREATE TABLE IF NOT EXISTS `crm_remarketing_template` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `name` varchar(120) NOT NULL,
  `subject` varchar(200) NOT NULL DEFAULT '',
  `body` text NOT NULL,
  `status` int(11) NOT NULL DEFAULT 1,
  `created_at` varchar(32) NOT NULL DEFAULT '',
  `updated_at` varchar(32) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE INDEX IF NOT EXISTS `idx_crm_remarketing_tpl_status` ON `crm_remarketing_template` (`status`);

CREATE TABLE IF NOT EXISTS `crm_remarketing_campaign` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `name` varchar(160) NOT NULL,
  `segment_id` int(11) NOT NULL DEFAULT 0,
  `template_id` int(11) NOT NULL DEFAULT 0,
  `channel_id` int(11) NOT NULL DEFAULT 0,
  `status` int(11) NOT NULL DEFAULT 0,
  `total_recipients` int(11) NOT NULL DEFAULT 0,
  `sent_count` int(11) NOT NULL DEFAULT 0,
  `error_count` int(11) NOT NULL DEFAULT 0,
  `scheduled_at` varchar(32) NOT NULL DEFAULT '',
  `created_by` int(11) NOT NULL DEFAULT 0,
  `created_at` varchar(32) NOT NULL DEFAULT '',
  `updated_at` varchar(32) NOT NULL DEFAULT '',
  `launch_run` int(11) NOT NULL DEFAULT 0,
  `launch_owner` varchar(40) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE INDEX IF NOT EXISTS `idx_crm_remarketing_camp_status` ON `crm_remarketing_campaign` (`status`);
CREATE INDEX IF NOT EXISTS `idx_crm_remarketing_camp_segment` ON `crm_remarketing_campaign` (`segment_id`);

CREATE TABLE IF NOT EXISTS `crm_remarketing_recipient` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `campaign_id` int(11) NOT NULL,
  `launch_run` int(11) NOT NULL DEFAULT 0,
  `contact_id` int(11) NOT NULL DEFAULT 0,
  `customer_id` int(11) NOT NULL DEFAULT 0,
  `recipient` varchar(160) NOT NULL,
  `status` varchar(20) NOT NULL DEFAULT 'pendiente',
  `error_msg` varchar(255) NOT NULL DEFAULT '',
  `idem_key` varchar(80) NOT NULL DEFAULT '',
  `sent_at` varchar(32) NOT NULL DEFAULT '',
  `provider_ref` text,
  `created_at` varchar(32) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE INDEX IF NOT EXISTS `idx_crm_remarketing_rec_camp` ON `crm_remarketing_recipient` (`campaign_id`);
CREATE INDEX IF NOT EXISTS `idx_crm_remarketing_rec_status` ON `crm_remarketing_recipient` (`status`);
CREATE INDEX IF NOT EXISTS `idx_crm_remarketing_rec_contact` ON `crm_remarketing_recipient` (`contact_id`);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_crm_remarketing_rec_run` ON `crm_remarketing_recipient` (`campaign_id`, `launch_run`, `contact_id`);
