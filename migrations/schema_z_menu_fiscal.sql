-- The fiscal screens in the side menu, under Configuración (group 21). Rows
-- already there are left as they are, so a menu rearranged with the menu
-- manager survives a restart.
INSERT IGNORE INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`) VALUES
(5101, 21, 'Ajustes Fiscales', '/settings/fiscal', NULL, 'setting', '/settings/fiscal', 20, 1, 'core');
