-- The links of the administration screens under Configuración (group 21):
-- the web settings, the company data, the currencies, the users and the
-- roles. Rows already there are left as they are, so a menu rearranged with
-- the menu manager survives a restart.
INSERT IGNORE INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`) VALUES
(260, 21, 'Software', '/settings', NULL, 'setting', '/settings', 10, 1, 'core'),
(262, 21, 'Empresa', '/settings/company', NULL, 'setting', '/settings/company', 50, 1, 'core'),
(263, 21, 'Moneda', '/settings/currency', NULL, 'setting', '/settings/currency', 60, 1, 'core'),
(268, 21, 'Usuarios', '/user/list', NULL, 'users', '/user', 110, 1, 'core'),
(269, 21, 'Roles y Permisos', '/role/list', NULL, 'roles', '/role', 120, 1, 'core');
