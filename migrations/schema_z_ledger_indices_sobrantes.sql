-- Indexes no query uses, dropped: every ledger row, voucher and stock
-- movement a save writes paid for them (an invoice wrote some 45 index
-- entries more). Each one was checked against every statement that reads
-- its table:
--   acc_transaction: vid, RevCodde and subType are never searched on (the
--     delete guards reach ledger rows through subCode, which stays);
--   acc_vaucher: fyear and subType/subCode are never searched on, and VDate
--     only inside SUBSTR(), which no index serves;
--   stock_movement: every search by movement type also names the product
--     (served by the product's index), and none names the tenant.
DROP INDEX IF EXISTS `idx_acc_transaction_vid`;
DROP INDEX IF EXISTS `idx_acc_transaction_RevCodde`;
DROP INDEX IF EXISTS `idx_acc_transaction_subType`;
DROP INDEX IF EXISTS `idx_acc_vaucher_fyear`;
DROP INDEX IF EXISTS `idx_acc_vaucher_VDate`;
DROP INDEX IF EXISTS `idx_acc_vaucher_subType`;
DROP INDEX IF EXISTS `idx_acc_vaucher_subCode`;
DROP INDEX IF EXISTS `idx_stock_movement_idx_sm_tenant_product_date`;
DROP INDEX IF EXISTS `idx_stock_movement_idx_sm_type`;
DROP INDEX IF EXISTS `idx_stock_movement_idx_sm_type_date`;
