#!/usr/bin/env python3
"""Measures the server's resident memory under large work.

posts: COUNT concurrent journal POSTs of SIZE bytes each (one connection each, all sent
at once), then the memory a few seconds after they were answered.
lists: for each inbox size, the benchmark's notes are put in the database (psql, beside
the notes there are) and the inbox list is read once; its time, the peak memory while it is built and sent, and the memory a few
seconds after. concurrent: CONCURRENT lists of the last size at once.
slow: SLOW connections each send a journal POST of SIZE bytes slowly, in pieces with pauses,
every tenth announcing a body over the limit; every request must be answered (200, or 413 for
those), every entry stored whole, and the peak must stay under the memory before plus the
server's request budget (--budget) and a fixed margin (--margin).
held: HELD connections each send a journal POST of SIZE bytes but its last byte and stop; the
memory is taken after they have held so for a while (with the kernel's memory of the TCP sockets,
where the bytes of the connections the server does not read yet wait), then they finish and
must all get 200.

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


def start_threads(work, count):
    """Runs work(i) for each i on a thread of its own; gives the threads and the list that
    each puts its result in."""
    results = [None] * count

    def one(i):
        results[i] = work(i)

    threads = [threading.Thread(target=one, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    return threads, results


def run_all(port, requests):
    """Sends the requests at once, each on a thread and connection of its own."""

    def one(i):
        try:
            return exchange(port, requests[i])
        except OSError as e:
            return (0, str(e))

    started = time.monotonic()
    threads, results = start_threads(one, len(requests))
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


def socket_kib():
    """The memory of the TCP sockets of this network namespace (the kernel's, not the server's)."""
    with open("/proc/net/sockstat") as sockstat:
        for line in sockstat:
            if line.startswith("TCP:"):
                fields = line.split()
                return int(fields[fields.index("mem") + 1]) * os.sysconf("SC_PAGE_SIZE") >> 10
    return 0


def journal_date(day):
    return time.strftime("%Y-%m-%d", time.gmtime(1420070400 + day * 86400))


def journal_parts(day, size):
    """The body of a journal POST of size bytes as its head, the length of its text and its tail."""
    head = f'{{"date":"{journal_date(day)}","thankful":["coffee"],"looking_forward":[],'
    head += '"been_great":[],"do_better":[],"journal":"'
    tail = '"}'
    return head.encode(), size - len(head) - len(tail), tail.encode()


def journal_body(day, size):
    head, text, tail = journal_parts(day, size)
    return head + b"x" * text + tail


# The days of the slow and the held posts' entries, far from those of the other posts, and
# removed again.
SLOW_DAYS = 20000
HELD_DAYS = 30000


def post_head(length):
    return (
        "POST /api/v1/journal/entry/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
        f"Content-Type: application/json\r\nContent-Length: {length}\r\n\r\n"
    ).encode()


def read_status(sock):
    """The status of the answer on the socket, 0 when there was none."""
    data = b""
    while b"\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return 0
        data += chunk
    return int(data.split(b"\r\n")[0].split()[1])


def send_journal(port, day, size, text, pieces, before_last=None):
    """Sends a journal POST of size bytes whose text is the shared filler text, in pieces of
    the given size with pauses between; before_last (an Event) holds back its last byte until
    it is set. Gives the answer's status, 0 when there was none."""
    head, length, tail = journal_parts(day, size)
    body = memoryview(text)[:length]
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=600) as sock:
            sock.sendall(post_head(size) + head)
            for at in range(0, length, pieces):
                sock.sendall(body[at : at + pieces])
                time.sleep(0.01)
            if before_last is None:
                sock.sendall(tail)
            else:
                sock.sendall(tail[:-1])
                before_last.wait()
                sock.sendall(tail[-1:])
            return read_status(sock)
    except OSError:
        return 0


def send_oversized(port):
    """Announces a body over the limit and gives the answer's status, 0 when there was none."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=600) as sock:
            sock.sendall(post_head(9 << 20))
            return read_status(sock)
    except OSError:
        return 0


def stored_entries(psql, first, count, length):
    """How many of the days' entries hold the filler text of the given length whole."""
    sql = (
        f"SELECT count(*) FROM journals WHERE date >= '{journal_date(first)}' "
        f"AND date < '{journal_date(first + count)}' AND length(journal) = {length} "
        f"AND journal = repeat('x', {length});"
    )
    out = subprocess.run(psql + ["-qAt", "-c", sql], check=True, capture_output=True, text=True)
    return int(out.stdout.strip())


def clear_entries(psql, first, count):
    sql = (
        f"DELETE FROM journals WHERE date >= '{journal_date(first)}' "
        f"AND date < '{journal_date(first + count)}';"
    )
    subprocess.run(psql + ["-q", "-c", sql], check=True, stdout=subprocess.DEVNULL)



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


