#!/usr/bin/env python3
"""Another program's loopback traffic, for running the tests beside it: a listener on 127.0.0.1
and COUNT client connections to it, each bound to an address 127.0.10.x and a port the system
draws from its ephemeral range, as a busy client program's are. They are held, idle, until the
time is up or the process is told to stop (SIGTERM, SIGINT).

    python3 bench/loopback_crowd.py [--count 3000] [--seconds 5400] [--ready FILE]

Once every connection is up it prints one line ("holding N connections ...") and, when --ready is
given, writes the same line to FILE, so that a caller can wait for it.
"""
import argparse
import resource
import signal
import socket
import sys
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--count", type=int, default=3000)
    ap.add_argument("--seconds", type=float, default=5400, help="stop by itself after this long")
    ap.add_argument("--ready", help="file to write the ready line to")
    args = ap.parse_args()

    # Each connection takes two descriptors here: the client's and the accepted one.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = 2 * args.count + 64
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(want, hard) if hard != resource.RLIM_INFINITY else want, hard))

    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1024)
    target = listener.getsockname()

    clients, accepted, ports = [], [], set()
    for i in range(args.count):
        c = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        c.bind((f"127.0.10.{i % 250 + 1}", 0))  # port 0: one of the ephemeral range
        c.connect(target)
        a, _ = listener.accept()
        clients.append(c)
        accepted.append(a)
        ports.add(c.getsockname()[1])
    lo, hi = (int(x) for x in open("/proc/sys/net/ipv4/ip_local_port_range").read().split())
    line = (f"holding {len(clients)} connections to {target[0]}:{target[1]} from 127.0.10.1-250 on "
            f"{len(ports)} distinct ports of the ephemeral range {lo}-{hi}")
    print(line, flush=True)
    if args.ready:
        with open(args.ready, "w") as f:
            f.write(line + "\n")

    deadline = time.monotonic() + args.seconds
    while not stop and time.monotonic() < deadline:
        time.sleep(min(1.0, max(0.0, deadline - time.monotonic())))
    # Every connection still up at the end shows the crowd held for the whole time.
    alive = 0
    for c in clients:
        try:
            c.setblocking(False)
            if c.recv(1) == b"":
                continue
        except BlockingIOError:
            alive += 1
        except OSError:
            pass
    print(f"still holding {alive} of {len(clients)} connections at the end", flush=True)
    for s in clients + accepted + [listener]:
        s.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
