-- The legal rules models are told about (start-up also makes sure of this
-- table). No rule is seeded: a new company has an empty knowledge base.

CREATE TABLE IF NOT EXISTS `ai_legal_rule` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `topic` varchar(60) NOT NULL,
  `title` varchar(255) NOT NULL,
  `citation` varchar(191) NOT NULL DEFAULT '',
  `summary` text NOT NULL,
  `effective_from` varchar(32) NOT NULL,
  `effective_to` varchar(32) NOT NULL DEFAULT '',
  `verified` int(11) NOT NULL DEFAULT 0,
  `status` int(11) NOT NULL DEFAULT 1,
  `created_at` varchar(32) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE INDEX IF NOT EXISTS idx_ai_legal_topic ON ai_legal_rule (topic, effective_from);
