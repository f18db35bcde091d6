-- The journal GET's read by key; :date is set with -D (the date the wrk load reads).
SELECT * FROM journals WHERE journals.date = :date ORDER BY journals.date LIMIT 1;
