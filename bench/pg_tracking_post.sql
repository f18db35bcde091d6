-- The tracking POST's upsert of three items of one day, dates spread as in the wrk load
-- (midnight UTC of 2015-01-01 plus a random count of days); types and values set with -D.
\set epoch 1420070400 + 86400 * random(0, 3649)
INSERT INTO tracking_items (date, type, value)
  VALUES (to_timestamp(:epoch), :type1, :value1), (to_timestamp(:epoch), :type2, :value2),
    (to_timestamp(:epoch), :type3, :value3)
  ON CONFLICT (date, type) DO UPDATE SET value = EXCLUDED.value;
