-- The real cost of a closed production order is spread over the month's
-- produced units in `unit_amount`, which the month close adds up. That
-- spread divided two whole figures as integers (4.00 of sugar over 10
-- loaves stored 0 a loaf), so months not yet closed get their spread again
-- here. A closed month keeps its snapshot: it is rebuilt when it is
-- reopened and closed again.
UPDATE `cost_component` SET `unit_amount` = CAST(`amount` AS REAL) / (SELECT SUM(o.`quantity`) FROM `production_order` o
    WHERE o.`product_id` = `cost_component`.`product_id` AND o.`period` = `cost_component`.`period` AND o.`status` = 'cerrada')
  WHERE `source_ref` LIKE 'orden:%'
    AND (SELECT SUM(o.`quantity`) FROM `production_order` o WHERE o.`product_id` = `cost_component`.`product_id`
         AND o.`period` = `cost_component`.`period` AND o.`status` = 'cerrada') > 0
    AND NOT EXISTS (SELECT 1 FROM `cost_period_close` c WHERE c.`period` = `cost_component`.`period` AND c.`status` = 'cerrado');
