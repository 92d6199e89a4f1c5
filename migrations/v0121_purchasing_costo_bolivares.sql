-- Purchases stored before: a purchase in another currency entered at its
-- own price as if it were bolívares; at its rate it enters at what its
-- voucher posted per unit. Purchases in bolívares keep their cost.
UPDATE `stock_movement` SET `costo_bs` = `unit_cost` * (SELECT p.exchange_rate FROM product_purchase p
  WHERE p.purchase_id = stock_movement.reference_id LIMIT 1)
WHERE `movement_type` = 'purchase' AND `reference_type` = 'purchase' AND `costo_bs` IS NULL
  AND EXISTS (SELECT 1 FROM product_purchase p WHERE p.purchase_id = stock_movement.reference_id
    AND UPPER(TRIM(COALESCE(p.currency_code, 'VES'))) NOT IN ('VES', '') AND p.exchange_rate > 0);
