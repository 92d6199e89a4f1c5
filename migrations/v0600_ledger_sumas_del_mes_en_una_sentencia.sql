-- The month sums of the ledger (acc_transaction_month) move with every
-- approved transaction row by two statements in each trigger: an INSERT …
-- ON CONFLICT DO NOTHING that creates the month's row with zeros, then an
-- UPDATE that adds the row's amount (Neumaier's compensated sum). Each
-- statement opens the table and its key's index and looks the key up; a
-- save posts some six rows. One INSERT … ON CONFLICT DO UPDATE does the
-- same in one look-up. The figures are the same to the bit: the DO UPDATE
-- is the former UPDATE's SET, over the row as it stood (unqualified columns
-- in an upsert read the existing row, as they did in the UPDATE); a month
-- not yet kept is inserted with those same expressions evaluated over the
-- zeros the former INSERT wrote (0.0, as the REAL columns read them back),
-- so with the same amount, sign and compensation (0.0). The statement that
-- fires the trigger, whatever its own conflict clause, does not turn the
-- upsert into a replace (the upsert's clause decides for the key's index).
DROP TRIGGER IF EXISTS trg_acc_transaction_month_alta;
CREATE TRIGGER trg_acc_transaction_month_alta AFTER INSERT ON acc_transaction WHEN CASE NEW.IsAppove WHEN '1' THEN 1 WHEN 'yes' THEN 1 WHEN 'Yes' THEN 1 WHEN 'Approved' THEN 1 WHEN 'approved' THEN 1 ELSE 0 END = 1 AND NEW.VDate IS NOT NULL BEGIN INSERT INTO acc_transaction_month (COAID, anio, mes, neto, compensacion) VALUES (NEW.COAID, SUBSTR(NEW.VDate, 1, 4), CAST(SUBSTR(NEW.VDate, 6, 2) AS INTEGER), 0.0 + ((COALESCE(NEW.Debit, 0) - COALESCE(NEW.Credit, 0))), 0.0 + CASE WHEN abs(0.0) >= abs((COALESCE(NEW.Debit, 0) - COALESCE(NEW.Credit, 0))) THEN (0.0 - (0.0 + ((COALESCE(NEW.Debit, 0) - COALESCE(NEW.Credit, 0))))) + ((COALESCE(NEW.Debit, 0) - COALESCE(NEW.Credit, 0))) ELSE (((COALESCE(NEW.Debit, 0) - COALESCE(NEW.Credit, 0))) - (0.0 + ((COALESCE(NEW.Debit, 0) - COALESCE(NEW.Credit, 0))))) + 0.0 END) ON CONFLICT DO UPDATE SET neto = neto + ((COALESCE(NEW.Debit, 0) - COALESCE(NEW.Credit, 0))), compensacion = compensacion + CASE WHEN abs(neto) >= abs((COALESCE(NEW.Debit, 0) - COALESCE(NEW.Credit, 0))) THEN (neto - (neto + ((COALESCE(NEW.Debit, 0) - COALESCE(NEW.Credit, 0))))) + ((COALESCE(NEW.Debit, 0) - COALESCE(NEW.Credit, 0))) ELSE (((COALESCE(NEW.Debit, 0) - COALESCE(NEW.Credit, 0))) - (neto + ((COALESCE(NEW.Debit, 0) - COALESCE(NEW.Credit, 0))))) + neto END; END;

DROP TRIGGER IF EXISTS trg_acc_transaction_month_cambio_despues;
CREATE TRIGGER trg_acc_transaction_month_cambio_despues AFTER UPDATE OF COAID, VDate, Debit, Credit, IsAppove ON acc_transaction WHEN CASE NEW.IsAppove WHEN '1' THEN 1 WHEN 'yes' THEN 1 WHEN 'Yes' THEN 1 WHEN 'Approved' THEN 1 WHEN 'approved' THEN 1 ELSE 0 END = 1 AND NEW.VDate IS NOT NULL BEGIN INSERT INTO acc_transaction_month (COAID, anio, mes, neto, compensacion) VALUES (NEW.COAID, SUBSTR(NEW.VDate, 1, 4), CAST(SUBSTR(NEW.VDate, 6, 2) AS INTEGER), 0.0 + ((COALESCE(NEW.Debit, 0) - COALESCE(NEW.Credit, 0))), 0.0 + CASE WHEN abs(0.0) >= abs((COALESCE(NEW.Debit, 0) - COALESCE(NEW.Credit, 0))) THEN (0.0 - (0.0 + ((COALESCE(NEW.Debit, 0) - COALESCE(NEW.Credit, 0))))) + ((COALESCE(NEW.Debit, 0) - COALESCE(NEW.Credit, 0))) ELSE (((COALESCE(NEW.Debit, 0) - COALESCE(NEW.Credit, 0))) - (0.0 + ((COALESCE(NEW.Debit, 0) - COALESCE(NEW.Credit, 0))))) + 0.0 END) ON CONFLICT DO UPDATE SET neto = neto + ((COALESCE(NEW.Debit, 0) - COALESCE(NEW.Credit, 0))), compensacion = compensacion + CASE WHEN abs(neto) >= abs((COALESCE(NEW.Debit, 0) - COALESCE(NEW.Credit, 0))) THEN (neto - (neto + ((COALESCE(NEW.Debit, 0) - COALESCE(NEW.Credit, 0))))) + ((COALESCE(NEW.Debit, 0) - COALESCE(NEW.Credit, 0))) ELSE (((COALESCE(NEW.Debit, 0) - COALESCE(NEW.Credit, 0))) - (neto + ((COALESCE(NEW.Debit, 0) - COALESCE(NEW.Credit, 0))))) + neto END; END;
