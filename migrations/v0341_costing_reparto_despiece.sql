-- A cut shares one input's cost among its outputs instead of charging each
-- output the whole input:
--   share_pct        the part of the input's cost an output bears (0..100);
--                    0 on every main output of an input shares by relative
--                    sales value (each output's yield times its price);
--   byproduct_value  what a unit of a by-product is worth, taken off the
--                    input's cost before the main outputs share the rest.
ALTER TABLE `product_yield` ADD COLUMN IF NOT EXISTS `share_pct` decimal(7,4) NOT NULL DEFAULT 0;
ALTER TABLE `product_yield` ADD COLUMN IF NOT EXISTS `byproduct_value` decimal(14,4) NOT NULL DEFAULT 0;
