-- What the receivables page sums per customer (number of invoices, what was
-- invoiced, collected and is still due), kept beside the invoices by
-- triggers in the same transaction as the rows, whoever writes them, so the
-- page costs its customers and not its whole history. Each invoice counts
-- in cents, as it is stored, so the sums are exact whatever the order of
-- the writes. The table is a cache of the invoices and is rebuilt whenever
-- this file is applied.
CREATE TABLE IF NOT EXISTS `cartera_saldo_cliente` (
  `customer_id` int(11) NOT NULL,
  `facturas` int(11) NOT NULL DEFAULT 0,
  `facturado_cent` bigint(20) NOT NULL DEFAULT 0,
  `cobrado_cent` bigint(20) NOT NULL DEFAULT 0,
  `debe_cent` bigint(20) NOT NULL DEFAULT 0,
  PRIMARY KEY (`customer_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

DROP TRIGGER IF EXISTS trg_cartera_saldo_alta;
CREATE TRIGGER trg_cartera_saldo_alta AFTER INSERT ON invoice WHEN NEW.customer_id IS NOT NULL BEGIN INSERT INTO cartera_saldo_cliente (customer_id) SELECT NEW.customer_id WHERE NOT EXISTS (SELECT 1 FROM cartera_saldo_cliente WHERE customer_id = NEW.customer_id); UPDATE cartera_saldo_cliente SET facturas = facturas + 1, facturado_cent = facturado_cent + COALESCE(CAST(ROUND(NEW.total_amount * 100) AS INTEGER), 0), cobrado_cent = cobrado_cent + COALESCE(CAST(ROUND(NEW.paid_amount * 100) AS INTEGER), 0), debe_cent = debe_cent + COALESCE(CAST(ROUND(NEW.due_amount * 100) AS INTEGER), 0) WHERE customer_id = NEW.customer_id; END;
DROP TRIGGER IF EXISTS trg_cartera_saldo_baja;
CREATE TRIGGER trg_cartera_saldo_baja AFTER DELETE ON invoice WHEN OLD.customer_id IS NOT NULL BEGIN UPDATE cartera_saldo_cliente SET facturas = facturas - 1, facturado_cent = facturado_cent - COALESCE(CAST(ROUND(OLD.total_amount * 100) AS INTEGER), 0), cobrado_cent = cobrado_cent - COALESCE(CAST(ROUND(OLD.paid_amount * 100) AS INTEGER), 0), debe_cent = debe_cent - COALESCE(CAST(ROUND(OLD.due_amount * 100) AS INTEGER), 0) WHERE customer_id = OLD.customer_id; END;
DROP TRIGGER IF EXISTS trg_cartera_saldo_cambio;
CREATE TRIGGER trg_cartera_saldo_cambio AFTER UPDATE OF customer_id, total_amount, paid_amount, due_amount ON invoice BEGIN UPDATE cartera_saldo_cliente SET facturas = facturas - 1, facturado_cent = facturado_cent - COALESCE(CAST(ROUND(OLD.total_amount * 100) AS INTEGER), 0), cobrado_cent = cobrado_cent - COALESCE(CAST(ROUND(OLD.paid_amount * 100) AS INTEGER), 0), debe_cent = debe_cent - COALESCE(CAST(ROUND(OLD.due_amount * 100) AS INTEGER), 0) WHERE customer_id = OLD.customer_id; INSERT INTO cartera_saldo_cliente (customer_id) SELECT NEW.customer_id WHERE NEW.customer_id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM cartera_saldo_cliente WHERE customer_id = NEW.customer_id); UPDATE cartera_saldo_cliente SET facturas = facturas + 1, facturado_cent = facturado_cent + COALESCE(CAST(ROUND(NEW.total_amount * 100) AS INTEGER), 0), cobrado_cent = cobrado_cent + COALESCE(CAST(ROUND(NEW.paid_amount * 100) AS INTEGER), 0), debe_cent = debe_cent + COALESCE(CAST(ROUND(NEW.due_amount * 100) AS INTEGER), 0) WHERE customer_id = NEW.customer_id; END;

-- Rebuilt from the invoices whenever this file is applied.
DELETE FROM `cartera_saldo_cliente`;
INSERT INTO `cartera_saldo_cliente` (`customer_id`, `facturas`, `facturado_cent`, `cobrado_cent`, `debe_cent`) SELECT `customer_id`, COUNT(*), COALESCE(SUM(CAST(ROUND(`total_amount` * 100) AS INTEGER)), 0), COALESCE(SUM(CAST(ROUND(`paid_amount` * 100) AS INTEGER)), 0), COALESCE(SUM(CAST(ROUND(`due_amount` * 100) AS INTEGER)), 0) FROM `invoice` WHERE `customer_id` IS NOT NULL GROUP BY `customer_id`;
