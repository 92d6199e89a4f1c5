-- The standing orders of the AI agents, their runs and the run slots that
-- let a scheduled period run once.

CREATE TABLE IF NOT EXISTS `ai_task` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `agent_id` int(11) NOT NULL,
  `name` varchar(150) NOT NULL,
  `instructions` text NOT NULL,
  `schedule_type` varchar(10) NOT NULL DEFAULT 'manual',
  `schedule_value` varchar(20) NOT NULL DEFAULT '',
  `enabled` tinyint(1) NOT NULL DEFAULT 1,
  `created_by` varchar(50) NOT NULL DEFAULT '',
  `created_at` datetime NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE INDEX IF NOT EXISTS idx_task_agent ON ai_task (agent_id);

CREATE TABLE IF NOT EXISTS `ai_task_run` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `task_id` int(11) NOT NULL,
  `agent_id` int(11) NOT NULL,
  `status` varchar(10) NOT NULL DEFAULT 'running',
  `started_at` datetime NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `finished_at` datetime NULL,
  `steps` mediumtext,
  `final_report` mediumtext,
  `undo_journal` text,
  `needs_human` tinyint(1) NOT NULL DEFAULT 0,
  `reviewed_by` varchar(50) NOT NULL DEFAULT '',
  `reviewed_at` datetime NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE INDEX IF NOT EXISTS idx_run_task ON ai_task_run (task_id);
CREATE INDEX IF NOT EXISTS idx_run_agent ON ai_task_run (agent_id);

-- One row per claimed period; the key is the claim.
CREATE TABLE IF NOT EXISTS `ai_run_slot` (
  `slot_key` varchar(160) NOT NULL,
  `task_id` int(11) NOT NULL DEFAULT 0,
  `created_at` datetime NOT NULL,
  PRIMARY KEY (`slot_key`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE INDEX IF NOT EXISTS idx_ai_run_slot_task ON ai_run_slot (task_id);
