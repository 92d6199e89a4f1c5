-- The settings stamp: a random number replaced by every insert, update or
-- delete of the settings that every posting reads (fiscal parameters,
-- payment methods, the VAT mode, the ledger's posting accounts), whichever
-- connection makes the change. The server keeps those settings in memory and
-- reads them again when the stamp it finds in the posting's own transaction
-- is not the one it read them under. Random rather than a counter: a change
-- that is rolled back never lends its number to a later, different change,
-- and two companies never share a stamp by chance.
CREATE TABLE IF NOT EXISTS `ajustes_sello` (
  `id` int(11) NOT NULL,
  `sello` bigint(20) NOT NULL,
  PRIMARY KEY (`id`)
);
INSERT INTO `ajustes_sello` (`id`, `sello`) SELECT 1, random() WHERE NOT EXISTS (SELECT 1 FROM `ajustes_sello` WHERE `id` = 1);

DROP TRIGGER IF EXISTS trg_ajustes_sello_fiscal_setting_alta;
CREATE TRIGGER trg_ajustes_sello_fiscal_setting_alta AFTER INSERT ON fiscal_setting BEGIN UPDATE ajustes_sello SET sello = random() WHERE id = 1; END;

DROP TRIGGER IF EXISTS trg_ajustes_sello_fiscal_setting_cambio;
CREATE TRIGGER trg_ajustes_sello_fiscal_setting_cambio AFTER UPDATE ON fiscal_setting BEGIN UPDATE ajustes_sello SET sello = random() WHERE id = 1; END;

DROP TRIGGER IF EXISTS trg_ajustes_sello_fiscal_setting_baja;
CREATE TRIGGER trg_ajustes_sello_fiscal_setting_baja AFTER DELETE ON fiscal_setting BEGIN UPDATE ajustes_sello SET sello = random() WHERE id = 1; END;

DROP TRIGGER IF EXISTS trg_ajustes_sello_payment_method_alta;
CREATE TRIGGER trg_ajustes_sello_payment_method_alta AFTER INSERT ON payment_method BEGIN UPDATE ajustes_sello SET sello = random() WHERE id = 1; END;

DROP TRIGGER IF EXISTS trg_ajustes_sello_payment_method_cambio;
CREATE TRIGGER trg_ajustes_sello_payment_method_cambio AFTER UPDATE ON payment_method BEGIN UPDATE ajustes_sello SET sello = random() WHERE id = 1; END;

DROP TRIGGER IF EXISTS trg_ajustes_sello_payment_method_baja;
CREATE TRIGGER trg_ajustes_sello_payment_method_baja AFTER DELETE ON payment_method BEGIN UPDATE ajustes_sello SET sello = random() WHERE id = 1; END;

DROP TRIGGER IF EXISTS trg_ajustes_sello_vat_tax_setting_alta;
CREATE TRIGGER trg_ajustes_sello_vat_tax_setting_alta AFTER INSERT ON vat_tax_setting BEGIN UPDATE ajustes_sello SET sello = random() WHERE id = 1; END;

DROP TRIGGER IF EXISTS trg_ajustes_sello_vat_tax_setting_cambio;
CREATE TRIGGER trg_ajustes_sello_vat_tax_setting_cambio AFTER UPDATE ON vat_tax_setting BEGIN UPDATE ajustes_sello SET sello = random() WHERE id = 1; END;

DROP TRIGGER IF EXISTS trg_ajustes_sello_vat_tax_setting_baja;
CREATE TRIGGER trg_ajustes_sello_vat_tax_setting_baja AFTER DELETE ON vat_tax_setting BEGIN UPDATE ajustes_sello SET sello = random() WHERE id = 1; END;

DROP TRIGGER IF EXISTS trg_ajustes_sello_acc_predefine_account_alta;
CREATE TRIGGER trg_ajustes_sello_acc_predefine_account_alta AFTER INSERT ON acc_predefine_account BEGIN UPDATE ajustes_sello SET sello = random() WHERE id = 1; END;

DROP TRIGGER IF EXISTS trg_ajustes_sello_acc_predefine_account_cambio;
CREATE TRIGGER trg_ajustes_sello_acc_predefine_account_cambio AFTER UPDATE ON acc_predefine_account BEGIN UPDATE ajustes_sello SET sello = random() WHERE id = 1; END;

DROP TRIGGER IF EXISTS trg_ajustes_sello_acc_predefine_account_baja;
CREATE TRIGGER trg_ajustes_sello_acc_predefine_account_baja AFTER DELETE ON acc_predefine_account BEGIN UPDATE ajustes_sello SET sello = random() WHERE id = 1; END;
