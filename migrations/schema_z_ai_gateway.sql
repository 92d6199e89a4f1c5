-- The AI model gateway: the provider row (only the built-in one is used; its
-- API key is stored sealed) and one usage row per model call.

CREATE TABLE IF NOT EXISTS `ai_providers` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `name` varchar(100) NOT NULL,
  `base_url` varchar(500) NOT NULL DEFAULT '',
  `api_key` varchar(500) NULL,
  `model` varchar(150) NOT NULL DEFAULT '',
  `temperature` float NOT NULL DEFAULT 0.7,
  `max_tokens` int(11) NOT NULL DEFAULT 400,
  `prompt_template` text NULL,
  `is_active` tinyint(1) NOT NULL DEFAULT 0,
  `created_at` timestamp NULL DEFAULT CURRENT_TIMESTAMP,
  `updated_at` timestamp NULL DEFAULT CURRENT_TIMESTAMP,
  `vendor` varchar(20) NOT NULL DEFAULT 'openai',
  `op_cache` tinyint(1) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `ai_usage` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `company_id` int(11) NOT NULL DEFAULT 0,
  `provider_id` int(11) NOT NULL DEFAULT 0,
  `vendor` varchar(191) NOT NULL DEFAULT '',
  `model` varchar(191) NOT NULL DEFAULT '',
  `agent_id` int(11) NOT NULL DEFAULT 0,
  `agent_name` varchar(191) NOT NULL DEFAULT '',
  `source` varchar(191) NOT NULL DEFAULT '',
  `prompt_tokens` int(11) NOT NULL DEFAULT 0,
  `completion_tokens` int(11) NOT NULL DEFAULT 0,
  `total_tokens` int(11) NOT NULL DEFAULT 0,
  `requests` int(11) NOT NULL DEFAULT 1,
  `estimated_cost_usd` double NOT NULL DEFAULT 0,
  `ok` int(11) NOT NULL DEFAULT 1,
  `created_at` varchar(32) NOT NULL DEFAULT '',
  `created_day` varchar(32) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE INDEX IF NOT EXISTS idx_ai_usage_day ON ai_usage (created_day);
CREATE INDEX IF NOT EXISTS idx_ai_usage_company ON ai_usage (company_id);
CREATE INDEX IF NOT EXISTS idx_ai_usage_provider ON ai_usage (provider_id);

-- Rows of the gateway's former vendor key now belong to the built-in one.
UPDATE ai_providers SET vendor = 'pralune' WHERE vendor = 'anthropic';
