-- The three cost reports under "Costos" (section 19), after the links
-- already there. Each goes in once: never when a row (shown or hidden)
-- already has its URL or its id, so a menu rearranged with the menu manager
-- survives a restart.
INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 14100, 19, 'Costo, precio y margen', '/cost/report/cost-margin', NULL, 'cost_reports', '/cost/report/cost-margin', 110, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/cost/report/cost-margin' OR `id` = 14100);
INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 14101, 19, 'Costo de ventas', '/cost/report/cost-ventas', NULL, 'cost_reports', '/cost/report/cost-ventas', 120, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/cost/report/cost-ventas' OR `id` = 14101);
INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 14102, 19, 'Conciliación con el kardex', '/cost/report/conciliacion', NULL, 'cost_reports', '/cost/report/conciliacion', 130, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/cost/report/conciliacion' OR `id` = 14102);
