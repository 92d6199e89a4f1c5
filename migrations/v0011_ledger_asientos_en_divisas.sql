-- The vouchers that documents in a foreign currency posted before every
-- voucher line carried bolívares: their amounts went to the books in the
-- document's currency as if they were bolívares. They are not rewritten (an
-- approved voucher is history); this list names each one with what an
-- adjusting entry needs: the document, its currency, its rate and the
-- amount posted. Filled once, when this file is applied; the server logs how
-- many there are at every start while the list has rows.
CREATE TABLE IF NOT EXISTS `asiento_en_divisas` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `tipo` varchar(20) NOT NULL,
  `documento` varchar(50) NOT NULL,
  `fecha` varchar(20) DEFAULT NULL,
  `moneda` varchar(5) DEFAULT NULL,
  `tasa` decimal(18,4) DEFAULT NULL,
  `monto` decimal(18,2) DEFAULT NULL,
  `VNo` varchar(50) DEFAULT NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

INSERT INTO `asiento_en_divisas` (`tipo`, `documento`, `fecha`, `moneda`, `tasa`, `monto`, `VNo`)
SELECT 'factura', CAST(i.invoice AS CHAR), i.date, i.currency_code, i.exchange_rate, i.total_amount, v.VNo
FROM invoice i JOIN invoice_voucher v ON v.invoice_row_id = i.id
WHERE UPPER(TRIM(COALESCE(i.currency_code, 'VES'))) NOT IN ('VES', '');

INSERT INTO `asiento_en_divisas` (`tipo`, `documento`, `fecha`, `moneda`, `tasa`, `monto`, `VNo`)
SELECT 'nota_credito', printf('NC-%08d', n.note_no), n.date, n.currency_code, n.exchange_rate, n.total_amount, v.VNo
FROM credit_note n JOIN note_voucher v ON v.kind = 'NC' AND v.note_id = n.id
WHERE UPPER(TRIM(COALESCE(n.currency_code, 'VES'))) NOT IN ('VES', '');

INSERT INTO `asiento_en_divisas` (`tipo`, `documento`, `fecha`, `moneda`, `tasa`, `monto`, `VNo`)
SELECT 'nota_debito', printf('ND-%08d', n.note_no), n.date, n.currency_code, n.exchange_rate, n.total_amount, v.VNo
FROM debit_note n JOIN note_voucher v ON v.kind = 'ND' AND v.note_id = n.id
WHERE UPPER(TRIM(COALESCE(n.currency_code, 'VES'))) NOT IN ('VES', '');

INSERT INTO `asiento_en_divisas` (`tipo`, `documento`, `fecha`, `moneda`, `tasa`, `monto`, `VNo`)
SELECT 'compra', CAST(p.purchase_id AS CHAR), p.purchase_date, p.currency_code, p.exchange_rate,
       p.grand_total_amount, NULL
FROM product_purchase p
WHERE UPPER(TRIM(COALESCE(p.currency_code, 'VES'))) NOT IN ('VES', '');

INSERT INTO `asiento_en_divisas` (`tipo`, `documento`, `fecha`, `moneda`, `tasa`, `monto`, `VNo`)
SELECT 'cobro', CAST(c.invoice_id AS CHAR), c.collection_date, c.currency_code, c.exchange_rate, c.amount,
       c.voucher_no
FROM debt_collection c
WHERE UPPER(TRIM(COALESCE(c.currency_code, 'VES'))) NOT IN ('VES', '');
