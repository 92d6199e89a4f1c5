-- The home page and the fixed reports.
--
-- daily_closing: one row per saved cash-box close; several closings of one
-- day may exist, the newest (highest closing_id) is the one that counts.
CREATE TABLE IF NOT EXISTS `daily_closing` (
  `closing_id` int(11) NOT NULL AUTO_INCREMENT,
  `last_day_closing` float NOT NULL,
  `cash_in` float NOT NULL,
  `cash_out` float NOT NULL,
  `date` varchar(250) NOT NULL,
  `amount` float NOT NULL,
  `adjustment` float DEFAULT NULL,
  `status` int(2) NOT NULL,
  PRIMARY KEY (`closing_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE INDEX IF NOT EXISTS `idx_daily_closing_fecha` ON `daily_closing` (`date`);

-- The reports of a day or a range read purchases and collections by date,
-- and the exposure reads only the purchases still owing (the ledger already
-- indexes its lines by account and date for the daily closing).
CREATE INDEX IF NOT EXISTS `idx_product_purchase_fecha` ON `product_purchase` (`purchase_date`);
CREATE INDEX IF NOT EXISTS `idx_product_purchase_por_pagar` ON `product_purchase` (`status`) WHERE `due_amount` > 0;
CREATE INDEX IF NOT EXISTS `idx_debt_collection_fecha` ON `debt_collection` (`collection_date`);

-- Running sums of the home page, kept by triggers in the same transaction as
-- the documents they sum, so opening the page never walks the whole history:
--   dashboard_mes: per kind ('venta': issued invoices' total_amount;
--     'compra': every purchase's grand_total_amount) and month key (the first
--     seven characters of the document date, whatever they are: the reader
--     keeps only real year-month keys);
--   dashboard_producto: per product code, the quantity and line total of
--     every invoice line (drafts too);
--   dashboard_conteo: the number of invoice rows, drafts included.
CREATE TABLE IF NOT EXISTS `dashboard_mes` (
  `clase` varchar(10) NOT NULL,
  `mes` varchar(7) NOT NULL,
  `total` double NOT NULL DEFAULT 0,
  PRIMARY KEY (`clase`, `mes`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE IF NOT EXISTS `dashboard_producto` (
  `product_id` varchar(30) NOT NULL,
  `qty` double NOT NULL DEFAULT 0,
  `total` double NOT NULL DEFAULT 0,
  PRIMARY KEY (`product_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE IF NOT EXISTS `dashboard_conteo` (
  `tabla` varchar(30) NOT NULL,
  `n` int(11) NOT NULL DEFAULT 0,
  PRIMARY KEY (`tabla`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

DROP TRIGGER IF EXISTS trg_dashboard_factura_alta;
CREATE TRIGGER trg_dashboard_factura_alta AFTER INSERT ON invoice BEGIN UPDATE dashboard_conteo SET n = n + 1 WHERE tabla = 'invoice'; INSERT INTO dashboard_mes (clase, mes, total) SELECT 'venta', substr(COALESCE(NEW.date, ''), 1, 7), 0 WHERE NEW.is_draft = 'no' AND NOT EXISTS (SELECT 1 FROM dashboard_mes WHERE clase = 'venta' AND mes = substr(COALESCE(NEW.date, ''), 1, 7)); UPDATE dashboard_mes SET total = total + COALESCE(NEW.total_amount, 0) WHERE NEW.is_draft = 'no' AND clase = 'venta' AND mes = substr(COALESCE(NEW.date, ''), 1, 7); END;
DROP TRIGGER IF EXISTS trg_dashboard_factura_baja;
CREATE TRIGGER trg_dashboard_factura_baja AFTER DELETE ON invoice BEGIN UPDATE dashboard_conteo SET n = n - 1 WHERE tabla = 'invoice'; UPDATE dashboard_mes SET total = total - COALESCE(OLD.total_amount, 0) WHERE OLD.is_draft = 'no' AND clase = 'venta' AND mes = substr(COALESCE(OLD.date, ''), 1, 7); END;
DROP TRIGGER IF EXISTS trg_dashboard_factura_cambio;
CREATE TRIGGER trg_dashboard_factura_cambio AFTER UPDATE OF date, total_amount, is_draft ON invoice BEGIN UPDATE dashboard_mes SET total = total - COALESCE(OLD.total_amount, 0) WHERE OLD.is_draft = 'no' AND clase = 'venta' AND mes = substr(COALESCE(OLD.date, ''), 1, 7); INSERT INTO dashboard_mes (clase, mes, total) SELECT 'venta', substr(COALESCE(NEW.date, ''), 1, 7), 0 WHERE NEW.is_draft = 'no' AND NOT EXISTS (SELECT 1 FROM dashboard_mes WHERE clase = 'venta' AND mes = substr(COALESCE(NEW.date, ''), 1, 7)); UPDATE dashboard_mes SET total = total + COALESCE(NEW.total_amount, 0) WHERE NEW.is_draft = 'no' AND clase = 'venta' AND mes = substr(COALESCE(NEW.date, ''), 1, 7); END;

DROP TRIGGER IF EXISTS trg_dashboard_compra_alta;
CREATE TRIGGER trg_dashboard_compra_alta AFTER INSERT ON product_purchase BEGIN INSERT INTO dashboard_mes (clase, mes, total) SELECT 'compra', substr(COALESCE(NEW.purchase_date, ''), 1, 7), 0 WHERE NOT EXISTS (SELECT 1 FROM dashboard_mes WHERE clase = 'compra' AND mes = substr(COALESCE(NEW.purchase_date, ''), 1, 7)); UPDATE dashboard_mes SET total = total + COALESCE(NEW.grand_total_amount, 0) WHERE clase = 'compra' AND mes = substr(COALESCE(NEW.purchase_date, ''), 1, 7); END;
DROP TRIGGER IF EXISTS trg_dashboard_compra_baja;
CREATE TRIGGER trg_dashboard_compra_baja AFTER DELETE ON product_purchase BEGIN UPDATE dashboard_mes SET total = total - COALESCE(OLD.grand_total_amount, 0) WHERE clase = 'compra' AND mes = substr(COALESCE(OLD.purchase_date, ''), 1, 7); END;
DROP TRIGGER IF EXISTS trg_dashboard_compra_cambio;
CREATE TRIGGER trg_dashboard_compra_cambio AFTER UPDATE OF purchase_date, grand_total_amount ON product_purchase BEGIN UPDATE dashboard_mes SET total = total - COALESCE(OLD.grand_total_amount, 0) WHERE clase = 'compra' AND mes = substr(COALESCE(OLD.purchase_date, ''), 1, 7); INSERT INTO dashboard_mes (clase, mes, total) SELECT 'compra', substr(COALESCE(NEW.purchase_date, ''), 1, 7), 0 WHERE NOT EXISTS (SELECT 1 FROM dashboard_mes WHERE clase = 'compra' AND mes = substr(COALESCE(NEW.purchase_date, ''), 1, 7)); UPDATE dashboard_mes SET total = total + COALESCE(NEW.grand_total_amount, 0) WHERE clase = 'compra' AND mes = substr(COALESCE(NEW.purchase_date, ''), 1, 7); END;

DROP TRIGGER IF EXISTS trg_dashboard_renglon_alta;
CREATE TRIGGER trg_dashboard_renglon_alta AFTER INSERT ON invoice_details BEGIN INSERT INTO dashboard_producto (product_id, qty, total) SELECT NEW.product_id, 0, 0 WHERE NOT EXISTS (SELECT 1 FROM dashboard_producto WHERE product_id = NEW.product_id); UPDATE dashboard_producto SET qty = qty + COALESCE(NEW.quantity, 0), total = total + COALESCE(NEW.total_price, 0) WHERE product_id = NEW.product_id; END;
DROP TRIGGER IF EXISTS trg_dashboard_renglon_baja;
CREATE TRIGGER trg_dashboard_renglon_baja AFTER DELETE ON invoice_details BEGIN UPDATE dashboard_producto SET qty = qty - COALESCE(OLD.quantity, 0), total = total - COALESCE(OLD.total_price, 0) WHERE product_id = OLD.product_id; END;
DROP TRIGGER IF EXISTS trg_dashboard_renglon_cambio;
CREATE TRIGGER trg_dashboard_renglon_cambio AFTER UPDATE OF product_id, quantity, total_price ON invoice_details BEGIN UPDATE dashboard_producto SET qty = qty - COALESCE(OLD.quantity, 0), total = total - COALESCE(OLD.total_price, 0) WHERE product_id = OLD.product_id; INSERT INTO dashboard_producto (product_id, qty, total) SELECT NEW.product_id, 0, 0 WHERE NOT EXISTS (SELECT 1 FROM dashboard_producto WHERE product_id = NEW.product_id); UPDATE dashboard_producto SET qty = qty + COALESCE(NEW.quantity, 0), total = total + COALESCE(NEW.total_price, 0) WHERE product_id = NEW.product_id; END;

-- Rebuilt from the documents whenever this file is applied, so a database
-- with history starts from the exact sums.
DELETE FROM `dashboard_conteo`;
INSERT INTO `dashboard_conteo` (`tabla`, `n`) SELECT 'invoice', COUNT(*) FROM `invoice`;
DELETE FROM `dashboard_mes`;
INSERT INTO `dashboard_mes` (`clase`, `mes`, `total`) SELECT 'venta', substr(COALESCE(`date`, ''), 1, 7), SUM(COALESCE(`total_amount`, 0)) FROM `invoice` WHERE `is_draft` = 'no' GROUP BY substr(COALESCE(`date`, ''), 1, 7);
INSERT INTO `dashboard_mes` (`clase`, `mes`, `total`) SELECT 'compra', substr(COALESCE(`purchase_date`, ''), 1, 7), SUM(COALESCE(`grand_total_amount`, 0)) FROM `product_purchase` GROUP BY substr(COALESCE(`purchase_date`, ''), 1, 7);
DELETE FROM `dashboard_producto`;
INSERT INTO `dashboard_producto` (`product_id`, `qty`, `total`) SELECT `product_id`, SUM(COALESCE(`quantity`, 0)), SUM(COALESCE(`total_price`, 0)) FROM `invoice_details` GROUP BY `product_id`;
