-- Persistent task queue. The queue also creates this table and its index
-- when it is built, so both statements tolerate what already exists.
CREATE TABLE IF NOT EXISTS queue_tasks (
  id VARCHAR(64) NOT NULL,
  kind VARCHAR(64) NOT NULL,
  tenant VARCHAR(64) NOT NULL,
  payload LONGTEXT NOT NULL,
  attempts INT NOT NULL DEFAULT 0,
  not_before VARCHAR(32) NOT NULL DEFAULT '',
  status VARCHAR(32) NOT NULL DEFAULT 'pending',
  last_error TEXT NULL,
  created_at VARCHAR(32) NOT NULL DEFAULT '',
  updated_at VARCHAR(32) NOT NULL DEFAULT '',
  PRIMARY KEY (id)
);

CREATE INDEX IF NOT EXISTS idx_queue_poll ON queue_tasks (status, not_before);
