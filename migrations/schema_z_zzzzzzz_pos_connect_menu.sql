-- The till pairing wizard under Configuración (group 21), for master users.
INSERT IGNORE INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`) VALUES
(11109, 21, 'Conectar cajas', '/pos/connect', NULL, '__master', '/pos/connect', 140, 1, 'core');
