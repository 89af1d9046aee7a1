#!/usr/bin/env python3
"""Forwarding, relaying and quitting against the real program (started as program_memory.py
starts it, headless, in a private account), with printers of our own on 127.0.0.1. Usage:
deliveries_probe.py PROGRAM [CASE...] with the cases below (all by default). Traffic goes to
127.0.0.1 only.
- burst: forward mode, 40 hosts at once each sending 25 one-format jobs 2 ms apart on one
  connection, to a raw printer that reads every connection at once: jobs that reach it, failures,
  and whether each host's jobs reach it in the order sent.
- slow: a raw printer that takes one connection at a time (listen backlog 5) and is busy 0.2 s
  after each; 400 one-job connections in a loop: delivered, failed, in order.
- trickle: a raw printer that reads 1 KB a second; 300 one-job connections: delivered, failed.
- deleted: 60 jobs to the slow printer, deleted 1.5 s later: jobs delivered after the deletion.
- dead: relay group of an IPP printer that takes requests and never answers and a live raw
  printer; 300 one-job connections at once: when the live printer had the first and the last,
  in order, and how every delivery to the dead one ended and how long it waited.
- quit: 400 one-job connections, each closed by the program, then SIGTERM 1 s later: jobs
  saved, how long the quit took, and what it wrote on standard error.
- saver: every rename into the save folder takes 1 s (an LD_PRELOAD shim), 60 jobs of 5 labels,
  SIGTERM after 20 s: files written, how long the quit took, and the files it named.
- ippquit: SIGTERM while IPP deliveries are under way (each answered after 0.3 s): how long the
  quit took, the deliveries it named cancelled, and any sanitizer's reports (run it on a
  ThreadSanitizer build of the program)."""
import json, os, re, signal, socket, subprocess, sys, tempfile, threading, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from program_memory import start


def label(text):
    return b"^XA^FO20,20^A0N,30,30^FD" + text.encode() + b"^FS^XZ"


def wait_until(pred, secs):
    end = time.monotonic() + secs
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.05)
    return pred()


class RawPrinter:
    """A raw printer: records what every connection brought, in the order the connections ended.
    `one_at_a_time` serves a connection at a time behind a backlog of 5, busy `busy` seconds after
    each; `rate` bytes a second limits its reading."""

    def __init__(self, one_at_a_time=False, busy=0.0, rate=0):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(5 if one_at_a_time else 1024)
        self.port = self.sock.getsockname()[1]
        self.got, self.times, self.lock = [], [], threading.Lock()
        self.accepted = 0
        self.one, self.busy, self.rate = one_at_a_time, busy, rate
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            # Connections to one printer are made one after another: the order they are accepted
            # in is the order they were sent.
            seq = self.accepted
            self.accepted += 1
            if self.one:
                self.serve(c, seq)
                time.sleep(self.busy)
            else:
                threading.Thread(target=self.serve, args=(c, seq), daemon=True).start()

    def serve(self, c, seq):
        data = b""
        while True:
            b = c.recv(1024 if self.rate else 65536)
            if not b:
                break
            data += b
            if self.rate:
                time.sleep(len(b) / self.rate)
        c.close()
        with self.lock:
            for m in re.finditer(rb"\^XA.*?\^XZ", data, re.S):
                self.got.append((seq, len(self.got), m.group(0)))
                self.times.append(time.monotonic())

    @property
    def jobs(self):
        with self.lock:
            return [j for _, _, j in sorted(self.got)]

    def count(self):
        with self.lock:
            return len(self.got)

    def close(self):
        self.sock.close()


def serve(handler):
    """An HTTP server on 127.0.0.1 with the handler, serving on threads of its own."""
    srv = ThreadingHTTPServer(("127.0.0.1", 0), handler)
    srv.daemon_threads = True
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    return srv


def silent_ipp():
    """An IPP printer that reads each request and never answers."""
    class Handler(BaseHTTPRequestHandler):
        def do_POST(self):
            self.rfile.read(int(self.headers.get("Content-Length", 0)))
            time.sleep(3600)

        def log_message(self, *a):
            pass
    return serve(Handler)


