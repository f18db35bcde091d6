#!/usr/bin/env python3
"""Measures how the server answers ordinary requests while hostile clients hold connections.

For each scenario, opens its connections to a loopback port, each sending only part of a
request and then holding on (or trickling on), and meanwhile times a GET on a fresh
connection, a journal POST, and 20 GETs at once. Prints one line per scenario,
"HOSTILE scenario=... key=value ...", with the answers' times in ms (or "none" when there was
no answer within the deadline), the statuses and the growth of the server's VmRSS. The
connections are closed before the next scenario. Everything is bounded: every socket has a
timeout and every scenario a deadline.

Scenarios: announce-N (POST headers announcing 8 MiB and nothing more), chunked-N (chunked
POST headers with no chunk), half-N (half a header), trickle-N (a byte every 100 ms into
announced 8 MiB bodies), header-N (1,000,000 bytes each of a header that never ends).
"""

import argparse
import resource
import select
import socket
import sys
import threading
import time

from idle_connections import vm_field
from memory import read_status

ANNOUNCE = (b"POST /api/v1/journal/entry/ HTTP/1.1\r\nHost: x\r\n"
            b"Content-Type: application/json\r\nContent-Length: 8388608\r\n\r\n")
CHUNKED = b"POST /api/v1/inbox/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
HALF = b"GET /api/v1/inbox/ HTTP/1.1\r\nHost: x\r\nAcc"
LONG_HEADER = 1_000_000


def exchange(port, request, timeout):
    """Sends the request on a fresh connection: (status, ms), or (None, None) unanswered."""
    start = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
            sock.sendall(request)
            status = read_status(sock)
    except OSError:
        return None, None
    if status == 0:
        return None, None
    return status, (time.monotonic() - start) * 1000


def request(method, path, body=b"", token=None):
    head = f"{method} {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
    if token:
        head += f"Authorization: Bearer {token}\r\n"
    if body or method == "POST":
        head += f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n"
    return head.encode() + b"\r\n" + body


def open_hostile(port, count, first):
    sockets = []
    for _ in range(count):
        sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        sock.sendall(first)
        sockets.append(sock)
    return sockets


def push_long_headers(port, count, deadline):
    """Opens the connections and sends each LONG_HEADER bytes of a header, as far as the
    server takes them before the deadline; gives the sockets and the bytes sent."""
    sockets = []
    left = {}
    piece = b"X-Pad: " + b"p" * 65000 + b"\r\n"
    for _ in range(count):
        sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        sock.sendall(b"GET /api/v1/inbox/ HTTP/1.1\r\nHost: x\r\n")
        sock.setblocking(False)
        sockets.append(sock)
        left[sock] = LONG_HEADER - 40
    sent = 40 * count
    poller = select.poll()
    by_fd = {sock.fileno(): sock for sock in sockets}
    for fd in by_fd:
        poller.register(fd, select.POLLOUT)
    while left and time.monotonic() < deadline:
        ready = poller.poll(500)
        if not ready:
            break
        for fd, _ in ready:
            sock = by_fd[fd]
            n = min(left[sock], len(piece))
            try:
                done = sock.send(piece[:n])
            except BlockingIOError:
                continue
            sent += done
            left[sock] -= done
            if left[sock] == 0:
                del left[sock]
                poller.unregister(fd)
    return sockets, sent


def measure(args, name, count):
    rss_before = vm_field(args.pid, "VmRSS")
    stop = threading.Event()
    trickler = None
    extra = ""
    if name == "announce":
        sockets = open_hostile(args.port, count, ANNOUNCE)
    elif name == "chunked":
        sockets = open_hostile(args.port, count, CHUNKED)
    elif name == "half":
        sockets = open_hostile(args.port, count, HALF)
    elif name == "trickle":
        sockets = open_hostile(args.port, count, ANNOUNCE)

        def trickle():
            while not stop.is_set():
                for sock in sockets:
                    try:
                        sock.send(b"x", socket.MSG_DONTWAIT)
                    except OSError:
                        pass
                stop.wait(0.1)

        trickler = threading.Thread(target=trickle)
        trickler.start()
    elif name == "header":
        sockets, sent = push_long_headers(args.port, count, time.monotonic() + 120)
        extra = f" sent_mib={sent >> 20}"
    else:
        raise SystemExit(f"unknown scenario {name}")
    time.sleep(1)
    rss_held = vm_field(args.pid, "VmRSS")

    token = args.token
    get_status, get_ms = exchange(args.port, request("GET", "/api/v1/inbox/", token=token),
                                  args.timeout)
    body = (b'{"date":"2031-05-01","thankful":[],"looking_forward":[],"been_great":[],'
            b'"do_better":[],"journal":"held on"}')
    post_status, post_ms = exchange(args.port,
                                    request("POST", "/api/v1/journal/entry/", body, token),
                                    args.timeout)
    results = [None] * 20

    def one(i):
        results[i] = exchange(args.port, request("GET", "/api/v1/inbox/", token=token),
                              args.timeout)

    threads = [threading.Thread(target=one, args=(i,)) for i in range(20)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    rss_after = vm_field(args.pid, "VmRSS")
    stop.set()
    if trickler:
        trickler.join()
    for sock in sockets:
        sock.close()

    def ms(value):
        return "none" if value is None else f"{value:.1f}"

    answered20 = [r for r in results if r[0] is not None]
    worst20 = max((r[1] for r in answered20), default=None)
    statuses20 = sorted({r[0] for r in answered20})
    print(f"HOSTILE scenario={name}-{count} get={get_status}:{ms(get_ms)} "
          f"post={post_status}:{ms(post_ms)} get20_answered={len(answered20)} "
          f"get20_worst={ms(worst20)} get20_status={','.join(map(str, statuses20))} "
          f"rss_before_mib={rss_before >> 10} rss_growth_mib="
          f"{(max(rss_held, rss_after) - rss_before) / 1024:.1f}{extra}", flush=True)
    # Let the server take the closed connections down before the next scenario.
    time.sleep(2)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pid", type=int, required=True, help="the server's process id")
    parser.add_argument("--port", type=int, default=8080)
    parser.add_argument("--token", help="the access token the ordinary requests carry")
    parser.add_argument("--timeout", type=float, default=5.0,
                        help="seconds an ordinary request may wait for its answer")
    parser.add_argument("scenarios", nargs="+", help="e.g. announce-80 half-2000")
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    for scenario in args.scenarios:
        name, _, count = scenario.rpartition("-")
        measure(args, name, int(count))
    return 0


if __name__ == "__main__":
    sys.exit(main())
