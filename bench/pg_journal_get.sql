-- The journal GET's read by key with the entry's tag; :date is set with -D (the date the
-- wrk load reads).
SELECT *, md5(ROW(thankful, looking_forward, been_great, do_better, journal)::text)
  FROM journals WHERE journals.date = :date ORDER BY journals.date LIMIT 1;
