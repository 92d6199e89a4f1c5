-- Where the audit chain starts being signed with the master key: rows from
-- `keyed_from` on must carry the keyed hash form, rows before it were
-- written before the key existed and keep verifying in the plain form.
-- `key_check` ties the mark to the key, so it cannot be moved or forged
-- without it.

CREATE TABLE IF NOT EXISTS `audit_chain_key` (
  `id` int NOT NULL,
  `keyed_from` bigint NOT NULL,
  `key_check` varchar(128) NOT NULL DEFAULT '',
  `created_at` datetime DEFAULT NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
