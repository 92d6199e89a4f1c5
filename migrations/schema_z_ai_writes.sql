-- The runs of the AI tasks as the undo of a run reads and marks them: its
-- status and the journal of what its write tools did. Created here only
-- when the task migrations have not created it already.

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
