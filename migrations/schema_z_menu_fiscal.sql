-- The fiscal screens in the side menu, under Configuración (group 21). Each
-- row is added only while no row has its URL, so a menu rearranged with the
-- menu manager survives a restart and a database that already holds these
-- links under other ids keeps them there.
INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 261, 21, 'Ajustes Fiscales', '/settings/fiscal', NULL, 'setting', '/settings/fiscal', 20, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/settings/fiscal' OR `id` = 261);

INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 5125, 21, 'Tasas de cambio', '/settings/tasas', NULL, 'setting|exchange_rate', '/settings/tasas', 70, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/settings/tasas' OR `id` = 5125);
