-- The settings group's link to the API key panel.
INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, `status`) VALUES
(9110, 21, 'API', '/api/panel', NULL, 'setting', '/api/panel', 105, 1)
ON DUPLICATE KEY UPDATE `parent_id` = VALUES(`parent_id`), `label` = VALUES(`label`), `url` = VALUES(`url`),
  `icon` = VALUES(`icon`), `perm` = VALUES(`perm`), `active_prefix` = VALUES(`active_prefix`),
  `sort_order` = VALUES(`sort_order`), `status` = VALUES(`status`);
