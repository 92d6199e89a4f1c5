-- Personal API keys. Only the SHA-256 of a key is stored, so a copy of this
-- table authorises nothing; a revoked key keeps its row.
CREATE TABLE IF NOT EXISTS `api_tokens` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `user_id` varchar(15) NOT NULL,
  `nombre` varchar(80) NOT NULL DEFAULT '',
  `token_hash` varchar(64) NOT NULL,
  `revoked` tinyint(1) NOT NULL DEFAULT 0,
  `expires_at` timestamp NULL DEFAULT NULL,
  `last_used_at` timestamp NULL DEFAULT NULL,
  `created_by` varchar(30) NOT NULL DEFAULT '',
  `created_at` timestamp NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_api_token_hash` (`token_hash`),
  KEY `idx_api_token_user` (`user_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE INDEX IF NOT EXISTS `idx_api_token_user_rev` ON `api_tokens` (`user_id`, `revoked`);

-- Who may use the API and for how long each new key lives (the integration
-- flag api_only is already on users).
ALTER TABLE `users` ADD COLUMN `api_enabled` tinyint(1) NOT NULL DEFAULT 0;
ALTER TABLE `users` ADD COLUMN `api_ttl_horas` int(11) NOT NULL DEFAULT 720;
