-- Where the invoice list's pages begin stays known across new invoices: a
-- new invoice takes the next row id, so it goes before every page of the
-- list (newest first) and moves no row counted from the oldest. `movidas`
-- moves only with what can move those rows: a delete, an insert below the
-- largest id, an id changed. NULL (every other table) means not kept: the
-- lists of those tables go by `cambios` alone.
ALTER TABLE `dashboard_conteo` ADD COLUMN IF NOT EXISTS `movidas` int(11) NULL DEFAULT NULL;

DROP TRIGGER IF EXISTS trg_dashboard_factura_alta;
CREATE TRIGGER trg_dashboard_factura_alta AFTER INSERT ON invoice BEGIN UPDATE dashboard_conteo SET n = n + 1, cambios = cambios + 1, movidas = movidas + (EXISTS (SELECT 1 FROM invoice WHERE id > NEW.id)) WHERE tabla = 'invoice'; END;
DROP TRIGGER IF EXISTS trg_dashboard_factura_baja;
CREATE TRIGGER trg_dashboard_factura_baja AFTER DELETE ON invoice BEGIN UPDATE dashboard_conteo SET n = n - 1, cambios = cambios + 1, movidas = movidas + 1 WHERE tabla = 'invoice'; END;
DROP TRIGGER IF EXISTS trg_dashboard_factura_clave;
CREATE TRIGGER trg_dashboard_factura_clave AFTER UPDATE OF id ON invoice WHEN NEW.id <> OLD.id BEGIN UPDATE dashboard_conteo SET movidas = movidas + 1 WHERE tabla = 'invoice'; END;

UPDATE `dashboard_conteo` SET `movidas` = 0 WHERE `tabla` = 'invoice';
