-- The unit cost of a stock movement in bolívares. `unit_cost` keeps what
-- each document stored (a dollar purchase stored its dollar price there),
-- so the value of stock, the cost of sales and the ledger's inventory are
-- read from this column; a row without it (written before) is read at
-- `unit_cost` as it always was.
ALTER TABLE `stock_movement` ADD COLUMN IF NOT EXISTS `costo_bs` decimal(18,6) DEFAULT NULL;

-- The stored valuation points were worked out under the old rule.
DELETE FROM `kardex_punto`;
