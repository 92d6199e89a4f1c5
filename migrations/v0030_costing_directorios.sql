-- Every cost screen has its own permission directory: a right on the
-- timesheet no longer opens the month close, nor the invoices of the same
-- module. Two screens get their first directory: the recipes and yields,
-- and the cost reports (margin, cost of sales, kardex reconciliation).
INSERT INTO `sub_module` (`id`, `mid`, `name`, `directory`, `status`)
SELECT 214, 1, 'cost_reports', 'cost_reports', 1 FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `sub_module` WHERE `id` = 214 OR `directory` = 'cost_reports');
INSERT INTO `sub_module` (`id`, `mid`, `name`, `directory`, `status`)
SELECT 215, 1, 'cost_recipes', 'cost_recipes', 1 FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `sub_module` WHERE `id` = 215 OR `directory` = 'cost_recipes');

-- A role that holds "cost" reached every cost screen through it: it keeps
-- them, as rows of their own with the same rights. Only the cost
-- directories: the invoices it also reached were never its screens.
INSERT INTO `role_permission` (`fk_module_id`, `role_id`, `create`, `read`, `update`, `delete`)
SELECT d.`id`, rp.`role_id`, rp.`create`, rp.`read`, rp.`update`, rp.`delete`
FROM `role_permission` rp
JOIN `sub_module` c ON c.`id` = rp.`fk_module_id` AND c.`directory` = 'cost'
JOIN `sub_module` d ON d.`directory` IN ('cost_timesheet', 'cost_close', 'cost_assets', 'cost_routes', 'cost_uom',
                                         'cost_production', 'cost_reports', 'cost_recipes')
WHERE (rp.`create` = 1 OR rp.`read` = 1 OR rp.`update` = 1 OR rp.`delete` = 1)
  AND NOT EXISTS (SELECT 1 FROM `role_permission` x WHERE x.`role_id` = rp.`role_id` AND x.`fk_module_id` = d.`id`);

-- Where the role already had a row of its own for such a screen, what
-- "cost" granted there is added to it.
UPDATE `role_permission` SET `create` = 1
WHERE `fk_module_id` IN (SELECT `id` FROM `sub_module` WHERE `directory` IN ('cost_timesheet', 'cost_close',
        'cost_assets', 'cost_routes', 'cost_uom', 'cost_production', 'cost_reports', 'cost_recipes'))
  AND `role_id` IN (SELECT rp.`role_id` FROM `role_permission` rp JOIN `sub_module` c ON c.`id` = rp.`fk_module_id`
                    WHERE c.`directory` = 'cost' AND rp.`create` = 1);
UPDATE `role_permission` SET `read` = 1
WHERE `fk_module_id` IN (SELECT `id` FROM `sub_module` WHERE `directory` IN ('cost_timesheet', 'cost_close',
        'cost_assets', 'cost_routes', 'cost_uom', 'cost_production', 'cost_reports', 'cost_recipes'))
  AND `role_id` IN (SELECT rp.`role_id` FROM `role_permission` rp JOIN `sub_module` c ON c.`id` = rp.`fk_module_id`
                    WHERE c.`directory` = 'cost' AND rp.`read` = 1);
UPDATE `role_permission` SET `update` = 1
WHERE `fk_module_id` IN (SELECT `id` FROM `sub_module` WHERE `directory` IN ('cost_timesheet', 'cost_close',
        'cost_assets', 'cost_routes', 'cost_uom', 'cost_production', 'cost_reports', 'cost_recipes'))
  AND `role_id` IN (SELECT rp.`role_id` FROM `role_permission` rp JOIN `sub_module` c ON c.`id` = rp.`fk_module_id`
                    WHERE c.`directory` = 'cost' AND rp.`update` = 1);
UPDATE `role_permission` SET `delete` = 1
WHERE `fk_module_id` IN (SELECT `id` FROM `sub_module` WHERE `directory` IN ('cost_timesheet', 'cost_close',
        'cost_assets', 'cost_routes', 'cost_uom', 'cost_production', 'cost_reports', 'cost_recipes'))
  AND `role_id` IN (SELECT rp.`role_id` FROM `role_permission` rp JOIN `sub_module` c ON c.`id` = rp.`fk_module_id`
                    WHERE c.`directory` = 'cost' AND rp.`delete` = 1);

-- Each cost link asks for the directory of its own screen, so the menu
-- shows a link exactly where the screen opens. A link whose rule someone
-- changed in the menu manager is left as it is.
UPDATE `menu` SET `perm` = 'cost_close' WHERE `url` = '/cost/period' AND `perm` = 'cost|cost_close';
UPDATE `menu` SET `perm` = 'cost_timesheet' WHERE `url` = '/cost/timesheet' AND `perm` = 'cost|cost_timesheet';
UPDATE `menu` SET `perm` = 'cost_timesheet' WHERE `url` = '/cost/proyectos' AND `perm` = 'cost|cost_timesheet';
UPDATE `menu` SET `perm` = 'cost_production' WHERE `url` = '/cost/production' AND `perm` = 'cost|cost_production';
UPDATE `menu` SET `perm` = 'cost_assets' WHERE `url` = '/cost/assets' AND `perm` = 'cost';
UPDATE `menu` SET `perm` = 'cost_routes' WHERE `url` = '/cost/routes' AND `perm` = 'cost';
UPDATE `menu` SET `perm` = 'cost_uom' WHERE `url` = '/cost/uom' AND `perm` = 'cost';
UPDATE `menu` SET `perm` = 'cost|cost_timesheet|cost_close|cost_assets|cost_routes|cost_uom|cost_production|cost_recipes|cost_reports|cost_flow'
WHERE `id` = 19 AND `url` IS NULL AND `perm` = 'cost|cost_timesheet|cost_close';
