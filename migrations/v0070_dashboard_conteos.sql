-- The number of rows of the tables the home page counts and the big lists
-- page through, kept beside the rows by triggers in the same transaction as
-- the rows themselves, whoever writes them. `cambios` moves with every
-- insert and delete, so a reader that kept something about a table (a
-- filter's count, where a page begins) knows when it no longer holds.
ALTER TABLE `dashboard_conteo` ADD COLUMN IF NOT EXISTS `cambios` int(11) NOT NULL DEFAULT 0;

DROP TRIGGER IF EXISTS trg_dashboard_factura_alta;
CREATE TRIGGER trg_dashboard_factura_alta AFTER INSERT ON invoice BEGIN UPDATE dashboard_conteo SET n = n + 1, cambios = cambios + 1 WHERE tabla = 'invoice'; END;
DROP TRIGGER IF EXISTS trg_dashboard_factura_baja;
CREATE TRIGGER trg_dashboard_factura_baja AFTER DELETE ON invoice BEGIN UPDATE dashboard_conteo SET n = n - 1, cambios = cambios + 1 WHERE tabla = 'invoice'; END;
DROP TRIGGER IF EXISTS trg_dashboard_cliente_alta;
CREATE TRIGGER trg_dashboard_cliente_alta AFTER INSERT ON customer_information BEGIN UPDATE dashboard_conteo SET n = n + 1, cambios = cambios + 1 WHERE tabla = 'customer_information'; END;
DROP TRIGGER IF EXISTS trg_dashboard_cliente_baja;
CREATE TRIGGER trg_dashboard_cliente_baja AFTER DELETE ON customer_information BEGIN UPDATE dashboard_conteo SET n = n - 1, cambios = cambios + 1 WHERE tabla = 'customer_information'; END;
DROP TRIGGER IF EXISTS trg_dashboard_producto_alta;
CREATE TRIGGER trg_dashboard_producto_alta AFTER INSERT ON product_information BEGIN UPDATE dashboard_conteo SET n = n + 1, cambios = cambios + 1 WHERE tabla = 'product_information'; END;
DROP TRIGGER IF EXISTS trg_dashboard_producto_baja;
CREATE TRIGGER trg_dashboard_producto_baja AFTER DELETE ON product_information BEGIN UPDATE dashboard_conteo SET n = n - 1, cambios = cambios + 1 WHERE tabla = 'product_information'; END;
DROP TRIGGER IF EXISTS trg_dashboard_proveedor_alta;
CREATE TRIGGER trg_dashboard_proveedor_alta AFTER INSERT ON supplier_information BEGIN UPDATE dashboard_conteo SET n = n + 1, cambios = cambios + 1 WHERE tabla = 'supplier_information'; END;
DROP TRIGGER IF EXISTS trg_dashboard_proveedor_baja;
CREATE TRIGGER trg_dashboard_proveedor_baja AFTER DELETE ON supplier_information BEGIN UPDATE dashboard_conteo SET n = n - 1, cambios = cambios + 1 WHERE tabla = 'supplier_information'; END;
DROP TRIGGER IF EXISTS trg_dashboard_compra_alta;
CREATE TRIGGER trg_dashboard_compra_alta AFTER INSERT ON product_purchase BEGIN UPDATE dashboard_conteo SET n = n + 1, cambios = cambios + 1 WHERE tabla = 'product_purchase'; END;
DROP TRIGGER IF EXISTS trg_dashboard_compra_baja;
CREATE TRIGGER trg_dashboard_compra_baja AFTER DELETE ON product_purchase BEGIN UPDATE dashboard_conteo SET n = n - 1, cambios = cambios + 1 WHERE tabla = 'product_purchase'; END;
DROP TRIGGER IF EXISTS trg_dashboard_cobro_alta;
CREATE TRIGGER trg_dashboard_cobro_alta AFTER INSERT ON debt_collection BEGIN UPDATE dashboard_conteo SET n = n + 1, cambios = cambios + 1 WHERE tabla = 'debt_collection'; END;
DROP TRIGGER IF EXISTS trg_dashboard_cobro_baja;
CREATE TRIGGER trg_dashboard_cobro_baja AFTER DELETE ON debt_collection BEGIN UPDATE dashboard_conteo SET n = n - 1, cambios = cambios + 1 WHERE tabla = 'debt_collection'; END;

-- Rebuilt from the rows whenever this file is applied.
DELETE FROM `dashboard_conteo`;
INSERT INTO `dashboard_conteo` (`tabla`, `n`, `cambios`) SELECT 'invoice', COUNT(*), 0 FROM `invoice`;
INSERT INTO `dashboard_conteo` (`tabla`, `n`, `cambios`) SELECT 'customer_information', COUNT(*), 0 FROM `customer_information`;
INSERT INTO `dashboard_conteo` (`tabla`, `n`, `cambios`) SELECT 'product_information', COUNT(*), 0 FROM `product_information`;
INSERT INTO `dashboard_conteo` (`tabla`, `n`, `cambios`) SELECT 'supplier_information', COUNT(*), 0 FROM `supplier_information`;
INSERT INTO `dashboard_conteo` (`tabla`, `n`, `cambios`) SELECT 'product_purchase', COUNT(*), 0 FROM `product_purchase`;
INSERT INTO `dashboard_conteo` (`tabla`, `n`, `cambios`) SELECT 'debt_collection', COUNT(*), 0 FROM `debt_collection`;
