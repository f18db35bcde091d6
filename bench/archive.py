#!/usr/bin/env python3
"""Times search and the overview of days on ten years of daily use.

Fills the database (psql, its tables emptied first) with 3,650 journal entries of four
two-item lists and a 500-character text, 3,650 day plans, 520 week plans, 36,500 tracked
values (ten categories a day) and 100,000 inbox notes, their words drawn from a list of 200,
so that one word is in about a third of the texts. Then it sends, one at a time, ROUNDS
searches of one word and of three words and ROUNDS overviews of a year, and prints one line
per kind: "ARCHIVE kind=... n=... p50_ms=... p99_ms=... max_ms=... hits=..." (hits: of the
last answer). Every connection goes to 127.0.0.1 and has a timeout.
"""

import argparse
import http.client
import json
import random
import subprocess
import time
import urllib.parse

WORDS = [
    "landlord", "heating", "garden", "coffee", "train", "letter", "rain", "market", "sister",
    "doctor", "kitchen", "window", "bicycle", "museum", "river", "winter", "summer", "school",
    "meeting", "project", "report", "budget", "holiday", "birthday", "dinner", "breakfast",
    "friend", "neighbour", "walk", "run", "swim", "book", "film", "music", "concert", "office",
    "phone", "email", "plan", "idea", "problem", "answer", "question", "morning", "evening",
    "night", "weekend", "monday", "tuesday", "friday", "paint", "wall", "door", "car", "bus",
    "ticket", "airport", "hotel", "beach", "mountain", "forest", "lake", "city", "village",
    "bakery", "bread", "cheese", "apple", "orange", "tea", "water", "wine", "beer", "cake",
    "soup", "salad", "rice", "pasta", "fish", "chicken", "bill", "rent", "tax", "bank",
    "money", "salary", "job", "boss", "colleague", "team", "client", "contract", "deadline",
    "review", "code", "test", "release", "server", "database", "backup", "laptop", "screen",
    "keyboard", "printer", "paper", "pen", "notebook", "calendar", "clock", "watch", "shoes",
    "jacket", "shirt", "hat", "umbrella", "bag", "key", "lock", "light", "lamp", "chair",
    "table", "bed", "sofa", "carpet", "plant", "flower", "tree", "grass", "bird", "cat", "dog",
    "horse", "cow", "sheep", "mother", "father", "brother", "uncle", "aunt", "cousin",
    "grandma", "baby", "child", "teacher", "student", "lesson", "exam", "homework", "class",
    "sport", "football", "tennis", "yoga", "gym", "bike", "hike", "trip", "journey", "visit",
    "party", "wedding", "funeral", "church", "park", "street", "road", "bridge", "station",
    "platform", "delay", "storm", "snow", "sun", "cloud", "wind", "cold", "warm", "tired",
    "happy", "sad", "calm", "angry", "worried", "proud", "grateful", "café", "crème", "naïve",
    "résumé", "façade", "jalapeño", "über", "señor", "fiancée", "déjà", "piñata", "coöperate",
]

FILL = """
TRUNCATE journals, plan_days, plan_weeks, tracking_items, inboxes;
CREATE TEMP TABLE words AS SELECT ARRAY[{words}] AS w;
CREATE FUNCTION pg_temp.said(seed text, n int) RETURNS text LANGUAGE sql AS $$
  SELECT string_agg((SELECT w FROM words)[1 + abs(hashtext(seed || ':' || i)) % {count}], ' ')
  FROM generate_series(1, n) AS i $$;
CREATE FUNCTION pg_temp.list(seed text) RETURNS jsonb LANGUAGE sql AS $$
  SELECT jsonb_build_array(pg_temp.said(seed || 'a', 3), pg_temp.said(seed || 'b', 4)) $$;
INSERT INTO journals (date, thankful, looking_forward, been_great, do_better, journal)
  SELECT d, pg_temp.list(d || 't'), pg_temp.list(d || 'l'), pg_temp.list(d || 'g'),
         pg_temp.list(d || 'd'), left(pg_temp.said(d::text, 90), 500)
  FROM generate_series(DATE '2015-01-01', DATE '2015-01-01' + 3649, '1 day') AS d;
INSERT INTO plan_days (date, morning, midday, afternoon, evening, pleasant, reminders)
  SELECT d, pg_temp.list(d || 'm'), pg_temp.list(d || 'i'), pg_temp.list(d || 'a'),
         pg_temp.list(d || 'e'), pg_temp.list(d || 'p'), pg_temp.list(d || 'r')
  FROM generate_series(DATE '2015-01-01', DATE '2015-01-01' + 3649, '1 day') AS d;
INSERT INTO plan_weeks (date, items)
  SELECT d, jsonb_build_array(jsonb_build_object('item', pg_temp.said(d || 'w1', 3), 'numTodo', 3),
                              jsonb_build_object('item', pg_temp.said(d || 'w2', 3), 'numDone', 1))
  FROM generate_series(DATE '2015-01-05', DATE '2015-01-05' + 519 * 7, '7 days') AS d;
INSERT INTO tracking_items (date, type, value)
  SELECT d::timestamp AT TIME ZONE 'UTC', 'category' || c, pg_temp.said(d || 'c' || c, 2)
  FROM generate_series(DATE '2015-01-01', DATE '2015-01-01' + 3649, '1 day') AS d,
       generate_series(1, 10) AS c;
INSERT INTO inboxes (id, item) SELECT n, pg_temp.said('n' || n, 6) FROM generate_series(1, 100000) AS n;
ANALYZE;
"""


def timed_get(port, target):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    start = time.perf_counter()
    conn.request("GET", target)
    reply = conn.getresponse()
    body = reply.read()
    took = (time.perf_counter() - start) * 1000
    conn.close()
    if reply.status != 200:
        raise RuntimeError(f"{target}: {reply.status} {body[:200]!r}")
    return took, json.loads(body)


def report(kind, times, hits):
    times.sort()
    p = lambda q: times[min(len(times) - 1, int(q * len(times)))]
    print(f"ARCHIVE kind={kind} n={len(times)} p50_ms={p(0.5):.1f} p99_ms={p(0.99):.1f} "
          f"max_ms={times[-1]:.1f} hits={hits}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port", type=int, default=8080)
    parser.add_argument("--psql", required=True, help="the psql command line of the database")
    parser.add_argument("--rounds", type=int, default=200)
    args = parser.parse_args()
    words = ", ".join("'" + w.replace("'", "''") + "'" for w in WORDS)
    start = time.perf_counter()
    subprocess.run(args.psql.split() + ["-qX", "-v", "ON_ERROR_STOP=1"],
                   input=FILL.format(words=words, count=len(WORDS)), text=True, check=True)
    print(f"ARCHIVE kind=fill seconds={time.perf_counter() - start:.1f}", flush=True)
    rng = random.Random(7)
    for kind, count in (("search1", 1), ("search3", 3)):
        times, hits = [], 0
        for _ in range(args.rounds):
            q = "+".join(urllib.parse.quote(w) for w in rng.sample(WORDS, count))
            took, answer = timed_get(args.port, "/api/v1/search?q=" + q)
            times.append(took)
            hits = len(answer["hits"])
        report(kind, times, hits)
    times = []
    for i in range(args.rounds):
        year = 2015 + i % 10
        took, answer = timed_get(args.port, f"/api/v1/days?from={year}-01-01&to={year}-12-31")
        times.append(took)
    report("year_overview", times, len(answer))


if __name__ == "__main__":
    main()
