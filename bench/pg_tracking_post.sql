-- The tracking POST's transaction for three items of one day, dates spread as in the wrk
-- load (midnight UTC of 2015-01-01 plus a random count of days); types and values set with
-- -D. The server sends the three statements together under one sync point.
\set epoch 1420070400 + 86400 * random(0, 3649)
BEGIN;
SELECT pg_advisory_xact_lock('tracking_items'::regclass::oid::integer,
  hashtext(extract(epoch FROM to_timestamp(:epoch))::text));
WITH checked AS (SELECT version, true AS made FROM (SELECT md5(string_agg(ROW(type, value)::text,
    ',' ORDER BY type COLLATE "C")) FROM tracking_items
    WHERE tracking_items.date = to_timestamp(:epoch)) AS whole (version)),
  written AS (INSERT INTO tracking_items (date, type, value)
    SELECT * FROM (VALUES (to_timestamp(:epoch), :type1, :value1),
      (to_timestamp(:epoch), :type2, :value2), (to_timestamp(:epoch), :type3, :value3))
      AS given (date, type, value)
    WHERE (SELECT made FROM checked)
    ON CONFLICT (date, type) DO UPDATE SET value = EXCLUDED.value)
  SELECT version, made FROM checked;
SELECT md5(string_agg(ROW(type, value)::text, ',' ORDER BY type COLLATE "C"))
  FROM tracking_items WHERE tracking_items.date = to_timestamp(:epoch);
END;
