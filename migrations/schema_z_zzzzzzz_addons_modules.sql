-- The module registry: one row per core module that comes with the system
-- and per add-on installed apart. A menu row whose module_id names no active
-- module is hidden by the side menu.
CREATE TABLE IF NOT EXISTS `modules` (
  `id` varchar(64) NOT NULL,
  `name` varchar(100) NOT NULL,
  `version` varchar(20) NOT NULL DEFAULT '1.0',
  `description` varchar(255) DEFAULT '',
  `is_core` tinyint(1) NOT NULL DEFAULT 0,
  `is_active` tinyint(1) NOT NULL DEFAULT 1,
  `path` varchar(255) DEFAULT NULL,
  `author` varchar(100) DEFAULT '',
  `license_type` varchar(50) DEFAULT 'MIT',
  `created_at` datetime NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` datetime NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The registry screen under Configuración (group 21), added only while no
-- row has its URL.
INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 7901, 21, 'Módulos', '/module/list', NULL, 'setting', '/module', 140, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/module/list' OR `id` = 7901);