def forward_to(call, printer):
    p = call("SavePrinter", [printer])
    call("UpdateSettings", [dict(call("Settings"), mode="forward", forwardPrinterID=p["printerID"],
                                 previewWhileForwarding=False)])
    return p


def raw(name, printer):
    return {"printerName": name, "ipAddress": "127.0.0.1", "printerPort": printer.port, "printerType": "ZPL"}


def one_job_connections(port, texts):
    for t in texts:
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(label(t))


def settle(call, jobs_before, n, secs):
    """Waits until n more jobs are recorded and all their deliveries have ended; returns those jobs
    the history still lists (the newest 200)."""
    def done():
        if call("Stats")["jobs"] < jobs_before + n:
            return False
        return all(not j["sending"] for j in call("Jobs") if j["id"] > jobs_before)
    wait_until(done, secs)
    return [j for j in call("Jobs") if j["id"] > jobs_before]


def failures(jobs):
    out = {}
    for j in jobs:
        for d in j["deliveries"]:
            if not d["ok"]:
                key = re.sub(r"\d+", "N", d["error"])
                out[key] = out.get(key, 0) + 1
    return out


def in_order(texts, got):
    seen = [t.decode() for t in (re.search(rb"\^FD(.*?)\^FS", j).group(1) for j in got)]
    return [t for t in seen if t in texts] == [t for t in texts if t in seen]


def case_burst(call, port, tmp):
    printer = RawPrinter()
    forward_to(call, raw("Burst sink", printer))
    before = call("Stats")["jobs"]
    texts = [[f"burst {h} {i}" for i in range(25)] for h in range(40)]

    def host(h):
        with socket.create_connection(("127.0.0.1", port)) as s:
            for t in texts[h]:
                s.sendall(label(t))
                time.sleep(0.002)
    threads = [threading.Thread(target=host, args=(h,)) for h in range(40)]
    t0 = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    wait_until(lambda: printer.count() >= 1000, 300)
    jobs = settle(call, before, 1, 60)
    ordered = all(in_order(texts[h], printer.jobs) for h in range(40))
    print(f"burst: {printer.count()} of 1000 jobs reached the printer in {time.monotonic() - t0:.1f} s, "
          f"each host's in order: {ordered}, failed deliveries {failures(jobs)}")
    printer.close()


def one_by_one(call, port, name, printer, n):
    """n one-job connections in a loop, forwarded to the printer: what reached it, in what order."""
    forward_to(call, raw(name.capitalize() + " sink", printer))
    before = call("Stats")["jobs"]
    texts = [f"{name} {i}" for i in range(n)]
    t0 = time.monotonic()
    one_job_connections(port, texts)
    wait_until(lambda: printer.count() >= n, 400)
    jobs = settle(call, before, n, 120)
    print(f"{name}: {printer.count()} of {n} delivered in {time.monotonic() - t0:.0f} s, in order: "
          f"{in_order(texts, printer.jobs)}, failed deliveries {failures(jobs)}")
    printer.close()


def case_slow(call, port, tmp):
    one_by_one(call, port, "slow", RawPrinter(one_at_a_time=True, busy=0.2), 400)


def case_trickle(call, port, tmp):
    one_by_one(call, port, "trickle", RawPrinter(rate=1024), 300)


def case_deleted(call, port, tmp):
    printer = RawPrinter(one_at_a_time=True, busy=0.2)
    p = forward_to(call, raw("Deleted sink", printer))
    before = call("Stats")["jobs"]
    one_job_connections(port, [f"deleted {i}" for i in range(60)])
    time.sleep(1.5)
    call("DeletePrinter", [p["printerID"]])
    at = printer.count()
    jobs = settle(call, before, 60, 120)
    time.sleep(8)
    print(f"deleted: {at} jobs delivered when the printer was deleted, {printer.count()} 8 s later; "
          f"the deliveries' ends: {failures(jobs)}")
    printer.close()


