-- The journal POST's upsert, giving the entry's tag, dates spread over the same 3650 days
-- from 2015-01-01 as the wrk load; pgbench has no date texts, so the day is 2015-01-01 plus
-- a random count.
\set day random(0, 3649)
INSERT INTO journals (date, thankful, looking_forward, been_great, do_better, journal)
  VALUES ('2015-01-01'::date + :day::integer, :thankful, :looking_forward, :been_great, :do_better, :journal)
  ON CONFLICT (date) DO UPDATE SET thankful = EXCLUDED.thankful,
    looking_forward = EXCLUDED.looking_forward, been_great = EXCLUDED.been_great,
    do_better = EXCLUDED.do_better, journal = EXCLUDED.journal
  RETURNING md5(ROW(thankful, looking_forward, been_great, do_better, journal)::text);
