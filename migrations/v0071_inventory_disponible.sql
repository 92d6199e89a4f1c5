-- What the home page's low-stock tile needs without walking the catalogue:
-- one row per product with its stock on hand (the sum of its stock_on_hand
-- rows, as stockPorMovimientos reads it), its pending reservations and its
-- available stock as stockForProduct gives it under the company's
-- reservation setting, and how many products are at 5 or less. Triggers
-- keep them in the transaction of whatever writes products, stock,
-- reservations or the setting, from the server or from outside; each change
-- moves the figure it changes and then the available stock. The tables are
-- a cache of those rows and are rebuilt whenever this file is applied.
CREATE TABLE IF NOT EXISTS `stock_disponible` (
  `product_id` int(11) NOT NULL,
  `tipo` varchar(10) NOT NULL DEFAULT 'venta',
  `en_mano` double NOT NULL DEFAULT 0,
  `reservado` double NOT NULL DEFAULT 0,
  `disponible` double NOT NULL DEFAULT 0,
  PRIMARY KEY (`product_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE INDEX IF NOT EXISTS `idx_stock_disponible` ON `stock_disponible` (`disponible`, `product_id`);

CREATE TABLE IF NOT EXISTS `stock_disponible_bajos` (
  `clave` varchar(20) NOT NULL,
  `n` int(11) NOT NULL DEFAULT 0,
  PRIMARY KEY (`clave`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- How many are at 5 or less.
DROP TRIGGER IF EXISTS trg_stock_disponible_bajos_alta;
CREATE TRIGGER trg_stock_disponible_bajos_alta AFTER INSERT ON stock_disponible WHEN NEW.disponible <= 5 BEGIN UPDATE stock_disponible_bajos SET n = n + 1 WHERE clave = 'bajos'; END;
DROP TRIGGER IF EXISTS trg_stock_disponible_bajos_baja;
CREATE TRIGGER trg_stock_disponible_bajos_baja AFTER DELETE ON stock_disponible WHEN OLD.disponible <= 5 BEGIN UPDATE stock_disponible_bajos SET n = n - 1 WHERE clave = 'bajos'; END;
DROP TRIGGER IF EXISTS trg_stock_disponible_bajos_cambio;
CREATE TRIGGER trg_stock_disponible_bajos_cambio AFTER UPDATE OF disponible ON stock_disponible WHEN (NEW.disponible <= 5) <> (OLD.disponible <= 5) BEGIN UPDATE stock_disponible_bajos SET n = n + (NEW.disponible <= 5) - (OLD.disponible <= 5) WHERE clave = 'bajos'; END;

-- A product's row comes and goes with the product and is worked out again
-- when its type changes. Nothing for a service, reservations taken off
-- goods for sale only while the company reserves, never below 0.
DROP TRIGGER IF EXISTS trg_stock_disponible_producto_alta;
CREATE TRIGGER trg_stock_disponible_producto_alta AFTER INSERT ON product_information BEGIN DELETE FROM stock_disponible WHERE product_id = NEW.id; INSERT INTO stock_disponible (product_id, tipo, en_mano, reservado, disponible) SELECT NEW.id, v.t, v.e, v.r, CASE WHEN v.t = 'servicio' THEN 0 WHEN v.t = 'venta' AND COALESCE((SELECT IFNULL(enable_reservation, 0) FROM inventory_flow_config WHERE tenant_id = 'default' LIMIT 1), 0) = 1 THEN CASE WHEN v.e - v.r < 0 THEN 0 ELSE v.e - v.r END WHEN v.e < 0 THEN 0 ELSE v.e END FROM (SELECT CASE WHEN lower(trim(COALESCE(NEW.item_type, ''), ' ' || char(9, 10, 11, 12, 13))) IN ('servicio', 'service', 'gasto') THEN 'servicio' WHEN lower(trim(COALESCE(NEW.item_type, ''), ' ' || char(9, 10, 11, 12, 13))) IN ('consumo', 'interno', 'supply', 'suministro', 'suministros', 'autoconsumo', 'uso interno') THEN 'consumo' ELSE 'venta' END AS t, (SELECT COALESCE(SUM(h.quantity + h.compensation), 0) FROM stock_on_hand h WHERE h.product_id = NEW.id) AS e, (SELECT CASE WHEN s < 0 THEN 0 ELSE s END FROM (SELECT COALESCE(SUM(r.quantity), 0) AS s FROM stock_reservation r WHERE r.product_id = CAST(NEW.id AS CHAR) AND r.status = 'pending')) AS r) AS v; END;
DROP TRIGGER IF EXISTS trg_stock_disponible_producto_baja;
CREATE TRIGGER trg_stock_disponible_producto_baja AFTER DELETE ON product_information BEGIN DELETE FROM stock_disponible WHERE product_id = OLD.id; END;
DROP TRIGGER IF EXISTS trg_stock_disponible_producto_cambio;
CREATE TRIGGER trg_stock_disponible_producto_cambio AFTER UPDATE OF id, item_type ON product_information BEGIN DELETE FROM stock_disponible WHERE product_id = OLD.id; DELETE FROM stock_disponible WHERE product_id = NEW.id; INSERT INTO stock_disponible (product_id, tipo, en_mano, reservado, disponible) SELECT NEW.id, v.t, v.e, v.r, CASE WHEN v.t = 'servicio' THEN 0 WHEN v.t = 'venta' AND COALESCE((SELECT IFNULL(enable_reservation, 0) FROM inventory_flow_config WHERE tenant_id = 'default' LIMIT 1), 0) = 1 THEN CASE WHEN v.e - v.r < 0 THEN 0 ELSE v.e - v.r END WHEN v.e < 0 THEN 0 ELSE v.e END FROM (SELECT CASE WHEN lower(trim(COALESCE(NEW.item_type, ''), ' ' || char(9, 10, 11, 12, 13))) IN ('servicio', 'service', 'gasto') THEN 'servicio' WHEN lower(trim(COALESCE(NEW.item_type, ''), ' ' || char(9, 10, 11, 12, 13))) IN ('consumo', 'interno', 'supply', 'suministro', 'suministros', 'autoconsumo', 'uso interno') THEN 'consumo' ELSE 'venta' END AS t, (SELECT COALESCE(SUM(h.quantity + h.compensation), 0) FROM stock_on_hand h WHERE h.product_id = NEW.id) AS e, (SELECT CASE WHEN s < 0 THEN 0 ELSE s END FROM (SELECT COALESCE(SUM(r.quantity), 0) AS s FROM stock_reservation r WHERE r.product_id = CAST(NEW.id AS CHAR) AND r.status = 'pending')) AS r) AS v; END;

-- Stock rows and reservations: the figure they make, then the available stock.
DROP TRIGGER IF EXISTS trg_stock_disponible_mano_alta;
CREATE TRIGGER trg_stock_disponible_mano_alta AFTER INSERT ON stock_on_hand BEGIN UPDATE stock_disponible SET en_mano = (SELECT COALESCE(SUM(h.quantity + h.compensation), 0) FROM stock_on_hand h WHERE h.product_id = NEW.product_id) WHERE product_id = NEW.product_id; UPDATE stock_disponible SET disponible = CASE WHEN tipo = 'servicio' THEN 0 WHEN tipo = 'venta' AND COALESCE((SELECT IFNULL(enable_reservation, 0) FROM inventory_flow_config WHERE tenant_id = 'default' LIMIT 1), 0) = 1 THEN CASE WHEN en_mano - reservado < 0 THEN 0 ELSE en_mano - reservado END WHEN en_mano < 0 THEN 0 ELSE en_mano END WHERE product_id = NEW.product_id; END;
DROP TRIGGER IF EXISTS trg_stock_disponible_mano_baja;
CREATE TRIGGER trg_stock_disponible_mano_baja AFTER DELETE ON stock_on_hand BEGIN UPDATE stock_disponible SET en_mano = (SELECT COALESCE(SUM(h.quantity + h.compensation), 0) FROM stock_on_hand h WHERE h.product_id = OLD.product_id) WHERE product_id = OLD.product_id; UPDATE stock_disponible SET disponible = CASE WHEN tipo = 'servicio' THEN 0 WHEN tipo = 'venta' AND COALESCE((SELECT IFNULL(enable_reservation, 0) FROM inventory_flow_config WHERE tenant_id = 'default' LIMIT 1), 0) = 1 THEN CASE WHEN en_mano - reservado < 0 THEN 0 ELSE en_mano - reservado END WHEN en_mano < 0 THEN 0 ELSE en_mano END WHERE product_id = OLD.product_id; END;
DROP TRIGGER IF EXISTS trg_stock_disponible_mano_cambio;
CREATE TRIGGER trg_stock_disponible_mano_cambio AFTER UPDATE ON stock_on_hand BEGIN UPDATE stock_disponible SET en_mano = (SELECT COALESCE(SUM(h.quantity + h.compensation), 0) FROM stock_on_hand h WHERE h.product_id = NEW.product_id) WHERE product_id = NEW.product_id; UPDATE stock_disponible SET disponible = CASE WHEN tipo = 'servicio' THEN 0 WHEN tipo = 'venta' AND COALESCE((SELECT IFNULL(enable_reservation, 0) FROM inventory_flow_config WHERE tenant_id = 'default' LIMIT 1), 0) = 1 THEN CASE WHEN en_mano - reservado < 0 THEN 0 ELSE en_mano - reservado END WHEN en_mano < 0 THEN 0 ELSE en_mano END WHERE product_id = NEW.product_id; END;
DROP TRIGGER IF EXISTS trg_stock_disponible_mano_traslado;
CREATE TRIGGER trg_stock_disponible_mano_traslado AFTER UPDATE OF product_id ON stock_on_hand WHEN OLD.product_id IS NOT NEW.product_id BEGIN UPDATE stock_disponible SET en_mano = (SELECT COALESCE(SUM(h.quantity + h.compensation), 0) FROM stock_on_hand h WHERE h.product_id = OLD.product_id) WHERE product_id = OLD.product_id; UPDATE stock_disponible SET disponible = CASE WHEN tipo = 'servicio' THEN 0 WHEN tipo = 'venta' AND COALESCE((SELECT IFNULL(enable_reservation, 0) FROM inventory_flow_config WHERE tenant_id = 'default' LIMIT 1), 0) = 1 THEN CASE WHEN en_mano - reservado < 0 THEN 0 ELSE en_mano - reservado END WHEN en_mano < 0 THEN 0 ELSE en_mano END WHERE product_id = OLD.product_id; END;
DROP TRIGGER IF EXISTS trg_stock_disponible_reserva_alta;
CREATE TRIGGER trg_stock_disponible_reserva_alta AFTER INSERT ON stock_reservation BEGIN UPDATE stock_disponible SET reservado = (SELECT CASE WHEN s < 0 THEN 0 ELSE s END FROM (SELECT COALESCE(SUM(r.quantity), 0) AS s FROM stock_reservation r WHERE r.product_id = CAST(CAST(NEW.product_id AS INTEGER) AS CHAR) AND r.status = 'pending')) WHERE product_id = CAST(NEW.product_id AS INTEGER); UPDATE stock_disponible SET disponible = CASE WHEN tipo = 'servicio' THEN 0 WHEN tipo = 'venta' AND COALESCE((SELECT IFNULL(enable_reservation, 0) FROM inventory_flow_config WHERE tenant_id = 'default' LIMIT 1), 0) = 1 THEN CASE WHEN en_mano - reservado < 0 THEN 0 ELSE en_mano - reservado END WHEN en_mano < 0 THEN 0 ELSE en_mano END WHERE product_id = CAST(NEW.product_id AS INTEGER); END;
DROP TRIGGER IF EXISTS trg_stock_disponible_reserva_baja;
CREATE TRIGGER trg_stock_disponible_reserva_baja AFTER DELETE ON stock_reservation BEGIN UPDATE stock_disponible SET reservado = (SELECT CASE WHEN s < 0 THEN 0 ELSE s END FROM (SELECT COALESCE(SUM(r.quantity), 0) AS s FROM stock_reservation r WHERE r.product_id = CAST(CAST(OLD.product_id AS INTEGER) AS CHAR) AND r.status = 'pending')) WHERE product_id = CAST(OLD.product_id AS INTEGER); UPDATE stock_disponible SET disponible = CASE WHEN tipo = 'servicio' THEN 0 WHEN tipo = 'venta' AND COALESCE((SELECT IFNULL(enable_reservation, 0) FROM inventory_flow_config WHERE tenant_id = 'default' LIMIT 1), 0) = 1 THEN CASE WHEN en_mano - reservado < 0 THEN 0 ELSE en_mano - reservado END WHEN en_mano < 0 THEN 0 ELSE en_mano END WHERE product_id = CAST(OLD.product_id AS INTEGER); END;
DROP TRIGGER IF EXISTS trg_stock_disponible_reserva_cambio;
CREATE TRIGGER trg_stock_disponible_reserva_cambio AFTER UPDATE ON stock_reservation BEGIN UPDATE stock_disponible SET reservado = (SELECT CASE WHEN s < 0 THEN 0 ELSE s END FROM (SELECT COALESCE(SUM(r.quantity), 0) AS s FROM stock_reservation r WHERE r.product_id = CAST(CAST(NEW.product_id AS INTEGER) AS CHAR) AND r.status = 'pending')) WHERE product_id = CAST(NEW.product_id AS INTEGER); UPDATE stock_disponible SET disponible = CASE WHEN tipo = 'servicio' THEN 0 WHEN tipo = 'venta' AND COALESCE((SELECT IFNULL(enable_reservation, 0) FROM inventory_flow_config WHERE tenant_id = 'default' LIMIT 1), 0) = 1 THEN CASE WHEN en_mano - reservado < 0 THEN 0 ELSE en_mano - reservado END WHEN en_mano < 0 THEN 0 ELSE en_mano END WHERE product_id = CAST(NEW.product_id AS INTEGER); END;
DROP TRIGGER IF EXISTS trg_stock_disponible_reserva_traslado;
CREATE TRIGGER trg_stock_disponible_reserva_traslado AFTER UPDATE OF product_id ON stock_reservation WHEN OLD.product_id IS NOT NEW.product_id BEGIN UPDATE stock_disponible SET reservado = (SELECT CASE WHEN s < 0 THEN 0 ELSE s END FROM (SELECT COALESCE(SUM(r.quantity), 0) AS s FROM stock_reservation r WHERE r.product_id = CAST(CAST(OLD.product_id AS INTEGER) AS CHAR) AND r.status = 'pending')) WHERE product_id = CAST(OLD.product_id AS INTEGER); UPDATE stock_disponible SET disponible = CASE WHEN tipo = 'servicio' THEN 0 WHEN tipo = 'venta' AND COALESCE((SELECT IFNULL(enable_reservation, 0) FROM inventory_flow_config WHERE tenant_id = 'default' LIMIT 1), 0) = 1 THEN CASE WHEN en_mano - reservado < 0 THEN 0 ELSE en_mano - reservado END WHEN en_mano < 0 THEN 0 ELSE en_mano END WHERE product_id = CAST(OLD.product_id AS INTEGER); END;

-- The reservation setting turned on or off: every product's available stock again.
DROP TRIGGER IF EXISTS trg_stock_disponible_ajuste_alta;
CREATE TRIGGER trg_stock_disponible_ajuste_alta AFTER INSERT ON inventory_flow_config BEGIN UPDATE stock_disponible SET disponible = CASE WHEN tipo = 'servicio' THEN 0 WHEN tipo = 'venta' AND COALESCE((SELECT IFNULL(enable_reservation, 0) FROM inventory_flow_config WHERE tenant_id = 'default' LIMIT 1), 0) = 1 THEN CASE WHEN en_mano - reservado < 0 THEN 0 ELSE en_mano - reservado END WHEN en_mano < 0 THEN 0 ELSE en_mano END; END;
DROP TRIGGER IF EXISTS trg_stock_disponible_ajuste_cambio;
CREATE TRIGGER trg_stock_disponible_ajuste_cambio AFTER UPDATE ON inventory_flow_config BEGIN UPDATE stock_disponible SET disponible = CASE WHEN tipo = 'servicio' THEN 0 WHEN tipo = 'venta' AND COALESCE((SELECT IFNULL(enable_reservation, 0) FROM inventory_flow_config WHERE tenant_id = 'default' LIMIT 1), 0) = 1 THEN CASE WHEN en_mano - reservado < 0 THEN 0 ELSE en_mano - reservado END WHEN en_mano < 0 THEN 0 ELSE en_mano END; END;
DROP TRIGGER IF EXISTS trg_stock_disponible_ajuste_baja;
CREATE TRIGGER trg_stock_disponible_ajuste_baja AFTER DELETE ON inventory_flow_config BEGIN UPDATE stock_disponible SET disponible = CASE WHEN tipo = 'servicio' THEN 0 WHEN tipo = 'venta' AND COALESCE((SELECT IFNULL(enable_reservation, 0) FROM inventory_flow_config WHERE tenant_id = 'default' LIMIT 1), 0) = 1 THEN CASE WHEN en_mano - reservado < 0 THEN 0 ELSE en_mano - reservado END WHEN en_mano < 0 THEN 0 ELSE en_mano END; END;

-- Rebuilt from the rows whenever this file is applied (the counting
-- trigger counts the rows as they go in).
DELETE FROM `stock_disponible`;
DELETE FROM `stock_disponible_bajos`;
INSERT INTO `stock_disponible_bajos` (`clave`, `n`) VALUES ('bajos', 0);
INSERT INTO stock_disponible (product_id, tipo, en_mano, reservado, disponible) SELECT v.id, v.t, v.e, v.r, CASE WHEN v.t = 'servicio' THEN 0 WHEN v.t = 'venta' AND COALESCE((SELECT IFNULL(enable_reservation, 0) FROM inventory_flow_config WHERE tenant_id = 'default' LIMIT 1), 0) = 1 THEN CASE WHEN v.e - v.r < 0 THEN 0 ELSE v.e - v.r END WHEN v.e < 0 THEN 0 ELSE v.e END FROM (SELECT p.id AS id, CASE WHEN lower(trim(COALESCE(p.item_type, ''), ' ' || char(9, 10, 11, 12, 13))) IN ('servicio', 'service', 'gasto') THEN 'servicio' WHEN lower(trim(COALESCE(p.item_type, ''), ' ' || char(9, 10, 11, 12, 13))) IN ('consumo', 'interno', 'supply', 'suministro', 'suministros', 'autoconsumo', 'uso interno') THEN 'consumo' ELSE 'venta' END AS t, (SELECT COALESCE(SUM(h.quantity + h.compensation), 0) FROM stock_on_hand h WHERE h.product_id = p.id) AS e, (SELECT CASE WHEN s < 0 THEN 0 ELSE s END FROM (SELECT COALESCE(SUM(r.quantity), 0) AS s FROM stock_reservation r WHERE r.product_id = CAST(p.id AS CHAR) AND r.status = 'pending')) AS r FROM product_information p) AS v;
