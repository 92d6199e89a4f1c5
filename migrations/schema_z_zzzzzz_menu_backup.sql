-- Copies of the side menu taken by the menu manager: one `menu_backup` row
-- per copy ("auto" before every change or restore, "manual" when the user
-- saves one) and the `menu` rows it held. Only the newest 20 automatic
-- copies are kept; manual copies stay until removed by hand.

CREATE TABLE IF NOT EXISTS `menu_backup` (
  `id` bigint NOT NULL AUTO_INCREMENT,
  `created_at` datetime NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `source` varchar(16) NOT NULL DEFAULT 'auto',
  PRIMARY KEY (`id`),
  KEY `idx_menu_backup_source` (`source`, `id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `menu_backup_row` (
  `backup_id` bigint NOT NULL,
  `menu_id` int(11) NOT NULL,
  `parent_id` int(11) DEFAULT NULL,
  `label` varchar(128) NOT NULL DEFAULT '',
  `url` varchar(255) DEFAULT NULL,
  `icon` varchar(80) DEFAULT NULL,
  `perm` varchar(120) DEFAULT NULL,
  `active_prefix` varchar(120) DEFAULT NULL,
  `sort_order` int(11) NOT NULL DEFAULT 0,
  `status` tinyint(1) NOT NULL DEFAULT 1,
  `module_id` varchar(64) NOT NULL DEFAULT 'core',
  `is_core` tinyint(1) NOT NULL DEFAULT 0,
  PRIMARY KEY (`backup_id`, `menu_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The links of the backup screens and the menu manager under Configuración
-- (group 21). Rows already there (the menu seed lays the same ids) are left
-- as they are, so a user's rearrangement survives a restart.
INSERT IGNORE INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`) VALUES
(265, 21, 'Backup', '/settings/backup', NULL, 'backup', '/settings/backup', 70, 1, 'core'),
(266, 21, 'Base de Datos', '/settings/database', NULL, 'setting', '/settings/database', 100, 1, 'core'),
(281, 21, 'Gestor de Menús', '/config/menu', NULL, 'setting', '/config/menu', 130, 1, 'core');
