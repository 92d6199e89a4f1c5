-- The screens under Recursos Humanos (group 20). Rows already there are
-- left as they are, so a menu rearranged with the menu manager survives.
INSERT IGNORE INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`) VALUES
(1501, 20, 'Panel de RRHH', '/hr', NULL, NULL, NULL, 10, 1, 'core'),
(1502, 20, 'Empleados', '/hr/employee/list', NULL, 'hr_employee', '/hr/employee', 20, 1, 'core'),
(1503, 20, 'Tasas Fiscales', '/hr/tax-rates', NULL, 'hr_tax_rates', '/hr/tax-rates', 30, 1, 'core'),
(1504, 20, 'Vacaciones y ausencias', '/hr/leave', NULL, 'hr_employee|hr_payroll', '/hr/leave', 40, 1, 'core'),
(1505, 20, 'Nómina', '/hr/payroll', NULL, 'hr_payroll', '/hr/payroll', 50, 1, 'core');
