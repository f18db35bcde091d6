#!/usr/bin/env python3
"""Times search, the overview of days, the export and the import on ten years of daily use.

Fills the database (psql, its tables emptied first) with 3,650 journal entries of four
two-item lists and a 500-character text, 3,650 day plans, 520 week plans, 36,500 tracked
values (ten categories a day) and 100,000 inbox notes, their words drawn from a list of 200,
so that one word is in about a third of the texts. Then it sends, one at a time, ROUNDS
searches of one word and of three words and ROUNDS overviews of a year, and prints one line
per kind: "ARCHIVE kind=... n=... p50_ms=... p99_ms=... max_ms=... hits=..." (hits: of the
last answer). Then it exports everything EXPORTS times in each form, with the growth of the
server's peak RSS over its RSS before (--pid; the peak is VmHWM after a reset), empties the
tables, imports the export, and checks that the export, the inbox, the categories and every
read route of every tenth date answer after it byte for byte as before: "ARCHIVE
kind=export_json ... bytes=... peak_growth_mib=...", "ARCHIVE kind=import seconds=...
same=...". With --pid it also opens UNREAD connections that ask for the export and never
read, and gives the growth of the peak RSS while they hold it and the time of an inbox list
meanwhile: "ARCHIVE kind=export_unread clients=... peak_growth_mib=... inbox_ms=...". Every connection goes to 127.0.0.1 and has a timeout.
"""

import argparse
import http.client
import json
import random
import socket
import subprocess
import time
import urllib.parse

from idle_connections import vm_field
from memory import reset_peak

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


def timed(port, method, target, body=None):
    """Sends one request on a connection of its own; gives (milliseconds, body bytes)."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    start = time.perf_counter()
    conn.request(method, target, body=body)
    reply = conn.getresponse()
    answer = reply.read()
    took = (time.perf_counter() - start) * 1000
    conn.close()
    if reply.status != 200:
        raise RuntimeError(f"{method} {target}: {reply.status} {answer[:200]!r}")
    return took, answer


def timed_get(port, target):
    took, body = timed(port, "GET", target)
    return took, json.loads(body)


# What an import must give back as it was: the lists, and every read route of every tenth date.
def read_routes(port):
    targets = ["/api/v1/inbox/", "/api/v1/tracking/categories"]
    targets += [f"/api/v1/days?from={y}-01-01&to={y}-12-31" for y in range(2015, 2025)]
    for n in range(0, 3650, 10):
        day = time.strftime("%Y-%m-%d", time.gmtime(1420070400 + n * 86400))
        for route in ("journal/entry/", "plan/day/entry/", "plan/week/entry/", "tracking/entry/"):
            targets.append(f"/api/v1/{route}{day}")
    return {t: timed(port, "GET", t)[1] for t in targets}


def export_and_import(args):
    for kind, target in (("export_json", "/api/v1/export"),
                         ("export_markdown", "/api/v1/export?format=markdown")):
        times, growth = [], []
        for _ in range(args.exports):
            before = vm_field(args.pid, "VmRSS") if args.pid else 0
            if args.pid:
                reset_peak(args.pid)
            took, body = timed(args.port, "GET", target)
            times.append(took)
            if args.pid:
                growth.append((vm_field(args.pid, "VmHWM") - before) / 1024)
        times.sort()
        peak = f"{max(growth):.1f}" if growth else "-"
        print(f"ARCHIVE kind={kind} n={len(times)} p50_ms={times[len(times) // 2]:.1f} "
              f"max_ms={times[-1]:.1f} bytes={len(body)} peak_growth_mib={peak}", flush=True)
    if args.pid:
        unread_exports(args)
    _, archive = timed(args.port, "GET", "/api/v1/export")
    before = read_routes(args.port)
    subprocess.run(args.psql.split() + ["-qX", "-v", "ON_ERROR_STOP=1"], check=True, text=True,
                   input="TRUNCATE journals, plan_days, plan_weeks, tracking_items, inboxes;")
    took, _ = timed(args.port, "POST", "/api/v1/import", archive)
    after = read_routes(args.port)
    same = after == before and timed(args.port, "GET", "/api/v1/export")[1] == archive
    differing = [t for t in before if before[t] != after.get(t)]
    print(f"ARCHIVE kind=import seconds={took / 1000:.2f} bytes={len(archive)} "
          f"routes={len(before)} same={same} differing={differing[:3]}", flush=True)


def unread_exports(args):
    """The growth of the server's peak RSS while clients that never read hold exports."""
    before = vm_field(args.pid, "VmRSS")
    reset_peak(args.pid)
    clients = []
    for _ in range(args.unread):
        sock = socket.socket()
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.settimeout(10)
        sock.connect(("127.0.0.1", args.port))
        sock.sendall(b"GET /api/v1/export HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        clients.append(sock)
    time.sleep(2)
    took, _ = timed(args.port, "GET", "/api/v1/inbox/")
    growth = (vm_field(args.pid, "VmHWM") - before) / 1024
    for sock in clients:
        sock.close()
    print(f"ARCHIVE kind=export_unread clients={len(clients)} peak_growth_mib={growth:.1f} "
          f"inbox_ms={took:.1f}", flush=True)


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
    parser.add_argument("--exports", type=int, default=5)
    parser.add_argument("--pid", type=int, help="the server's process id, for its memory")
    parser.add_argument("--unread", type=int, default=16,
                        help="clients that hold exports without reading them (with --pid)")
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
    export_and_import(args)


if __name__ == "__main__":
    main()
