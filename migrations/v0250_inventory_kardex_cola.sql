-- Where one product's valuation stands after every posted movement it has:
-- the running quantity and value (doubles stored as REAL, which read back
-- bit for bit), the date of its last movement in the book's order and
-- whether that date holds a row other than an entry (an entry dated that
-- day is then valued before it, so it is not the last). A save that
-- values a product and then writes its movement at the end of the book
-- leaves the figures after it, so the next save reads one row instead of
-- the day's movements.
--
-- A cache: any movement of the product inserted, changed or deleted, from
-- the server or from anywhere else, deletes its row, and only the code
-- that knows the exact figures after that movement writes it again.
-- Deleting any row, or all of them, loses nothing.
CREATE TABLE IF NOT EXISTS `kardex_cola` (
  `product_id` int(11) NOT NULL,
  `fecha` varchar(32) NOT NULL,
  `con_salida` tinyint(1) NOT NULL,
  `cantidad` double NOT NULL,
  `valor` double NOT NULL,
  PRIMARY KEY (`product_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

DROP TRIGGER IF EXISTS trg_kardex_cola_alta;
CREATE TRIGGER trg_kardex_cola_alta AFTER INSERT ON stock_movement BEGIN DELETE FROM kardex_cola WHERE product_id = NEW.product_id; END;

DROP TRIGGER IF EXISTS trg_kardex_cola_baja;
CREATE TRIGGER trg_kardex_cola_baja AFTER DELETE ON stock_movement BEGIN DELETE FROM kardex_cola WHERE product_id = OLD.product_id; END;

DROP TRIGGER IF EXISTS trg_kardex_cola_cambio;
CREATE TRIGGER trg_kardex_cola_cambio AFTER UPDATE ON stock_movement BEGIN DELETE FROM kardex_cola WHERE product_id = OLD.product_id; DELETE FROM kardex_cola WHERE product_id = NEW.product_id; END;
