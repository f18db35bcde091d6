#!/usr/bin/env python3
"""Measures what idle persistent connections cost the server in resident memory.

Opens COUNT connections to a loopback port, sends one keep-alive request on each and reads
its answer (so the server has set the connection up fully), then leaves them idle and
compares the server's VmRSS before and after. Prints one line "IDLE key=value ...".
Everything is bounded: a deadline covers the whole run and every socket has a timeout.
"""

import argparse
import resource
import socket
import sys
import time


def vm_field(pid, name):
    """A /proc/PID/status field in KiB, e.g. VmRSS."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"{name} missing for process {pid}")


def read_answer(sock):
    """Reads one HTTP answer with a Content-Length body; returns its status code."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            raise ConnectionError("closed before the answer's header")
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    status = int(lines[0].split()[1])
    length = 0
    for line in lines[1:]:
        key, _, value = line.partition(b":")
        if key.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = sock.recv(4096)
        if not chunk:
            raise ConnectionError("closed inside the answer's body")
        body += chunk
    return status


def still_open(sock):
    """True while the server keeps the connection (nothing to read, no end of stream)."""
    sock.setblocking(False)
    try:
        return sock.recv(1, socket.MSG_PEEK) != b""
    except BlockingIOError:
        return True
    except OSError:
        return False
    finally:
        sock.setblocking(True)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--pid", type=int, required=True, help="the server's process id")
    parser.add_argument("--port", type=int, default=8080)
    parser.add_argument("--count", type=int, default=5000)
    parser.add_argument("--path", default="/api/v1/plan/month/entry/2024-01-01")
    parser.add_argument("--settle", type=float, default=2.0, help="seconds idle before measuring")
    parser.add_argument("--deadline", type=float, default=120.0, help="seconds for the whole run")
    args = parser.parse_args()

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < args.count + 64:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, args.count + 1024), hard))

    started = time.monotonic()
    request = (f"GET {args.path} HTTP/1.1\r\nHost: 127.0.0.1:{args.port}\r\n\r\n").encode()
    before = vm_field(args.pid, "VmRSS")
    sockets = []
    failed = 0
    try:
        for _ in range(args.count):
            if time.monotonic() - started > args.deadline:
                break
            sock = socket.create_connection(("127.0.0.1", args.port), timeout=10)
            sockets.append(sock)
            try:
                sock.sendall(request)
                read_answer(sock)
            except OSError:
                failed += 1
        time.sleep(args.settle)
        after = vm_field(args.pid, "VmRSS")
        open_count = sum(1 for sock in sockets if still_open(sock))
    finally:
        for sock in sockets:
            sock.close()

    opened = len(sockets)
    per_connection = (after - before) / opened if opened else 0.0
    print(
        f"IDLE connections={opened} open_at_measure={open_count} failed={failed} "
        f"rss_before_kib={before} rss_after_kib={after} "
        f"kib_per_connection={per_connection:.2f}"
    )
    return 0 if opened == args.count and failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
