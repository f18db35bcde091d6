#!/usr/bin/env python3
"""Measures the server's resident memory under large work.

posts: COUNT concurrent journal POSTs of SIZE bytes each (one connection each, all sent
at once), then the memory a few seconds after they were answered.
lists: for each inbox size, the benchmark's notes are put in the database (psql, beside
the notes there are) and the inbox list is read once; its time, the peak memory while it is built and sent, and the memory a few
seconds after. concurrent: CONCURRENT lists of the last size at once.

The peak is VmHWM after it was reset (/proc/PID/clear_refs); "before" and "after" are
VmRSS. Prints one line per measurement: "POSTS key=value ...", "LIST key=value ...".
Every connection goes to 127.0.0.1 and has a timeout.
"""

import argparse
import os
import socket
import subprocess
import sys
import threading
import time

from idle_connections import vm_field


def reset_peak(pid):
    with open(f"/proc/{pid}/clear_refs", "w") as refs:
        refs.write("5")


def exchange(port, request, timeout=600):
    """Sends one request on a connection of its own; gives (status, body length)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
        sock.sendall(request)
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed before the answer's header")
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        lines = head.split(b"\r\n")
        length = 0
        for line in lines[1:]:
            key, _, value = line.partition(b":")
            if key.strip().lower() == b"content-length":
                length = int(value.strip())
        received = len(body)
        while received < length:
            chunk = sock.recv(1 << 20)
            if not chunk:
                raise ConnectionError("closed inside the answer's body")
            received += len(chunk)
        return int(lines[0].split()[1]), length


def request(method, path, body=b""):
    head = f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
    if method == "POST":
        head += f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n"
    return head.encode() + b"\r\n" + body


def run_all(port, requests):
    """Sends the requests at once, each on a thread and connection of its own."""
    results = [None] * len(requests)

    def one(i):
        try:
            results[i] = exchange(port, requests[i])
        except OSError as e:
            results[i] = (0, str(e))

    threads = [threading.Thread(target=one, args=(i,)) for i in range(len(requests))]
    started = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results, time.monotonic() - started


def measure(pid, settle, work):
    time.sleep(settle)
    before = vm_field(pid, "VmRSS")
    reset_peak(pid)
    outcome = work()
    peak = vm_field(pid, "VmHWM")
    time.sleep(settle)
    after = vm_field(pid, "VmRSS")
    return before, peak, after, outcome


def journal_body(day, size):
    date = time.strftime("%Y-%m-%d", time.gmtime(1420070400 + day * 86400))
    head = f'{{"date":"{date}","thankful":["coffee"],"looking_forward":[],"been_great":[],'
    head += '"do_better":[],"journal":"'
    tail = '"}'
    return (head + "x" * (size - len(head) - len(tail)) + tail).encode()


# The benchmark's own notes are told by their text and removed again; others stay.
MARK = "bench-memory"


def clear_inbox(psql):
    sql = f"DELETE FROM inboxes WHERE item LIKE '{MARK} %';"
    subprocess.run(psql + ["-q", "-c", sql], check=True, stdout=subprocess.DEVNULL)


def fill_inbox(psql, notes):
    clear_inbox(psql)
    sql = (
        f"INSERT INTO inboxes (item) SELECT '{MARK} ' || n || ' "
        + "-" * 32
        + f"' FROM generate_series(1, {notes}) AS n;"
    )
    subprocess.run(psql + ["-q", "-c", sql], check=True, stdout=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--port", type=int, default=8080)
    parser.add_argument("--posts", type=int, default=100)
    parser.add_argument("--post-size", type=int, default=7 << 20)
    parser.add_argument("--lists", default="10000,100000,1000000")
    parser.add_argument("--concurrent", type=int, default=16)
    parser.add_argument("--settle", type=float, default=5.0, help="seconds before 'after'")
    parser.add_argument("--psql", default="psql -h 127.0.0.1 -p 15432 -U kovo -d kovo")
    args = parser.parse_args()
    psql = args.psql.split()
    ok = True

    if args.posts:
        reqs = [
            request("POST", "/api/v1/journal/entry/", journal_body(i, args.post_size))
            for i in range(args.posts)
        ]
        before, peak, after, (results, took) = measure(
            args.pid, args.settle, lambda: run_all(args.port, reqs)
        )
        del reqs
        answered = sum(1 for r in results if r[0] == 200)
        ok = ok and answered == args.posts
        print(
            f"POSTS count={args.posts} size={args.post_size} answered_200={answered} "
            f"seconds={took:.2f} rss_before_kib={before} peak_kib={peak} rss_after_kib={after}",
            flush=True,
        )

    sizes = [int(n) for n in args.lists.split(",") if n]
    for notes in sizes:
        fill_inbox(psql, notes)
        before, peak, after, (results, took) = measure(
            args.pid, args.settle, lambda: run_all(args.port, [request("GET", "/api/v1/inbox/")])
        )
        status, length = results[0]
        ok = ok and status == 200
        print(
            f"LIST notes={notes} concurrent=1 status={status} bytes={length} seconds={took:.2f} "
            f"rss_before_kib={before} peak_kib={peak} rss_after_kib={after}",
            flush=True,
        )
    if sizes and args.concurrent:
        before, peak, after, (results, took) = measure(
            args.pid,
            args.settle,
            lambda: run_all(args.port, [request("GET", "/api/v1/inbox/")] * args.concurrent),
        )
        answered = sum(1 for r in results if r[0] == 200)
        ok = ok and answered == args.concurrent
        print(
            f"LIST notes={sizes[-1]} concurrent={args.concurrent} answered_200={answered} "
            f"seconds={took:.2f} rss_before_kib={before} peak_kib={peak} rss_after_kib={after}",
            flush=True,
        )
    if sizes:
        clear_inbox(psql)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
