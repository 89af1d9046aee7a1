#!/usr/bin/env python3
"""Slow clients against the browser door of the real program (started as program_memory.py starts
it, headless, in a private account). SLOW connections (1,000 by default) each send a request head
a byte at a time, one byte a second, without a session, and open a new connection whenever the
door cuts one. Beside them the user's browser loads the page and makes calls, each on a new
connection, one every half second: the probe prints how many were answered and the slowest
answer of each kind (goal: every one answered, the slowest under 1 s), and how many slow
connections the door cut. Usage: door_probe.py PROGRAM [SLOW [SECONDS]]. Traffic goes to
127.0.0.1 only; the probe raises its own limit of open files to hold the slow connections."""
import json, os, resource, selectors, socket, sys, threading, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from program_memory import start


class SlowClients:
    """`count` connections that trickle a request head; a connection the door ends is replaced."""

    def __init__(self, port, count):
        self.port, self.count = port, count
        self.head = (f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Pad: " + "p" * 4000 + "\r\n\r\n").encode()
        self.sel = selectors.DefaultSelector()
        self.conns = {}  # socket -> bytes sent
        self.cut = self.refused = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def open_one(self):
        s = socket.socket()
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", self.port))
        except BlockingIOError:
            pass
        except OSError:
            self.refused += 1
            s.close()
            return
        self.conns[s] = 0
        self.sel.register(s, selectors.EVENT_READ)

    def drop(self, s):
        self.sel.unregister(s)
        del self.conns[s]
        s.close()

    def run(self):
        for _ in range(self.count):
            self.open_one()
        next_byte = time.monotonic()
        while not self.stop.is_set():
            for key, _ in self.sel.select(timeout=max(0.0, next_byte - time.monotonic())):
                s = key.fileobj
                try:
                    data = s.recv(65536)
                except OSError:
                    data = b""
                if not data:  # the door ended it: come back at once, as an attacker would
                    self.cut += 1
                    self.drop(s)
                    self.open_one()
            if time.monotonic() >= next_byte:
                next_byte += 1.0
                for s in list(self.conns):
                    at = self.conns[s]
                    try:
                        s.send(self.head[at:at + 1])
                        self.conns[s] = min(at + 1, len(self.head) - 1)
                    except OSError:
                        self.cut += 1
                        self.drop(s)
                        self.open_one()
        for s in list(self.conns):
            self.drop(s)


def exchange(port, request, timeout=10.0):
    """Sends one request on a new connection; returns (answered, seconds)."""
    t0 = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.settimeout(timeout)
            s.sendall(request)
            got = b""
            while b"\r\n\r\n" not in got:
                b = s.recv(65536)
                if not b:
                    break
                got += b
            ok = got.startswith(b"HTTP/1.1 200")
    except OSError:
        ok = False
    return ok, time.monotonic() - t0


def main():
    program = sys.argv[1]
    slow = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 20
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, slow + 256)), hard))
    proc, _, call, tmp = start(program)
    door = call.door
    host = f"127.0.0.1:{door}"
    session = call.session
    page = f"GET / HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n".encode()
    body = json.dumps({"method": "Status", "args": []}).encode()
    rpc = (f"POST /api/call HTTP/1.1\r\nHost: {host}\r\nOrigin: http://{host}\r\nX-Ostrelle-Session: {session}\r\n"
           f"X-Ostrelle-Call: 1\r\nContent-Type: application/json\r\nContent-Length: {len(body)}\r\n"
           "Connection: close\r\n\r\n").encode() + body

    clients = SlowClients(door, slow)
    clients.thread.start()
    time.sleep(3)  # the slow ones are under way
    results = {"page": [], "call": []}
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for kind, req in (("page", page), ("call", rpc)):
            results[kind].append(exchange(door, req))
        time.sleep(0.5)
    open_now = len(clients.conns)
    clients.stop.set()
    clients.thread.join()
    proc.terminate()
    proc.wait(30)
    print(f"slow connections: {slow} kept open ({open_now} at the end), {clients.cut} cut by the door, "
          f"{clients.refused} refused")
    for kind, rs in results.items():
        answered = sum(1 for ok, _ in rs if ok)
        slowest = max(t for _, t in rs)
        print(f"{kind}: {answered} of {len(rs)} answered, slowest {slowest * 1000:.0f} ms (goal: all, under 1000 ms)")


if __name__ == "__main__":
    main()
