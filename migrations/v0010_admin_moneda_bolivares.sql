-- The company's amounts are bolívares: the sign shown beside them is "Bs.".
-- A company that still holds the "$" the first start used to seed takes the
-- bolívar sign; a sign the company chose itself stays.
UPDATE web_setting SET currency = 'Bs.' WHERE currency = '$';
