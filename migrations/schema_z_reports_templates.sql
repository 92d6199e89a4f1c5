-- Saved report templates and who may see them. A template without access
-- rows is open to every user; a row names a role or a user, and a row with
-- neither is open to everyone as well.

CREATE TABLE IF NOT EXISTS `report_template` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `name` varchar(120) NOT NULL,
  `description` varchar(250) NOT NULL DEFAULT '',
  `definition` mediumtext NOT NULL,
  `created_by` varchar(60) NOT NULL DEFAULT '',
  `status` tinyint(1) NOT NULL DEFAULT 1,
  `created_at` datetime NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` datetime NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `report_template_acl` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `report_template_id` int(11) NOT NULL,
  `role_id` int(11) NULL DEFAULT NULL,
  `user_id` int(11) NULL DEFAULT NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE INDEX IF NOT EXISTS idx_rt_acl_report ON report_template_acl (report_template_id);
CREATE INDEX IF NOT EXISTS idx_rt_acl_role ON report_template_acl (role_id);
CREATE INDEX IF NOT EXISTS idx_rt_acl_user ON report_template_acl (user_id);
