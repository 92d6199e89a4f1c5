-- The write orchestrator's idempotency keys and write records. The
-- orchestrator also creates these tables and the index when it is built, so
-- every statement tolerates what already exists.
CREATE TABLE IF NOT EXISTS `orchestrator_claves` (
  `clave` varchar(191) NOT NULL,
  `correlativo` bigint NOT NULL,
  `tabla` varchar(128) NOT NULL DEFAULT '',
  `modulo` varchar(64) NOT NULL DEFAULT '',
  `creada_en` varchar(32) NOT NULL DEFAULT '',
  PRIMARY KEY (`clave`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `orchestrator_escrituras` (
  `correlativo` bigint NOT NULL,
  `clave` varchar(191) NOT NULL,
  `tabla` varchar(128) NOT NULL,
  `registro_id` bigint NOT NULL DEFAULT 0,
  `modulo` varchar(64) NOT NULL DEFAULT '',
  `usuario` varchar(128) NOT NULL DEFAULT '',
  `ip` varchar(64) NOT NULL DEFAULT '',
  `accion` varchar(64) NOT NULL DEFAULT '',
  `audit_id` bigint NOT NULL DEFAULT 0,
  `creada_en` varchar(32) NOT NULL DEFAULT '',
  `aplicada_en` varchar(32) NOT NULL DEFAULT '',
  PRIMARY KEY (`correlativo`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE INDEX IF NOT EXISTS idx_orch_escrituras_aplicada ON orchestrator_escrituras (aplicada_en);