def case_dead(call, port, tmp):
    live, dead = RawPrinter(), silent_ipp()
    a = call("SavePrinter", [raw("Live", live)])
    b = call("SavePrinter", [{"printerName": "Dead", "ipAddress": "127.0.0.1", "printerPort": dead.server_address[1],
                              "printerType": "IPP"}])
    g = call("SaveRelayGroup", [{"groupID": 0, "name": "Live and dead", "printerIDs": [a["printerID"], b["printerID"]]}])
    call("UpdateSettings", [dict(call("Settings"), mode="relay", relayGroupID=g["groupID"], previewWhileForwarding=False)])
    before = call("Stats")["jobs"]
    texts = [f"dead {i}" for i in range(300)]
    t0 = time.monotonic()
    threads = [threading.Thread(target=one_job_connections, args=(port, texts[i::30])) for i in range(30)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    wait_until(lambda: live.count() >= 300, 120)
    first = live.times[0] - t0 if live.times else float("nan")
    last = live.times[-1] - t0 if live.times else float("nan")
    jobs = settle(call, before, 300, 400)
    dead_ends = [d for j in jobs for d in j["deliveries"] if d["printerName"] == "Dead"]
    ordered = all(in_order(texts[i::30], live.jobs) for i in range(30))
    print(f"dead: the live printer had {live.count()} of 300 (each host's in order: {ordered}), the first after "
          f"{first:.2f} s, the last after {last:.1f} s; "
          f"the dead one's {len(dead_ends)} deliveries of the newest 200 jobs: {failures(jobs)}, "
          f"longest {max((d['millis'] for d in dead_ends), default=0) / 1000:.1f} s, silent "
          f"{sum(1 for d in dead_ends if not d['error'])}")
    live.close()
    dead.shutdown()


def signal_and_time(proc, after):
    time.sleep(after)
    t = time.monotonic()
    proc.send_signal(signal.SIGTERM)
    try:
        _, err = proc.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        _, err = proc.communicate()
        return None, err.decode(errors="replace")
    return time.monotonic() - t, err.decode(errors="replace")


def saved(tmp, ext):
    return [f for f in os.listdir(tmp + "/saved") if f.endswith(ext)]


def case_quit(program):
    def settings(s, tmp):
        os.makedirs(tmp + "/saved")
        s.update(saveDir=tmp + "/saved", saveLabels=True, saveZPL=True, historyLimit=2000)
    proc, port, call, tmp = start(program, settings)
    texts = [f"quit {i}" for i in range(400)]
    for t in texts:
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(label(t))
            s.shutdown(socket.SHUT_WR)
            s.recv(1)  # the program has it: it closed the connection
    took, err = signal_and_time(proc, 1)
    lines = [l for l in err.splitlines() if l.strip()]
    print(f"quit: {len(saved(tmp, '.zpl'))} of 400 jobs saved, the quit took "
          f"{'more than 60' if took is None else f'{took:.2f}'} s; standard error: {lines[-3:] or 'nothing'}")

    # A burst of heavier jobs, SIGTERM 0.3 s in: every job the program took (closed the
    # connection of) before the signal is saved, or named as not processed.
    proc, port, call, tmp = start(program, settings)
    job = lambda i: b"^XA^FO20,20^BQN,2,10^FDMA" + (f"quit burst {i} " * 40).encode() + b"^FS^XZ"
    taken, lock, t_sig = [], threading.Lock(), [None]

    def host(k):
        for i in range(k, 300, 10):
            try:
                with socket.create_connection(("127.0.0.1", port)) as s:
                    s.sendall(job(i))
                    s.shutdown(socket.SHUT_WR)
                    s.recv(1)
                    with lock:
                        if t_sig[0] is None:
                            taken.append(i)
            except OSError:
                return
    threads = [threading.Thread(target=host, args=(k,)) for k in range(10)]
    for t in threads:
        t.start()
    time.sleep(0.3)
    with lock:
        t_sig[0] = time.monotonic()
    took, err = signal_and_time(proc, 0)
    for t in threads:
        t.join()
    m = re.search(r"quit with (\d+) received jobs not processed", err)
    print(f"quit in a burst: {len(taken)} jobs taken before the signal, {len(saved(tmp, '.zpl'))} saved, "
          f"{m.group(1) if m else 0} named not processed; the quit took "
          f"{'more than 60' if took is None else f'{took:.2f}'} s")


def slow_ipp(delay):
    """An IPP printer that takes each Print-Job and answers it after `delay` seconds."""
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
            time.sleep(delay)
            answer = bytes([2, 0, 0, 0]) + body[4:8] + bytes([3])
            self.send_response(200)
            self.send_header("Content-Type", "application/ipp")
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)

        def log_message(self, *a):
            pass
    return serve(Handler)


