-- The operation templates of the AI agents: per agent, tool and category,
-- the arguments of the call that established how an operation is done.

CREATE TABLE IF NOT EXISTS `ai_op_template` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `company_id` int(11) NOT NULL DEFAULT 0,
  `agent_id` int(11) NOT NULL DEFAULT 0,
  `operation` varchar(64) NOT NULL,
  `template_key` varchar(191) NOT NULL,
  `pattern` mediumtext NOT NULL,
  `var_schema` mediumtext NOT NULL,
  `usos` int(11) NOT NULL DEFAULT 0,
  `needs_human` tinyint(1) NOT NULL DEFAULT 1,
  `creado_en` datetime NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `last_usado_en` datetime NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE UNIQUE INDEX IF NOT EXISTS idx_op_template_key ON ai_op_template (agent_id, operation, template_key);
CREATE INDEX IF NOT EXISTS idx_op_template_lru ON ai_op_template (agent_id, last_usado_en);
CREATE INDEX IF NOT EXISTS idx_op_template_expira ON ai_op_template (last_usado_en);

-- The permission directories of the agent and task screens and of custom
-- reports, under the AI module (18), when missing. Their ids are fixed and
-- apart from the ones the first-start seed gives its own rows.
INSERT INTO sub_module (id, mid, name, directory, status)
  SELECT 9181, 18, 'ai_agents', 'ai_agents', 1
  WHERE NOT EXISTS (SELECT 1 FROM sub_module WHERE directory = 'ai_agents' OR id = 9181);
INSERT INTO sub_module (id, mid, name, directory, status)
  SELECT 9182, 18, 'ai_tasks', 'ai_tasks', 1
  WHERE NOT EXISTS (SELECT 1 FROM sub_module WHERE directory = 'ai_tasks' OR id = 9182);
INSERT INTO sub_module (id, mid, name, directory, status)
  SELECT 9183, 18, 'custom_reports', 'custom_reports', 1
  WHERE NOT EXISTS (SELECT 1 FROM sub_module WHERE directory = 'custom_reports' OR id = 9183);
