-- The MCP access tokens (only the SHA-256 of each token is kept), the
-- proposals in which a critical tool call waits for a person, and the
-- custom report templates that agents list and save.

CREATE TABLE IF NOT EXISTS `mcp_tokens` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `company_code` varchar(64) NOT NULL DEFAULT 'default',
  `agent_id` int(11) NOT NULL,
  `name` varchar(200) NOT NULL DEFAULT '',
  `token_hash` char(64) NOT NULL,
  `created_at` datetime NOT NULL,
  `last_used_at` varchar(32) NOT NULL DEFAULT '',
  `revoked` tinyint(1) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE UNIQUE INDEX IF NOT EXISTS uk_mcp_token_hash ON mcp_tokens (token_hash);
CREATE INDEX IF NOT EXISTS idx_mcp_token_company ON mcp_tokens (company_code);

CREATE TABLE IF NOT EXISTS `ai_tool_proposal` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `idem_key` varchar(160) NOT NULL,
  `tool` varchar(80) NOT NULL DEFAULT '',
  `args_json` longtext,
  `run_id` int(11) NOT NULL DEFAULT 0,
  `task_id` int(11) NOT NULL DEFAULT 0,
  `agent_id` int(11) NOT NULL DEFAULT 0,
  `status` varchar(16) NOT NULL DEFAULT 'pending',
  `reason` text,
  `result_json` longtext,
  `requested_by` varchar(60) NOT NULL DEFAULT '',
  `applied_by` varchar(60) NOT NULL DEFAULT '',
  `applied_at` datetime NULL,
  `created_at` datetime NOT NULL,
  `updated_at` datetime NOT NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE UNIQUE INDEX IF NOT EXISTS uk_ai_proposal_idem ON ai_tool_proposal (idem_key);
CREATE INDEX IF NOT EXISTS idx_ai_proposal_run ON ai_tool_proposal (run_id, status);
CREATE INDEX IF NOT EXISTS idx_ai_proposal_agent ON ai_tool_proposal (agent_id);
