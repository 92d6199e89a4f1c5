-- SQLite keeps the counter of every AUTOINCREMENT table as a row of
-- sqlite_sequence and, on every INSERT into such a table, finds it by
-- reading that table from its first row until the name matches: a counter
-- forty rows down costs some 18,000 instructions a statement, and a
-- five-line invoice inserts into a dozen such tables. The counters of the
-- tables the saves write go first (negative row ids, read before every
-- other row), those an invoice writes at the head, and every other counter
-- stays where it was. A table of the list that has no counter yet gets one
-- at 0, which numbers its next row as no counter does (its largest id plus
-- one), so that its first save does not put it at the end. No counter's
-- value changes: only where SQLite finds it. Each statement is whole on its
-- own: a stop between them leaves every counter as it was. (The statement
-- after each list starts on the list's last line, so that the file's
-- splitter keeps the list with it.)
WITH primero(name, fila) AS (VALUES
  ('acc_vaucher', -999), ('audit_log', -998), ('acc_transaction', -997), ('invoice', -996),
  ('invoice_details', -995), ('stock_movement', -994), ('kardex_cola', -993), ('invoice_voucher', -992),
  ('orchestrator_escrituras', -991), ('exchange_rate_audit', -990), ('acc_monthly_balance', -989),
  ('invoice_payment_summary', -988), ('bank_transaction', -987), ('credit_note', -986),
  ('credit_note_details', -985), ('debit_note', -984), ('debit_note_details', -983),
  ('product_purchase', -982), ('product_purchase_details', -981), ('service_invoice', -980),
  ('service_invoice_details', -979), ('stock_return', -978), ('digital_invoice_log', -977)) UPDATE sqlite_sequence SET rowid = (SELECT p.fila FROM primero p WHERE p.name = sqlite_sequence.name)
WHERE name IN (SELECT name FROM primero);

WITH primero(name, fila) AS (VALUES
  ('acc_vaucher', -999), ('audit_log', -998), ('acc_transaction', -997), ('invoice', -996),
  ('invoice_details', -995), ('stock_movement', -994), ('kardex_cola', -993), ('invoice_voucher', -992),
  ('orchestrator_escrituras', -991), ('exchange_rate_audit', -990), ('acc_monthly_balance', -989),
  ('invoice_payment_summary', -988), ('bank_transaction', -987), ('credit_note', -986),
  ('credit_note_details', -985), ('debit_note', -984), ('debit_note_details', -983),
  ('product_purchase', -982), ('product_purchase_details', -981), ('service_invoice', -980),
  ('service_invoice_details', -979), ('stock_return', -978), ('digital_invoice_log', -977)) INSERT INTO sqlite_sequence (rowid, name, seq)
SELECT p.fila, p.name, 0 FROM primero p
WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence s WHERE s.name = p.name)
  AND EXISTS (SELECT 1 FROM sqlite_master m WHERE m.type = 'table' AND m.name = p.name AND m.sql LIKE '%AUTOINCREMENT%');
