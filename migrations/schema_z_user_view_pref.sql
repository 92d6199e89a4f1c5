-- Saved views: per user and screen, the active view (name '') and named
-- templates, each an opaque JSON object the screen's script interprets. The
-- user's appearance (theme and density) is the view "appearance".
CREATE TABLE IF NOT EXISTS `user_view_pref` (
  `username` varchar(60) NOT NULL DEFAULT '',
  `view_key` varchar(80) NOT NULL DEFAULT '',
  `name` varchar(80) NOT NULL DEFAULT '',
  `payload` mediumtext NOT NULL,
  `updated_at` varchar(20) NOT NULL DEFAULT '',
  PRIMARY KEY (`username`, `view_key`, `name`),
  KEY `idx_user_view_pref_screen` (`view_key`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
