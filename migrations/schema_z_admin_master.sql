-- Sessions, company membership and departments of users.

-- One row per live session. `id` holds the SHA-256 of the session id, never
-- the id itself.
CREATE TABLE IF NOT EXISTS `web_sessions` (
  `id` VARCHAR(191) NOT NULL,
  `user_id` VARCHAR(64) NOT NULL DEFAULT '',
  `username` VARCHAR(128) NOT NULL DEFAULT '',
  `fullname` VARCHAR(191) NOT NULL DEFAULT '',
  `user_level` VARCHAR(64) NOT NULL DEFAULT '',
  `image` VARCHAR(255) NOT NULL DEFAULT '',
  `tenant_code` VARCHAR(64) NOT NULL DEFAULT '',
  `is_agent` INTEGER NOT NULL DEFAULT 0,
  `csrf_token` VARCHAR(191) NOT NULL DEFAULT '',
  `expires_at` VARCHAR(32) NOT NULL DEFAULT '',
  `created_at` VARCHAR(32) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Membership of a company by login name.
CREATE TABLE IF NOT EXISTS `tenant_users` (
  `tenant_code` VARCHAR(64) NOT NULL,
  `username` VARCHAR(128) NOT NULL,
  `role_id` INTEGER NOT NULL DEFAULT 0,
  `is_owner` INTEGER NOT NULL DEFAULT 0,
  `status` INTEGER NOT NULL DEFAULT 1,
  `created_at` VARCHAR(32) NOT NULL DEFAULT '',
  PRIMARY KEY (`tenant_code`, `username`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Access to a company by user id.
CREATE TABLE IF NOT EXISTS `user_company_access` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `user_id` varchar(15) NOT NULL,
  `tenant_code` varchar(64) NOT NULL,
  `role_id` int(11) NOT NULL DEFAULT 2,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_user_company` (`user_id`, `tenant_code`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- A user's departments; the till admits only holders of department 4.
CREATE TABLE IF NOT EXISTS `user_department` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `user_id` varchar(15) NOT NULL,
  `department_id` int(11) NOT NULL,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_user_department` (`user_id`, `department_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Accounts that may use only the JSON API (no page login).
ALTER TABLE `users` ADD COLUMN `api_only` tinyint(1) NOT NULL DEFAULT 0;
