-- The walk-in customer is a final consumer without a document. Companies
-- whose first start recorded it with the column's default kind "rif" and no
-- number could not invoice it (a "rif" customer needs a complete RIF); it is
-- marked as having none. A walk-in customer given a number is left alone.
UPDATE `customer_information` SET `documento_tipo` = 'ninguno'
WHERE `customer_name` IN ('Walking Customer', 'Cliente Contado')
  AND TRIM(COALESCE(`rif`, '')) = '' AND `documento_tipo` = 'rif';
