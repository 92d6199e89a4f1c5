-- Points the kardex's moving-average valuation restarts from, so that a
-- month's book costs the month rather than the product's whole history: for
-- a product (stock_movement.product_id) and the first day of a month
-- (`limite`), the running quantity and value after every posted movement
-- dated before that day, and how many rows of the book they made. The
-- figures are doubles stored as REAL, which read back bit for bit, so a book
-- read from a point is the book read from the first movement.
--
-- A cache, written by the kardex as it reads: a row without figures is a
-- point wanted but not yet computed, and `marca` lets the reading that saw
-- it fill it only if nothing changed meanwhile. Deleting any row, or all of
-- them, loses nothing.
CREATE TABLE IF NOT EXISTS `kardex_punto` (
  `product_id` int(11) NOT NULL,
  `limite` date NOT NULL,
  `marca` bigint NOT NULL,
  `cantidad` double DEFAULT NULL,
  `valor` double DEFAULT NULL,
  `filas` bigint DEFAULT NULL,
  PRIMARY KEY (`product_id`, `limite`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- A point stands for the movements dated before its day: inserting,
-- changing or deleting one of them (from the server or from anywhere else)
-- deletes the product's points after that movement's date. A movement of
-- the current month, as a save writes, finds none to delete: points are
-- only kept up to the first day of the current month.
DROP TRIGGER IF EXISTS trg_kardex_punto_alta;
CREATE TRIGGER trg_kardex_punto_alta AFTER INSERT ON stock_movement BEGIN DELETE FROM kardex_punto WHERE product_id = NEW.product_id AND limite > NEW.date; END;

DROP TRIGGER IF EXISTS trg_kardex_punto_baja;
CREATE TRIGGER trg_kardex_punto_baja AFTER DELETE ON stock_movement BEGIN DELETE FROM kardex_punto WHERE product_id = OLD.product_id AND limite > OLD.date; END;

DROP TRIGGER IF EXISTS trg_kardex_punto_cambio;
CREATE TRIGGER trg_kardex_punto_cambio AFTER UPDATE ON stock_movement BEGIN DELETE FROM kardex_punto WHERE product_id = OLD.product_id AND limite > OLD.date; DELETE FROM kardex_punto WHERE product_id = NEW.product_id AND limite > NEW.date; END;