def case_ippquit(program):
    """SIGTERM while IPP deliveries are under way (a printer that answers each after 0.3 s): how
    long the quit took and what it said (a sanitizer's reports among it)."""
    printer = slow_ipp(0.3)
    proc, port, call, tmp = start(program)
    forward_to(call, {"printerName": "Office", "ipAddress": "127.0.0.1", "printerPort": printer.server_address[1],
                      "printerType": "IPP"})
    one_job_connections(port, [f"ippquit {i}" for i in range(40)])
    wait_until(lambda: any(j["sending"] for j in call("Jobs")), 60)
    took, err = signal_and_time(proc, 0.5)
    lines = [l for l in err.splitlines() if l.strip()]
    cancelled = sum(1 for l in lines if "cancelled: the program is quitting" in l)
    sanitizer = [l for l in lines if "Sanitizer" in l]
    print(f"ippquit: the quit took {'more than 60' if took is None else f'{took:.2f}'} s, {cancelled} deliveries "
          f"named cancelled, sanitizer reports: {sanitizer or 'none'}, exit status {proc.returncode}")
    printer.shutdown()


SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>
#include <unistd.h>
int rename(const char *a, const char *b) {
    static int (*real)(const char *, const char *);
    if (!real) real = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
    if (strstr(b, "/saved/")) sleep(1);
    return real(a, b);
}
"""


def case_saver(program):
    work = tempfile.mkdtemp(prefix="ostrelle-shim-")
    open(work + "/slow.c", "w").write(SHIM)
    subprocess.run(["gcc", "-shared", "-fPIC", "-o", work + "/slow.so", work + "/slow.c", "-ldl"], check=True)

    def settings(s, tmp):
        os.makedirs(tmp + "/saved")
        s.update(saveDir=tmp + "/saved", saveLabels=True, saveZPL=True)
    proc, port, call, tmp = start(program, settings, {"LD_PRELOAD": work + "/slow.so"})
    job = b"".join(label(f"saver {i}") for i in range(5))
    for _ in range(60):
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(job)
    written = len(os.listdir(tmp + "/saved"))
    took, err = signal_and_time(proc, 20)
    named = sum(len(l.split(": ", 1)[1].split(", ")) for l in err.splitlines() if "quit before saving" in l)
    others = [l for l in err.splitlines() if l.strip() and "quit before saving" not in l]
    print(f"saver: {len(os.listdir(tmp + '/saved'))} files written ({written} when the jobs were sent), the quit took "
          f"{'more than 60' if took is None else f'{took:.2f}'} s and named {named} files not written; "
          f"other lines: {others}")


def main(program, cases):
    separate = ("quit", "saver", "ippquit")
    live = [c for c in cases if c not in separate]
    if live:
        proc, port, call, tmp = start(program)
        print(f"program {program}, pid {proc.pid}, load {os.getloadavg()}")
        for c in live:
            globals()["case_" + c](call, port, tmp)
        proc.terminate()
        proc.wait(120)
    for c in cases:
        if c in separate:
            globals()["case_" + c](program)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:] or ["burst", "slow", "trickle", "deleted", "dead", "quit", "saver", "ippquit"])
