-- AI agents (each one a real system user with a role) and the ledger that
-- lets an agent's write tool run at most once per key.

CREATE TABLE IF NOT EXISTS `ai_agent` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `name` varchar(80) NOT NULL,
  `user_id` varchar(50) NOT NULL,
  `provider_id` int(11) NOT NULL,
  `model_override` varchar(120) NOT NULL DEFAULT '',
  `role_id` int(11) NOT NULL,
  `operator_enabled` tinyint(1) NOT NULL DEFAULT 0,
  `max_steps` int(11) NOT NULL DEFAULT 8,
  `max_rows` int(11) NOT NULL DEFAULT 500,
  `enabled` tinyint(1) NOT NULL DEFAULT 1,
  `created_by` varchar(50) NOT NULL DEFAULT '',
  `created_at` datetime NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `department` varchar(10) NOT NULL DEFAULT '',
  `config_prompt` mediumtext,
  `config_prompt_at` varchar(32) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE INDEX IF NOT EXISTS idx_agent_user ON ai_agent (user_id);
CREATE INDEX IF NOT EXISTS idx_agent_department ON ai_agent (department);

-- The model of an agent is always the active provider's.
UPDATE ai_agent SET model_override = '' WHERE model_override <> '';

CREATE TABLE IF NOT EXISTS `ai_tool_execution` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `idem_key` varchar(160) NOT NULL,
  `tool` varchar(80) NOT NULL DEFAULT '',
  `agent_id` int(11) NOT NULL DEFAULT 0,
  `run_id` int(11) NOT NULL DEFAULT 0,
  `task_id` int(11) NOT NULL DEFAULT 0,
  `external_ref` varchar(120) NOT NULL DEFAULT '',
  `status` varchar(12) NOT NULL DEFAULT 'claimed',
  `result_json` mediumtext NULL,
  `created_at` datetime NOT NULL,
  `updated_at` datetime NOT NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE UNIQUE INDEX IF NOT EXISTS uk_ai_tool_idem ON ai_tool_execution (idem_key);
CREATE INDEX IF NOT EXISTS idx_ai_tool_run ON ai_tool_execution (run_id);
CREATE INDEX IF NOT EXISTS idx_ai_tool_ref ON ai_tool_execution (tool, external_ref);
