-- The CRM links under the CRM group (18), remarketing included. Rows
-- already there are left as they are, so a menu rearranged with the menu
-- manager survives a restart.
INSERT IGNORE INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`) VALUES
(1801, 18, 'Panel', '/crm', NULL, 'crm', NULL, 10, 1, 'core'),
(1802, 18, 'Contactos', '/crm/contact/list', NULL, 'crm', '/crm/contact', 20, 1, 'core'),
(1803, 18, 'Embudo', '/crm/pipeline', NULL, 'crm', '/crm/pipeline', 30, 1, 'core'),
(1804, 18, 'Remarketing', '/crm/remarketing', NULL, 'crm', '/crm/remarketing', 40, 1, 'core');