def inbox_rows(psql):
    """All the notes a list answers with: the benchmark's own and any stored before."""
    out = subprocess.run(
        psql + ["-qAt", "-c", "SELECT count(*) FROM inboxes;"],
        check=True,
        capture_output=True,
        text=True,
    )
    return int(out.stdout.strip())


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--port", type=int, default=8080)
    parser.add_argument("--posts", type=int, default=100)
    parser.add_argument("--post-size", type=int, default=7 << 20)
    parser.add_argument("--lists", default="10000,100000,1000000")
    parser.add_argument("--concurrent", type=int, default=16)
    parser.add_argument("--slow", type=int, default=200)
    parser.add_argument("--held", type=int, default=0)
    parser.add_argument("--hold", type=float, default=10.0, help="seconds the held posts wait")
    parser.add_argument(
        "--budget", type=int, default=1 << 30, help="the server's request budget in bytes"
    )
    parser.add_argument("--margin", type=int, default=256 << 20)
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

    text = b"x" * args.post_size
    _, length, _ = journal_parts(0, args.post_size)
    if args.slow:
        oversized = [i % 10 == 9 for i in range(args.slow)]

        def slow(i):
            if oversized[i]:
                return send_oversized(args.port)
            return send_journal(args.port, SLOW_DAYS + i, args.post_size, text, 256 << 10)

        def work():
            started = time.monotonic()
            threads, results = start_threads(slow, args.slow)
            for t in threads:
                t.join()
            return results, time.monotonic() - started

        clear_entries(psql, SLOW_DAYS, args.slow)
        before, peak, after, (results, took) = measure(args.pid, args.settle, work)
        right = sum(1 for i, r in enumerate(results) if r == (413 if oversized[i] else 200))
        stored = stored_entries(psql, SLOW_DAYS, args.slow, length)
        expected = args.slow - sum(oversized)
        bounded = peak - before <= (args.budget + args.margin) >> 10
        ok = ok and right == args.slow and stored == expected and bounded
        print(
            f"SLOW count={args.slow} size={args.post_size} answered_right={right} "
            f"stored={stored}/{expected} seconds={took:.2f} budget_kib={args.budget >> 10} "
            f"rss_before_kib={before} peak_kib={peak} rss_after_kib={after} "
            f"within_budget_and_margin={'yes' if bounded else 'NO'}",
            flush=True,
        )
        clear_entries(psql, SLOW_DAYS, args.slow)

    if args.held:
        last = threading.Event()

        def held(i):
            return send_journal(args.port, HELD_DAYS + i, args.post_size, text, 1 << 20, last)

        def work():
            started = time.monotonic()
            threads, results = start_threads(held, args.held)
            time.sleep(args.hold)
            holding = (vm_field(args.pid, "VmRSS"), vm_field(args.pid, "VmHWM"), socket_kib())
            last.set()
            for t in threads:
                t.join()
            return results, holding, time.monotonic() - started

        clear_entries(psql, HELD_DAYS, args.held)
        before, peak, after, (results, holding, took) = measure(args.pid, args.settle, work)
        answered = sum(1 for r in results if r == 200)
        stored = stored_entries(psql, HELD_DAYS, args.held, length)
        ok = ok and answered == args.held and stored == args.held
        print(
            f"HELD count={args.held} size={args.post_size} answered_200={answered} "
            f"stored={stored} seconds={took:.2f} rss_before_kib={before} "
            f"rss_holding_kib={holding[0]} peak_holding_kib={holding[1]} "
            f"tcp_sockets_holding_kib={holding[2]} peak_kib={peak} "
            f"rss_after_kib={after}",
            flush=True,
        )
        clear_entries(psql, HELD_DAYS, args.held)

    sizes = [int(n) for n in args.lists.split(",") if n]
    for notes in sizes:
        fill_inbox(psql, notes)
        rows = inbox_rows(psql)
        before, peak, after, (results, took) = measure(
            args.pid, args.settle, lambda: run_all(args.port, [request("GET", "/api/v1/inbox/")])
        )
        status, length = results[0]
        ok = ok and status == 200
        print(
            f"LIST notes={notes} inbox_rows={rows} concurrent=1 status={status} bytes={length} "
            f"seconds={took:.2f} "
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
            f"LIST notes={sizes[-1]} inbox_rows={rows} concurrent={args.concurrent} "
            f"answered_200={answered} "
            f"seconds={took:.2f} rss_before_kib={before} peak_kib={peak} rss_after_kib={after}",
            flush=True,
        )
    if sizes:
        clear_inbox(psql)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
