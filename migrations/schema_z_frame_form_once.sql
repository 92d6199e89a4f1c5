-- The reply each resent page submission is answered with: a save that has no
-- idempotency key of its own keeps here, in its own transaction, the reply it
-- gave to one submission (the user, the route's prefix and the posted form,
-- one-time value included), so a double click or a retry after a lost reply
-- is answered once while a new identical document is still a new document.
CREATE TABLE IF NOT EXISTS `form_submission` (
  `clave` varchar(120) NOT NULL,
  `respuesta` mediumtext NOT NULL,
  `created_at` varchar(20) NOT NULL DEFAULT '',
  PRIMARY KEY (`clave`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
