-- Every screen has its own right, in every module: a right on the exchange
-- rates no longer opens the backups, nor one on the chart of accounts the
-- vouchers. Until now a role reached every screen of a module through the
-- first grant row it held on one of the module's active screens (the
-- oldest row, which the check read first), with that row's rights. So that
-- nobody loses a screen on upgrade, each role gets, for each module it
-- reached that way, every active directory of the module with those rights
-- (added to a row it already had). The reports' module also reached the
-- audit log and the report engine, whose screens are now their own
-- directories.
-- The invoices and costs, and HR and CRM, already asked for the screen's
-- directory: nothing changes there.

-- What each role reached per directory, worked out once from the grants as
-- they stand (the union where two modules reached one directory: a role
-- that reached the audit log through the reports and through the settings
-- keeps both sets of rights).
CREATE TABLE `derecho_por_pantalla` (
  `role_id` int(11) NOT NULL,
  `sub` int(11) NOT NULL,
  `c` int(11) NOT NULL DEFAULT 0,
  `r` int(11) NOT NULL DEFAULT 0,
  `u` int(11) NOT NULL DEFAULT 0,
  `d` int(11) NOT NULL DEFAULT 0
);

INSERT INTO `derecho_por_pantalla` (`role_id`, `sub`, `c`, `r`, `u`, `d`)
SELECT p.`role_id`, dd.`id`, MAX(IFNULL(p.`create`, 0)), MAX(IFNULL(p.`read`, 0)), MAX(IFNULL(p.`update`, 0)),
       MAX(IFNULL(p.`delete`, 0))
FROM `role_permission` p
JOIN `sub_module` ps ON ps.`id` = p.`fk_module_id` AND ps.`status` = 1
JOIN `sub_module` dd ON dd.`status` = 1
  AND (dd.`mid` = ps.`mid` OR (ps.`mid` = 8 AND dd.`directory` IN ('audit_log', 'custom_reports')))
WHERE ps.`mid` IN (2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 14, 15)
  AND p.`id` = (SELECT MIN(q.`id`) FROM `role_permission` q JOIN `sub_module` qs ON qs.`id` = q.`fk_module_id`
                WHERE q.`role_id` = p.`role_id` AND qs.`mid` = ps.`mid` AND qs.`status` = 1)
  AND (p.`create` = 1 OR p.`read` = 1 OR p.`update` = 1 OR p.`delete` = 1)
GROUP BY p.`role_id`, dd.`id`;

UPDATE `role_permission` SET `create` = 1
WHERE EXISTS (SELECT 1 FROM `derecho_por_pantalla` n WHERE n.`role_id` = `role_permission`.`role_id`
              AND n.`sub` = `role_permission`.`fk_module_id` AND n.`c` = 1);
UPDATE `role_permission` SET `read` = 1
WHERE EXISTS (SELECT 1 FROM `derecho_por_pantalla` n WHERE n.`role_id` = `role_permission`.`role_id`
              AND n.`sub` = `role_permission`.`fk_module_id` AND n.`r` = 1);
UPDATE `role_permission` SET `update` = 1
WHERE EXISTS (SELECT 1 FROM `derecho_por_pantalla` n WHERE n.`role_id` = `role_permission`.`role_id`
              AND n.`sub` = `role_permission`.`fk_module_id` AND n.`u` = 1);
UPDATE `role_permission` SET `delete` = 1
WHERE EXISTS (SELECT 1 FROM `derecho_por_pantalla` n WHERE n.`role_id` = `role_permission`.`role_id`
              AND n.`sub` = `role_permission`.`fk_module_id` AND n.`d` = 1);

INSERT INTO `role_permission` (`fk_module_id`, `role_id`, `create`, `read`, `update`, `delete`)
SELECT n.`sub`, n.`role_id`, n.`c`, n.`r`, n.`u`, n.`d` FROM `derecho_por_pantalla` n
WHERE NOT EXISTS (SELECT 1 FROM `role_permission` x WHERE x.`role_id` = n.`role_id` AND x.`fk_module_id` = n.`sub`)
ORDER BY n.`role_id`, n.`sub`;

DROP TABLE `derecho_por_pantalla`;

-- Each link asks for the directory of its own screen, so the menu shows a
-- link exactly where the screen opens. A link whose rule someone changed in
-- the menu manager is left as it is.
UPDATE `menu` SET `perm` = 'sales_report'
WHERE `url` IN ('/reports/sales', '/reports/daily-closing') AND `perm` = 'sales_report|purchase_report|legal_books|kardex';
UPDATE `menu` SET `perm` = 'purchase_report'
WHERE `url` = '/reports/purchases' AND `perm` = 'sales_report|purchase_report|legal_books|kardex';
UPDATE `menu` SET `perm` = 'kardex|stock_report'
WHERE `url` = '/reports/stock' AND `perm` = 'sales_report|purchase_report|legal_books|kardex';
UPDATE `menu` SET `perm` = 'legal_books'
WHERE `url` = '/reports/tax' AND `perm` = 'sales_report|purchase_report|legal_books|kardex';
UPDATE `menu` SET `perm` = 'custom_reports'
WHERE `url` IN ('/reports/engine', '/reports/custom') AND `perm` = 'sales_report|purchase_report|legal_books|kardex';
UPDATE `menu` SET `perm` = 'sales_report|purchase_report|stock_report|legal_books|kardex|custom_reports'
WHERE `id` = 16 AND `url` IS NULL AND `perm` = 'sales_report|purchase_report|stock_report';
UPDATE `menu` SET `perm` = 'manage_service' WHERE `url` = '/service/list' AND `perm` = 'manage_invoice';
UPDATE `menu` SET `perm` = 'create_service|manage_service' WHERE `url` = '/service/invoice' AND `perm` = 'manage_invoice';
UPDATE `menu` SET `perm` = 'create_quotation|manage_quotation'
WHERE `url` IN ('/delivery_order/add', '/delivery_order/list') AND (`perm` IS NULL OR `perm` = '');
