-- The AI screens and the add-on panel in the side menu: the agents' tasks
-- (run now, run page, review and undo), the database map, the department
-- prompts, the proposals of MCP clients, and the add-on panel. Every /ai
-- path and /module answer the master level only, so the rows are visible
-- to it alone, like the other rows of the AI group. Each row is added
-- under its fixed id when neither the id nor its URL is taken, else
-- without an id when its URL is still missing.

INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 273, 22, 'Tareas de Agentes', '/ai/tasks', NULL, '__master', '/ai/tasks', 50, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/ai/tasks' OR `id` = 273);
INSERT INTO `menu` (`parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 22, 'Tareas de Agentes', '/ai/tasks', NULL, '__master', '/ai/tasks', 50, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/ai/tasks');

INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 274, 22, 'Mapa de Base de Datos', '/ai/catalog', NULL, '__master', '/ai/catalog', 60, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/ai/catalog' OR `id` = 274);
INSERT INTO `menu` (`parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 22, 'Mapa de Base de Datos', '/ai/catalog', NULL, '__master', '/ai/catalog', 60, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/ai/catalog');

INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 21100, 22, 'Departamentos IA', '/ai/departments', NULL, '__master', '/ai/departments', 70, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/ai/departments' OR `id` = 21100);
INSERT INTO `menu` (`parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 22, 'Departamentos IA', '/ai/departments', NULL, '__master', '/ai/departments', 70, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/ai/departments');

INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 21101, 22, 'Propuestas MCP', '/ai/proposals', NULL, '__master', '/ai/proposals', 80, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/ai/proposals' OR `id` = 21101);
INSERT INTO `menu` (`parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 22, 'Propuestas MCP', '/ai/proposals', NULL, '__master', '/ai/proposals', 80, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/ai/proposals');

INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 21102, 21, 'Addons', '/module/addons', NULL, '__master', '/module/addons', 145, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/module/addons' OR `id` = 21102);
INSERT INTO `menu` (`parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`)
SELECT 21, 'Addons', '/module/addons', NULL, '__master', '/module/addons', 145, 1, 'core' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM `menu` WHERE `url` = '/module/addons');
