-- The home page: today's purchases are read by date, and the number of
-- invoices (drafts included) is kept by triggers in the same transaction as
-- the invoice rows, so opening the page never counts the whole history.
CREATE INDEX IF NOT EXISTS `idx_product_purchase_fecha` ON `product_purchase` (`purchase_date`);

CREATE TABLE IF NOT EXISTS `dashboard_conteo` (
  `tabla` varchar(30) NOT NULL,
  `n` int(11) NOT NULL DEFAULT 0,
  PRIMARY KEY (`tabla`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

DROP TRIGGER IF EXISTS trg_dashboard_factura_alta;
CREATE TRIGGER trg_dashboard_factura_alta AFTER INSERT ON invoice BEGIN UPDATE dashboard_conteo SET n = n + 1 WHERE tabla = 'invoice'; END;
DROP TRIGGER IF EXISTS trg_dashboard_factura_baja;
CREATE TRIGGER trg_dashboard_factura_baja AFTER DELETE ON invoice BEGIN UPDATE dashboard_conteo SET n = n - 1 WHERE tabla = 'invoice'; END;

-- Rebuilt from the rows whenever this file is applied.
DELETE FROM `dashboard_conteo`;
INSERT INTO `dashboard_conteo` (`tabla`, `n`) SELECT 'invoice', COUNT(*) FROM `invoice`;
