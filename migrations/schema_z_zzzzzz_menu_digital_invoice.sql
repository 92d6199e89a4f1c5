-- The digital-invoice settings screen under Configuración (group 21), put
-- back in its place when it was moved.
INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`, `module_id`) VALUES
(275, 21, 'Facturación Digital', '/settings/digital-invoice', NULL, 'setting', '/settings/digital-invoice', 25, 1, 'core')
ON DUPLICATE KEY UPDATE `parent_id` = 21, `label` = 'Facturación Digital', `url` = '/settings/digital-invoice',
  `perm` = 'setting', `active_prefix` = '/settings/digital-invoice', `sort_order` = 25, `status` = 1;
